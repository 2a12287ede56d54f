// JPEG pages as other producers write them, converted whole:
// - strips that carry Huffman tables of their own (GDAL's default, and its
//   tables-in-every-strip option) are joined through their coefficients
//   into one baseline stream, or encoded again where no lossless join exists;
// - RGB JPEG data carries the Adobe marker, so that Ghostscript draws it as
//   poppler does;
// - pages whose strips hold more MCUs than a restart interval counts (a
//   copier's scan in one 4:4:4 strip) keep their JPEG data exactly, alone
//   and through a conversion run.
#include <gtest/gtest.h>

#include <functional>

#include "jpeg_fixture.h"
#include "merge_test_support.h"
#include "pdf_tools.h"
#include "rpx.h"
#include "tiff_damage.h"

using namespace rpxtest;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAdobeRgb = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr double kDpi = 300;  // the engine's resolution for pages without one

size_t count_marker(const Bytes& s, uint8_t code) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) n += s[i] == 0xFF && s[i + 1] == code;
    return n;
}

bool starts_with_adobe_marker(const Bytes& s) {
    return s.size() > 2 + kAdobeRgb.size() && s[0] == 0xFF && s[1] == 0xD8 &&
           std::equal(kAdobeRgb.begin(), kAdobeRgb.end(), s.begin() + 2);
}

// The bytes of every strip and the JPEG tables: what a join may grow from.
uint64_t stored_jpeg_bytes(const std::string& tiff) {
    uint64_t sum = jpeg_tables_of(tiff).size();
    for (const Bytes& strip : raw_strips(tiff)) sum += strip.size();
    return sum;
}

// A converted page: its TIFF, its PDF, checked by qpdf, and its image
// streams as pdfimages extracts them (".jpg" for DCT data, ".png" for Flate
// data).
struct Converted {
    std::string tiff;
    std::string pdf;
    std::vector<std::string> images;
};

Converted convert(const ScratchDir& dir, const std::string& tiff) {
    Converted c{tiff, dir.file("out.pdf"), {}};
    EXPECT_EQ(rpx_convert(c.pdf.c_str(), tiff.c_str()), 0);
    std::string out;
    EXPECT_TRUE(qpdf_check(c.pdf, &out)) << out;
    c.images = extract_pdf_images(c.pdf, dir.file("images"));
    return c;
}

// Writes a TIFF file at the path it is given; false (and why) on failure.
using Maker = std::function<bool(const std::string&, std::string*)>;

Converted convert(const ScratchDir& dir, const Maker& make) {
    const std::string tiff = dir.file("in.tif");
    std::string why;
    if (!make(tiff, &why)) {
        ADD_FAILURE() << why;
        return {};
    }
    return convert(dir, tiff);
}

bool is_dct(const std::string& image) { return image.size() > 4 && image.substr(image.size() - 4) == ".jpg"; }

Bytes bytes_of(const std::string& path) {
    const std::string s = read_file(path);
    return Bytes(s.begin(), s.end());
}

// poppler's rendering of page 1 against libtiff's decoding of the TIFF.
RgbImage decoded(const std::string& tiff) {
    RgbImage image;
    std::string why;
    EXPECT_TRUE(decode_tiff_rgb(tiff, 0, &image, &why)) << why;
    return image;
}
RgbImage rendered(const std::string& pdf) {
    RgbImage image;
    std::string why;
    EXPECT_TRUE(render_pdf_page(pdf, 1, kDpi, kDpi, &image, &why)) << why;
    return image;
}

JpegStripsPage strips_page(JpegColor color, JpegTables tables, uint32_t width, uint32_t length,
                           uint32_t rows) {
    JpegStripsPage p;
    p.color = color;
    p.tables = tables;
    p.width = width;
    p.length = length;
    p.rows_per_strip = rows;
    return p;
}

// A rendering cut to the size of `look`: poppler rounds a page 2482
// pixels wide at 300 dpi up to 2483 pixels, the last column blank.
RgbImage cut_to(const RgbImage& image, const RgbImage& look) {
    if (image.width < look.width || image.height < look.height) return image;
    RgbImage cut{look.width, look.height, {}};
    const size_t row = static_cast<size_t>(look.width) * 3;
    for (uint32_t y = 0; y < look.height; ++y) {
        const auto from = image.rgb.begin() + static_cast<long>(static_cast<size_t>(y) * image.width * 3);
        cut.rgb.insert(cut.rgb.end(), from, from + static_cast<long>(row));
    }
    return cut;
}

