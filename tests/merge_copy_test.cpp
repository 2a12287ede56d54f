// Pixel copy through the merger: every layout, in strips and in tiles,
// checked by decoding both files with libtiff, and the pixel-copy routines'
// own failures and messages.
#include <gtest/gtest.h>

#include <cstring>

#include "merge_test_support.h"
#include "pdf_tools.h"

using namespace rpxtest;

namespace {

TiffPage make_page(uint16_t bits, uint16_t samples, uint16_t planar, uint16_t compression,
                   uint32_t rows_per_strip, uint32_t tile_width = 0, uint32_t tile_length = 0) {
    TiffPage page;
    page.width = 261;
    page.length = 263;
    page.bits = bits;
    page.samples = samples;
    page.planar = planar;
    page.compression = compression;
    page.rows_per_strip = rows_per_strip;
    page.tile_width = tile_width;
    page.tile_length = tile_length;
    page.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (compression == COMPRESSION_JPEG && samples == 3) page.photometric = PHOTOMETRIC_YCBCR;
    return page;
}

// One strip whose RowsPerStrip tag says 2^32 - 1, as many writers mark a
// single strip.
TiffPage single_strip(TiffPage page) {
    page.rows_per_strip = page.length;
    page.tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu); };
    return page;
}

TiffPage smooth(TiffPage page) {
    page.pixels = smooth_pixels(page);
    return page;
}

constexpr uint16_t kContig = PLANARCONFIG_CONTIG;
constexpr uint16_t kSeparate = PLANARCONFIG_SEPARATE;

struct LayoutCase {
    const char* name;
    TiffPage page;
    const char* routine;
};

// Every page keeps its layout: strips stay strips, tiles stay tiles.
const std::vector<LayoutCase>& layout_cases() {
    static const std::vector<LayoutCase> cases = {
        {"rgb8 strips, same rows", make_page(8, 3, kContig, COMPRESSION_LZW, 16), "merge_copy_strips"},
        {"gray8 single strip, rows changed", single_strip(make_page(8, 1, kContig, COMPRESSION_LZW, 0)),
         "merge_copy_rows"},
        {"bilevel G4 strips, same rows", make_page(1, 1, kContig, COMPRESSION_CCITTFAX4, 10),
         "merge_copy_strips"},
        {"rgb16 single strip, rows changed",
         single_strip(make_page(16, 3, kContig, COMPRESSION_PACKBITS, 0)), "merge_copy_rows"},
        {"rgb8 tiles", make_page(8, 3, kContig, COMPRESSION_LZW, 0, 32, 48), "merge_contig_tiles_to_tiles"},
        {"bilevel tiles", make_page(1, 1, kContig, COMPRESSION_CCITTFAX4, 0, 48, 16),
         "merge_contig_tiles_to_tiles"},
        {"gray16 tiles", make_page(16, 1, kContig, COMPRESSION_DEFLATE, 0, 16, 32),
         "merge_contig_tiles_to_tiles"},
        {"rgb16 tiles", make_page(16, 3, kContig, COMPRESSION_NONE, 0, 16, 16),
         "merge_contig_tiles_to_tiles"},
        {"separate rgb8 strips", make_page(8, 3, kSeparate, COMPRESSION_LZW, 16), "merge_copy_separate_rows"},
        {"separate 1-bit strips", make_page(1, 3, kSeparate, COMPRESSION_PACKBITS, 5),
         "merge_copy_separate_rows"},
        {"separate rgb8 tiles", make_page(8, 3, kSeparate, COMPRESSION_LZW, 0, 32, 48),
         "merge_separate_tiles_to_tiles"},
        {"separate rgb16 tiles", make_page(16, 3, kSeparate, COMPRESSION_NONE, 0, 48, 16),
         "merge_separate_tiles_to_tiles"},
    };
    return cases;
}

// The output's strip or tile geometry as the directory copy sets it: the
// input's.
void expect_geometry(const LayoutCase& c, const TiffFile& out) {
    const bool tiled = c.page.tile_width != 0;
    ASSERT_EQ(TIFFIsTiled(out.tif) != 0, tiled);
    if (tiled) {
        EXPECT_EQ(out.u32(TIFFTAG_TILEWIDTH), c.page.tile_width);
        EXPECT_EQ(out.u32(TIFFTAG_TILELENGTH), c.page.tile_length);
    } else {
        EXPECT_EQ(out.u32(TIFFTAG_ROWSPERSTRIP), std::min(c.page.rows_per_strip, c.page.length));
    }
}

