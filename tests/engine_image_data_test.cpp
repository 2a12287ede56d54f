// Image streams: measuring, raw copies of stored data, the joining of JPEG
// strips, and re-encoding through the output handle. Each page is written
// with libtiff, its context filled as the page analysis would fill it, and
// the streams framed as the document writer frames them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include <zlib.h>

#include "deflate_plan.h"
#include "jpeg_fixture.h"
#include "pdf_tools.h"
#include "rpx.h"
#include "tiff_damage.h"

using namespace rpxtest;

namespace {

using Bytes = std::vector<uint8_t>;

// The context that the page analysis and geometry leave for `page`.
struct PageContext {
    RPX rpx{};
    RPX_TILE_GRID grid{};

    PageContext(const TiffPage& page, uint32_t transcode, uint32_t compression,
                uint32_t fixups = 0) {
        rpx.page_count = 1;
        rpx.tiff_width = page.width;
        rpx.tiff_length = page.length;
        rpx.tiff_bitspersample = page.bits;
        rpx.tiff_samplesperpixel = page.samples;
        rpx.tiff_photometric = page.photometric;
        rpx.tiff_compression = page.compression;
        rpx.tiff_planar = page.planar;
        rpx.tiff_fillorder = page.fill_order ? page.fill_order : FILLORDER_MSB2LSB;
        rpx.transcode = transcode;
        rpx.compression = compression;
        rpx.sample_fixups = fixups;
        if (page.tile_width) {
            grid.tile_width = page.tile_width;
            grid.tile_length = page.tile_length;
            grid.tiles_across = (page.width + page.tile_width - 1) / page.tile_width;
            grid.tiles_down = (page.length + page.tile_length - 1) / page.tile_length;
            grid.tile_count = grid.tiles_across * grid.tiles_down;
            grid.edge_width = page.width % page.tile_width;
            grid.edge_length = page.length % page.tile_length;
            rpx.tiff_tiles = &grid;
        }
    }
};

struct Streams {
    std::vector<Bytes> data;         // one per image or tile
    std::vector<uint32_t> results;   // what the writer returned
    uint32_t error = 0;
    bool framed = true;              // every stream sat between its keywords
};

// One image (or tiled page) to write: directory 0 of a TIFF file and the
// context the analysis left for it.
struct Job {
    std::string tiff;
    RPX* rpx;
};

// Writes the jobs into one output as the document writer would: each image
// or tile measured, framed by "stream\r\n" and "\rendstream\r", and
// followed by the virtual-directory reset. `inspect` sees the output after
// each writer call, before the reset.
Streams write_streams(const std::vector<Job>& jobs,
                      const std::function<void(TIFF*)>& inspect = nullptr) {
    ScratchDir dir;
    const std::string pdf = dir.file("out.pdf");
    Streams out;
    TIFF* output = rpx_open_output(pdf.c_str());
    if (!output) {
        ADD_FAILURE() << "cannot create " << pdf;
        out.error = 1;
        return out;
    }
    for (const Job& job : jobs) {
        RPX& rpx = *job.rpx;
        TIFF* input = TIFFOpen(job.tiff.c_str(), "r");
        if (!input) {
            ADD_FAILURE() << "cannot open " << job.tiff;
            out.error = 1;
            break;
        }
        const uint32_t images = rpx.tiff_tiles ? rpx.tiff_tiles[0].tile_count : 1;
        for (uint32_t t = 0; t < images && !rpx.error; ++t) {
            rpx_write_text("stream\r\n", output);
            uint32_t n = 0;
            if (rpx.tiff_tiles) {
                rpx_measure_tile(&rpx, input, t);
                n = rpx_readwrite_pdf_image_tile(&rpx, input, output, t);
            } else {
                rpx_measure_image(&rpx, input);
                n = rpx_readwrite_pdf_image(&rpx, input, output);
            }
            if (inspect) inspect(output);
            rpx_reset_output_directory(&rpx, output);
            rpx_write_text("\rendstream\r", output);
            out.results.push_back(n);
        }
        TIFFClose(input);
        out.error |= rpx.error;
    }
    rpx_set_write_mode(output, RPX_PROC_DISCARD);
    TIFFClose(output);
    const std::string file = read_file(pdf);
    size_t pos = 0;
    for (uint32_t n : out.results) {
        const bool head = file.compare(pos, 8, "stream\r\n") == 0;
        const bool tail = pos + 8 + n <= file.size() && file.compare(pos + 8 + n, 11, "\rendstream\r") == 0;
        out.framed = out.framed && head && tail;
        if (!head || !tail) break;
        out.data.emplace_back(file.begin() + pos + 8, file.begin() + pos + 8 + n);
        pos += 8 + n + 11;
    }
    out.framed = out.framed && pos == file.size();
    return out;
}

Streams write_streams(const std::string& tiff, RPX& rpx,
                      const std::function<void(TIFF*)>& inspect = nullptr) {
    return write_streams({{tiff, &rpx}}, inspect);
}

// Decodes one stream by giving it to libtiff as the only strip of a TIFF
// with the stream's own fields.
struct StreamFields {
    uint32_t width, length;
    uint16_t bits, samples, photometric, compression;
};

std::string wrap_stream(const ScratchDir& dir, const Bytes& stream, const StreamFields& f) {
    const std::string path = dir.file("stream.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.length);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (f.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(stream.data()), static_cast<tmsize_t>(stream.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return path;
}

Bytes decode_stream(const Bytes& stream, const StreamFields& f) {
    ScratchDir dir;
    DecodedSamples d;
    std::string why;
    if (!decode_tiff_samples(wrap_stream(dir, stream, f), 0, &d, &why)) {
        ADD_FAILURE() << why;
        return {};
    }
    return d.planes[0];
}

// Bytes of a rectangle of a page's contiguous pixels (byte-aligned columns).
Bytes region(const TiffPage& page, const Bytes& px, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    const size_t bits = static_cast<size_t>(page.bits) * page.samples;
    Bytes out;
    for (uint32_t y = y0; y < y0 + h; ++y) {
        const uint8_t* row = &px[y * page.row_bytes()];
        out.insert(out.end(), row + x0 * bits / 8, row + (static_cast<size_t>(x0 + w) * bits + 7) / 8);
    }
    return out;
}

Bytes raw_unit(const std::string& tiff, uint32_t index, bool tile) {
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    const uint64_t n = TIFFGetStrileByteCount(tif, index);
    Bytes b(n);
    if (tile)
        TIFFReadRawTile(tif, index, b.data(), static_cast<tmsize_t>(n));
    else
        TIFFReadRawStrip(tif, index, b.data(), static_cast<tmsize_t>(n));
    TIFFClose(tif);
    return b;
}

size_t count_marker(const Bytes& s, uint8_t code) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) n += s[i] == 0xFF && s[i + 1] == code;
    return n;
}