Maker made_with_libjpeg(JpegStripsPage page) {
    return [page](const std::string& path, std::string* why) { return write_jpeg_strips_tiff(path, page, why); };
}

Maker made_with_libtiff(TiffPage page) {
    return [page](const std::string& path, std::string* why) { return write_tiff(path, {page}, why); };
}

TiffPage libtiff_jpeg(uint16_t photometric, uint32_t width, uint32_t length, uint32_t rows) {
    TiffPage p;
    p.width = width;
    p.length = length;
    p.samples = 3;
    p.photometric = photometric;
    p.compression = COMPRESSION_JPEG;
    p.rows_per_strip = rows;
    return p;
}

// Strips joined through their coefficients tell the page callback while
// they are read and while the joined stream is written, and a stop there
// ends the conversion inside the page.
TEST(JpegJoin, TellsThePageCallbackAndStopsWithin) {
    ScratchDir dir;
    JpegStripsPage page;
    page.width = 512;
    page.length = 512;
    page.rows_per_strip = 64;
    const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
    std::string why;
    ASSERT_TRUE(write_jpeg_strips_tiff(tiff, page, &why)) << why;
    struct Calls {
        int calls = 0;
        int stop_at = -1;
        static int Tell(void* data, uint32_t, uint32_t) {
            auto* c = static_cast<Calls*>(data);
            return ++c->calls == c->stop_at ? 0 : 1;
        }
    };
    Calls whole;
    ASSERT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Calls::Tell, &whole), 0);
    ASSERT_EQ(extract_pdf_images(pdf, dir.file("images")).size(), 1u);
    // One call before the page, one before every strip but the first, and
    // more at the rows of MCUs of the reading and writing.
    EXPECT_GT(whole.calls, 8);
    for (int stop : {2, whole.calls - 1}) {
        SCOPED_TRACE(stop);
        Calls stopped;
        stopped.stop_at = stop;
        TiffMessageCapture messages;
        EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Calls::Tell, &stopped), 1);
        EXPECT_EQ(stopped.calls, stop);
        EXPECT_TRUE(messages.has_error("Conversion of " + tiff + " stopped in page 1")) << messages.all();
        EXPECT_FALSE(messages.has_error("Can't process JPEG data in input file " + tiff)) << messages.all();
        EXPECT_EQ(read_file(pdf).find("%%EOF"), std::string::npos);
    }
}

}  // namespace

// ---- strips with tables of their own -------------------------------------------

TEST(JpegJoin, StripsWithTheirOwnTablesBecomeOneBaselineStream) {
    // libtiff itself gives each strip optimized Huffman tables when only the
    // quantization tables go to JPEGTables, as GDAL asks it to.
    TiffPage gdal = libtiff_jpeg(PHOTOMETRIC_YCBCR, 90, 70, 16);
    gdal.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, JPEGTABLESMODE_QUANT); };
    struct Case {
        const char* name;
        Maker make;
        bool rgb;
    };
    const Case cases[] = {
        {"gray, quantization tables apart", made_with_libjpeg(strips_page(JpegColor::kGray, JpegTables::kQuantInJpegTables, 83, 70, 16)), false},
        {"YCbCr 2x2, quantization tables apart", made_with_libjpeg(strips_page(JpegColor::kYCbCr, JpegTables::kQuantInJpegTables, 83, 70, 16)), false},
        {"RGB, quantization tables apart", made_with_libjpeg(strips_page(JpegColor::kRgb, JpegTables::kQuantInJpegTables, 83, 70, 8)), true},
        {"gray, all tables in every strip", made_with_libjpeg(strips_page(JpegColor::kGray, JpegTables::kAllInEveryStrip, 64, 80, 24)), false},
        {"YCbCr 2x2, all tables in every strip", made_with_libjpeg(strips_page(JpegColor::kYCbCr, JpegTables::kAllInEveryStrip, 64, 80, 32)), false},
        {"RGB, all tables in every strip", made_with_libjpeg(strips_page(JpegColor::kRgb, JpegTables::kAllInEveryStrip, 61, 45, 16)), true},
        {"YCbCr 2x2 by libtiff, quantization tables apart", made_with_libtiff(gdal), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Converted out = convert(dir, c.make);
        ASSERT_EQ(out.images.size(), 1u);
        ASSERT_TRUE(is_dct(out.images[0])) << out.images[0];
        const Bytes stream = bytes_of(out.images[0]);
        // One scan with one set of tables: no restart intervals, which a
        // splice of the strips would have.
        EXPECT_EQ(count_marker(stream, 0xD8), 1u);
        EXPECT_EQ(count_marker(stream, 0xDA), 1u);
        EXPECT_EQ(count_marker(stream, 0xDD), 0u);
        EXPECT_EQ(starts_with_adobe_marker(stream), c.rgb);
        EXPECT_EQ(count_marker(stream, 0xEE), c.rgb ? 1u : 0u);
        EXPECT_LE(static_cast<double>(stream.size()), 1.25 * static_cast<double>(stored_jpeg_bytes(out.tiff)));
        EXPECT_GE(psnr(rendered(out.pdf), decoded(out.tiff)), 40.0);
    }
}

