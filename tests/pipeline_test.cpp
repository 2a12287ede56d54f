// The two halves of a conversion run together: several TIFF files merged
// into one temporary file, which the engine turns into one PDF whose pages
// show every input page in list order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

#include "merge_test_support.h"
#include "page_harness.h"
#include "pdf_tools.h"
#include "rpx.h"
#include "tiff_damage.h"

using namespace rpxtest;

namespace {

TiffPage make_page(uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t photometric,
                   uint16_t compression, float dpi) {
    TiffPage p;
    p.width = w;
    p.length = h;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.compression = compression;
    p.xres = p.yres = dpi;
    p.resunit = RESUNIT_INCH;
    return p;
}

// One conversion run as the dialog makes it: the inputs appended to a
// temporary file, which is BigTIFF, and that file converted to pdf. Every
// append must succeed.
void convert_run(const std::string& temp, const std::string& pdf,
                 const std::vector<std::string>& inputs) {
    ASSERT_EQ(merge_run(temp, inputs), std::vector<int>(inputs.size(), 0));
    EXPECT_TRUE(is_bigtiff(temp));
    ASSERT_EQ(rpx_convert(pdf.c_str(), temp.c_str()), 0);
    std::string out;
    EXPECT_TRUE(qpdf_check(pdf, &out)) << out;
}

// Page `page` (from 1) of the run's PDF shows, pixel for pixel, what the
// engine's own conversion of `input` (its first page) shows, both
// rendered at 72 dpi; *shown receives the page as rendered. `alone` is a
// scratch path for that conversion.
void expect_page_as_the_engine_draws(const std::string& pdf, int page, const std::string& input,
                                     const std::string& alone, RgbImage* shown) {
    ASSERT_EQ(rpx_convert(alone.c_str(), input.c_str()), 0);
    RgbImage want;
    std::string why;
    ASSERT_TRUE(render_pdf_page(alone, 1, 72, 72, &want, &why)) << why;
    ASSERT_TRUE(render_pdf_page(pdf, page, 72, 72, shown, &why)) << why;
    EXPECT_EQ(max_channel_difference(want, *shown), 0);
}

}  // namespace

TEST(Pipeline, MergedFilesBecomeOnePdfInListOrder) {
    ScratchDir dir;
    const std::string a = dir.file("a.tif"), b = dir.file("b.tif"), c = dir.file("c.tif");
    std::string why;
    // a: two pages, bilevel G4 and gray LZW; b: RGB Deflate tiled, with its
    // own page numbers as fax and scanner software write them; c: palette.
    TiffPage a1 = make_page(64, 40, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 72);
    TiffPage a2 = make_page(50, 30, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 100);
    a2.rows_per_strip = 7;
    ASSERT_TRUE(write_tiff(a, {a1, a2}, &why)) << why;
    TiffPage b1 = make_page(70, 45, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 150);
    b1.tile_width = b1.tile_length = 32;
    TiffPage b2 = b1;
    b1.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 0, 2); };
    b2.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 1, 2); };
    ASSERT_TRUE(write_tiff(b, {b1, b2}, &why)) << why;
    static uint16_t r[16], g[16], bl[16];
    for (int i = 0; i < 16; ++i) r[i] = uint16_t(i * 4369), g[i] = uint16_t(65535 - i * 4369), bl[i] = uint16_t(i * 2000);
    TiffPage c1 = make_page(33, 21, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 96);
    c1.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, r, g, bl); };
    ASSERT_TRUE(write_tiff(c, {c1}, &why)) << why;

    // Two runs in one process, as two presses of "Start Convert": list order
    // holds in both.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string temp = dir.file("out.pdf_"), pdf = dir.file("out.pdf");
        convert_run(temp, pdf, {a, b, c});
        expect_pdf_pages(pdf, {{a, 0}, {a, 1}, {b, 0}, {b, 1}, {c, 0}},
                         std::numeric_limits<double>::infinity(), {72, 100, 150, 150, 96});
    }
}

