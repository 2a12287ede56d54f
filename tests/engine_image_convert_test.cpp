// Whole conversions of one page of every kind the engine accepts: the PDF
// passes qpdf's check, and poppler, rendering the page at the TIFF's own
// resolution (one device pixel per image pixel), shows the pixels libtiff
// decodes from the TIFF: exactly for lossless data, closely for JPEG, and
// within a measured tolerance where the readers convert colours each their
// own way (CMYK, Lab, calibrated and ICC-based spaces).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "icc_profile.h"
#include "merge_test_support.h"
#include "page_harness.h"
#include "pdf_tools.h"
#include "rpx.h"

using namespace rpxtest;

namespace {

using Bytes = std::vector<uint8_t>;

enum class Expect {
    kExact,      // the libtiff decode, pixel for pixel
    kJpeg,       // the libtiff decode within 40 dB PSNR
    kClose,      // the libtiff decode (or the reference page's) within
                 // `tolerance`, and the stream data exactly the page's samples
    kOverWhite,  // the decoded samples composited over white, exactly
};

struct Case {
    Case(const char* n, TiffPage p, Expect e = Expect::kExact, int tol = 0, std::vector<TiffPage> ref = {})
        : name(n), page(std::move(p)), expect(e), tolerance(tol), reference(std::move(ref)) {}
    const char* name;
    TiffPage page;
    Expect expect;
    int tolerance;
    std::vector<TiffPage> reference;  // a page of the same colours libtiff can decode
};

TiffPage base(uint16_t bits, uint16_t samples, uint16_t photometric, uint16_t compression) {
    TiffPage p;
    p.width = 45;
    p.length = 31;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.compression = compression;
    p.xres = p.yres = 72;
    p.resunit = RESUNIT_INCH;
    return p;
}

TiffPage strips(TiffPage p, uint32_t rows) {
    p.rows_per_strip = rows;
    return p;
}

TiffPage tiles(TiffPage p) {  // 3 x 2 tiles with an edge column and an edge row
    p.tile_width = p.tile_length = 16;
    return p;
}

TiffPage separate(TiffPage p) {
    p.planar = PLANARCONFIG_SEPARATE;
    return p;
}

TiffPage with_tags(TiffPage p, std::function<void(TIFF*)> tags) {
    auto before = p.tags;
    p.tags = [before, tags](TIFF* t) {
        if (before) before(t);
        tags(t);
    };
    return p;
}

TiffPage palette(uint16_t bits) {
    TiffPage p = base(bits, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW);
    return with_tags(p, [bits](TIFF* t) {
        const size_t n = size_t(1) << bits;
        std::vector<uint16_t> r(n), g(n), b(n);
        for (size_t i = 0; i < n; ++i) {  // full 16-bit values: libtiff reads their high byte
            r[i] = static_cast<uint16_t>((i * 97 + 13) % 256 * 257);
            g[i] = static_cast<uint16_t>((255 - i * 31 % 256) * 257);
            b[i] = static_cast<uint16_t>((i * 7 + 200) % 256 * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    });
}

// Colour samples with an alpha sample whose values run through 0 to 255;
// associated (premultiplied) colour never exceeds its alpha.
TiffPage with_alpha(uint16_t photometric, uint16_t extra, uint16_t compression) {
    const uint16_t colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    TiffPage p = base(8, colours + 1, photometric, compression);
    p.pixels = pattern_pixels(p);
    for (size_t i = 0; i < p.pixels.size(); i += colours + 1u) {
        uint8_t& a = p.pixels[i + colours];
        a = static_cast<uint8_t>(i / (colours + 1u) * 23 % 256);
        if (extra == EXTRASAMPLE_ASSOCALPHA)
            for (int k = 0; k < colours; ++k) p.pixels[i + k] = std::min(p.pixels[i + k], a);
    }
    return with_tags(p, [extra](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra); });
}

TiffPage rgba(uint16_t extra, uint16_t compression) {
    return with_alpha(PHOTOMETRIC_RGB, extra, compression);
}

// Lab pages: the same colours as CIELab (a* and b* signed), ICCLab (a* and
// b* offset by 128) and ITULab (L*, a* in -85..85 and b* in -75..124
// spread over 0..255).
struct LabColour {
    double l, a, b;
};
LabColour lab_colour(size_t i) {
    return {20.0 + double((i * 7) % 70), -60.0 + double((i * 11) % 120), -60.0 + double((i * 13) % 150)};
}

TiffPage lab(uint16_t photometric) {
    TiffPage p = base(8, 3, photometric, COMPRESSION_LZW);
    const size_t pixels = size_t(p.width) * p.length;
    for (size_t i = 0; i < pixels; ++i) {
        const LabColour c = lab_colour(i % 97);
        const uint8_t l = static_cast<uint8_t>(std::lround(c.l * 255 / 100));
        uint8_t a = static_cast<uint8_t>(static_cast<int8_t>(std::lround(c.a)));
        uint8_t b = static_cast<uint8_t>(static_cast<int8_t>(std::lround(c.b)));
        if (photometric == PHOTOMETRIC_ICCLAB) a ^= 0x80, b ^= 0x80;
        if (photometric == PHOTOMETRIC_ITULAB) {
            a = static_cast<uint8_t>(std::lround((c.a + 85) * 255 / 170));
            b = static_cast<uint8_t>(std::lround((c.b + 75) * 255 / 199));
        }
        p.pixels.insert(p.pixels.end(), {l, a, b});
    }
    return p;
}

std::vector<Case> cases() {
    const uint16_t kNone = COMPRESSION_NONE, kG4 = COMPRESSION_CCITTFAX4, kLzw = COMPRESSION_LZW,
                   kZip = COMPRESSION_ADOBE_DEFLATE, kPack = COMPRESSION_PACKBITS, kJpeg = COMPRESSION_JPEG;
    const uint16_t kWhite = PHOTOMETRIC_MINISWHITE, kBlack = PHOTOMETRIC_MINISBLACK, kRgb = PHOTOMETRIC_RGB;
    TiffPage fill2 = base(1, 1, kBlack, kG4);
    fill2.fill_order = FILLORDER_LSB2MSB;
    TiffPage predictor = base(8, 1, kBlack, kZip);
    predictor.predictor = PREDICTOR_HORIZONTAL;
    TiffPage rgb_predictor = tiles(base(8, 3, kRgb, kZip));
    rgb_predictor.predictor = PREDICTOR_HORIZONTAL;
    TiffPage dpi300 = strips(base(8, 3, kRgb, kLzw), 7);
    dpi300.xres = dpi300.yres = 300;
    TiffPage ycbcr_lzw = with_tags(base(8, 3, PHOTOMETRIC_YCBCR, kLzw),
                                   [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); });
    TiffPage rgb_jpeg = strips(base(8, 3, kRgb, kJpeg), 16);
    auto oriented = [](TiffPage p, uint16_t orientation) {
        return with_tags(p, [orientation](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, orientation); });
    };
    TiffPage cmyk = base(8, 4, PHOTOMETRIC_SEPARATED, kLzw);
    float white[2] = {0.3127f, 0.3290f};
    float primaries[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
    TiffPage cal_gray = with_tags(base(8, 1, kBlack, kLzw),
                                  [white](TIFF* t) { TIFFSetField(t, TIFFTAG_WHITEPOINT, white); });
    TiffPage cal_rgb = with_tags(base(8, 3, kRgb, kLzw), [white, primaries](TIFF* t) {
        TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
        TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    });
    const Bytes profile = icc_rgb_profile();
    TiffPage icc = with_tags(base(8, 3, kRgb, kLzw), [profile](TIFF* t) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    });
    TiffPage cielab = lab(PHOTOMETRIC_CIELAB);
    // Four samples taken as inverse CMYK show what the inverted samples
    // show as CMYK.
    TiffPage inverse_cmyk = base(8, 4, kRgb, kLzw);
    TiffPage inverted = cmyk;
    inverted.pixels = pattern_pixels(inverse_cmyk);
    for (uint8_t& v : inverted.pixels) v = static_cast<uint8_t>(255 - v);

