// The fixture writer and the readers the other tests rely on.
#include <gtest/gtest.h>

#include "pdf_tools.h"
#include "tiff_fixture.h"

using namespace rpxtest;

TEST(Fixture, WritesAndDecodesEveryLayout) {
    ScratchDir dir;
    struct Case { uint16_t bits, samples, planar; uint32_t rps, tw, tl; };
    const Case cases[] = {
        {8, 1, PLANARCONFIG_CONTIG, 0, 0, 0},     {8, 3, PLANARCONFIG_CONTIG, 5, 0, 0},
        {1, 1, PLANARCONFIG_CONTIG, 7, 0, 0},     {8, 3, PLANARCONFIG_SEPARATE, 4, 0, 0},
        {8, 3, PLANARCONFIG_CONTIG, 0, 16, 16},   {16, 3, PLANARCONFIG_SEPARATE, 0, 16, 32},
        {1, 1, PLANARCONFIG_CONTIG, 0, 16, 16},   {4, 1, PLANARCONFIG_CONTIG, 0, 32, 16},
    };
    for (const Case& c : cases) {
        TiffPage page;
        // At 37 by 21 no strip or tile size used here divides evenly: with 5 rows per strip the
        // fifth and last strip holds 1 row, and 16-wide tiles take 3 across, the last one covering
        // 5 columns.
        page.width = 37;
        page.length = 21;
        page.bits = c.bits;
        page.samples = c.samples;
        page.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        page.planar = c.planar;
        page.rows_per_strip = c.rps;
        page.tile_width = c.tw;
        page.tile_length = c.tl;
        page.compression = COMPRESSION_LZW;
        std::string path = dir.file("f.tif"), why;
        ASSERT_TRUE(write_tiff(path, {page}, &why)) << why;
        DecodedSamples d;
        ASSERT_TRUE(decode_tiff_samples(path, 0, &d, &why)) << why;
        // Reassemble the contiguous pattern from what was decoded.
        std::vector<uint8_t> expect = pattern_pixels(page);
        // Contiguous layouts decode to a single plane that should equal the interleaved pattern
        // byte for byte.
        if (c.planar == PLANARCONFIG_CONTIG) {
            ASSERT_EQ(d.planes.size(), 1u);
            EXPECT_EQ(d.planes[0], expect) << "bits " << c.bits << " tile " << c.tw;
        } else {
            ASSERT_EQ(d.planes.size(), c.samples);
            // Bytes per sample; the separate-plane cases are 8 and 16 bits, so this is 1 or 2.
            const size_t b = c.bits / 8;
            // Sample s of pixel i sits at i*b in plane s and at (i*samples+s)*b in the interleaved
            // pattern; for 16-bit RGB, pixel 2's sample 1 is at byte 4 of plane 1 and byte 14 of
            // the pattern.
            for (uint16_t s = 0; s < c.samples; ++s)
                for (size_t i = 0; i < size_t(page.width) * page.length; ++i)
                    for (size_t k = 0; k < b; ++k)
                        ASSERT_EQ(d.planes[s][i * b + k], expect[(i * c.samples + s) * b + k]);
        }
    }
}

TEST(Fixture, RgbDecodeAndPsnr) {
    ScratchDir dir;
    TiffPage page;
    page.width = 8;
    page.length = 4;
    page.samples = 3;
    page.photometric = PHOTOMETRIC_RGB;
    std::string path = dir.file("rgb.tif"), why;
    ASSERT_TRUE(write_tiff(path, {page}, &why)) << why;
    RgbImage img;
    ASSERT_TRUE(decode_tiff_rgb(path, 0, &img, &why)) << why;
    EXPECT_EQ(img.rgb, pattern_pixels(page));
    RgbImage other = img;
    EXPECT_EQ(max_channel_difference(img, other), 0);
    // Byte 5 is the blue of pixel 1; flipping bit 2 moves that one channel by exactly 4.
    other.rgb[5] ^= 4;
    EXPECT_EQ(max_channel_difference(img, other), 4);
    EXPECT_GT(psnr(img, other), 40.0);
}

TEST(Fixture, CommandRunnerReportsExitCodes) {
    EXPECT_EQ(run_command({"true"}).status, 0);
    EXPECT_EQ(run_command({"false"}).status, 1);
    // A program that cannot be started reports -1, apart from any exit status.
    EXPECT_EQ(run_command({"/nonexistent/program"}).status, -1);
}
