/*
 * Builds small ICC display profiles byte by byte for tests. profile() puts a description and a D50
 * white point ahead of the caller's tags, lays out a 128-byte header, a tag count and one 12-byte
 * entry per tag, then appends each tag's data after that table. The total size goes into the first
 * four bytes once everything is appended. xyz() and gamma_curve() make the tag data, and put_u32()
 * writes every number big-endian into bytes that already exist.
 */
#include "icc_profile.h"

#include <cmath>
#include <cstring>

namespace rpxtest {

namespace {

using Bytes = std::vector<uint8_t>;

void put_u32(Bytes& b, size_t at, uint32_t v) {
    // Byte at+0 gets bits 31..24 and at+3 gets bits 7..0; the caller must have sized the vector,
    // since nothing here grows it.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes xyz(double x, double y, double z) {
    Bytes d(20, 0);
    std::memcpy(d.data(), "XYZ ", 4);
    const double v[3] = {x, y, z};
    // Each value becomes a 16.16 fixed-point number, rounded: 1.0 gives 0x00010000, and 0.9642
    // gives 63190, which is 0xF6D6, the same value as the header's illuminant X.
    for (int i = 0; i < 3; ++i) put_u32(d, 8 + 4 * i, static_cast<uint32_t>(std::lround(v[i] * 65536)));
    return d;
}

struct Tag {
    const char* sig;
    Bytes data;
};

// A version 2 display profile of the colour space `space` ("GRAY" or
// "RGB ") with the tags given after its description and white point.
Bytes profile(const char* space, std::vector<Tag> tags) {
    Bytes desc(92, 0);
    std::memcpy(desc.data(), "desc", 4);
    put_u32(desc, 8, 2);
    desc[12] = 'T';
    // These two tags come first in every profile, whatever the caller passes.
    tags.insert(tags.begin(), {{"desc", desc}, {"wtpt", xyz(0.9642, 1.0, 0.8249)}});
    // Room for the header, the count and the entries only. For the gray profile's 3 tags that is
    // 128 + 4 + 36 = 168 bytes, so the first tag's data starts at 168.
    Bytes p(128 + 4 + 12 * tags.size(), 0);
    put_u32(p, 8, 0x02100000);
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], space, 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    put_u32(p, 68, 0x0000F6D6);  // D50 illuminant
    put_u32(p, 72, 0x00010000);
    put_u32(p, 76, 0x0000D32D);
    put_u32(p, 128, static_cast<uint32_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        const size_t entry = 132 + 12 * i;
        std::memcpy(&p[entry], tags[i].sig, 4);
        // The offset is the current size because this tag's data is appended right after it.
        put_u32(p, entry + 4, static_cast<uint32_t>(p.size()));
        put_u32(p, entry + 8, static_cast<uint32_t>(tags[i].data.size()));
        p.insert(p.end(), tags[i].data.begin(), tags[i].data.end());
    }
    // Written last, when p has reached its final length.
    put_u32(p, 0, static_cast<uint32_t>(p.size()));
    return p;
}

Bytes gamma_curve() {
    Bytes curve(16, 0);
    std::memcpy(curve.data(), "curv", 4);
    put_u32(curve, 8, 1);
    // A curve with a count of 1 holds a single gamma as 8.8 fixed point: 2 + 0x33/256 = 2 + 51/256
    // ≈ 2.2.
    curve[12] = 2, curve[13] = 0x33;  // u8Fixed8 2.2
    return curve;
}

}  // namespace

std::vector<uint8_t> icc_gray_profile() { return profile("GRAY", {{"kTRC", gamma_curve()}}); }

std::vector<uint8_t> icc_rgb_profile() {
    // One curve serves as the tone curve for all three channels.
    const Bytes curve = gamma_curve();
    return profile("RGB ", {{"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
                            {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
                            {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
                            {"rTRC", curve},
                            {"gTRC", curve},
                            {"bTRC", curve}});
}

}  // namespace rpxtest