size_t find_marker(const Bytes& s, uint8_t code) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == code) return i;
    return s.size();
}

std::string write_page(const ScratchDir& dir, const TiffPage& page, const char* name = "in.tif") {
    std::string path = dir.file(name), why;
    EXPECT_TRUE(write_tiff(path, {page}, &why)) << why;
    return path;
}

TiffPage ycbcr_jpeg_page(uint32_t width, uint32_t length, uint32_t rows_per_strip) {
    TiffPage page;
    page.width = width;
    page.length = length;
    page.samples = 3;
    page.photometric = PHOTOMETRIC_YCBCR;
    page.compression = COMPRESSION_JPEG;
    page.rows_per_strip = rows_per_strip;
    return page;
}

const StreamFields kJpegFields{0, 0, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG};

// The joined stream decoded by libtiff against the page as stored.
double joined_psnr(const std::string& tiff, const Bytes& stream, uint32_t width, uint32_t length) {
    ScratchDir dir;
    StreamFields f = kJpegFields;
    f.width = width;
    f.length = length;
    RgbImage joined, original;
    std::string why;
    if (!decode_tiff_rgb(wrap_stream(dir, stream, f), 0, &joined, &why) ||
        !decode_tiff_rgb(tiff, 0, &original, &why)) {
        ADD_FAILURE() << why;
        return 0;
    }
    return psnr(joined, original);
}

}  // namespace

// ---- tile edges -------------------------------------------------------------

TEST(TileEdges, PredicatesFollowTheGrid) {
    RPX_TILE_GRID grid{};
    grid.tile_count = 6;
    grid.tiles_across = 3;
    grid.edge_width = 8;
    grid.edge_length = 8;
    const bool right[] = {false, false, true, false, false, true};
    const bool bottom[] = {false, false, false, true, true, true};
    for (uint32_t t = 0; t < 6; ++t) {
        EXPECT_EQ(rpx_tile_on_right_edge(&grid, t), right[t]) << t;
        EXPECT_EQ(rpx_tile_on_bottom_edge(&grid, t), bottom[t]) << t;
        EXPECT_EQ(rpx_tile_on_edge(&grid, t), right[t] || bottom[t]) << t;
        EXPECT_EQ(rpx_tile_on_corner(&grid, t), right[t] && bottom[t]) << t;
    }
    grid.edge_width = 0;  // width a multiple of the tile width
    for (uint32_t t = 0; t < 6; ++t) EXPECT_FALSE(rpx_tile_on_right_edge(&grid, t));
    grid.edge_width = 5;
    grid.tiles_across = 1;  // one column: every tile is in the last column
    for (uint32_t t = 0; t < 6; ++t) EXPECT_TRUE(rpx_tile_on_right_edge(&grid, t));
}

// ---- raw copies ---------------------------------------------------------------

TEST(RawCopy, SingleStripG4WithFillOrder2IsBitReversed) {
    ScratchDir dir;
    TiffPage page;
    page.width = 203;
    page.length = 61;
    page.bits = 1;
    page.compression = COMPRESSION_CCITTFAX4;
    page.fill_order = FILLORDER_LSB2MSB;
    const std::string tiff = write_page(dir, page);
    PageContext c(page, RPX_PASS_RAW, RPX_CODEC_G4);
    Streams s = write_streams(tiff, c.rpx);
    ASSERT_EQ(s.error, 0u);
    ASSERT_TRUE(s.framed);
    Bytes expect = raw_unit(tiff, 0, false);
    TIFFReverseBits(expect.data(), static_cast<tmsize_t>(expect.size()));
    EXPECT_EQ(s.data[0], expect);
    EXPECT_EQ(decode_stream(s.data[0], {203, 61, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4}),
              pattern_pixels(page));
}

