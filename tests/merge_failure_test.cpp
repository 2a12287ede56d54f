// Directories the merger cannot copy: the pixel-copy routines' messages,
// the result of the append, and an output that stays a readable file whose
// later pages are complete and carry only their own tags.
#include <gtest/gtest.h>

#include <functional>

#include "merge_test_support.h"
#include "pdf_tools.h"

using namespace rpxtest;

namespace {

constexpr uint16_t kThunderScan = 32809;  // libtiff decodes it, but has no encoder

struct RawPage {
    uint32_t width = 48, length = 40;
    uint16_t samples = 1, bits = 8, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    uint32_t rows_per_strip = 0;  // 0: tiles of 16 x 16
    const char* description = "failing";
    // Raw (already compressed) bytes of each strip or tile, in order.
    std::vector<std::vector<uint8_t>> chunks;
};

// Writes directories from raw chunks, as a file's own writer might have
// left them (data short of what the tags promise, or in a compression that
// libtiff only decodes).
bool write_raw(const std::string& path, const std::vector<RawPage>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    bool ok = true;
    for (const RawPage& p : pages) {
        set_image_tags(tif, p.width, p.length, p.bits, p.samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description);
        if (p.rows_per_strip) {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
        } else {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        }
        for (size_t i = 0; i < p.chunks.size(); ++i) {
            auto* data = const_cast<uint8_t*>(p.chunks[i].data());
            const tmsize_t n = static_cast<tmsize_t>(p.chunks[i].size());
            const uint32_t k = static_cast<uint32_t>(i);
            ok = ok && (p.rows_per_strip ? TIFFWriteRawStrip(tif, k, data, n)
                                         : TIFFWriteRawTile(tif, k, data, n)) == n;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// An uncompressed gray page in one strip, complete.
RawPage plain(const char* description) {
    RawPage p;
    p.rows_per_strip = p.length;
    p.description = description;
    p.chunks.push_back(std::vector<uint8_t>(p.width * p.length, 42));
    return p;
}

// ThunderScan data: each byte 0xC0 | v is one raw 4-bit pixel of value v.
RawPage thunderscan(uint32_t rows_per_strip) {
    RawPage p;
    p.bits = 4;
    p.compression = kThunderScan;
    p.rows_per_strip = rows_per_strip;
    p.length = 10;
    const uint32_t rows = std::min(rows_per_strip, p.length);
    for (uint32_t first = 0; first < p.length; first += rows) {
        std::vector<uint8_t> strip;
        for (uint32_t i = 0; i < std::min(rows, p.length - first) * p.width; ++i)
            strip.push_back(static_cast<uint8_t>(0xC0 | (i % 16)));
        p.chunks.push_back(strip);
    }
    return p;
}

// Uncompressed strips of `rows` rows; strip `short_strip` ends half way.
RawPage short_strips(uint32_t rows, uint32_t short_strip) {
    RawPage p;
    p.rows_per_strip = rows;
    p.length = 60;
    for (uint32_t k = 0; k * rows < p.length; ++k)
        p.chunks.push_back(std::vector<uint8_t>(k == short_strip ? rows * p.width / 2 : rows * p.width, 7));
    return p;
}

// PackBits rows of literal bytes, only `rows` of the image's `length`
// present, in one strip per plane marked by RowsPerStrip 2^32 - 1.
RawPage short_packbits(uint16_t samples, uint16_t planar, uint32_t rows, uint32_t width = 40,
                       uint32_t length = 200) {
    RawPage p;
    p.compression = COMPRESSION_PACKBITS;
    p.rows_per_strip = 0xFFFFFFFF;
    p.length = length;
    p.width = width;
    p.samples = samples;
    p.planar = planar;
    const uint32_t row_bytes = planar == PLANARCONFIG_CONTIG ? p.width * samples : p.width;
    const int planes = planar == PLANARCONFIG_CONTIG ? 1 : samples;
    for (int s = 0; s < planes; ++s) {
        std::vector<uint8_t> strip;
        const uint32_t present = s == planes - 1 ? rows : p.length;
        for (uint32_t r = 0; r < present; ++r)
            for (uint32_t done = 0; done < row_bytes; done += 100) {
                const uint32_t n = std::min(100u, row_bytes - done);
                strip.push_back(static_cast<uint8_t>(n - 1));
                strip.insert(strip.end(), n, static_cast<uint8_t>(r));
            }
        p.chunks.push_back(strip);
    }
    return p;
}

// Uncompressed 16 x 16 tiles; tile `short_tile` (counted over all planes)
// holds half its bytes. (Not tile 1: libtiff re-estimates the byte counts of
// an uncompressed image whose second chunk is shorter than its first.)
RawPage short_tiles(uint16_t samples, uint16_t planar, uint32_t short_tile) {
    RawPage p;
    p.samples = samples;
    p.planar = planar;
    const uint32_t tiles = (p.width / 16) * ((p.length + 15) / 16) * (planar == PLANARCONFIG_CONTIG ? 1 : samples);
    const size_t bytes = 16 * 16 * (planar == PLANARCONFIG_CONTIG ? samples : 1);
    for (uint32_t k = 0; k < tiles; ++k)
        p.chunks.push_back(std::vector<uint8_t>(k == short_tile ? bytes / 2 : bytes, 9));
    return p;
}

// Two bytes of Group 4 data for a page of 2^20 x 65535 pixels: libtiff
// pads every row the data lacks, so the copy would write 8 GB of rows.
RawPage claimed_fax() {
    RawPage p;
    p.bits = 1;
    p.compression = COMPRESSION_CCITTFAX4;
    p.width = 1u << 20;
    p.length = 65535;
    p.rows_per_strip = p.length;
    p.chunks.push_back({0x00, 0x10});
    return p;
}

TiffPage good_page(const char* description) {
    TiffPage page;
    page.width = 33;
    page.length = 20;
    page.samples = 3;
    page.photometric = PHOTOMETRIC_RGB;
    page.compression = COMPRESSION_LZW;
    page.tags = [description](TIFF* t) { TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description); };
    return page;
}

std::string description(const std::string& path, int directory) {
    TiffFile f(path, directory);
    char* text = nullptr;
    return f.tif && TIFFGetField(f.tif, TIFFTAG_IMAGEDESCRIPTION, &text) ? text : "";
}

// The output holds exactly the pages of before and after, pixel for pixel,
// each with only its own description.
void expect_only_good_pages(const std::string& out, const std::string& before,
                            const std::string& after) {
    ASSERT_EQ(count_directories(out), 2);
    const std::string inputs[] = {before, after};
    for (int d = 0; d < 2; ++d) {
        DecodedSamples a, b;
        ASSERT_TRUE(decode_tiff_samples(inputs[d], 0, &a));
        ASSERT_TRUE(decode_tiff_samples(out, d, &b));
        EXPECT_TRUE(a.planes == b.planes) << "page " << d;
        EXPECT_EQ(description(out, d), d == 0 ? "before" : "after");
    }
}

struct FailureCase {
    const char* name;
    RawPage page;
    const char* routine;
    const char* message;  // formatted text; module: the input, or the output
    bool output_module;
};

const std::vector<FailureCase>& failure_cases() {
    static const std::vector<FailureCase> cases = {
        {"rows: read", short_packbits(1, PLANARCONFIG_CONTIG, 100), "merge_copy_rows",
         "Error, can't read strip 0", false},
        // A strip past 32 MiB is read row by row.
        {"rows of a large strip: read", short_packbits(1, PLANARCONFIG_CONTIG, 100, 65536, 600),
         "merge_copy_rows", "Error, can't read scanline 100", false},
        {"separate rows: read", short_packbits(3, PLANARCONFIG_SEPARATE, 150), "merge_copy_separate_rows",
         "Error, can't read strip 2", false},
        {"strips: read", short_strips(10, 5), "merge_copy_strips", "Error, can't read strip 5", false},
        {"contig tiles fill: read", short_tiles(1, PLANARCONFIG_CONTIG, 2), "merge_contig_tiles_to_tiles",
         "Error, can't read tile at 32 0", false},
        {"separate tiles fill: read", short_tiles(3, PLANARCONFIG_SEPARATE, 9 + 4),
         "merge_separate_tiles_to_tiles", "Error, can't read tile at 16 16, sample 1", false},
        {"rows: write", thunderscan(0xFFFFFFFF), "merge_copy_rows", "Error, can't write scanline 0", true},
        {"strips: write", thunderscan(4), "merge_copy_strips", "Error, can't write strip 0", true},
        // A strip this large is copied row by row.
        {"rows: larger than any image buffer", claimed_fax(), "merge_copy_rows",
         "Error, no space for image buffer", false},
    };
    return cases;
}

// A directory that cannot be copied makes the append return 1; the output
// goes on with the next file as if the failed directory had never been.
TEST(MergeFailure, FailedDirectoryIsReportedAndDropped) {
    ScratchDir dir;
    const std::string before = dir.file("before.tif"), after = dir.file("after.tif");
    ASSERT_TRUE(write_tiff(before, {good_page("before")}));
    ASSERT_TRUE(write_tiff(after, {good_page("after")}));
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
        const std::string bad = dir.file("bad.tif"), out = dir.file("out.tif");
        ASSERT_TRUE(write_raw(bad, {c.page}));
        TiffMessageCapture capture;
        EXPECT_EQ(merge_run(out, {before, bad, after}), (std::vector<int>{0, 1, 0}));
        EXPECT_TRUE(has_error_from(capture, c.output_module ? out : bad, c.message)) << capture.all();
        expect_only_good_pages(out, before, after);

        // The routine that met the failure, seen on its own.
        merge_run(out, {bad});
        EXPECT_STREQ(merge_last_routine_for_tests(), c.routine);
        EXPECT_EQ(count_directories(out), 0);
    }
}

// ThunderScan: libtiff decodes it but has no encoder, so the page cannot be
// merged; it is left out, and the pages after it, in the same file and the
// following ones, are copied.
TEST(MergeFailure, UndecodableOutputCostsOnlyItsPage) {
    ScratchDir dir;
    const std::string ts = dir.file("ts.tif");
    ASSERT_TRUE(write_raw(ts, {thunderscan(4)}));
    DecodedSamples decoded;
    ASSERT_TRUE(decode_tiff_samples(ts, 0, &decoded));
    EXPECT_EQ(decoded.planes[0][0], 0x01);  // pixels 0 and 1
    EXPECT_EQ(decoded.planes[0][7], 0xEF);  // pixels 14 and 15

    // The output's first directory copy fails; the pages after it follow.
    const std::string mixed = dir.file("mixed.tif"), after = dir.file("after.tif");
    ASSERT_TRUE(write_raw(mixed, {thunderscan(4), plain("kept")}));
    ASSERT_TRUE(write_raw(after, {plain("after"), plain("after too")}));
    const std::string out = dir.file("out.tif");
    TiffMessageCapture capture;
    EXPECT_EQ(merge_run(out, {mixed, after}), (std::vector<int>{1, 0}));
    EXPECT_TRUE(has_error_from(capture, out, "Error, can't write strip 0")) << capture.all();
    const auto expect_descriptions = [&](const std::vector<std::string>& want) {
        ASSERT_EQ(count_directories(out), static_cast<int>(want.size()));
        for (size_t d = 0; d < want.size(); ++d) EXPECT_EQ(description(out, static_cast<int>(d)), want[d]);
    };
    expect_descriptions({"kept", "after", "after too"});

    // A ThunderScan page between two good ones: both are kept, and the next
    // file's pages follow. The page is told as one that reads but cannot be
    // written again, not as a damaged one.
    ASSERT_TRUE(write_raw(mixed, {plain("before"), thunderscan(4), plain("kept")}));
    struct Told {
        std::vector<std::vector<uint32_t>> heard;
        static void Tell(void* data, uint32_t directory, uint32_t directories, int reason) {
            static_cast<Told*>(data)->heard.push_back({directory, directories, static_cast<uint32_t>(reason)});
        }
    } told;
    ASSERT_EQ(merge_open_output(out.c_str()), 0);
    EXPECT_EQ(merge_append_file_with_progress(mixed.c_str(), nullptr, Told::Tell, &told), 1);
    EXPECT_EQ(merge_append_file(after.c_str()), 0);
    EXPECT_EQ(merge_close_output(), 0);
    EXPECT_EQ(told.heard, (std::vector<std::vector<uint32_t>>{{1, 3, MERGE_COPIED},
                                                                   {2, 3, MERGE_LEFT_OUT_NOT_WRITABLE},
                                                                   {3, 3, MERGE_COPIED}}));
    expect_descriptions({"before", "kept", "after", "after too"});
    DecodedSamples a, b;
    ASSERT_TRUE(decode_tiff_samples(after, 1, &a));
    ASSERT_TRUE(decode_tiff_samples(out, 3, &b));
    EXPECT_TRUE(a.planes == b.planes);
}

// Dropping a directory whatever state its writing has reached: encoded rows
// waiting in the codec (which JPEG cannot finish), strips or tiles already
// in the file; as the first directory of the output or after others.
TEST(MergeFailure, DiscardLeavesACleanOutput) {
    ScratchDir dir;
    const std::string before = dir.file("before.tif"), after = dir.file("after.tif");
    ASSERT_TRUE(write_tiff(before, {good_page("before")}));
    ASSERT_TRUE(write_tiff(after, {good_page("after")}));
    enum Kind { kJpegRows, kLzwStrip, kDeflateTiles };
    for (Kind kind : {kJpegRows, kLzwStrip, kDeflateTiles}) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(std::to_string(kind) + (first ? " first" : " after a page"));
            const std::string out = dir.file("out.tif");
            ASSERT_EQ(merge_open_output(out.c_str()), 0);
            if (!first) {
                ASSERT_EQ(merge_append_file(before.c_str()), 0);
            }
            TIFF* o = merge_state.output;
            set_image_tags(o, 64, 64, 8, 3);
            TIFFSetField(o, TIFFTAG_IMAGEDESCRIPTION, "failing");
            std::vector<uint8_t> data(64 * 64 * 3, 99);
            if (kind == kJpegRows) {
                TIFFSetField(o, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
                TIFFSetField(o, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);  // after the codec
                TIFFSetField(o, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                TIFFSetField(o, TIFFTAG_ROWSPERSTRIP, 32u);
                for (uint32_t r = 0; r < 20; ++r) ASSERT_EQ(TIFFWriteScanline(o, data.data(), r, 0), 1);
            } else {
                if (kind == kLzwStrip) {
                    TIFFSetField(o, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                    TIFFSetField(o, TIFFTAG_ROWSPERSTRIP, 16u);
                    ASSERT_GT(TIFFWriteEncodedStrip(o, 0, data.data(), 16 * 64 * 3), 0);
                    ASSERT_EQ(TIFFWriteScanline(o, data.data(), 16, 0), 1);
                } else {
                    TIFFSetField(o, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                    TIFFSetField(o, TIFFTAG_TILEWIDTH, 16u);
                    TIFFSetField(o, TIFFTAG_TILELENGTH, 16u);
                    ASSERT_GT(TIFFWriteTile(o, data.data(), 0, 0, 0, 0), 0);
                    ASSERT_GT(TIFFWriteTile(o, data.data(), 16, 0, 0, 0), 0);
                }
            }
            merge_discard_directory();
            ASSERT_NE(merge_state.output, nullptr);
            EXPECT_EQ(merge_append_file(after.c_str()), 0);
            merge_close_output();
            if (first) {
                ASSERT_EQ(count_directories(out), 1);
                EXPECT_EQ(description(out, 0), "after");
            } else {
                expect_only_good_pages(out, before, after);
            }
        }
    }
}

// The tile emitters, driven directly on the merge output with a codec that
// cannot encode (libtiff decodes no ThunderScan tiles, so no input page
// reaches them this way): their write messages.
TEST(MergeFailure, TileEmitWriteMessages) {
    ScratchDir dir;
    for (const uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
        SCOPED_TRACE(planar);
        const std::string path = dir.file("out.tif");
        ASSERT_EQ(merge_open_output(path.c_str()), 0);
        TIFF* o = merge_state.output;
        set_image_tags(o, 20, 20, 8, 3);
        TIFFSetField(o, TIFFTAG_PLANARCONFIG, planar);
        TIFFSetField(o, TIFFTAG_COMPRESSION, kThunderScan);
        TIFFSetField(o, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(o, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint8_t> image(20 * 20 * 3, 1);
        TiffMessageCapture capture;
        const bool separate = planar == PLANARCONFIG_SEPARATE;
        EXPECT_EQ(separate ? merge_emit_separate_tiles(o, image.data(), 20, 20, 3)
                           : merge_emit_contig_tiles(o, image.data(), 20, 20, 3),
                  0);
        EXPECT_TRUE(has_error_from(capture, path,
                                   separate ? "Error, can't write tile at 0 0 sample 0"
                                            : "Error, can't write tile at 0 0"))
            << capture.all();
        merge_discard_directory();
        merge_close_output();
        EXPECT_EQ(count_directories(path), 0);
    }
}

}  // namespace