    return {
        {"bilevel WhiteIsZero G4 one strip", base(1, 1, kWhite, kG4)},
        {"bilevel G4 FillOrder 2", fill2},
        {"bilevel G4 in strips", strips(base(1, 1, kBlack, kG4), 8)},
        {"bilevel G4 tiles", tiles(base(1, 1, kWhite, kG4))},
        {"bilevel LZW", strips(base(1, 1, kBlack, kLzw), 5)},
        {"bilevel PackBits tiles", tiles(base(1, 1, kBlack, kPack))},
        {"gray Deflate one strip", base(8, 1, kBlack, kZip)},
        {"gray Deflate predictor", predictor},
        {"gray Deflate tiles", tiles(base(8, 1, kBlack, kZip))},
        {"gray WhiteIsZero LZW", strips(base(8, 1, kWhite, kLzw), 8)},
        {"gray 4-bit PackBits", base(4, 1, kBlack, kPack)},
        {"gray 2-bit none", base(2, 1, kBlack, kNone)},
        {"RGB LZW strips", strips(base(8, 3, kRgb, kLzw), 4)},
        {"RGB none tiles", tiles(base(8, 3, kRgb, kNone))},
        {"RGB Deflate tiles", tiles(base(8, 3, kRgb, kZip))},
        {"RGB Deflate predictor tiles", rgb_predictor},
        {"RGB separate LZW strips", separate(strips(base(8, 3, kRgb, kLzw), 8))},
        {"RGB separate Deflate tiles", separate(tiles(base(8, 3, kRgb, kZip)))},
        {"RGB LZW at 300 dpi", dpi300},
        {"palette 1-bit", palette(1)},
        {"palette 4-bit", palette(4)},
        {"palette 8-bit tiles", tiles(palette(8))},
        {"RGBA unassociated LZW", rgba(EXTRASAMPLE_UNASSALPHA, kLzw), Expect::kOverWhite},
        {"RGBA associated tiles", tiles(rgba(EXTRASAMPLE_ASSOCALPHA, kZip)), Expect::kOverWhite},
        {"RGBA unassociated Deflate one strip", rgba(EXTRASAMPLE_UNASSALPHA, kZip), Expect::kOverWhite},
        {"RGBA JPEG", strips(rgba(EXTRASAMPLE_UNASSALPHA, kJpeg), 16), Expect::kOverWhite},
        {"gray+alpha unassociated LZW strips", strips(with_alpha(kBlack, EXTRASAMPLE_UNASSALPHA, kLzw), 8),
         Expect::kOverWhite},
        {"gray+alpha associated Deflate one strip", with_alpha(kBlack, EXTRASAMPLE_ASSOCALPHA, kZip),
         Expect::kOverWhite},
        {"gray+alpha WhiteIsZero unassociated tiles", tiles(with_alpha(kWhite, EXTRASAMPLE_UNASSALPHA, kZip)),
         Expect::kOverWhite},
        {"gray+alpha WhiteIsZero associated", with_alpha(kWhite, EXTRASAMPLE_ASSOCALPHA, kLzw), Expect::kOverWhite},
        // Separate planes are interleaved before any other conversion.
        {"RGBA separate LZW strips", separate(strips(rgba(EXTRASAMPLE_UNASSALPHA, kLzw), 8)), Expect::kOverWhite},
        {"RGBA associated separate Deflate tiles", separate(tiles(rgba(EXTRASAMPLE_ASSOCALPHA, kZip))),
         Expect::kOverWhite},
        {"gray+alpha separate Deflate one strip", separate(with_alpha(kBlack, EXTRASAMPLE_UNASSALPHA, kZip)),
         Expect::kOverWhite},
        {"YCbCr separate LZW strips", separate(strips(ycbcr_lzw, 8))},
        {"YCbCr LZW", ycbcr_lzw},
        {"YCbCr LZW bottom-right", oriented(ycbcr_lzw, ORIENTATION_BOTRIGHT)},
        {"YCbCr LZW bottom-left", oriented(ycbcr_lzw, ORIENTATION_BOTLEFT)},
        {"RGB LZW bottom-right", oriented(base(8, 3, kRgb, kLzw), ORIENTATION_BOTRIGHT)},
        {"YCbCr JPEG strips", strips(base(8, 3, PHOTOMETRIC_YCBCR, kJpeg), 16), Expect::kJpeg},
        {"YCbCr JPEG tiles", tiles(base(8, 3, PHOTOMETRIC_YCBCR, kJpeg)), Expect::kJpeg},
        {"RGB JPEG strips", rgb_jpeg, Expect::kJpeg},
        {"gray JPEG", strips(base(8, 1, kBlack, kJpeg), 8), Expect::kJpeg},
        // Measured: poppler converts CMYK with its own ink model, Lab with
        // the D50 white, and applies the gamma of the calibrated and ICC
        // spaces, which libtiff's decode does not.
        {"inverse CMYK", inverse_cmyk, Expect::kClose, 110, {inverted}},
        {"CMYK LZW", cmyk, Expect::kClose, 110},
        {"CIELab", cielab, Expect::kClose, 60},
        {"CIELab separate LZW strips", separate(strips(cielab, 8)), Expect::kClose, 60, {cielab}},
        {"calibrated gray", cal_gray, Expect::kClose, 20},
        {"calibrated RGB", cal_rgb, Expect::kClose, 45},
        {"ICC RGB", icc, Expect::kClose, 10},
    };
}