TEST(RawCopy, InnerTilesAreCopiedAndEdgeTilesReencodedAtTheirSize) {
    struct Case { uint16_t bits, compression; uint32_t codec; };
    const Case cases[] = {{1, COMPRESSION_CCITTFAX4, RPX_CODEC_G4},
                          {8, COMPRESSION_ADOBE_DEFLATE, RPX_CODEC_DEFLATE}};
    for (const Case& k : cases) {
        ScratchDir dir;
        TiffPage page;  // 3 x 2 tiles with an edge width and an edge length of 8
        page.width = 40;
        page.length = 24;
        page.bits = k.bits;
        page.compression = k.compression;
        page.tile_width = 16;
        page.tile_length = 16;
        const std::string tiff = write_page(dir, page);
        PageContext c(page, RPX_PASS_RAW, k.codec);
        Streams s = write_streams(tiff, c.rpx);
        ASSERT_EQ(s.error, 0u);
        ASSERT_TRUE(s.framed);
        ASSERT_EQ(s.data.size(), 6u);
        const Bytes px = pattern_pixels(page);
        for (uint32_t t = 0; t < 6; ++t) {
            const uint32_t x0 = t % 3 * 16, y0 = t / 3 * 16;
            const uint32_t w = std::min(16u, 40 - x0), h = std::min(16u, 24 - y0);
            if (t < 2) {
                EXPECT_EQ(s.data[t], raw_unit(tiff, t, true)) << "tile " << t;
            } else {
                EXPECT_EQ(decode_stream(s.data[t], {w, h, k.bits, 1, PHOTOMETRIC_MINISBLACK, k.compression}),
                          region(page, px, x0, y0, w, h))
                    << "bits " << k.bits << " tile " << t;
            }
        }
    }
}

TEST(RawCopy, StripCountsAreCutToTheFile) {
    ScratchDir dir;
    TiffPage page;
    page.width = 64;
    page.length = 64;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    const std::string tiff = write_page(dir, page);
    const Bytes stored = raw_unit(tiff, 0, false);
    // Claim two gigabytes for the strip in the file's directory.
    std::string file = read_file(tiff);
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    const uint64_t offset = TIFFGetStrileOffset(tif, 0);
    TIFFClose(tif);
    const uint32_t ifd = static_cast<uint8_t>(file[4]) | static_cast<uint8_t>(file[5]) << 8 |
                         static_cast<uint8_t>(file[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(file[7])) << 24;
    const uint16_t entries = static_cast<uint8_t>(file[ifd]) | static_cast<uint8_t>(file[ifd + 1]) << 8;
    bool patched = false;
    for (uint16_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        if ((static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8) == TIFFTAG_STRIPBYTECOUNTS) {
            file[at + 2] = 4;  // LONG
            const char huge[4] = {0, 0, 0, static_cast<char>(0x80)};
            std::memcpy(&file[at + 8], huge, 4);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    ASSERT_TRUE(write_file(tiff, file));
    PageContext c(page, RPX_PASS_RAW, RPX_CODEC_DEFLATE);
    Streams s = write_streams(tiff, c.rpx);
    ASSERT_EQ(s.error, 0u);
    ASSERT_TRUE(s.framed);
    // The stream holds what the file holds from the strip on, nothing more.
    EXPECT_EQ(s.data[0].size(), file.size() - offset);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), s.data[0].begin()));
}

// ---- JPEG -----------------------------------------------------------------------

TEST(JpegStrips, AreJoinedIntoOneStreamWithRestartIntervals) {
    struct Case { uint32_t width, length, rows; std::vector<uint8_t> interval; std::vector<uint8_t> restarts; };
    const Case cases[] = {
        {2480, 40, 16, {0x00, 0x9B}, {0xD0, 0xD1}},  // ceil(2480 / 16) x ceil(16 / 16) = 155
        {64, 160, 16, {0x00, 0x04}, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0}},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        const TiffPage page = ycbcr_jpeg_page(k.width, k.length, k.rows);
        const std::string tiff = write_page(dir, page);
        PageContext c(page, RPX_PASS_RAW, RPX_CODEC_JPEG);
        Streams s = write_streams(tiff, c.rpx);
        ASSERT_EQ(s.error, 0u);
        ASSERT_TRUE(s.framed);
        const Bytes& j = s.data[0];
        ASSERT_GT(j.size(), 4u);
        EXPECT_EQ(j[0], 0xFF);
        EXPECT_EQ(j[1], 0xD8);
        EXPECT_EQ(count_marker(j, 0xD8), 1u);
        EXPECT_EQ(count_marker(j, 0xD9), 1u);
        EXPECT_EQ(j[j.size() - 2], 0xFF);
        EXPECT_EQ(j[j.size() - 1], 0xD9);
        const size_t dri = find_marker(j, 0xDD);
        ASSERT_LT(dri + 6, j.size());
        EXPECT_EQ(Bytes(j.begin() + dri, j.begin() + dri + 6),
                  (Bytes{0xFF, 0xDD, 0x00, 0x04, k.interval[0], k.interval[1]}));
        const size_t sof = find_marker(j, 0xC0);
        ASSERT_LT(sof + 9, j.size());
        EXPECT_EQ(j[sof + 5] << 8 | j[sof + 6], static_cast<int>(k.length));
        // Restart markers in order, one before each strip after the first.
        Bytes restarts;
        for (size_t i = find_marker(j, 0xDA); i + 1 < j.size(); ++i)
            if (j[i] == 0xFF && j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7) restarts.push_back(j[i + 1]);
        EXPECT_EQ(restarts, k.restarts);
        EXPECT_GE(joined_psnr(tiff, j, k.width, k.length), 40.0) << k.width << "x" << k.length;
    }
}