// Each orientation reaches the PDF as the engine draws the input alone,
// pixel for pixel, upright or across as the tag says. The page is wider
// than high and its pattern has no symmetry, so any other turn or mirror
// shows.
TEST(Pipeline, EveryOrientationAsTheEngineDrawsTheInput) {
    ScratchDir dir;
    std::vector<std::string> inputs;
    for (uint16_t o = 1; o <= 8; ++o) {
        TiffPage page = make_page(40, 24, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 72);
        page.tags = [o](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, o); };
        inputs.push_back(write_file_of(dir, "o" + std::to_string(o) + ".tif", {page}));
    }
    const std::string pdf = dir.file("out.pdf");
    convert_run(dir.file("out.pdf_"), pdf, inputs);
    ASSERT_EQ(pdf_page_count(pdf), 8);
    for (uint16_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        RgbImage got;
        expect_page_as_the_engine_draws(pdf, o, inputs[o - 1], dir.file("alone.pdf"), &got);
        const bool across = o >= 5;
        EXPECT_EQ(got.width, across ? 24u : 40u);
        EXPECT_EQ(got.height, across ? 40u : 24u);
    }
}

// Every compression but JPEG reaches the PDF through the merger exactly as
// the engine reads the input itself: the merger adds no loss of its own.
// The pages hold gradients with a little noise, which lossy coding
// changes. Compressions whose re-encoding libtiff would not give back as
// it was handed (WebP, PixarLog, word-aligned CCITT) are written in a
// lossless one instead; the others keep theirs. Inputs that were lossy
// already (WebP, LERC with a MaxZError) show their own loss in both PDFs.
// One run has pages in strips, one in tiles.
TEST(Pipeline, EveryCompressionButJpegAsTheEngineReadsTheInput) {
    struct Case {
        const char* name;
        TiffPage page;
        uint16_t merged = 0;  // the merged page's compression where not the input's
        bool tiles = true;    // libtiff writes the compression in tiles
    };
    auto page = [](uint16_t compression, uint16_t bits, uint16_t samples, uint16_t photometric,
                   std::function<void(TIFF*)> tags = nullptr) {
        TiffPage p = make_page(48, 40, bits, samples, photometric, compression, 72);
        p.tags = std::move(tags);
        return p;
    };
    auto predictor = [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
    const uint16_t kGray = PHOTOMETRIC_MINISBLACK, kRgb = PHOTOMETRIC_RGB;
    const uint16_t kBilevel = PHOTOMETRIC_MINISWHITE;
    // RGB and a fourth sample of no stated meaning, which the engine leaves
    // out and so shows the colour even where that sample is 0.
    TiffPage webp_rgbx = page(COMPRESSION_WEBP, 8, 4, kRgb, [](TIFF* t) {
        const uint16_t kind = EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    });
    webp_rgbx.pixels = pattern_pixels(webp_rgbx);
    for (size_t i = 3; i < webp_rgbx.pixels.size(); i += 12) webp_rgbx.pixels[i] = 0;
    TiffPage webp_tiles = page(COMPRESSION_WEBP, 8, 3, kRgb);
    webp_tiles.tile_width = webp_tiles.tile_length = 16;
    // LERC stores its MaxZError nowhere: the merger's encoder takes its
    // default, 0, exact.
    auto lerc_lossy = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_LERC_MAXZERROR, 3.0);
        TIFFSetField(t, TIFFTAG_LERC_ADD_COMPRESSION, LERC_ADD_COMPRESSION_DEFLATE);
    };
    const Case cases[] = {
        {"none", page(COMPRESSION_NONE, 8, 3, kRgb)},
        {"LZW", page(COMPRESSION_LZW, 8, 1, kGray, predictor)},
        {"Adobe Deflate", page(COMPRESSION_ADOBE_DEFLATE, 8, 3, kRgb)},
        {"Deflate", page(COMPRESSION_DEFLATE, 8, 3, kRgb, predictor)},
        {"PackBits", page(COMPRESSION_PACKBITS, 4, 1, kGray)},
        {"CCITT RLE", page(COMPRESSION_CCITTRLE, 1, 1, kBilevel)},
        {"CCITT RLEW", page(COMPRESSION_CCITTRLEW, 1, 1, kBilevel), COMPRESSION_CCITTFAX4},
        {"CCITT G3 1D", page(COMPRESSION_CCITTFAX3, 1, 1, kBilevel)},
        {"CCITT G3 2D",
         page(COMPRESSION_CCITTFAX3, 1, 1, kBilevel,
              [](TIFF* t) { TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING); })},
        {"CCITT G4", page(COMPRESSION_CCITTFAX4, 1, 1, kBilevel)},
        {"JBIG", page(COMPRESSION_JBIG, 1, 1, kBilevel), 0, false},
        {"ZSTD", page(COMPRESSION_ZSTD, 8, 3, kRgb, predictor)},
        {"LZMA", page(COMPRESSION_LZMA, 8, 1, kGray)},
        {"PixarLog gray", page(COMPRESSION_PIXARLOG, 8, 1, kGray), COMPRESSION_ADOBE_DEFLATE, false},
        {"PixarLog RGB", page(COMPRESSION_PIXARLOG, 8, 3, kRgb), COMPRESSION_ADOBE_DEFLATE, false},
        {"WebP lossy", page(COMPRESSION_WEBP, 8, 3, kRgb), COMPRESSION_ADOBE_DEFLATE},
        {"WebP lossless", page(COMPRESSION_WEBP, 8, 3, kRgb,
                               [](TIFF* t) { TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1); }),
         COMPRESSION_ADOBE_DEFLATE},
        {"WebP RGB and a fourth sample", webp_rgbx, COMPRESSION_ADOBE_DEFLATE},
        {"WebP tiles", webp_tiles, COMPRESSION_ADOBE_DEFLATE},
        {"LERC", page(COMPRESSION_LERC, 8, 1, kGray)},
        {"LERC with a MaxZError", page(COMPRESSION_LERC, 8, 3, kRgb, lerc_lossy)},
    };
    ScratchDir dir;
    for (const int32_t tiled : {0, 1}) {
        SCOPED_TRACE(tiled ? "tiles" : "strips");
        std::vector<const Case*> run;
        std::vector<bool> page_tiled;
        std::vector<std::string> inputs;
        for (const Case& c : cases) {
            if (tiled && !c.tiles) continue;
            run.push_back(&c);
            TiffPage page = c.page;
            if (tiled) page.tile_width = page.tile_length = 16;
            page_tiled.push_back(page.tile_width != 0);
            const std::string name = "in" + std::to_string(inputs.size()) + ".tif";
            inputs.push_back(write_file_of(dir, name, {page}));
        }
        const std::string temp = dir.file("out.pdf_"), pdf = dir.file("out.pdf");
        convert_run(temp, pdf, inputs);
        ASSERT_EQ(pdf_page_count(pdf), static_cast<int>(run.size()));
        for (size_t i = 0; i < run.size(); ++i) {
            SCOPED_TRACE(run[i]->name);
            TiffFile merged(temp, static_cast<int>(i));
            ASSERT_TRUE(merged.tif);
            EXPECT_EQ(TIFFIsTiled(merged.tif) != 0, page_tiled[i]);
            const uint16_t compression = run[i]->merged ? run[i]->merged : run[i]->page.compression;
            EXPECT_EQ(merged.u16(TIFFTAG_COMPRESSION), compression);
            RgbImage shown;
            expect_page_as_the_engine_draws(pdf, static_cast<int>(i + 1), inputs[i],
                                            dir.file("alone.pdf"), &shown);
        }
    }
}