// Writes the case's page to in.tif, merges it into out.tif and checks the
// routine chosen.
void run_case(const ScratchDir& dir, const LayoutCase& c, std::string* in, std::string* out) {
    *in = dir.file("in.tif");
    *out = dir.file("out.tif");
    std::string why;
    ASSERT_TRUE(write_tiff(*in, {c.page}, &why)) << why;
    EXPECT_EQ(merge_run(*out, {*in}), std::vector<int>{0});
    EXPECT_STREQ(merge_last_routine_for_tests(), c.routine);
}

TEST(MergeCopy, EveryLayoutKeepsThePixels) {
    ScratchDir dir;
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        std::string in, out, why;
        run_case(dir, c, &in, &out);

        DecodedSamples a, b;
        ASSERT_TRUE(decode_tiff_samples(in, 0, &a, &why)) << why;
        ASSERT_TRUE(decode_tiff_samples(out, 0, &b, &why)) << why;
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.length, a.length);
        EXPECT_EQ(b.bits, a.bits);
        EXPECT_EQ(b.samples, a.samples);
        EXPECT_EQ(b.planar, a.planar);
        EXPECT_TRUE(b.planes == a.planes) << "pixels differ";

        TiffFile o(out);
        ASSERT_TRUE(o.tif);
        EXPECT_EQ(o.u16(TIFFTAG_COMPRESSION), c.page.compression);
        EXPECT_EQ(o.u16(TIFFTAG_PHOTOMETRIC), c.page.photometric);
        EXPECT_EQ(o.u16(TIFFTAG_PLANARCONFIG), c.page.planar);
        expect_geometry(c, o);
    }
}