TEST(JpegJoin, StripsThatNoLosslessJoinFitsAreEncodedAgain) {
    JpegStripsPage other_quality = strips_page(JpegColor::kYCbCr, JpegTables::kAllInEveryStrip, 64, 64, 16);
    other_quality.strip_quality = {85, 85, 60, 85};
    // 2x2 subsampling makes rows of MCUs 16 rows tall; strips of 8 rows
    // end half-way through one.
    const JpegStripsPage half_mcu = strips_page(JpegColor::kYCbCr, JpegTables::kQuantInJpegTables, 64, 40, 8);
    const JpegStripsPage cut = strips_page(JpegColor::kGray, JpegTables::kQuantInJpegTables, 64, 64, 16);
    // The second strip with an EOI in the middle of its scan.
    const Maker damaged = [cut](const std::string& path, std::string* why) {
        const auto end_early = [](std::vector<uint8_t>& strip) {
            strip[strip.size() / 2] = 0xFF;
            strip[strip.size() / 2 + 1] = 0xD9;
        };
        return write_jpeg_strips_tiff(path, cut, why) && edit_strip(path, 0, 1, end_early, why);
    };
    struct Case {
        const char* name;
        Maker make;
    };
    const Case cases[] = {
        {"quantization tables differ", made_with_libjpeg(other_quality)},
        {"a strip ends inside a row of MCUs", made_with_libjpeg(half_mcu)},
        {"a strip libjpeg cannot read cleanly", damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Converted out = convert(dir, c.make);
        ASSERT_EQ(out.images.size(), 1u);
        EXPECT_FALSE(is_dct(out.images[0])) << out.images[0];
        // Deflate carries libtiff's decoding of the strips unchanged.
        EXPECT_EQ(max_channel_difference(rendered(out.pdf), decoded(out.tiff)), 0);
    }
}

// ---- RGB JPEG data and its Adobe marker ----------------------------------------

TEST(JpegAdobeMarker, RgbDataDrawsAlikeInGhostscriptAndPoppler) {
    TiffPage tiles = libtiff_jpeg(PHOTOMETRIC_RGB, 100, 75, 0);
    tiles.tile_width = tiles.tile_length = 32;
    struct Case {
        const char* name;
        Maker make;
        size_t images;
        bool rgb;
    };
    const Case cases[] = {
        {"one strip", made_with_libtiff(libtiff_jpeg(PHOTOMETRIC_RGB, 100, 75, 0)), 1, true},
        {"spliced strips", made_with_libtiff(libtiff_jpeg(PHOTOMETRIC_RGB, 100, 75, 16)), 1, true},
        {"tiles", made_with_libtiff(tiles), 12, true},
        {"strips joined through their coefficients",
         made_with_libjpeg(strips_page(JpegColor::kRgb, JpegTables::kQuantInJpegTables, 100, 75, 16)), 1, true},
        {"YCbCr strips", made_with_libtiff(libtiff_jpeg(PHOTOMETRIC_YCBCR, 100, 75, 16)), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Converted out = convert(dir, c.make);
        ASSERT_EQ(out.images.size(), c.images);
        for (const std::string& image : out.images) {
            ASSERT_TRUE(is_dct(image)) << image;
            const Bytes stream = bytes_of(image);
            EXPECT_EQ(starts_with_adobe_marker(stream), c.rgb) << image;
            EXPECT_EQ(count_marker(stream, 0xEE), c.rgb ? 1u : 0u) << image;
        }
        RgbImage gs;
        std::string why;
        ASSERT_TRUE(render_pdf_page_ghostscript(out.pdf, 1, kDpi, &gs, &why)) << why;
        const RgbImage poppler = rendered(out.pdf);
        EXPECT_GE(psnr(gs, poppler), 30.0);
        EXPECT_GE(psnr(poppler, decoded(out.tiff)), 40.0);
    }
}

TEST(JpegAdobeMarker, TablesThatCarryOneKeepTheirOwn) {
    ScratchDir dir;
    const std::string made = dir.file("made.tif");
    std::string why;
    ASSERT_TRUE(write_tiff(made, {libtiff_jpeg(PHOTOMETRIC_RGB, 48, 48, 16)}, &why)) << why;
    // The same strips under JPEGTables that carry the marker after their SOI.
    const Bytes made_tables = jpeg_tables_of(made);
    ASSERT_GT(made_tables.size(), 4u);
    RawJpegPage page;
    page.width = page.length = 48;
    page.rows_per_strip = 16;
    page.photometric = PHOTOMETRIC_RGB;
    page.tables.assign(made_tables.begin(), made_tables.begin() + 2);
    page.tables.insert(page.tables.end(), kAdobeRgb.begin(), kAdobeRgb.end());
    page.tables.insert(page.tables.end(), made_tables.begin() + 2, made_tables.end());
    page.strips = raw_strips(made);
    const std::string tiff = dir.file("in.tif");
    ASSERT_TRUE(write_raw_jpeg_tiff(tiff, page, &why)) << why;

    const Converted converted = convert(dir, tiff);
    ASSERT_EQ(converted.images.size(), 1u);
    const Bytes stream = bytes_of(converted.images[0]);
    EXPECT_TRUE(starts_with_adobe_marker(stream));
    EXPECT_EQ(count_marker(stream, 0xEE), 1u);
    EXPECT_GE(psnr(rendered(converted.pdf), decoded(made)), 40.0);
}

// ---- strips past the restart interval -----------------------------------------

TEST(JpegLargeStrips, PagesPastTheRestartIntervalKeepTheirDataAndLookAsTheirTiff) {
    // Photographs: smooth shades, which JPEG keeps well.
    auto photo = [](JpegStripsPage p) {
        TiffPage shape;
        shape.width = p.width;
        shape.length = p.length;
        shape.samples = p.samples();
        p.pixels = smooth_pixels(shape);
        return p;
    };
    JpegStripsPage rgb = photo(strips_page(JpegColor::kRgb, JpegTables::kQuantInJpegTables, 2100, 2100, 2100));
    // libtiff's strips share the page's tables: only the interval's bound
    // keeps them from a splice.
    TiffPage tall = libtiff_jpeg(PHOTOMETRIC_YCBCR, 4096, 2064, 1032);
    tall.pixels = smooth_pixels(tall);
    tall.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
    // An A4 scan at 300 dpi as office copiers store it.
    JpegStripsPage copier = photo(strips_page(JpegColor::kYCbCr, JpegTables::kAllInEveryStrip, 2482, 3520, 3520));
    copier.ycbcr_sampling = 1;
    copier.component_ids = {0, 1, 2};
    copier.subfile_type = FILETYPE_PAGE;
    struct Case {
        const char* name;
        Maker make;
        bool rgb;
    };
    const Case cases[] = {
        {"one RGB strip of 263 x 263 MCUs", made_with_libjpeg(rgb), true},
        {"two YCbCr 1x1 strips of 512 x 129 MCUs", made_with_libtiff(tall), false},
        {"a copier's page: one YCbCr 1x1 strip of 311 x 440 MCUs, component ids 0, 1, 2", made_with_libjpeg(copier),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string tiff = dir.file("in.tif");
        std::string why;
        ASSERT_TRUE(c.make(tiff, &why)) << why;
        uint32_t failed_page = 0;
        EXPECT_EQ(rpx_check_pages(tiff.c_str(), &failed_page), 0);

        // Alone: the PDF's DCT data decodes to the samples of the TIFF's own
        // JPEG data, and every reader draws the TIFF.
        const Converted alone = convert(dir, tiff);
        ASSERT_EQ(alone.images.size(), 1u);
        ASSERT_TRUE(is_dct(alone.images[0])) << alone.images[0];
        const Bytes stream = bytes_of(alone.images[0]);
        EXPECT_EQ(count_marker(stream, 0xDD), 0u);
        EXPECT_EQ(count_marker(stream, 0xEE), c.rgb ? 1u : 0u);
        JpegSamples carried, stored;
        ASSERT_TRUE(decode_jpeg(stream, &carried, &why)) << why;
        ASSERT_TRUE(decode_jpeg_strips(tiff, &stored, &why)) << why;
        EXPECT_EQ(carried.width, stored.width);
        EXPECT_EQ(carried.height, stored.height);
        EXPECT_TRUE(carried.samples == stored.samples);
        const RgbImage look = decoded(tiff);
        EXPECT_GE(psnr(cut_to(rendered(alone.pdf), look), look), 40.0);
        RgbImage gs, mupdf;
        ASSERT_TRUE(render_pdf_page_ghostscript(alone.pdf, 1, kDpi, &gs, &why)) << why;
        EXPECT_GE(psnr(gs, look), 40.0);
        ASSERT_TRUE(render_pdf_page_mupdf(alone.pdf, 1, kDpi, &mupdf, &why)) << why;
        EXPECT_GE(psnr(mupdf, look), 40.0);

        // Through a run: the merger's page (JPEG again, at quality 75, its
        // strips as tall; RGB stored as subsampled YCbCr) passes the check,
        // converts and still shows the TIFF.
        const std::string merged = dir.file("run.tmp"), run = dir.file("run.pdf");
        ASSERT_EQ(merge_run(merged, {tiff}), std::vector<int>{0});
        EXPECT_EQ(rpx_check_pages(merged.c_str(), &failed_page), 0);
        ASSERT_EQ(rpx_convert(run.c_str(), merged.c_str()), 0);
        std::string report;
        EXPECT_TRUE(qpdf_check(run, &report)) << report;
        const std::vector<std::string> images = extract_pdf_images(run, dir.file("run-images"));
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(is_dct(images[0])) << images[0];
        EXPECT_GE(psnr(cut_to(rendered(run), look), look), 28.0);
    }
}

// ---- processes that libjpeg cannot decode ---------------------------------------

// A page whose JPEG data uses a process that libjpeg cannot decode (the
// lossless and the hierarchical ones) is refused by the page check, in
// strips or tiles, its tables in JPEG tables or in its data, and says what
// it is; no conversion takes it. The processes libjpeg reads pass the check.
TEST(JpegProcesses, ThoseLibjpegCannotDecodeAreRefusedAndNamed) {
    struct Case {
        const char* name;
        uint8_t frame;
        bool tiled;
        bool jpeg_tables;
        const char* process;  // null: the page passes the check
    };
    const Case cases[] = {
        {"lossless in strips", 0xC3, false, false, "lossless"},
        {"lossless in strips, tables apart", 0xC3, false, true, "lossless"},
        {"lossless in tiles", 0xC3, true, false, "lossless"},
        {"lossless in tiles, tables apart", 0xC3, true, true, "lossless"},
        {"lossless, arithmetic coded", 0xCB, false, false, "lossless"},
        {"hierarchical sequential", 0xC5, false, true, "hierarchical"},
        {"hierarchical progressive", 0xC6, true, false, "hierarchical"},
        {"hierarchical lossless", 0xC7, false, false, "hierarchical"},
        {"hierarchical, arithmetic coded", 0xCD, true, true, "hierarchical"},
        {"hierarchical progressive, arithmetic coded", 0xCE, false, false, "hierarchical"},
        {"hierarchical lossless, arithmetic coded", 0xCF, false, false, "hierarchical"},
        {"baseline", 0xC0, false, true, nullptr},
        {"progressive", 0xC2, true, false, nullptr},
        {"arithmetic coded", 0xC9, false, false, nullptr},
        {"progressive, arithmetic coded", 0xCA, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        RawJpegPage page;
        page.width = page.length = 32;
        page.samples = 1;
        page.photometric = PHOTOMETRIC_MINISBLACK;
        page.rows_per_strip = 16;
        page.tile_size = c.tiled ? 16 : 0;
        if (c.jpeg_tables) page.tables = hand_made_jpeg_tables();
        page.strips.assign(c.tiled ? 4 : 2, hand_made_jpeg(c.frame, !c.jpeg_tables));
        const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
        std::string why;
        ASSERT_TRUE(write_raw_jpeg_tiff(tiff, page, &why)) << why;

        TiffMessageCapture messages;
        uint32_t refused = 99;
        char said[128] = "stale";
        if (!c.process) {
            EXPECT_EQ(rpx_check_pages(tiff.c_str(), &refused, said, sizeof said), 0) << said;
            EXPECT_TRUE(messages.errors().empty()) << messages.all();
            continue;
        }
        EXPECT_EQ(rpx_check_pages(tiff.c_str(), &refused, said, sizeof said), 1);
        EXPECT_EQ(refused, 1u);
        EXPECT_EQ(std::string(said), std::string("uses ") + c.process + " JPEG, which cannot be read");
        EXPECT_TRUE(messages.has_error("No support for " + tiff + " with " + c.process + " JPEG data (SOF" +
                                       std::to_string(c.frame & 0x0F) + ")"))
            << messages.all();
        EXPECT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 1);
    }
}
