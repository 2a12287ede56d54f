// The two halves of a conversion run together: several TIFF files merged
// into one temporary file, which the engine turns into one PDF whose pages
// show every input page in list order.
#include <gtest/gtest.h>

#include "merge_test_support.h"
#include "pdf_tools.h"
#include "rpx.h"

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
// temporary file, and that file converted to pdf. Every append must
// succeed.
void convert_run(const std::string& temp, const std::string& pdf,
                 const std::vector<std::string>& inputs) {
    ASSERT_EQ(merge_run(temp, inputs), std::vector<int>(inputs.size(), 0));
    ASSERT_EQ(rpx_convert(pdf.c_str(), temp.c_str()), 0);
    std::string out;
    EXPECT_TRUE(qpdf_check(pdf, &out)) << out;
}

// Renders every page of the PDF at its source's resolution and compares it
// with libtiff's decoding of the source page.
void expect_pages(const std::string& pdf, const std::vector<std::pair<std::string, int>>& sources,
                  const std::vector<float>& dpis) {
    ASSERT_EQ(pdf_page_count(pdf), static_cast<int>(sources.size()));
    for (size_t i = 0; i < sources.size(); ++i) {
        RgbImage want, got;
        std::string why;
        ASSERT_TRUE(decode_tiff_rgb(sources[i].first, sources[i].second, &want, &why)) << why;
        ASSERT_TRUE(render_pdf_page(pdf, static_cast<int>(i + 1), dpis[i], dpis[i], &got, &why)) << why;
        EXPECT_EQ(max_channel_difference(want, got), 0) << "page " << i + 1;
    }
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

    // Two runs in one process, as two presses of "Start Convert": the
    // merger's state carries over and list order must hold in both.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string temp = dir.file("out.pdf_"), pdf = dir.file("out.pdf");
        convert_run(temp, pdf, {a, b, c});
        expect_pages(pdf, {{a, 0}, {a, 1}, {b, 0}, {b, 1}, {c, 0}}, {72, 100, 150, 150, 96});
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
    merge_reset_state_for_tests(-1);
    convert_run(dir.file("out.pdf_"), pdf, inputs);
    ASSERT_EQ(pdf_page_count(pdf), 8);
    for (uint16_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string alone = dir.file("alone.pdf");
        ASSERT_EQ(rpx_convert(alone.c_str(), inputs[o - 1].c_str()), 0);
        RgbImage want, got;
        std::string why;
        ASSERT_TRUE(render_pdf_page(alone, 1, 72, 72, &want, &why)) << why;
        ASSERT_TRUE(render_pdf_page(pdf, o, 72, 72, &got, &why)) << why;
        const bool across = o >= 5;
        EXPECT_EQ(got.width, across ? 24u : 40u);
        EXPECT_EQ(got.height, across ? 40u : 24u);
        EXPECT_EQ(max_channel_difference(want, got), 0);
    }
}