// JPEG pages are re-encoded at quality 75, RGB samples stored as YCbCr.
TEST(MergeCopy, JpegPagesAreReencodedAtQuality75) {
    ScratchDir dir;
    TiffPage rgb = smooth(make_page(8, 3, kContig, COMPRESSION_JPEG, 16));
    rgb.photometric = PHOTOMETRIC_RGB;
    const LayoutCase cases[] = {
        {"ycbcr strips", smooth(make_page(8, 3, kContig, COMPRESSION_JPEG, 16)), "merge_copy_strips"},
        {"ycbcr single strip", smooth(single_strip(make_page(8, 3, kContig, COMPRESSION_JPEG, 0))),
         "merge_copy_rows"},
        {"ycbcr tiles", smooth(make_page(8, 3, kContig, COMPRESSION_JPEG, 0, 32, 48)),
         "merge_contig_tiles_to_tiles"},
        {"rgb photometric", rgb, "merge_copy_strips"},
        {"gray tiles", smooth(make_page(8, 1, kContig, COMPRESSION_JPEG, 0, 16, 16)),
         "merge_contig_tiles_to_tiles"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in, out, why;
        run_case(dir, c, &in, &out);

        RgbImage a, b;
        ASSERT_TRUE(decode_tiff_rgb(in, 0, &a, &why)) << why;
        ASSERT_TRUE(decode_tiff_rgb(out, 0, &b, &why)) << why;
        EXPECT_GE(psnr(a, b), 30.0);

        // The quantisation tables show the quality: libtiff's own encoding
        // of the same kind of page at 75 carries the same tables.
        TiffPage reference = c.page;
        reference.jpeg_quality = 75;
        if (reference.photometric == PHOTOMETRIC_RGB) reference.photometric = PHOTOMETRIC_YCBCR;
        const std::string ref = dir.file("ref.tif");
        ASSERT_TRUE(write_tiff(ref, {reference}, &why)) << why;
        TiffFile o(out), r(ref);
        ASSERT_TRUE(o.tif && r.tif);
        EXPECT_EQ(o.u16(TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
        EXPECT_EQ(o.u16(TIFFTAG_PHOTOMETRIC),
                  c.page.samples == 3 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
        uint32_t n_out = 0, n_ref = 0;
        void *t_out = nullptr, *t_ref = nullptr;
        ASSERT_TRUE(TIFFGetField(o.tif, TIFFTAG_JPEGTABLES, &n_out, &t_out));
        ASSERT_TRUE(TIFFGetField(r.tif, TIFFTAG_JPEGTABLES, &n_ref, &t_ref));
        ASSERT_EQ(n_out, n_ref);
        EXPECT_EQ(std::memcmp(t_out, t_ref, n_out), 0);
    }
}

// JPEG strips hold whole rows of blocks: the output's rows per strip is the
// input's rounded up to 8 rows, times the vertical subsampling when the
// output holds YCbCr (an RGB input's data is stored as YCbCr with libtiff's
// 2 by 2, a YCbCr input's keeps its own), at most the image length. A
// changed strip height is copied row by row.
TEST(MergeCopy, JpegStripsHoldWholeRowsOfBlocks) {
    auto jpeg = [](uint16_t samples, uint16_t photometric, uint32_t rows, uint16_t vertical) {
        TiffPage page = make_page(8, samples, kContig, COMPRESSION_JPEG, rows);
        page.photometric = photometric;
        if (photometric == PHOTOMETRIC_YCBCR)
            page.tags = [vertical](TIFF* t) {
                TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, vertical);
            };
        return smooth(page);
    };
    auto short_page = [](TiffPage page, uint32_t length) {
        page.length = length;
        return smooth(page);
    };
    struct Case {
        const char* name;
        TiffPage page;
        uint32_t rows;  // the output's rows per strip
        const char* routine;
    };
    const Case cases[] = {
        {"rgb, 8 rows", jpeg(3, PHOTOMETRIC_RGB, 8, 0), 16, "merge_copy_rows"},
        {"rgb, 24 rows", jpeg(3, PHOTOMETRIC_RGB, 24, 0), 32, "merge_copy_rows"},
        {"rgb, 48 rows", jpeg(3, PHOTOMETRIC_RGB, 48, 0), 48, "merge_copy_strips"},
        {"rgb, 8 rows of 12", short_page(jpeg(3, PHOTOMETRIC_RGB, 8, 0), 12), 12, "merge_copy_rows"},
        {"ycbcr 2 by 1, 8 rows", jpeg(3, PHOTOMETRIC_YCBCR, 8, 1), 8, "merge_copy_strips"},
        {"ycbcr 2 by 4, 32 rows", jpeg(3, PHOTOMETRIC_YCBCR, 32, 4), 32, "merge_copy_strips"},
        {"gray, 8 rows", jpeg(1, PHOTOMETRIC_MINISBLACK, 8, 0), 8, "merge_copy_strips"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
        std::string why;
        ASSERT_TRUE(write_tiff(in, {c.page}, &why)) << why;
        EXPECT_EQ(merge_run(out, {in}), std::vector<int>{0});
        EXPECT_STREQ(merge_last_routine_for_tests(), c.routine);
        TiffFile o(out);
        ASSERT_TRUE(o.tif);
        EXPECT_EQ(o.u32(TIFFTAG_ROWSPERSTRIP), c.rows);
        RgbImage a, b;
        ASSERT_TRUE(decode_tiff_rgb(in, 0, &a, &why)) << why;
        ASSERT_TRUE(decode_tiff_rgb(out, 0, &b, &why)) << why;
        EXPECT_GE(psnr(a, b), 30.0);
    }
}

// The parts of edge tiles outside the image hold zeros, also when an
// earlier tile of the same buffer held data there.
TEST(MergeCopy, EdgeTilesArePaddedWithZeros) {
    ScratchDir dir;
    const TiffPage pages[] = {
        make_page(8, 3, kContig, COMPRESSION_LZW, 0, 256, 256),
        make_page(16, 3, kSeparate, COMPRESSION_LZW, 0, 256, 256),
        make_page(1, 1, kContig, COMPRESSION_NONE, 0, 256, 256),
    };
    for (TiffPage page : pages) {
        SCOPED_TRACE(page.bits);
        page.width = 300;   // one full and one edge tile column of 256
        page.length = 270;  // one full and one edge tile row
        page.pixels.assign(page.row_bytes() * page.length, 0xFF);
        if (page.bits == 1) {  // keep the padding bits of each row clear
            for (uint32_t y = 0; y < page.length; ++y) page.pixels[(y + 1) * page.row_bytes() - 1] = 0xF0;
        }
        const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
        std::string why;
        ASSERT_TRUE(write_tiff(in, {page}, &why)) << why;
        ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});

        TiffFile o(out);
        ASSERT_TRUE(o.tif);
        const tmsize_t tile_row = TIFFTileRowSize(o.tif);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(o.tif)));
        const int planes = page.planar == kSeparate ? page.samples : 1;
        const size_t bits_per_pixel = page.bits * (planes == 1 ? page.samples : 1);
        // Bytes of a tile row inside the image, for the right-hand column.
        const size_t inside = (44 * bits_per_pixel + 7) / 8;
        for (int p = 0; p < planes; ++p) {
            ASSERT_GT(TIFFReadTile(o.tif, tile.data(), 256, 256, 0, static_cast<uint16_t>(p)), 0);
            for (size_t row = 0; row < 256; ++row) {
                const size_t from = row < 14 ? inside : 0;
                for (size_t i = from; i < static_cast<size_t>(tile_row); ++i)
                    ASSERT_EQ(tile[row * tile_row + i], 0) << "plane " << p << " row " << row;
            }
        }
    }
}