// The data of the document's first image stream, as qpdf decodes it.
Bytes first_image_data(const std::string& pdf) {
    // pdfimages -list: two heading lines, then one line an image whose
    // eleventh column is its object number.
    std::istringstream lines(run_command({"pdfimages", "-list", pdf}).output);
    std::string line, object;
    for (int i = 0; i < 3 && std::getline(lines, line); ++i) {
    }
    std::istringstream fields(line);
    for (int i = 0; i < 11; ++i) fields >> object;
    const std::string data =
        run_command({"qpdf", "--show-object=" + object, "--filtered-stream-data", pdf}).output;
    return Bytes(data.begin(), data.end());
}

// The page's samples as the stream carries them: contiguous, a* and b* of
// CIELab offset by 128.
Bytes stream_samples(const std::string& tiff, const TiffPage& page) {
    DecodedSamples d;
    if (!decode_tiff_samples(tiff, 0, &d)) return {};
    Bytes s = contiguous_samples(d);
    if (page.photometric == PHOTOMETRIC_CIELAB)
        for (size_t i = 0; i + 2 < s.size(); i += 3) s[i + 1] ^= 0x80, s[i + 2] ^= 0x80;
    return s;
}

}  // namespace

TEST(ConvertImages, EveryKindRendersToItsPixels) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
        std::string why;
        ASSERT_TRUE(write_tiff(tiff, {c.page}, &why)) << why;
        ASSERT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 0);
        std::string report;
        EXPECT_TRUE(qpdf_check(pdf, &report)) << report;
        RgbImage shown;
        ASSERT_TRUE(render_pdf_page(pdf, 1, c.page.xres, c.page.yres, &shown, &why)) << why;

        RgbImage expect;
        if (c.expect == Expect::kOverWhite) {
            ASSERT_TRUE(decode_tiff_colours(tiff, 0, ExtraSample::kOverWhite, &expect, &why)) << why;
        } else {
            const std::string source = c.reference.empty() ? tiff : dir.file("reference.tif");
            if (!c.reference.empty()) {
                ASSERT_TRUE(write_tiff(source, c.reference, &why)) << why;
            }
            ASSERT_TRUE(decode_tiff_rgb(source, 0, &expect, &why)) << why;
        }
        ASSERT_EQ(shown.width, expect.width);
        ASSERT_EQ(shown.height, expect.height);
        switch (c.expect) {
            case Expect::kExact:
            case Expect::kOverWhite:
                EXPECT_EQ(max_channel_difference(shown, expect), 0);
                break;
            case Expect::kJpeg:
                EXPECT_GE(psnr(shown, expect), 40.0);
                break;
            case Expect::kClose:
                EXPECT_LE(max_channel_difference(shown, expect), c.tolerance);
                EXPECT_EQ(first_image_data(pdf), stream_samples(tiff, c.page));
                break;
        }
    }
}

