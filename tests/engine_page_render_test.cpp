// Pages as a PDF reader paints them: orientation, tiles, the clipping of
// whole JPEG edge tiles, and the colour spaces and decode arrays of the
// image dictionaries, compared pixel by pixel with the TIFF's own picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_harness.h"
#include "pdf_tools.h"
#include "tiff_fixture.h"

using namespace rpxtest;

namespace {

// Converts the page and renders PDF page 1 at 72 dpi (the page is stored
// at 72 dpi, so one image pixel is one rendered pixel).
bool convert_and_render(const TiffPage& page, const ScratchDir& dir, RgbImage* rendered,
                        std::string* tif_path) {
    *tif_path = dir.file("in.tif");
    // Each step that fails adds a non-fatal failure and returns false, so the caller can move on
    // to its next case.
    const std::string pdf = dir.file("out.pdf");
    std::string why;
    if (!write_tiff(*tif_path, {page}, &why)) {
        ADD_FAILURE() << why;
        return false;
    }
    if (rpx_convert(pdf.c_str(), tif_path->c_str()) != 0) {
        ADD_FAILURE() << "conversion failed";
        return false;
    }
    std::string check;
    EXPECT_TRUE(qpdf_check(pdf, &check)) << check;
    // Rendering at 72 dpi matches the page's 72 dpi, so one image pixel is one rendered pixel.
    if (!render_pdf_page(pdf, 1, 72, 72, rendered, &why)) {
        ADD_FAILURE() << why;
        return false;
    }
    return true;
}

// The stored 8-bit RGB pixels turned as TIFF orientation o shows them.
RgbImage oriented(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, uint16_t o) {
    // (c, r) is the stored pixel shown at (x, y). For o = 6 with w = 40 and h = 24, the output is
    // 24 by 40, and shown (0, 0) takes stored column 0, row 23.
    RgbImage out;
    // Orientations 5 to 8 swap the axes, so width and height trade places.
    const bool turned = o >= 5;
    out.width = turned ? h : w;
    out.height = turned ? w : h;
    // w * h * 3 equals out.width * out.height * 3 whether or not the axes are swapped.
    out.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            uint32_t c = x, r = y;  // stored column and row shown at (x, y)
            switch (o) {
                case 2: c = w - 1 - x; break;
                case 3: c = w - 1 - x; r = h - 1 - y; break;
                case 4: r = h - 1 - y; break;
                case 5: c = y; r = x; break;
                case 6: c = y; r = h - 1 - x; break;
                case 7: c = w - 1 - y; r = h - 1 - x; break;
                case 8: c = w - 1 - y; r = x; break;
                default: break;
            }
            for (int k = 0; k < 3; ++k)
                out.rgb[(static_cast<size_t>(y) * out.width + x) * 3 + k] =
                    px[(static_cast<size_t>(r) * w + c) * 3 + k];
        }
    }
    return out;
}

TiffPage rgb_page(uint32_t w, uint32_t h, uint32_t tile, uint16_t compression) {
    TiffPage p;
    p.width = w;
    p.length = h;
    p.samples = 3;
    p.photometric = PHOTOMETRIC_RGB;
    p.compression = compression;
    p.xres = p.yres = 72;
    p.resunit = RESUNIT_INCH;
    // A tile size of 0 leaves the page untiled, as the untiled trace label shows.
    p.tile_width = p.tile_length = tile;
    return p;
}

}  // namespace

TEST(PageRender, EveryOrientationUntiledAndTiled) {
    for (uint32_t tile : {0u, 16u}) {
        for (uint16_t o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::to_string(o) + (tile ? " tiled" : " untiled"));
            ScratchDir dir;
            TiffPage page = rgb_page(40, 24, tile, COMPRESSION_NONE);
            page.tags = [o](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, o); };
            RgbImage rendered;
            std::string tif;
            // The helper has already recorded the failure, so the loop moves on to the next
            // orientation.
            if (!convert_and_render(page, dir, &rendered, &tif)) continue;
            const RgbImage want = oriented(pattern_pixels(page), page.width, page.length, o);
            // Without compression the rendered page must match exactly.
            EXPECT_EQ(max_channel_difference(rendered, want), 0);
        }
    }
}