// An image of no rows: the direct copies have nothing to do; the buffer
// copies find no space for an image buffer.
TEST(MergeCopy, ImageOfNoRows) {
    ScratchDir dir;
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    ASSERT_TRUE(write_tiff(in, {make_page(8, 3, kContig, COMPRESSION_LZW, 16)}));
    TiffFile input(in);
    TIFF* output = TIFFOpen(out.c_str(), "w");
    ASSERT_TRUE(input.tif && output);
    TiffMessageCapture capture;
    EXPECT_EQ(merge_copy_rows(input.tif, output, 0, 261, 3), 1);
    EXPECT_EQ(merge_copy_strips(input.tif, output, 0, 261, 3), 1);
    EXPECT_EQ(merge_copy_separate_rows(input.tif, output, 0, 261, 3), 1);
    EXPECT_TRUE(capture.errors().empty()) << capture.all();
    EXPECT_EQ(merge_contig_tiles_to_tiles(input.tif, output, 0, 261, 3), 0);
    EXPECT_TRUE(has_error_from(capture, in, "Error, no space for image buffer")) << capture.all();
    TIFFClose(output);
}

// A separate-plane image of 1-bit samples cannot pass through the image
// buffer: in tiles it fails the copy without a message.
TEST(MergeCopy, SeparateBitPlanesInTilesFail) {
    ScratchDir dir;
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    ASSERT_TRUE(write_tiff(in, {make_page(1, 3, kSeparate, COMPRESSION_NONE, 0, 16, 16)}));
    TiffMessageCapture capture;
    EXPECT_EQ(merge_run(out, {in}), std::vector<int>{1});
    EXPECT_STREQ(merge_last_routine_for_tests(), "merge_separate_tiles_to_tiles");
    EXPECT_TRUE(capture.errors().empty()) << capture.all();
    EXPECT_EQ(count_directories(out), 0);
}

// PackBits runs that pass the end of a row, as some writers make them,
// decode right only with their strip whole, as libtiff's readers read
// them: a copy that regroups the rows into other strips reads each strip
// so. (A row at a time, libtiff cuts the first run at the row's end and
// runs out of data two rows later.)
TEST(MergeCopy, PackBitsRunsAcrossRowsAreCopiedAsTheirStripDecodes) {
    ScratchDir dir;
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    ASSERT_TRUE(tif);
    set_image_tags(tif, 8, 4, 8, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu);
    // 24 bytes of 0x5A (three rows), then 8 of 0x21.
    uint8_t strip[] = {static_cast<uint8_t>(-23), 0x5A, static_cast<uint8_t>(-7), 0x21};
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, strip, sizeof strip), static_cast<tmsize_t>(sizeof strip));
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    EXPECT_EQ(merge_run(out, {in}), std::vector<int>{0});
    EXPECT_STREQ(merge_last_routine_for_tests(), "merge_copy_rows");
    DecodedSamples got;
    ASSERT_TRUE(decode_tiff_samples(out, 0, &got));
    std::vector<uint8_t> want(24, 0x5A);
    want.insert(want.end(), 8, 0x21);
    EXPECT_EQ(got.planes[0], want);
}

// An input whose image would need a buffer of 2^31 bytes or more fails
// before anything is taken, with the buffer message.
TEST(MergeCopy, HugeImageIsRefusedBeforeAllocation) {
    ScratchDir dir;
    const std::string in = dir.file("huge.tif"), out = dir.file("out.tif");
    // 40000 x 20000 RGB pixels claimed (2.4 GB), one byte of data.
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    ASSERT_TRUE(tif);
    set_image_tags(tif, 40000, 20000, 8, 3);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 1024u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 1024u);
    const uint8_t byte = 0;
    ASSERT_EQ(TIFFWriteRawTile(tif, 0, const_cast<uint8_t*>(&byte), 1), 1);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    TiffMessageCapture capture;
    EXPECT_EQ(merge_run(out, {in}), std::vector<int>{1});
    EXPECT_STREQ(merge_last_routine_for_tests(), "merge_contig_tiles_to_tiles");
    EXPECT_TRUE(has_error_from(capture, in, "Error, no space for image buffer")) << capture.all();
}

}  // namespace