TEST(JpegStrips, FourByteTablesCountAsAbsentAndLaterStripTablesAreLeftOut) {
    ScratchDir dir;
    const TiffPage page = ycbcr_jpeg_page(48, 48, 16);
    const std::string made = write_page(dir, page, "made.tif");
    const Bytes tables = jpeg_tables_of(made);
    ASSERT_GT(tables.size(), 4u);
    // The same strips, each carrying the tables itself, under JPEGTables of
    // only SOI and EOI.
    RawJpegPage bare{48, 48, 16, 3, PHOTOMETRIC_YCBCR, {0xFF, 0xD8, 0xFF, 0xD9}, {}};
    for (const Bytes& raw : raw_strips(made)) {
        Bytes full(tables.begin(), tables.end() - 2);
        full.insert(full.end(), raw.begin() + 2, raw.end());
        bare.strips.push_back(full);
    }
    ASSERT_EQ(bare.strips.size(), 3u);
    const std::string tiff = dir.file("in.tif");
    std::string why;
    ASSERT_TRUE(write_raw_jpeg_tiff(tiff, bare, &why)) << why;
    ASSERT_EQ(jpeg_tables_of(tiff).size(), 4u);

    PageContext c(page, RPX_PASS_RAW, RPX_CODEC_JPEG);
    Streams s = write_streams(tiff, c.rpx);
    ASSERT_EQ(s.error, 0u);
    ASSERT_TRUE(s.framed);
    const Bytes& j = s.data[0];
    EXPECT_EQ(count_marker(j, 0xD8), 1u);
    EXPECT_EQ(count_marker(j, 0xC4), count_marker(tables, 0xC4));
    EXPECT_EQ(count_marker(j, 0xDB), count_marker(tables, 0xDB));
    EXPECT_GE(joined_psnr(made, j, 48, 48), 40.0);
}

TEST(JpegStrips, AOneStripPageIsCarriedAsItStandsWithTheImageLengthInItsFrame) {
    ScratchDir dir;
    // With JPEGTables, and with the tables in the strip instead.
    const std::string shared = dir.file("shared.tif"), own = dir.file("own.tif");
    TiffPage page = ycbcr_jpeg_page(64, 24, 0);
    std::string why;
    ASSERT_TRUE(write_tiff(shared, {page}, &why)) << why;
    page.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0); };
    ASSERT_TRUE(write_tiff(own, {page}, &why)) << why;
    // The strip of a 24-row page under a page 20 rows long: its frame says
    // 24 rows.
    const std::string shorter = dir.file("shorter.tif");
    const RawJpegPage cut{64, 20, 20, 3, PHOTOMETRIC_YCBCR, jpeg_tables_of(shared), raw_strips(shared)};
    ASSERT_TRUE(write_raw_jpeg_tiff(shorter, cut, &why)) << why;
    struct Case { std::string tiff; uint32_t length; };
    for (const Case& k : {Case{shared, 24}, Case{own, 24}, Case{shorter, 20}}) {
        SCOPED_TRACE(k.tiff);
        const Bytes tables = jpeg_tables_of(k.tiff), strip = raw_unit(k.tiff, 0, false);
        page.length = k.length;
        PageContext c(page, RPX_PASS_RAW, RPX_CODEC_JPEG);
        Streams s = write_streams(k.tiff, c.rpx);
        ASSERT_EQ(s.error, 0u);
        ASSERT_TRUE(s.framed);
        Bytes expect = strip;
        if (tables.size() > 4) {
            expect.assign(tables.begin(), tables.end() - 2);
            expect.insert(expect.end(), strip.begin() + 2, strip.end());
        }
        const size_t sof = find_marker(expect, 0xC0);
        ASSERT_LT(sof + 6, expect.size());
        expect[sof + 5] = 0;
        expect[sof + 6] = static_cast<uint8_t>(k.length);
        // No restart interval, and nothing else changed.
        EXPECT_EQ(s.data[0], expect);
        EXPECT_EQ(count_marker(s.data[0], 0xDD), 0u);
    }
}

TEST(JpegTiles, CarryThePageTablesAndAreWrittenWhole) {
    // With JPEGTables, and with the tables in every tile instead.
    for (int tables_mode : {JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF, 0}) {
        ScratchDir dir;
        TiffPage page = ycbcr_jpeg_page(40, 24, 0);
        page.tile_width = 16;
        page.tile_length = 16;
        page.tags = [tables_mode](TIFF* t) { TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, tables_mode); };
        const std::string tiff = write_page(dir, page);
        const Bytes tables = jpeg_tables_of(tiff);
        ASSERT_EQ(tables.size() > 4, tables_mode != 0);
        PageContext c(page, RPX_PASS_RAW, RPX_CODEC_JPEG);
        Streams s = write_streams(tiff, c.rpx);
        ASSERT_EQ(s.error, 0u);
        ASSERT_TRUE(s.framed);
        ASSERT_EQ(s.data.size(), 6u);
        for (uint32_t t = 0; t < 6; ++t) {  // edge tiles included, whole
            const Bytes raw = raw_unit(tiff, t, true);
            Bytes expect = raw;
            if (tables_mode) {
                expect.assign(tables.begin(), tables.end() - 2);
                expect.insert(expect.end(), raw.begin() + 2, raw.end());
                EXPECT_EQ(s.data[t].size(), tables.size() - 2 + raw.size() - 2);
            }
            EXPECT_EQ(s.data[t], expect) << "tile " << t;
            EXPECT_EQ(count_marker(s.data[t], 0xD8), 1u);
            EXPECT_EQ(count_marker(s.data[t], 0xD9), 1u);
        }
    }
}