TEST(PageRender, WholeJpegEdgeTilesShowOnlyTheImage) {
    for (uint16_t o : {1, 3, 6, 8}) {
        SCOPED_TRACE(o);
        ScratchDir dir;
        // 40 x 24 in 16 x 16 tiles: right tiles show 8 columns, bottom
        // tiles 8 rows. Flat colours per tile region keep JPEG close.
        TiffPage page = rgb_page(40, 24, 16, COMPRESSION_JPEG);
        page.tags = [o](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, o); };
        page.pixels.resize(40 * 24 * 3);
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 40; ++x)
                for (int k = 0; k < 3; ++k)
                    page.pixels[(y * 40 + x) * 3 + k] =
                        static_cast<uint8_t>(40 + 60 * (x / 16) + 70 * (y / 16) * (k == 1) + 30 * k);
        RgbImage rendered;
        std::string tif;
        if (!convert_and_render(page, dir, &rendered, &tif)) continue;
        DecodedSamples decoded;  // as stored, before any orientation
        // The reference is decoded from the written file, so the JPEG loss in the stored samples
        // is part of it. A PSNR above 30 dB then leaves room for small rendering differences.
        ASSERT_TRUE(decode_tiff_samples(tif, 0, &decoded));
        // planes[0] is read as interleaved 40 by 24 RGB, in stored order before orientation.
        const RgbImage want = oriented(decoded.planes[0], 40, 24, o);
        EXPECT_GT(psnr(rendered, want), 30.0);
    }
}

TEST(PageRender, ColourSpacesAndDecodeArrays) {
    static uint16_t map[3][256];
    // Entry j: red follows j, green follows 255 - j, and blue follows j * 7 mod 256. Each is
    // scaled by 257 to 16 bits, so j = 40 gives blue 24 * 257 = 6168.
    for (int j = 0; j < 256; ++j) {
        map[0][j] = static_cast<uint16_t>(j * 257);
        map[1][j] = static_cast<uint16_t>((255 - j) * 257);
        map[2][j] = static_cast<uint16_t>((j * 7 % 256) * 257);
    }
    auto colormap = [](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, map[0], map[1], map[2]); };
    struct Case {
        const char* name;
        uint16_t bits, samples, photometric, compression;
        std::function<void(TIFF*)> tags;
    };
    const Case cases[] = {
        {"gray WhiteIsZero", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, nullptr},
        {"gray WhiteIsZero Deflate raw", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE,
         nullptr},
        {"bilevel WhiteIsZero G4 raw", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, nullptr},
        {"bilevel BlackIsZero re-encoded", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, nullptr},
        {"bilevel WhiteIsZero Deflate raw", 1, 1, PHOTOMETRIC_MINISWHITE,
         COMPRESSION_ADOBE_DEFLATE, nullptr},
        {"palette 8-bit", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, colormap},
        {"palette 4-bit Deflate raw", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE,
         colormap},
        {"palette 1-bit re-encoded as G4", 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, colormap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        TiffPage page;
        // 37 columns is not a multiple of 8, so 1-bit rows end partway through a byte (5 bytes, 3
        // bits unused) and 4-bit rows end partway through one too.
        page.width = 37;
        page.length = 13;
        page.bits = c.bits;
        page.samples = c.samples;
        page.photometric = c.photometric;
        page.compression = c.compression;
        page.xres = page.yres = 72;
        page.resunit = RESUNIT_INCH;
        page.tags = c.tags;
        RgbImage rendered, want;
        std::string tif;
        if (!convert_and_render(page, dir, &rendered, &tif)) continue;
        // libtiff's RGB decode of the same file is the reference, and every case must render with
        // no channel difference.
        ASSERT_TRUE(decode_tiff_rgb(tif, 0, &want));
        EXPECT_EQ(max_channel_difference(rendered, want), 0);
    }
}