namespace {

// Answers 1 until its `stop_at`-th call (0: never), which answers 0.
struct CallCounter {
    int calls = 0;
    int stop_at = 0;
    static int Call(void* data) {
        auto* c = static_cast<CallCounter*>(data);
        return ++c->calls == c->stop_at ? 0 : 1;
    }
};

struct ProgressCase {
    const char* name;
    TiffPage page;
    const char* routine;
    int calls;  // the directory's call and one before every part but the first
};

TiffPage flat_page(uint32_t width, uint32_t length, uint16_t samples, uint16_t planar,
                   uint32_t rows_per_strip, uint32_t tile = 0) {
    TiffPage page = make_page(8, samples, planar, COMPRESSION_LZW, rows_per_strip, tile, tile);
    page.width = width;
    page.length = length;
    return page;
}

const std::vector<ProgressCase>& progress_cases() {
    // A strip of more than 32 MiB goes row by row, 341 rows of 12288 bytes
    // (4 MiB) a chunk: 8 chunk boundaries in 3000 rows.
    TiffPage large = flat_page(4096, 3000, 3, PLANARCONFIG_CONTIG, 0);
    large.pixels.assign(large.row_bytes() * large.length, 0x5A);
    static const std::vector<ProgressCase> cases = {
        {"one large strip", large, "merge_copy_rows", 1 + 8},
        {"many strips", flat_page(64, 256, 1, PLANARCONFIG_CONTIG, 16), "merge_copy_strips", 1 + 15},
        // 16 tiles read into the buffer, one call between, 16 tiles written.
        {"tiles", flat_page(64, 64, 3, PLANARCONFIG_CONTIG, 0, 16), "merge_contig_tiles_to_tiles",
         1 + 15 + 1 + 15},
        // 4 tiles of 3 planes each way.
        {"separate planes, tiles", flat_page(32, 32, 3, PLANARCONFIG_SEPARATE, 0, 16),
         "merge_separate_tiles_to_tiles", 1 + 11 + 1 + 11},
        // 3 planes of 1000 rows of 1500 bytes: one chunk boundary.
        {"separate planes, rows", flat_page(1500, 1000, 3, PLANARCONFIG_SEPARATE, 16),
         "merge_copy_separate_rows", 1 + 1},
    };
    return cases;
}

}  // namespace

// Within a page the append tells its callback before every strip and tile
// but the first, and between chunks of rows; the copy comes out whole.
TEST(MergeProgress, CallbackIsToldBetweenThePartsOfAPage) {
    ScratchDir dir;
    for (const ProgressCase& c : progress_cases()) {
        SCOPED_TRACE(c.name);
        const std::string in = write_file_of(dir, "in.tif", {c.page});
        const std::string out = dir.file("out.tif");
        ASSERT_EQ(merge_open_output(out.c_str()), 0);
        CallCounter counter;
        EXPECT_EQ(merge_append_file_with_progress(in.c_str(), CallCounter::Call, nullptr, &counter), 0);
        merge_close_output();
        EXPECT_STREQ(merge_last_routine_for_tests(), c.routine);
        EXPECT_EQ(counter.calls, c.calls);
        DecodedSamples a, b;
        ASSERT_TRUE(decode_tiff_samples(in, 0, &a));
        ASSERT_TRUE(decode_tiff_samples(out, 0, &b));
        EXPECT_TRUE(contiguous_samples(a) == contiguous_samples(b));
    }
}

// A callback answering 0 in the middle of a page stops the copy there: no
// further call, the append fails, and the output holds no part of the page.
TEST(MergeProgress, CallbackStopsTheCopyInsideAPage) {
    ScratchDir dir;
    for (const ProgressCase& c : progress_cases()) {
        SCOPED_TRACE(c.name);
        const std::string in = write_file_of(dir, "in.tif", {c.page, c.page});
        const std::string out = dir.file("out.tif");
        ASSERT_EQ(merge_open_output(out.c_str()), 0);
        CallCounter counter;
        counter.stop_at = 1 + c.calls / 2;
        EXPECT_EQ(merge_append_file_with_progress(in.c_str(), CallCounter::Call, nullptr, &counter), 1);
        merge_close_output();
        EXPECT_EQ(counter.calls, counter.stop_at);
        EXPECT_EQ(count_directories(out), 0);
    }
}