TEST(JpegSplice, RefusesStripsThatRunPastTheirEndOrTheBuffer) {
    // SOI, a DQT claiming more bytes than the strip has.
    const uint8_t overlong[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x40, 0x01, 0x02};
    // SOI, a complete scan header, two data bytes, EOI.
    const uint8_t scan[] = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x04, 0x01, 0x00, 0xAB, 0xCD, 0xFF, 0xD9};
    // No scan at all.
    const uint8_t no_scan[] = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x03, 0x41, 0xFF, 0xD9};
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint32_t offset = 0;
    EXPECT_EQ(rpx_splice_jpeg_strip(overlong, sizeof overlong, buffer, 16, &offset, 0, 16), 0);
    EXPECT_EQ(rpx_splice_jpeg_strip(no_scan, sizeof no_scan, buffer, 16, &offset, 0, 16), 0);
    EXPECT_EQ(rpx_splice_jpeg_strip(scan, 1, buffer, 16, &offset, 0, 16), 0);
    EXPECT_EQ(offset, 0u);
    // The scan needs 6 + 2 bytes; a buffer of 7 refuses it and is not
    // written past its end.
    EXPECT_EQ(rpx_splice_jpeg_strip(scan, sizeof scan, buffer, 7, &offset, 0, 16), 0);
    EXPECT_EQ(buffer[7], 0xEE);
    EXPECT_EQ(rpx_splice_jpeg_strip(scan, sizeof scan, buffer, 8, &offset, 0, 16), 1);
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0xFF, 0xDA, 0x00, 0x04, 0x01, 0x00, 0xAB, 0xCD}));
    // A later strip: restart marker instead of the scan header.
    EXPECT_EQ(rpx_splice_jpeg_strip(scan, sizeof scan, buffer, 16, &offset, 9, 16), 1);
    EXPECT_EQ(Bytes(buffer + 8, buffer + 12), (Bytes{0xFF, 0xD0, 0xAB, 0xCD}));
}

TEST(JpegStrips, AStripWithoutScanFailsThePage) {
    ScratchDir dir;
    const TiffPage page = ycbcr_jpeg_page(32, 32, 16);
    const std::string made = write_page(dir, page, "made.tif");
    // The first strip, then one of only SOI and EOI.
    const RawJpegPage cut{32, 32, 16, 3, PHOTOMETRIC_YCBCR, {}, {raw_unit(made, 0, false), {0xFF, 0xD8, 0xFF, 0xD9}}};
    const std::string tiff = dir.file("in.tif");
    std::string why;
    ASSERT_TRUE(write_raw_jpeg_tiff(tiff, cut, &why)) << why;
    TiffMessageCapture messages;
    PageContext c(page, RPX_PASS_RAW, RPX_CODEC_JPEG);
    Streams s = write_streams(tiff, c.rpx);
    EXPECT_EQ(s.error, 1u);
    EXPECT_EQ(s.results[0], 0u);
    EXPECT_TRUE(messages.has_error("Can't process JPEG data in input file " + tiff)) << messages.all();
}

// ---- re-encoding ----------------------------------------------------------------

namespace {

void set_extra_sample(TIFF* tif, uint16_t kind) { TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind); }

// What the output handle held for each image while it was encoded.
struct OutputFields {
    std::vector<uint32_t> width, length, rows;
    std::function<void(TIFF*)> recorder() {
        return [this](TIFF* out) {
            uint32_t w = 0, l = 0, r = 0;
            TIFFGetField(out, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(out, TIFFTAG_IMAGELENGTH, &l);
            TIFFGetField(out, TIFFTAG_ROWSPERSTRIP, &r);
            width.push_back(w);
            length.push_back(l);
            rows.push_back(r);
        };
    }
};

// The geometry of tile t of a page's grid, as the image dictionary gives it.
struct TileBox {
    uint32_t x0, y0, w, h;
};
TileBox tile_box(const TiffPage& page, uint32_t t) {
    const uint32_t across = (page.width + page.tile_width - 1) / page.tile_width;
    const uint32_t x0 = t % across * page.tile_width, y0 = t / across * page.tile_length;
    return {x0, y0, std::min(page.tile_width, page.width - x0), std::min(page.tile_length, page.length - y0)};
}

}  // namespace

