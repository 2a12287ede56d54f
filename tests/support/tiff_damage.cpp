#include "tiff_damage.h"

#include <fstream>

#include <tiffio.h>

#include "pdf_tools.h"

namespace rpxtest {

namespace {

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Where strip `strip` of the directory lies in the file: its offset and
// byte count as the directory gives them.
bool locate_strip(const std::string& path, int directory, uint32_t strip, uint64_t* offset,
                  uint64_t* count, std::string* why) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return fail(why, "cannot open " + path);
    bool found = false;
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
        fail(why, "no directory " + std::to_string(directory));
    } else if (strip >= (TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif))) {
        fail(why, "no strip or tile " + std::to_string(strip));
    } else {
        int error = 0;
        *offset = TIFFGetStrileOffsetWithErr(tif, strip, &error);
        *count = TIFFGetStrileByteCountWithErr(tif, strip, &error);
        found = !error || fail(why, "cannot read where strip " + std::to_string(strip) + " lies");
    }
    TIFFClose(tif);
    return found;
}

}  // namespace

bool edit_strip(const std::string& path, int directory, uint32_t strip,
                const std::function<void(std::vector<uint8_t>& bytes)>& edit, std::string* why) {
    uint64_t offset = 0, count = 0;
    if (!locate_strip(path, directory, strip, &offset, &count, why)) return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.seekg(0, std::ios::end)) return fail(why, "cannot open " + path);
    const uint64_t size = static_cast<uint64_t>(file.tellg());
    if (offset > size || count > size - offset)
        return fail(why, "strip " + std::to_string(strip) + " passes the end of the file");
    std::vector<uint8_t> bytes(count);
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count)))
        return fail(why, "cannot read strip " + std::to_string(strip));
    edit(bytes);
    if (bytes.size() != count) return fail(why, "the edit changed the strip's length");
    file.seekp(static_cast<std::streamoff>(offset));
    if (!file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count)) ||
        !file.flush())
        return fail(why, "cannot write strip " + std::to_string(strip));
    return true;
}

bool overwrite_strips(const std::string& path, int directory, const std::vector<uint32_t>& strips,
                      uint8_t byte, std::string* why) {
    for (uint32_t strip : strips) {
        const auto fill = [byte](std::vector<uint8_t>& bytes) { bytes.assign(bytes.size(), byte); };
        if (!edit_strip(path, directory, strip, fill, why)) return false;
    }
    return true;
}

bool widen_jpeg_frame(std::vector<uint8_t>& strip) {
    for (size_t pos = 2; pos + 9 <= strip.size() && strip[pos] == 0xFF;
         pos += 2 + (strip[pos + 2] << 8 | strip[pos + 3])) {
        if (strip[pos + 1] == 0xC0) {
            const unsigned width = (strip[pos + 7] << 8 | strip[pos + 8]) + 16;
            strip[pos + 7] = static_cast<uint8_t>(width >> 8);
            strip[pos + 8] = static_cast<uint8_t>(width);
            return true;
        }
    }
    return false;
}

TiffPage damage_page(uint32_t samples, uint16_t compression, uint32_t rows_per_strip) {
    TiffPage p;
    p.width = 48;
    p.length = 40;
    p.samples = static_cast<uint16_t>(samples);
    p.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    p.compression = compression;
    p.rows_per_strip = rows_per_strip;
    p.xres = p.yres = 72;
    p.resunit = RESUNIT_INCH;
    if (compression == COMPRESSION_JPEG) {
        p.width = 120;
        p.length = 96;
        p.rows_per_strip = 32;
        p.pixels = smooth_pixels(p);
    }
    return p;
}

TiffPage damage_tiled_page(uint32_t samples) {
    TiffPage p = damage_page(samples, COMPRESSION_ADOBE_DEFLATE, 0);
    p.width = 70;
    p.length = 45;
    p.tile_width = p.tile_length = 16;
    return p;
}

const std::vector<DamageCase>& damage_cases() {
    const TiffPage rgb = damage_page(3, COMPRESSION_ADOBE_DEFLATE);
    const TiffPage grey = damage_page(1, COMPRESSION_ADOBE_DEFLATE);
    const TiffPage plain = damage_page(1, COMPRESSION_NONE, 0), lzw = damage_page(1, COMPRESSION_LZW);
    const TiffPage jpeg = damage_page(3, COMPRESSION_JPEG), jpeg_grey = damage_page(1, COMPRESSION_JPEG);
    const TiffPage tiled_rgb = damage_tiled_page(3), tiled_grey = damage_tiled_page(1);
    static const std::vector<DamageCase> cases = {
        {"middle page, two strips", {rgb, grey, plain}, {{1, {1, 2}}}, 0},
        {"first page", {grey, rgb, plain}, {{0, {0}}}, 0},
        {"last page, last strip", {rgb, plain, lzw}, {{2, {4}}}, 0},
        {"first and third of four", {rgb, lzw, grey, plain}, {{0, {2}}, {2, {0}}}, 0},
        {"tiled page into tiles", {tiled_rgb, tiled_grey, tiled_rgb}, {{1, {3}}}, 1},
        {"tiled page into strips", {tiled_rgb, tiled_grey, tiled_rgb}, {{1, {5}}}, 0},
        {"JPEG page", {jpeg, jpeg, jpeg_grey}, {{1, {1}, true}}, 0, 30.0},
    };
    return cases;
}

bool write_damage_case(const DamageCase& c, const std::string& intact, const std::string& damaged,
                       std::string* why) {
    if (!write_tiff(intact, c.pages, why)) return false;
    if (!write_file(damaged, read_file(intact))) return fail(why, "cannot write " + damaged);
    for (const Damage& d : c.damage) {
        if (!d.jpeg_frame) {
            if (!overwrite_strips(damaged, d.directory, d.parts, 0x55, why)) return false;
            continue;
        }
        for (uint32_t part : d.parts) {
            bool widened = false;
            const auto widen = [&](std::vector<uint8_t>& strip) { widened = widen_jpeg_frame(strip); };
            if (!edit_strip(damaged, d.directory, part, widen, why)) return false;
            if (!widened) return fail(why, "the strip has no baseline frame header");
        }
    }
    return true;
}

}  // namespace rpxtest