// RGB JPEG pages whose strips are not whole rows of the 2 by 2 blocks that
// the temporary file stores them in are merged, and their pictures reach
// the PDF.
TEST(Pipeline, RgbJpegStripsOfAnyHeight) {
    ScratchDir dir;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, int>> sources;
    for (uint32_t rows : {8u, 24u, 40u}) {
        TiffPage page = make_page(120, 100, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 72);
        page.rows_per_strip = rows;
        page.pixels = smooth_pixels(page);
        inputs.push_back(write_file_of(dir, "rows" + std::to_string(rows) + ".tif", {page}));
        sources.push_back({inputs.back(), 0});
    }
    const std::string pdf = dir.file("out.pdf");
    convert_run(dir.file("out.pdf_"), pdf, inputs);
    expect_pdf_pages(pdf, sources, 30.0);
}

// The page check refuses a page as too large exactly where the merger finds
// no space for its image buffer, in packed bits, whole bytes, contiguous
// samples and separate planes: pages of one small strip (or one a plane)
// that claim one pixel more or less each way than fits in 2^31 - 1 bytes
// of decoded samples. A YCbCr JPEG page counts as the RGB that the merger
// decodes it to, not as its subsampled samples.
TEST(Pipeline, CheckAndMergerDrawTheSizeBoundAlike) {
    struct Case {
        const char* name;
        TiffPage page;
        uint32_t fits;  // width and length of the largest square page that fits
    };
    TiffPage bilevel = make_page(16, 16, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_DEFLATE, 0);
    TiffPage gray = make_page(16, 16, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_DEFLATE, 0);
    TiffPage rgb = make_page(16, 16, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_DEFLATE, 0);
    TiffPage planes = rgb;
    planes.planar = PLANARCONFIG_SEPARATE;
    TiffPage ycbcr = make_page(16, 16, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0);
    const Case cases[] = {
        {"bilevel", bilevel, 131071},
        {"gray", gray, 46340},
        {"RGB", rgb, 26754},
        {"RGB in separate planes", planes, 26754},
        {"YCbCr JPEG, 2 x 2 subsampled", ycbcr, 26754},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        for (const uint32_t size : {c.fits, c.fits + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size));
            const std::string in = write_file_of(dir, "in.tif", {c.page});
            for (const uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
                ASSERT_TRUE(patch_tiff_entry(in, 0, tag, tag, TIFF_LONG, size));
            const bool fits = size == c.fits;
            uint32_t refused = 0;
            char why[128] = "";
            EXPECT_EQ(rpx_check_pages(in.c_str(), &refused, why, sizeof why), fits ? 0 : 1) << why;
            EXPECT_EQ(std::string(why).find("is too large"), fits ? std::string::npos : 0u) << why;
            // Only the page past the bound leaves the merger no space. Within
            // it, the merger fails for want of data for so many rows, but
            // where a JPEG frame holds fewer rows than its strip, which it
            // copies grey below them.
            TiffMessageCapture capture;
            const bool jpeg = c.page.compression == COMPRESSION_JPEG;
            EXPECT_EQ(merge_run(dir.file("out.tif"), {in}), std::vector<int>{fits && jpeg ? 0 : 1});
            EXPECT_EQ(has_error_from(capture, in, "Error, no space for image buffer"), !fits) << capture.all();
        }
    }
}