TEST(Encode, AlphaIsCompositedOverWhite) {
    // Every alpha value from 0 to 255 under changing colours, in strips and
    // in tiles with edge tiles, for both kinds of alpha.
    struct Case { uint16_t extra; uint32_t fixup; uint32_t tile; };
    const Case cases[] = {{EXTRASAMPLE_UNASSALPHA, RPX_FIX_BLEND_ALPHA, 0},
                          {EXTRASAMPLE_ASSOCALPHA, RPX_FIX_DROP_ALPHA, 0},
                          {EXTRASAMPLE_UNASSALPHA, RPX_FIX_BLEND_ALPHA, 16},
                          {EXTRASAMPLE_ASSOCALPHA, RPX_FIX_DROP_ALPHA, 16}};
    for (const Case& k : cases) {
        ScratchDir dir;
        TiffPage page;
        page.width = 264;
        page.length = 20;
        page.samples = 4;
        page.photometric = PHOTOMETRIC_RGB;
        page.compression = COMPRESSION_LZW;
        page.tile_width = page.tile_length = k.tile;
        page.tags = [&](TIFF* tif) { set_extra_sample(tif, k.extra); };
        Bytes expect;
        for (uint32_t y = 0; y < page.length; ++y) {
            for (uint32_t x = 0; x < page.width; ++x) {
                const unsigned a = (x + y) % 256;
                uint8_t c[3] = {200, 100, 50};
                if (y % 2) c[0] = static_cast<uint8_t>(x), c[1] = 255, c[2] = static_cast<uint8_t>(y * 9);
                if (k.extra == EXTRASAMPLE_ASSOCALPHA)
                    for (uint8_t& v : c) v = static_cast<uint8_t>(std::min<unsigned>(v, a));
                page.pixels.insert(page.pixels.end(), {c[0], c[1], c[2], static_cast<uint8_t>(a)});
                for (uint8_t v : c)
                    expect.push_back(static_cast<uint8_t>(
                        k.extra == EXTRASAMPLE_ASSOCALPHA
                            ? std::min(255u, v + 255u - a)
                            : std::lround((v * a + 255.0 * (255 - a)) / 255.0)));
            }
        }
        const std::string tiff = write_page(dir, page);
        PageContext c(page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE, k.fixup);
        Streams s = write_streams(tiff, c.rpx);
        ASSERT_EQ(s.error, 0u);
        ASSERT_TRUE(s.framed);
        TiffPage rgb = page;
        rgb.samples = 3;
        if (!k.tile) {
            EXPECT_EQ(decode_stream(s.data[0], {264, 20, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE}),
                      expect);
            continue;
        }
        ASSERT_EQ(s.data.size(), 34u);
        for (uint32_t t = 0; t < 34; ++t) {
            const TileBox b = tile_box(page, t);
            EXPECT_EQ(decode_stream(s.data[t], {b.w, b.h, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE}),
                      region(rgb, expect, b.x0, b.y0, b.w, b.h))
                << "tile " << t;
        }
    }
}

TEST(Encode, LabSamplesGetOffsetAAndB) {
    ScratchDir dir;
    TiffPage page;
    page.width = 7;
    page.length = 3;
    page.samples = 3;
    page.photometric = PHOTOMETRIC_CIELAB;
    page.compression = COMPRESSION_LZW;
    for (int i = 0; i < 21; ++i) page.pixels.insert(page.pixels.end(), {0x50, 0x05, 0xF0});
    const std::string tiff = write_page(dir, page);
    PageContext c(page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE, RPX_FIX_LAB_UNSIGNED);
    Streams s = write_streams(tiff, c.rpx);
    ASSERT_EQ(s.error, 0u);
    Bytes expect;
    for (int i = 0; i < 21; ++i) expect.insert(expect.end(), {0x50, 0x85, 0x70});
    EXPECT_EQ(decode_stream(s.data[0], {7, 3, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_ADOBE_DEFLATE}), expect);
}

TEST(Encode, EdgeTilesKeepTheirPartOfTheImage) {
    // Tiles 256 x 48 over 356 x 85: an edge width of 100 (rows of 768 bytes
    // packed to 300) and an edge length of 37.
    ScratchDir dir;
    TiffPage page;
    page.width = 356;
    page.length = 85;
    page.samples = 3;
    page.photometric = PHOTOMETRIC_RGB;
    page.compression = COMPRESSION_LZW;
    page.tile_width = 256;
    page.tile_length = 48;
    const std::string tiff = write_page(dir, page);
    PageContext c(page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE);
    OutputFields fields;
    Streams s = write_streams(tiff, c.rpx, fields.recorder());
    ASSERT_EQ(s.error, 0u);
    ASSERT_TRUE(s.framed);
    ASSERT_EQ(s.data.size(), 4u);
    EXPECT_EQ(fields.width, (std::vector<uint32_t>{256, 100, 256, 100}));
    EXPECT_EQ(fields.length, (std::vector<uint32_t>{48, 48, 37, 37}));
    EXPECT_EQ(fields.rows, fields.length);
    const Bytes px = pattern_pixels(page);
    for (uint32_t t = 0; t < 4; ++t) {
        const TileBox b = tile_box(page, t);
        const Bytes decoded = decode_stream(s.data[t], {b.w, b.h, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE});
        EXPECT_EQ(decoded.size(), size_t(b.w) * 3 * b.h);
        EXPECT_EQ(decoded, region(page, px, b.x0, b.y0, b.w, b.h)) << "tile " << t;
    }
}

