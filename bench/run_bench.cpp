// Cost of a whole conversion run as the dialog makes it, without its
// window: each listed file checked, merged with the check's skip list, and
// the merged file converted into the PDF. One timing a call, so that two
// builds can be run in turn on the same files and their medians compared.
//
// Usage: run_bench write DIR          writes the inputs of every shape
//        run_bench SHAPE DIR          times one run, prints milliseconds
// Shapes: small (400 x 300 RGB, LZW, strips of 16 rows), strip (A4 at
// 300 dpi RGB, one uncompressed strip), lzw-strip and packbits-strip (the
// same in one LZW or PackBits strip whose RowsPerStrip says 2^32 - 1, as
// many writers mark one strip), tiled (A4 at 300 dpi RGB, Deflate tiles of 256), faxes (100 files of one
// A4 Group 4 page).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge.h"
#include "rpx.h"
#include "tiff_fixture.h"

using namespace rpxtest;

namespace {

constexpr uint32_t kWidth = 2480, kLength = 3508;  // A4 at 300 dpi
constexpr int kFaxes = 100;

TiffPage page(uint32_t width, uint32_t length, uint16_t bits, uint16_t samples, uint16_t compression) {
    TiffPage p;
    p.width = width;
    p.length = length;
    p.bits = bits;
    p.samples = samples;
    p.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    p.compression = compression;
    p.xres = p.yres = 300;
    p.resunit = RESUNIT_INCH;
    return p;
}

// A fax page: white, with lines of text-like black runs.
TiffPage fax_page() {
    TiffPage p = page(1728, 2200, 1, 1, COMPRESSION_CCITTFAX4);
    p.xres = 204;
    p.yres = 196;
    p.pixels.assign(p.row_bytes() * p.length, 0);
    for (uint32_t y = 100; y < p.length; y += 30)
        for (uint32_t row = y; row < y + 12 && row < p.length; ++row)
            for (size_t x = 20; x < p.row_bytes() - 20; x += 3) p.pixels[row * p.row_bytes() + x] = 0x7E;
    return p;
}

std::vector<std::string> inputs(const std::string& shape, const std::string& dir) {
    if (shape != "faxes") return {dir + "/" + shape + ".tif"};
    std::vector<std::string> files;
    for (int i = 0; i < kFaxes; ++i) files.push_back(dir + "/fax" + std::to_string(i) + ".tif");
    return files;
}

bool write_inputs(const std::string& dir) {
    TiffPage small = page(400, 300, 8, 3, COMPRESSION_LZW);
    small.rows_per_strip = 16;
    small.pixels = smooth_pixels(small);
    TiffPage strip = page(kWidth, kLength, 8, 3, COMPRESSION_NONE);
    strip.pixels = smooth_pixels(strip);
    TiffPage lzw_strip = page(kWidth, kLength, 8, 3, COMPRESSION_LZW);
    lzw_strip.pixels = strip.pixels;
    lzw_strip.tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu); };
    TiffPage packbits_strip = lzw_strip;
    packbits_strip.compression = COMPRESSION_PACKBITS;
    TiffPage tiled = page(kWidth, kLength, 8, 3, COMPRESSION_ADOBE_DEFLATE);
    tiled.tile_width = tiled.tile_length = 256;
    tiled.pixels = strip.pixels;
    std::string why;
    bool ok = write_tiff(inputs("small", dir)[0], {small}, &why) && write_tiff(inputs("strip", dir)[0], {strip}, &why) &&
              write_tiff(inputs("lzw-strip", dir)[0], {lzw_strip}, &why) &&
              write_tiff(inputs("packbits-strip", dir)[0], {packbits_strip}, &why) &&
              write_tiff(inputs("tiled", dir)[0], {tiled}, &why);
    const TiffPage fax = fax_page();
    for (const std::string& file : inputs("faxes", dir)) ok = ok && write_tiff(file, {fax}, &why);
    if (!ok) std::fprintf(stderr, "cannot write the inputs: %s\n", why.c_str());
    return ok;
}

// The directories (from 1) that the check tells of, which the merger skips.
void note(std::vector<uint32_t>* skip, uint32_t directory) {
    skip->insert(std::upper_bound(skip->begin(), skip->end(), directory), directory);
}

bool run(const std::vector<std::string>& files, const std::string& merged, const std::string& pdf) {
    if (merge_open_output(merged.c_str()) != 0) return false;
    for (const std::string& file : files) {
        std::vector<uint32_t> skip;
        RPX_CHECK check = {};
        check.damaged = [](void* data, uint32_t directory, uint32_t, const char*) {
            note(static_cast<std::vector<uint32_t>*>(data), directory);
        };
        check.not_a_page = [](void* data, uint32_t directory) {
            note(static_cast<std::vector<uint32_t>*>(data), directory);
        };
        check.data = &skip;
        if (rpx_check_pages(file.c_str(), &check) != 0 ||
            merge_append_file_with_progress(file.c_str(), nullptr, nullptr, nullptr, skip.data(),
                                            static_cast<uint32_t>(skip.size())) != 0) {
            merge_close_output();
            return false;
        }
    }
    return merge_close_output() == 0 && rpx_convert(pdf.c_str(), merged.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s write DIR | %s small|strip|lzw-strip|packbits-strip|tiled|faxes DIR\n", argv[0], argv[0]);
        return 2;
    }
    const std::string shape = argv[1], dir = argv[2];
    if (shape == "write") return write_inputs(dir) ? 0 : 1;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run(inputs(shape, dir), dir + "/run.tif_", dir + "/run.pdf");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::remove((dir + "/run.tif_").c_str());
    std::remove((dir + "/run.pdf").c_str());
    if (!ok) {
        std::fprintf(stderr, "the run failed\n");
        return 1;
    }
    std::printf("%.1f\n", ms);
    return 0;
}