// Pages shaped as other producers write them look the same in the PDF
// whether the engine converts the file alone or a conversion run merges it
// first: fax pages with the gray profile that ImageMagick and scanner
// software attach, rasters with a data band beside their colours (GDAL's
// "unspecified" extra sample), and RGB JPEG with alpha (Pillow).
TEST(ConvertImages, ProducersPagesLookAsTheirTiffAloneAndThroughARun) {
    const uint16_t kG4 = COMPRESSION_CCITTFAX4, kG3 = COMPRESSION_CCITTFAX3, kLzw = COMPRESSION_LZW,
                   kZip = COMPRESSION_ADOBE_DEFLATE, kJpeg = COMPRESSION_JPEG;
    const uint16_t kWhite = PHOTOMETRIC_MINISWHITE, kBlack = PHOTOMETRIC_MINISBLACK, kRgb = PHOTOMETRIC_RGB;
    const Bytes gray_profile = icc_gray_profile();
    auto profiled = [&](TiffPage p) {
        return with_tags(p, [gray_profile](TIFF* t) {
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(gray_profile.size()),
                         gray_profile.data());
        });
    };
    // The extra sample holds data of its own (pattern_pixels varies every
    // sample), which must not show.
    auto data_band = [](TiffPage p) {
        p.samples += 1;
        return with_tags(p, [](TIFF* t) {
            const uint16_t kind = EXTRASAMPLE_UNSPECIFIED;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
        });
    };
    // JPEG pages are photographs: smooth shades, which JPEG keeps well, and
    // associated colour never above its alpha.
    auto photo = [](TiffPage p, uint16_t extra) {
        p.pixels = smooth_pixels(p);
        if (extra == EXTRASAMPLE_ASSOCALPHA)
            for (size_t i = 0; i + 3 < p.pixels.size(); i += 4)
                for (int k = 0; k < 3; ++k) p.pixels[i + k] = std::min(p.pixels[i + k], p.pixels[i + 3]);
        return p;
    };
    enum class Look { kTiff, kColours, kOverWhite };
    struct Producer {
        const char* name;
        TiffPage page;
        Look look;
        double min_psnr;  // infinity: exactly
    };
    const double exact = std::numeric_limits<double>::infinity();
    const Producer producers[] = {
        {"WhiteIsZero G4 with a gray profile, copied", profiled(base(1, 1, kWhite, kG4)), Look::kTiff, exact},
        {"WhiteIsZero G3 with a gray profile, re-encoded", profiled(base(1, 1, kWhite, kG3)), Look::kTiff, exact},
        {"WhiteIsZero G4 strips with a gray profile", profiled(strips(base(1, 1, kWhite, kG4), 8)), Look::kTiff,
         exact},
        {"BlackIsZero G4 with a gray profile", profiled(base(1, 1, kBlack, kG4)), Look::kTiff, exact},
        {"RGB and a data band, LZW strips", data_band(strips(base(8, 3, kRgb, kLzw), 8)), Look::kColours, exact},
        {"RGB and a data band, Deflate one strip", data_band(base(8, 3, kRgb, kZip)), Look::kColours, exact},
        {"RGB and a data band, Deflate tiles", data_band(tiles(base(8, 3, kRgb, kZip))), Look::kColours, exact},
        {"RGB and a data band, separate planes", data_band(separate(base(8, 3, kRgb, kLzw))), Look::kColours,
         exact},
        {"gray and a data band, Deflate one strip", data_band(base(8, 1, kBlack, kZip)), Look::kColours, exact},
        {"gray and a data band, tiles", data_band(tiles(base(8, 1, kBlack, kLzw))), Look::kColours, exact},
        {"RGB JPEG and a data band", photo(data_band(strips(base(8, 3, kRgb, kJpeg), 16)), 0), Look::kColours,
         30},
        {"RGBA JPEG", photo(strips(rgba(EXTRASAMPLE_UNASSALPHA, kJpeg), 16), EXTRASAMPLE_UNASSALPHA),
         Look::kOverWhite, 30},
        {"RGBA JPEG, associated alpha", photo(strips(rgba(EXTRASAMPLE_ASSOCALPHA, kJpeg), 16), EXTRASAMPLE_ASSOCALPHA),
         Look::kOverWhite, 30},
        {"RGBA LZW", rgba(EXTRASAMPLE_UNASSALPHA, kLzw), Look::kOverWhite, exact},
        {"gray and alpha, tiles", tiles(with_alpha(kBlack, EXTRASAMPLE_ASSOCALPHA, kZip)), Look::kOverWhite,
         exact},
    };
    for (const Producer& c : producers) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string tiff = dir.file("in.tif");
        std::string why;
        ASSERT_TRUE(write_tiff(tiff, {c.page}, &why)) << why;
        RgbImage look;
        if (c.look == Look::kTiff) {
            ASSERT_TRUE(decode_tiff_rgb(tiff, 0, &look, &why)) << why;
        } else {
            const ExtraSample extra = c.look == Look::kColours ? ExtraSample::kLeftOut : ExtraSample::kOverWhite;
            ASSERT_TRUE(decode_tiff_colours(tiff, 0, extra, &look, &why)) << why;
        }

        const std::string alone = dir.file("alone.pdf"), run = dir.file("run.pdf");
        ASSERT_EQ(rpx_convert(alone.c_str(), tiff.c_str()), 0);
        ASSERT_EQ(merge_run(dir.file("run.tmp"), {tiff}), std::vector<int>{0});
        ASSERT_EQ(rpx_convert(run.c_str(), dir.file("run.tmp").c_str()), 0);
        for (const std::string& pdf : {alone, run}) {
            SCOPED_TRACE(pdf);
            std::string report;
            EXPECT_TRUE(qpdf_check(pdf, &report)) << report;
            RgbImage shown;
            ASSERT_TRUE(render_pdf_page(pdf, 1, 72, 72, &shown, &why)) << why;
            ASSERT_EQ(shown.width, look.width);
            ASSERT_EQ(shown.height, look.height);
            if (std::isinf(c.min_psnr))
                EXPECT_EQ(max_channel_difference(shown, look), 0);
            else
                EXPECT_GE(psnr(shown, look), c.min_psnr);
        }
    }
}