TEST(Encode, SeparateSamplesAreInterleaved) {
    struct Case { uint32_t rows_per_strip, tile; };
    const Case cases[] = {{10, 0}, {0, 16}};  // two strips a sample; tiles with edges
    for (const Case& k : cases) {
        ScratchDir dir;
        TiffPage page;
        page.width = 37;
        page.length = 20;
        page.samples = 3;
        page.photometric = PHOTOMETRIC_RGB;
        page.planar = PLANARCONFIG_SEPARATE;
        page.compression = COMPRESSION_PACKBITS;
        page.rows_per_strip = k.rows_per_strip;
        page.tile_width = page.tile_length = k.tile;
        const std::string tiff = write_page(dir, page);
        PageContext c(page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE, RPX_FIX_INTERLEAVE);
        Streams s = write_streams(tiff, c.rpx);
        ASSERT_EQ(s.error, 0u);
        ASSERT_TRUE(s.framed);
        TiffPage contig = page;
        contig.planar = PLANARCONFIG_CONTIG;
        const Bytes px = pattern_pixels(page);
        for (uint32_t t = 0; t < s.data.size(); ++t) {
            const TileBox b = k.tile ? tile_box(page, t) : TileBox{0, 0, 37, 20};
            EXPECT_EQ(decode_stream(s.data[t], {b.w, b.h, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE}),
                      region(contig, px, b.x0, b.y0, b.w, b.h))
                << "tile " << k.tile << " image " << t;
        }
    }
}

TEST(Encode, YCbCrStripsBecomeRgb) {
    ScratchDir dir;
    TiffPage page;
    page.width = 30;
    page.length = 17;
    page.samples = 3;
    page.photometric = PHOTOMETRIC_YCBCR;
    page.compression = COMPRESSION_LZW;
    page.rows_per_strip = 5;
    page.tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
    const std::string tiff = write_page(dir, page);
    RgbImage expect;
    ASSERT_TRUE(decode_tiff_rgb(tiff, 0, &expect));
    PageContext c(page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE, RPX_FIX_YCBCR);
    Streams s = write_streams(tiff, c.rpx);
    ASSERT_EQ(s.error, 0u);
    ASSERT_TRUE(s.framed);
    EXPECT_EQ(c.rpx.image_datasize, 30u * 17 * 3);
    EXPECT_EQ(decode_stream(s.data[0], {30, 17, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE}), expect.rgb);
}

TEST(Encode, RowsNoStripDeliversAreZero) {
    ScratchDir dir;
    TiffPage page;
    page.width = 20;
    page.length = 10;
    page.compression = COMPRESSION_LZW;
    page.rows_per_strip = 4;
    const std::string tiff = write_page(dir, page);
    PageContext c(page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE);
    c.rpx.tiff_length = 15;  // five rows more than the strips hold
    Streams s = write_streams(tiff, c.rpx);
    ASSERT_EQ(s.error, 0u);
    Bytes expect = pattern_pixels(page);
    expect.resize(20 * 15, 0);
    EXPECT_EQ(decode_stream(s.data[0], {20, 15, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE}), expect);
}

// RGB deflated by libtiff, and then on worker threads, which leave
// libtiff's encoder and the output handle's fields untouched: either way
// the G4 image encoded by libtiff behind it starts clean.
TEST(Encode, ConsecutiveImagesEachGetTheirOwnStream) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "deflated on threads" : "deflated by libtiff");
        std::optional<DeflatePlan> plan;
        if (parallel) plan.emplace(0, 1024, 3);
        ScratchDir dir;
        TiffPage rgb;
        rgb.width = 45;
        rgb.length = 31;
        rgb.samples = 3;
        rgb.photometric = PHOTOMETRIC_RGB;
        rgb.compression = COMPRESSION_LZW;
        rgb.rows_per_strip = 8;
        TiffPage bilevel;
        bilevel.width = 77;
        bilevel.length = 13;
        bilevel.bits = 1;
        bilevel.photometric = PHOTOMETRIC_MINISWHITE;
        bilevel.compression = COMPRESSION_CCITTFAX4;
        bilevel.rows_per_strip = 5;  // several strips: re-encoded
        const std::string a = write_page(dir, rgb, "a.tif"), b = write_page(dir, bilevel, "b.tif");
        PageContext ca(rgb, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE);
        PageContext cb(bilevel, RPX_PASS_ENCODE, RPX_CODEC_G4);
        Streams s = write_streams({{a, &ca.rpx}, {b, &cb.rpx}, {a, &ca.rpx}});
        ASSERT_EQ(s.error, 0u);
        ASSERT_TRUE(s.framed);  // each length is exactly the bytes between the keywords
        ASSERT_EQ(s.data.size(), 3u);
        EXPECT_EQ(decode_stream(s.data[0],
                                {45, 31, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE}),
                  pattern_pixels(rgb));
        EXPECT_EQ(decode_stream(s.data[1],
                                {77, 13, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4}),
                  pattern_pixels(bilevel));
        EXPECT_EQ(s.data[2], s.data[0]);
    }
}