// A run late in a long session, after the page counter has passed 65,500,
// numbers its pages from 0 again, so the engine keeps them in list order.
TEST(Pipeline, RunAfterManyPagesKeepsTheListOrder) {
    ScratchDir dir;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, int>> sources;
    for (uint32_t i = 0; i < 8; ++i) {
        TiffPage page =
            make_page(20 + 3 * i, 12 + i, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 72);
        if (i % 2) page.tags = [i](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 7 - i, 8); };
        inputs.push_back(write_file_of(dir, "p" + std::to_string(i) + ".tif", {page}));
        sources.push_back({inputs.back(), 0});
    }
    const std::string temp = dir.file("out.pdf_");
    const std::string first = dir.file("first.pdf"), second = dir.file("second.pdf");
    convert_run(temp, first, inputs);
    merge_set_page_counter_for_tests(65530);
    convert_run(temp, second, inputs);
    expect_pdf_pages(first, sources);
    expect_pdf_pages(second, sources);
}

// A fax in strips, then one-bit pages whose bits are stored lowest first
// (FillOrder 2), uncompressed in one strip or PackBits in several, as some
// document printers write them. Decoding a fax strip left libtiff's read
// buffer pointing into its memory-mapped file, too small for the next
// page's strip, which then could not be read. Every page reaches the PDF
// exactly, from two files and from one.
TEST(Pipeline, FaxStripsThenPagesStoredLowestBitFirst) {
    ScratchDir dir;
    TiffPage fax = make_page(1728, 1100, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 72);
    fax.rows_per_strip = 303;
    // Mostly white, as a fax is, so that its strips are small.
    fax.pixels.assign(fax.row_bytes() * fax.length, 0);
    for (uint32_t y = 40; y < fax.length; y += 37) std::fill_n(&fax.pixels[y * fax.row_bytes() + 20], 90, 0xFF);
    TiffPage lowest_first = make_page(1728, 1100, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 72);
    lowest_first.fill_order = FILLORDER_LSB2MSB;
    TiffPage packbits = lowest_first;
    packbits.compression = COMPRESSION_PACKBITS;
    packbits.rows_per_strip = 100;
    const std::string faxes = write_file_of(dir, "fax.tif", {fax, fax, fax});
    const std::string plain = write_file_of(dir, "plain.tif", {lowest_first});
    const std::string packed = write_file_of(dir, "packed.tif", {packbits});
    const std::string both = write_file_of(dir, "both.tif", {fax, lowest_first, fax, packbits});
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::pair<std::string, int>> pages;
    };
    const Case cases[] = {
        {{faxes, plain}, {{faxes, 0}, {faxes, 1}, {faxes, 2}, {plain, 0}}},
        {{faxes, packed}, {{faxes, 0}, {faxes, 1}, {faxes, 2}, {packed, 0}}},
        {{both}, {{both, 0}, {both, 1}, {both, 2}, {both, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs.back());
        const std::string pdf = dir.file("out.pdf");
        convert_run(dir.file("out.pdf_"), pdf, c.inputs);
        expect_pdf_pages(pdf, c.pages);
    }
}

// Subsampled YCbCr (2 by 2) in LZW strips of 16 rows, as scanners write
// it: each 2 by 2 block of pixels is stored as its four Y, one Cb and one
// Cr sample. The fixture writer stores only whole pixels.
bool write_subsampled_ycbcr(const std::string& path) {
    constexpr uint32_t kWidth = 64, kLength = 32, kRows = 16;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    bool ok = true;
    for (uint32_t strip = 0; strip * kRows < kLength; ++strip) {
        std::vector<uint8_t> data;
        for (uint32_t by = 0; by < kRows / 2; ++by)
            for (uint32_t bx = 0; bx < kWidth / 2; ++bx) {
                const uint32_t y = strip * kRows + by * 2;
                for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(40 + 2 * (y + i / 2) + bx));
                data.push_back(static_cast<uint8_t>(100 + 3 * bx));  // Cb
                data.push_back(static_cast<uint8_t>(160 - 2 * y));    // Cr
            }
        ok = ok && TIFFWriteEncodedStrip(tif, strip, data.data(), static_cast<tmsize_t>(data.size())) > 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// Each page of a run converts as it does alone, whatever the run holds
// before it: a tiled page first, as a GeoTIFF or a pyramid leads a folder,
// then pages in strips of each kind that a tiled layout would not take as
// they are. Every page shows the same pixels as alone, keeps its layout
// (a fax page in strips stays one image, tiles stay tiles), and a second
// run in the same process merges the same file.
TEST(Pipeline, EachPageConvertsAsItDoesAlone) {
    ScratchDir dir;
    TiffPage tiled = make_page(300, 200, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 72);
    tiled.tile_width = tiled.tile_length = 64;
    tiled.pixels = smooth_pixels(tiled);
    const auto planar_ycbcr = [](uint16_t compression) {
        TiffPage p = make_page(60, 40, 8, 3, PHOTOMETRIC_YCBCR, compression, 72);
        p.planar = PLANARCONFIG_SEPARATE;
        p.rows_per_strip = 8;
        p.pixels = smooth_pixels(p);
        p.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
        return p;
    };
    TiffPage fax = make_page(400, 300, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 72);
    fax.rows_per_strip = 100;
    TiffPage jpeg = make_page(120, 96, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 72);
    jpeg.rows_per_strip = 16;
    jpeg.pixels = smooth_pixels(jpeg);
    std::vector<std::string> inputs = {
        write_file_of(dir, "tiled.tif", {tiled}),
        write_file_of(dir, "ycbcr-planar.tif", {planar_ycbcr(COMPRESSION_NONE)}),
        write_file_of(dir, "ycbcr-planar-lzw.tif", {planar_ycbcr(COMPRESSION_LZW)}),
        dir.file("ycbcr-subsampled.tif"),
        write_file_of(dir, "fax.tif", {fax}),
        write_file_of(dir, "jpeg.tif", {jpeg}),
    };
    ASSERT_TRUE(write_subsampled_ycbcr(inputs[3]));

    const std::string temp = dir.file("out.pdf_"), pdf = dir.file("out.pdf");
    convert_run(temp, pdf, inputs);
    const std::string merged = read_file(temp);
    ASSERT_EQ(pdf_page_count(pdf), static_cast<int>(inputs.size()));
    size_t images_alone = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        EXPECT_EQ(TIFFIsTiled(TiffFile(inputs[i]).tif), TIFFIsTiled(TiffFile(temp, static_cast<int>(i)).tif));
        const std::string alone = dir.file("alone.pdf");
        convert_run(dir.file("alone.pdf_"), alone, {inputs[i]});
        images_alone += extract_pdf_images(alone, dir.file("images-" + std::to_string(i))).size();
        RgbImage want, got;
        std::string why;
        ASSERT_TRUE(render_pdf_page(alone, 1, 72, 72, &want, &why)) << why;
        ASSERT_TRUE(render_pdf_page(pdf, static_cast<int>(i + 1), 72, 72, &got, &why)) << why;
        EXPECT_EQ(max_channel_difference(want, got), 0);
    }
    EXPECT_EQ(extract_pdf_images(pdf, dir.file("images")).size(), images_alone);

    convert_run(temp, dir.file("again.pdf"), inputs);
    EXPECT_TRUE(read_file(temp) == merged);
}

// A page of one sample of one bit without a photometric interpretation
// shows as its data means it: CCITT data black on white (its codes decode
// white as 0), any other white on black. Checked against the bits that
// libtiff decodes from it.
TEST(Pipeline, BitsWithoutPhotometricShowAsTheirDataMeansThem) {
    struct Case {
        const char* name;
        uint16_t compression;
        bool black_on_white;
    };
    const Case cases[] = {
        {"CCITT RLE", COMPRESSION_CCITTRLE, true},   {"CCITT G3", COMPRESSION_CCITTFAX3, true},
        {"CCITT G4", COMPRESSION_CCITTFAX4, true},   {"CCITT RLEW", COMPRESSION_CCITTRLEW, true},
        {"none", COMPRESSION_NONE, false},           {"PackBits", COMPRESSION_PACKBITS, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPage page = make_page(48, 40, 1, 1, PHOTOMETRIC_MINISWHITE, c.compression, 72);
        page.pixels = pattern_pixels(page);
        const std::string file = write_file_of(dir, "page.tif", {page});
        ChainEditor editor(file);
        editor.hide_tag(0, TIFFTAG_PHOTOMETRIC);
        ASSERT_TRUE(editor.save());
        DecodedSamples bits;
        ASSERT_TRUE(decode_tiff_samples(file, 0, &bits));
        const std::string pdf = dir.file("out.pdf");
        convert_run(dir.file("out.pdf_"), pdf, {file});
        RgbImage shown;
        std::string why;
        ASSERT_TRUE(render_pdf_page(pdf, 1, 72, 72, &shown, &why)) << why;
        ASSERT_EQ(shown.width, page.width);
        ASSERT_EQ(shown.height, page.length);
        for (uint32_t y = 0; y < page.length; ++y)
            for (uint32_t x = 0; x < page.width; ++x) {
                const bool one = (bits.planes[0][y * page.row_bytes() + x / 8] >> (7 - x % 8)) & 1;
                const uint8_t want = one == c.black_on_white ? 0 : 255;
                ASSERT_EQ(shown.rgb[(y * shown.width + x) * 3], want) << x << ", " << y;
            }
    }
}

// A run whose temporary file and PDF both pass 4 GiB: uncompressed A4
// colour pages at 600 dpi (104 MB each) of random samples, as noisy scans
// and photographs are to Deflate, written once and appended until the
// temporary file is past 4 GiB. The engine encodes every page again, and
// Deflate cannot shrink them, so the PDF's image data passes 4 GiB too.
// Every page reaches the PDF; the first and the last, whose data lies
// beyond 4 GiB in both files, show their pixels exactly.
TEST(Pipeline, RunPastFourGibConvertsEveryPage) {
    const char* large = std::getenv("RPX_LARGE_TESTS");
    if (!large || std::string(large) != "1")
        GTEST_SKIP() << "writes more than 8 GiB of temporary file and PDF and takes minutes; "
                        "set RPX_LARGE_TESTS=1 to run it";
    const auto start = std::chrono::steady_clock::now();
    ScratchDir dir;
    TiffPage page = make_page(4960, 7016, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 600);
    page.rows_per_strip = 64;
    page.pixels.resize(page.row_bytes() * page.length);
    uint64_t state = 88172645463325252ull;
    for (uint8_t& v : page.pixels) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        v = static_cast<uint8_t>(state >> 56);
    }
    const std::string in = write_file_of(dir, "scan.tif", {page});
    page.pixels = {};

    const std::string temp = dir.file("out.pdf_"), pdf = dir.file("out.pdf");
    const uint64_t four_gib = uint64_t(1) << 32;
    ASSERT_EQ(merge_open_output(temp.c_str()), 0);
    int pages = 0;
    while (std::filesystem::file_size(temp) <= four_gib) {
        ASSERT_EQ(merge_append_file(in.c_str()), 0) << "page " << pages + 1;
        ++pages;
    }
    merge_close_output();
    const uint64_t temp_size = std::filesystem::file_size(temp);
    EXPECT_TRUE(is_bigtiff(temp));
    EXPECT_EQ(count_directories(temp), pages);
    const auto merged = std::chrono::steady_clock::now();

    ASSERT_EQ(rpx_convert(pdf.c_str(), temp.c_str()), 0);
    const auto converted = std::chrono::steady_clock::now();
    std::filesystem::remove(temp);
    const uint64_t pdf_size = std::filesystem::file_size(pdf);
    EXPECT_GT(pdf_size, four_gib);
    EXPECT_EQ(pdf_page_count(pdf), pages);
    std::string out;
    EXPECT_TRUE(qpdf_check(pdf, &out)) << out;
    for (int p : {1, pages}) {
        SCOPED_TRACE(p);
        RgbImage want, got;
        std::string why;
        ASSERT_TRUE(decode_tiff_rgb(in, 0, &want, &why)) << why;
        ASSERT_TRUE(render_pdf_page(pdf, p, 600, 600, &got, &why)) << why;
        EXPECT_EQ(max_channel_difference(want, got), 0);
    }
    using seconds = std::chrono::duration<double>;
    std::printf("%d pages, temporary file %llu bytes, PDF %llu bytes; merge %.1f s, "
                "conversion %.1f s, all %.1f s\n",
                pages, static_cast<unsigned long long>(temp_size),
                static_cast<unsigned long long>(pdf_size),
                seconds(merged - start).count(), seconds(converted - merged).count(),
                seconds(std::chrono::steady_clock::now() - start).count());
}