// ICCLab and ITULab pages carry the same colours as the CIELab page above,
// and show them within the CIELab page's tolerance: their unsigned samples
// stand in the stream as stored, under ranges that match their encodings.
TEST(ConvertImages, IccLabAndItuLabShowTheirColours) {
    const TiffPage cielab = lab(PHOTOMETRIC_CIELAB);
    for (uint16_t photometric : {PHOTOMETRIC_ICCLAB, PHOTOMETRIC_ITULAB}) {
        ScratchDir dir;
        const std::string tiff = dir.file("in.tif"), reference = dir.file("reference.tif");
        const std::string pdf = dir.file("out.pdf");
        ASSERT_TRUE(write_tiff(tiff, {lab(photometric)}));
        ASSERT_TRUE(write_tiff(reference, {cielab}));
        ASSERT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 0);
        RgbImage shown, expect;
        ASSERT_TRUE(render_pdf_page(pdf, 1, 72, 72, &shown));
        ASSERT_TRUE(decode_tiff_rgb(reference, 0, &expect));
        EXPECT_LE(max_channel_difference(shown, expect), 60) << photometric;
    }
}

// The most memory the process has held so far, in KiB.
static long peak_kib() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A small file whose fields claim an image or tile of 65536 x 40000 bytes,
// past the engine's 2^31 - 1 byte buffer bound, is refused at once with the
// image writer's allocation message, before any memory is touched.
TEST(ConvertImages, PagesClaimingHugeBuffersAreRefusedAtOnce) {
    struct Claim {
        const char* writer;
        TiffPage page;
        std::vector<uint16_t> tags;  // set to the claimed width, length, width, ...
    };
    const Claim claims[] = {
        {"rpx_readwrite_pdf_image", base(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW),
         {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}},
        {"rpx_readwrite_pdf_image_tile", tiles(base(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)),
         {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH}},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.writer);
        ScratchDir dir;
        const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
        TiffPage page = c.page;
        page.width = page.length = 16;  // one tile
        ASSERT_TRUE(write_tiff(tiff, {page}));
        for (size_t i = 0; i < c.tags.size(); ++i)
            ASSERT_TRUE(patch_tiff_entry(tiff, 0, c.tags[i], c.tags[i], TIFF_LONG, i % 2 ? 40000 : 65536));
        TiffMessageCapture messages;
        const long peak_before = peak_kib();
        EXPECT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 1);
        // No buffer of the claimed size was filled on the way.
        EXPECT_LT(peak_kib() - peak_before, 64 * 1024);
        EXPECT_TRUE(messages.has_error("Can't allocate 2621440000 bytes of memory for " +
                                       std::string(c.writer) + ", " + tiff))
            << messages.all();
    }
}