TEST(Encode, FailuresAreReportedAndWriteNothing) {
    struct Case {
        const char* name;
        TiffPage page;
        uint32_t fixups;
        uint32_t spoil;            // strip or tile to damage, or ~0u
        uint32_t length;           // context length, 0: the page's
        std::string message;       // with %s for the input's name
    };
    TiffPage deflate;
    deflate.width = 40;
    deflate.length = 24;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    deflate.rows_per_strip = 8;
    TiffPage tiled = deflate;
    tiled.tile_width = tiled.tile_length = 16;
    TiffPage wide;
    wide.width = 1000;
    wide.length = 2;
    wide.samples = 3;
    wide.photometric = PHOTOMETRIC_RGB;
    const Case cases[] = {
        {"bad strip", deflate, 0, 1, 0, "Error on decoding strip 1 of %s"},
        {"bad tile", tiled, 0, 1, 0, "Error on decoding tile 1 of %s"},
        {"too big", wide, 0, ~0u, 2000000,
         "Can't allocate 6000000000 bytes of memory for rpx_readwrite_pdf_image, %s"},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        const std::string tiff = write_page(dir, k.page);
        std::string why;
        if (k.spoil != ~0u) {
            ASSERT_TRUE(overwrite_strips(tiff, 0, {k.spoil}, 0xFF, &why)) << why;
        }
        PageContext c(k.page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE, k.fixups);
        if (k.length) c.rpx.tiff_length = k.length;
        TiffMessageCapture messages;
        Streams s = write_streams(tiff, c.rpx);
        EXPECT_EQ(s.error, 1u) << k.name;
        EXPECT_TRUE(s.framed) << k.name;
        EXPECT_EQ(s.results.back(), 0u) << k.name;
        EXPECT_TRUE(s.data.back().empty()) << k.name;
        std::string text = k.message;
        text.replace(text.find("%s"), 2, tiff);
        EXPECT_TRUE(messages.has_error(text)) << k.name << ":\n" << messages.all();
    }
}

// ---- Deflate on worker threads ------------------------------------------------

namespace {

// The bytes one zlib stream holds. Fails the test unless the stream is
// whole (header, deflate data, an Adler-32 that matches) and nothing
// follows it.
Bytes inflate_whole(const Bytes& stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        ADD_FAILURE() << "inflateInit";
        return {};
    }
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    Bytes out(stream.size() + 1024);
    size_t used = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (used == out.size()) out.resize(2 * out.size());
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        rc = inflate(&z, Z_NO_FLUSH);
        used = out.size() - z.avail_out;
    }
    EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "the stream ends early");
    EXPECT_EQ(z.avail_in, 0u) << "bytes behind the stream";
    inflateEnd(&z);
    out.resize(used);
    return out;
}

// An RGB page of one LZW strip, which is decoded in one call.
TiffPage rgb_strip_page(uint32_t width, uint32_t length) {
    TiffPage page;
    page.width = width;
    page.length = length;
    page.samples = 3;
    page.photometric = PHOTOMETRIC_RGB;
    page.compression = COMPRESSION_LZW;
    return page;
}

// The stream of `page` deflated in chunks of `chunk` bytes on `workers`
// threads, framed as the document writer frames it.
Bytes deflated_on_threads(const TiffPage& page, uint64_t chunk, unsigned workers) {
    ScratchDir dir;
    const std::string tiff = write_page(dir, page);
    PageContext c(page, RPX_PASS_ENCODE, RPX_CODEC_DEFLATE);
    DeflatePlan plan(0, chunk, workers);
    Streams s = write_streams(tiff, c.rpx);
    EXPECT_EQ(s.error, 0u);
    EXPECT_TRUE(s.framed);  // the count returned is the stream's length
    return s.data.size() == 1 ? s.data[0] : Bytes{};
}

}  // namespace

// Chunks deflated on worker threads join into one zlib stream that holds
// exactly the page's samples, wherever the chunk boundaries fall: each
// chunk primed with up to 32 KiB in front of it, every one but the last
// ended on a byte boundary, and the Adler-32 of the whole behind them.
TEST(ParallelDeflate, ChunksJoinIntoOneStreamOfThePageSamples) {
    struct Case {
        const char* name;
        uint32_t width, length;  // 3 bytes a pixel
        uint64_t chunk;
        unsigned workers;
    };
    const Case cases[] = {
        {"a chunk and a part", 100, 70, 12000, 4},
        {"exactly one chunk", 64, 64, 12288, 4},
        {"exactly three chunks", 64, 64, 4096, 2},
        // The dictionary grows to the window and then slides; 90 chunks
        // go through six slots.
        {"chunks smaller than the window", 200, 150, 1000, 3},
        {"one thread", 200, 150, 1000, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const TiffPage page = rgb_strip_page(k.width, k.length);
        const Bytes stream = deflated_on_threads(page, k.chunk, k.workers);
        EXPECT_EQ(inflate_whole(stream), pattern_pixels(page));
    }
}

// Each chunk is primed with the data in front of it, so a chunk finds its
// matches across the boundary: rows that repeat one row of noise cost
// little more than that row, however small the chunks. Unprimed, each
// chunk of 1000 bytes would hold a row of 600 bytes as literals.
TEST(ParallelDeflate, ChunksFindMatchesInTheDataBeforeThem) {
    TiffPage page = rgb_strip_page(200, 150);
    const Bytes row = pattern_pixels(page, 1);  // noise in its low bits
    for (uint32_t y = 0; y < page.length; ++y)
        page.pixels.insert(page.pixels.end(), row.begin(), row.begin() + page.row_bytes());
    const Bytes stream = deflated_on_threads(page, 1000, 3);
    EXPECT_EQ(inflate_whole(stream), page.pixels);
    EXPECT_LT(stream.size(), page.pixels.size() / 10);
}
