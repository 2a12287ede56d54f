// Page analysis: every kind of page the engine accepts, with the fields it
// leaves and the image dictionary they produce, and every rejection with
// its message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "page_harness.h"
#include "tiff_fixture.h"

using namespace rpxtest;

namespace {

using TiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// Colour maps whose high bytes are easy to check: red 65535 -> 255 first,
// green 511 -> 1 first, blue j.
struct ColorMap {
    // Each table has 256 entries, so the same map serves palettes of 1, 4 and 8 bits: libtiff
    // reads 1 << bits entries per colour. At the far end, j = 255, red is 65535 - 65280 = 255
    // (high byte 0), green is 511 + 4080 = 4591 (high byte 17) and blue is 65535 (high byte 255).
    // Every value fits in 16 bits.
    uint16_t red[256], green[256], blue[256];
    ColorMap() {
        for (int j = 0; j < 256; ++j) {
            red[j] = static_cast<uint16_t>(65535 - j * 256);
            green[j] = static_cast<uint16_t>(511 + j * 16);
            blue[j] = static_cast<uint16_t>(j * 257);
        }
    }
};
// Built once before any test runs. The palette test checks each palette byte it reads back against
// the high byte of these same tables.
const ColorMap kMap;
// Transfer table handed to TIFFTAG_TRANSFERFUNCTION. It stays zero until a test fills it with i *
// 257, so each test that writes it fills it first, whatever order the tests run in. Entry 255 then
// holds 65535, which the resolution test reads back.
uint16_t kTable[256];
// An ICC profile of 32 bytes whose first four bytes give its size, 32, in big-endian order. This
// agrees with the 32u count passed beside it wherever the profile is set. The bytes after the
// first seven stay zero.
const unsigned char kIcc[32] = {0, 0, 0, 32, 'r', 'p', 'x'};

// Builds a page from the fields the cases vary. Every other TiffPage field (width, length,
// resolution, strips, tiles, planar configuration, predictor) keeps its default or is set by the
// caller afterwards. Several cases pass photometric as a raw number: 0 WhiteIsZero, 1 BlackIsZero,
// 2 RGB. `tags`, when set, is kept with the page and receives the TIFF* so that a case can add
// tags of its own.
TiffPage page_of(uint16_t bits, uint16_t samples, uint16_t photometric,
                 uint16_t compression = COMPRESSION_NONE, std::function<void(TIFF*)> tags = nullptr) {
    TiffPage p;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.compression = compression;
    p.tags = std::move(tags);
    return p;
}

// Writes kMap as the page's colour map. The cases pair it with PHOTOMETRIC_PALETTE, or, through
// indexed, with RGB or separated photometrics.
void colormap(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_COLORMAP, kMap.red, kMap.green, kMap.blue);
}
// Marks the samples of a non-palette photometric as indexes into the colour map that follows. The
// "one-sample RGB with Indexed 1" and "CMYK palette" kinds expect the analysis to treat this as a
// palette in that colour space.
void indexed(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_INDEXED, 1);
    colormap(tif);
}
// Declares one extra sample of the given kind; on a page of 2 or 4 samples this makes the last one
// associated alpha, unassociated alpha or unspecified. The value behind the pointer is read during
// the call.
void extra(TIFF* tif, uint16_t kind) { TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind); }

// A page written, scanned and analysed.
struct Analysed {
    // Scratch folder holding in.tif and out.pdf. It is declared first so it exists when the
    // constructor body builds the paths, and it is destroyed last, after the TIFF handle has been
    // closed.
    ScratchDir dir;
    std::string path;
    // The engine's page state. The constructor fills it by scanning and then analysing; the tests
    // read its fields and hand it to the dictionary writer.
    PageContext ctx;
    // TIFFClose runs on it when the Analysed goes. It stays null when the file cannot be opened,
    // and then nothing is closed.
    TiffHandle tif{nullptr, TIFFClose};
    // Collects libtiff's warnings and errors. As a member it is built before the constructor body
    // runs, so it hears the write, the scan, the analysis and any later convert() alike.
    TiffMessageCapture messages;

    // Steps in order: write the page, optionally patch the file's bytes, open it, scan it for
    // pages, then analyse the single page. A failed write, open or scan is recorded as a test
    // failure and returns early, leaving ctx without the analysis, so the checks that follow fail
    // on its fields.
    explicit Analysed(const TiffPage& page,
                      const std::function<void(const std::string&)>& patch = nullptr) {
        path = dir.file("in.tif");
        std::string why;
        EXPECT_TRUE(write_tiff(path, {page}, &why)) << why;
        // Patching after the write lets a case make files the writer will not make, such as an
        // unknown compression number or a photometric tag renumbered to one libtiff does not know.
        if (patch) patch(path);
        tif.reset(TIFFOpen(path.c_str(), "r"));
        if (!tif) {
            ADD_FAILURE() << "cannot open " << path;
            return;
        }
        // The scan must succeed and count one page even in the rejection cases: their refusals are
        // expected from rpx_read_tiff_image, not from this call.
        rpx_read_tiff_init(ctx.get(), tif.get());
        EXPECT_EQ(ctx->error, 0u);
        EXPECT_EQ(ctx->page_count, 1u);
        if (ctx->error || ctx->page_count != 1) return;
        // As the document writer numbers them for the first page.
        ctx->palette_obj = 18;
        ctx->icc_obj = 19;
        rpx_read_tiff_image(ctx.get(), tif.get());
    }

    // "%s" in a message stands for the input's file name.
    std::string message(std::string text) const {
        // Only the first "%s" is replaced, and every message in the cases has at most one. With
        // none, the text comes back unchanged.
        size_t at = text.find("%s");
        return at == std::string::npos ? text : text.replace(at, 2, path);
    }

    // The whole conversion's result; a PDF it completes must pass qpdf.
    int convert() {
        // Converts the file at path from the start, independent of ctx. It returns 0 on success,
        // which the accepted pages expect, and 1 on a refusal, which the rejected ones expect.
        // Only a completed PDF is handed to qpdf.
        const std::string pdf = dir.file("out.pdf");
        const int result = rpx_convert(pdf.c_str(), path.c_str());
        std::string check;
        if (result == 0) {
            EXPECT_TRUE(qpdf_check(pdf, &check)) << check;
        }
        return result;
    }

    // The image dictionary of tile `tile` (0: untiled) as object 20.
    std::string image_dict(uint32_t tile = 0) {
        // With the image as object 20, the /Length reference points at object 21, as the expected
        // strings built with length_entry(0, 21, ...) show.
        ctx->xref_count = 20;
        uint32_t count = 0;
        // capture_output hands back the bytes rpx_write_pdf_image_dict wrote and stores the count
        // the writer returned. The two must agree.
        std::string bytes = capture_output(
            [&](TIFF* out) { return rpx_write_pdf_image_dict(tile, ctx.get(), out); }, &count);
        EXPECT_EQ(count, bytes.size());
        return bytes;
    }
};

// Deflate gets no /DecodeParms, so the filter ends the dictionary with a blank rather than a line
// end.
const char* const kFlate = "/Filter /FlateDecode ";
// JPEG data goes in as DCT with /ColorTransform 0. The exception is the YCbCr JPEG kind, whose
// expected dictionary stops at the filter name.
const char* const kDct = "/Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>\r";
// Opening of a Lab colour space with D50 as its white point, in XYZ with Y = 1. From the
// chromaticity 0.3457, 0.3585 that the Lab test expects: X = 0.3457 / 0.3585 = 0.9643 and Z = (1 -
// 0.3457 - 0.3585) / 0.3585 = 0.8251.
const std::string kLab50 = "[/Lab << \r/WhitePoint [0.9643 1.0000 0.8251] \r/Range ";

}  // namespace

TEST(Analysis, AcceptedPagesTheirFieldsAndImageDictionaries) {
    // Filled before any kind is written, since the two transfer-function kinds pass the table to
    // TIFFSetField.
    for (int i = 0; i < 256; ++i) kTable[i] = static_cast<uint16_t>(i * 257);
    // D65 chromaticity. The CalGray, CalRGB and ITULab dictionaries turn it into XYZ with Y = 1: X
    // = 0.3127 / 0.3290 = 0.9505 and Z = (1 - 0.3127 - 0.3290) / 0.3290 = 1.0891.
    const float d65[2] = {0.3127f, 0.3290f};
    // Red, green and blue x, y pairs. In the expected CalRGB /Matrix each primary gives its X Y Z
    // in turn (red 0.4124 0.2126 0.0193). The values are scaled so the three primaries add up to
    // the white point: 0.4124 + 0.3576 + 0.1805 = 0.9505, and 0.2126 + 0.7152 + 0.0722 = 1.
    const float primaries[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
    auto g4 = [](uint16_t photometric) {
        return page_of(1, 1, photometric, COMPRESSION_CCITTFAX4);
    };
    // Four rows per strip over the default 16 rows (the /Rows 16 of the G4 dictionaries) make four
    // strips. The kind expects this to force re-encoding.
    TiffPage deflate_strips = page_of(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    deflate_strips.rows_per_strip = 4;
    // A horizontal predictor means the stored Deflate data are not plain samples, so this page too
    // is expected to be re-encoded.
    TiffPage predictor = page_of(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    predictor.predictor = PREDICTOR_HORIZONTAL;
    // Six rows per strip over 16 rows give strips of 6, 6 and 4, so G4 that would otherwise pass
    // raw is re-encoded.
    TiffPage g4_strips = g4(PHOTOMETRIC_MINISWHITE);
    g4_strips.rows_per_strip = 6;
    TiffPage jpeg_strips = page_of(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG);
    // 96 rows at 8 per strip make the twelve strips of the kind's name. Unlike the other pages in
    // several strips, this JPEG data is expected to stay raw.
    jpeg_strips.length = 96;
    jpeg_strips.rows_per_strip = 8;
    // Separate planes must be interleaved into the single sample stream a PDF image holds, hence
    // RPX_FIX_INTERLEAVE in its kind.
    TiffPage planar = page_of(8, 3, PHOTOMETRIC_RGB);
    planar.planar = PLANARCONFIG_SEPARATE;
    TiffPage planar_deflate = page_of(8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    planar_deflate.planar = PLANARCONFIG_SEPARATE;
    // Tiles of 16 x 16 in separate planes. The kind expects the same interleave fix as the
    // stripped planar page.
    planar_deflate.tile_width = planar_deflate.tile_length = 16;
    // Subsampling 1, 1 keeps chroma at full resolution. The uncompressed and Deflate YCbCr kinds
    // set it; the JPEG one does not.
    auto ycbcr11 = [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
    // Four planes whose last is associated alpha. The kind expects both the drop-alpha and the
    // interleave fix.
    TiffPage planar_alpha = page_of(8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
                                    [](TIFF* t) { extra(t, EXTRASAMPLE_ASSOCALPHA); });
    planar_alpha.planar = PLANARCONFIG_SEPARATE;

    struct Kind {
        const char* name;
        TiffPage page;
        uint32_t colorspace;
        // 1 where the sense of the samples is inverted for the PDF. Those kinds carry /Decode [ 1
        // 0 ...], or, for G4 kept as stored, leave out /BlackIs1.
        uint16_t switch_decode;
        // transcode is raw pass or re-encode; compression is the codec the PDF gets; fixups are
        // the RPX_FIX_* sample conversions.
        uint32_t transcode, compression, fixups;
        std::string dict;  // from /BitsPerComponent's value on
        // Expected warning with "%s" for the file name, or null when the kind must give no warning
        // at all.
        const char* warning;
    };
    const uint32_t RAW = RPX_PASS_RAW, ENC = RPX_PASS_ENCODE;
    const uint32_t G4 = RPX_CODEC_G4, JPEG = RPX_CODEC_JPEG, FLATE = RPX_CODEC_DEFLATE;
    // Re-encoded bilevel data gets /BlackIs1 true. G4 carried as stored keeps the default, paired
    // with switch_decode 1.
    const std::string blackis1 =
        "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 /Rows 16 /BlackIs1 true >>\r";
    const std::string whiteis0 =
        "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 /Rows 16>>\r";
    // RAW appears only for data stored as Deflate, G4 or JPEG. Every uncompressed or LZW kind is
    // re-encoded, and so is stored data in several G4 or Deflate strips, with a predictor, with
    // alpha, in separate planes, or needing a CIELab fix. JPEG with alpha leaves JPEG for Flate.
    const Kind kinds[] = {
        {"bilevel BlackIsZero, re-encoded", page_of(1, 1, PHOTOMETRIC_MINISBLACK),
         RPX_COLOR_BILEVEL, 0, ENC, G4, 0, "1\r/ColorSpace /DeviceGray \r" + blackis1, nullptr},
        {"bilevel WhiteIsZero G4 in one strip", g4(PHOTOMETRIC_MINISWHITE), RPX_COLOR_BILEVEL, 1,
         RAW, G4, 0, "1\r/ColorSpace /DeviceGray \r" + whiteis0, nullptr},
        {"bilevel WhiteIsZero G4 with an ICC profile",
         page_of(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
                 [](TIFF* t) { TIFFSetField(t, TIFFTAG_ICCPROFILE, 32u, kIcc); }),
         RPX_COLOR_BILEVEL | RPX_COLOR_ICC, 1, RAW, G4, 0,
         "1\r/ColorSpace [/ICCBased 19 0 R] \r" + whiteis0, nullptr},
        {"bilevel G4 in several strips", g4_strips, RPX_COLOR_BILEVEL, 1, ENC, G4, 0,
         "1\r/ColorSpace /DeviceGray \r" + whiteis0, nullptr},
        {"bilevel WhiteIsZero Deflate", page_of(1, 1, 0, COMPRESSION_ADOBE_DEFLATE),
         RPX_COLOR_BILEVEL, 1, RAW, FLATE, 0,
         std::string("1\r/ColorSpace /DeviceGray \r/Decode [ 1 0 ]\r") + kFlate, nullptr},
        {"bilevel LZW, re-encoded", page_of(1, 1, 1, COMPRESSION_LZW), RPX_COLOR_BILEVEL, 0,
         ENC, G4, 0, "1\r/ColorSpace /DeviceGray \r" + blackis1, nullptr},
        {"gray WhiteIsZero", page_of(8, 1, PHOTOMETRIC_MINISWHITE), RPX_COLOR_GRAY, 1, ENC, FLATE,
         0, std::string("8\r/ColorSpace /DeviceGray \r/Decode [ 1 0 ]\r") + kFlate, nullptr},
        {"gray LZW", page_of(8, 1, 1, COMPRESSION_LZW), RPX_COLOR_GRAY, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace /DeviceGray \r") + kFlate, nullptr},
        {"gray 4-bit Deflate in one strip", page_of(4, 1, 1, COMPRESSION_ADOBE_DEFLATE),
         RPX_COLOR_GRAY, 0, RAW, FLATE, 0, std::string("4\r/ColorSpace /DeviceGray \r") + kFlate,
         nullptr},
        {"gray Deflate in several strips", deflate_strips, RPX_COLOR_GRAY, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace /DeviceGray \r") + kFlate, nullptr},
        {"gray Deflate with a predictor", predictor, RPX_COLOR_GRAY, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace /DeviceGray \r") + kFlate, nullptr},
        {"gray JPEG in twelve strips", jpeg_strips, RPX_COLOR_GRAY, 0, RAW, JPEG, 0,
         std::string("8\r/ColorSpace /DeviceGray \r") + kDct, nullptr},
        {"gray with a white point", page_of(8, 1, 1, COMPRESSION_NONE, [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_WHITEPOINT, d65);
         }),
         RPX_COLOR_GRAY | RPX_COLOR_CALGRAY, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace [/CalGray << \r/WhitePoint [0.9505 1.0000 1.0891] \r"
                     "/Gamma 2.2 \r>>] \r") + kFlate,
         nullptr},
        {"gray with transfer function", page_of(8, 1, 1, COMPRESSION_NONE, [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, kTable);
         }),
         RPX_COLOR_GRAY, 0, ENC, FLATE, 0, std::string("8\r/ColorSpace /DeviceGray \r") + kFlate,
         nullptr},
        {"gray with unassociated alpha, Deflate in one strip",
         page_of(8, 2, 1, COMPRESSION_ADOBE_DEFLATE, [](TIFF* t) { extra(t, EXTRASAMPLE_UNASSALPHA); }),
         RPX_COLOR_GRAY, 0, ENC, FLATE, RPX_FIX_BLEND_ALPHA,
         std::string("8\r/ColorSpace /DeviceGray \r") + kFlate, nullptr},
        {"WhiteIsZero gray with associated alpha",
         page_of(8, 2, 0, COMPRESSION_NONE, [](TIFF* t) { extra(t, EXTRASAMPLE_ASSOCALPHA); }),
         RPX_COLOR_GRAY, 1, ENC, FLATE, RPX_FIX_DROP_ALPHA,
         std::string("8\r/ColorSpace /DeviceGray \r/Decode [ 1 0 ]\r") + kFlate, nullptr},
        {"gray with an unspecified extra sample",
         page_of(8, 2, 1, COMPRESSION_NONE, [](TIFF* t) { extra(t, EXTRASAMPLE_UNSPECIFIED); }),
         RPX_COLOR_GRAY, 0, ENC, FLATE, RPX_FIX_DROP_EXTRA,
         std::string("8\r/ColorSpace /DeviceGray \r") + kFlate, nullptr},
        {"RGB Deflate in one strip", page_of(8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE),
         RPX_COLOR_RGB, 0, RAW, FLATE, 0, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate,
         nullptr},
        {"RGB JPEG", page_of(8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG), RPX_COLOR_RGB, 0, RAW, JPEG,
         0, std::string("8\r/ColorSpace /DeviceRGB \r") + kDct, nullptr},
        {"RGB with white point and primaries", page_of(8, 3, 2, COMPRESSION_NONE, [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_WHITEPOINT, d65);
             TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
         }),
         RPX_COLOR_RGB | RPX_COLOR_CALRGB, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace [/CalRGB << \r/WhitePoint [0.9505 1.0000 1.0891] \r"
                     "/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] \r"
                     "/Gamma [2.2 2.2 2.2] \r>>] \r") + kFlate,
         nullptr},
        {"RGB with primaries but no white point", page_of(8, 3, 2, COMPRESSION_NONE, [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
         }),
         RPX_COLOR_RGB, 0, ENC, FLATE, 0, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate,
         nullptr},
        {"RGB with a white point of y 0", page_of(8, 3, 2, COMPRESSION_NONE, [&](TIFF* t) {
             const float zero_y[2] = {0.3f, 0.0f};
             TIFFSetField(t, TIFFTAG_WHITEPOINT, zero_y);
             TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
         }),
         RPX_COLOR_RGB, 0, ENC, FLATE, 0, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate,
         nullptr},
        {"RGB with an ICC profile", page_of(8, 3, 2, COMPRESSION_NONE, [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_ICCPROFILE, 32u, kIcc);
         }),
         RPX_COLOR_RGB | RPX_COLOR_ICC, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace [/ICCBased 19 0 R] \r") + kFlate, nullptr},
        {"RGB with transfer functions", page_of(8, 3, 2, COMPRESSION_NONE, [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, kTable, kTable, kTable);
         }),
         RPX_COLOR_RGB, 0, ENC, FLATE, 0, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate,
         nullptr},
        {"RGB with unassociated alpha, Deflate",
         page_of(8, 4, 2, COMPRESSION_ADOBE_DEFLATE, [](TIFF* t) { extra(t, EXTRASAMPLE_UNASSALPHA); }),
         RPX_COLOR_RGB, 0, ENC, FLATE, RPX_FIX_BLEND_ALPHA,
         std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate, nullptr},
        {"RGB with associated alpha",
         page_of(8, 4, 2, COMPRESSION_NONE, [](TIFF* t) { extra(t, EXTRASAMPLE_ASSOCALPHA); }),
         RPX_COLOR_RGB, 0, ENC, FLATE, RPX_FIX_DROP_ALPHA,
         std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate, nullptr},
        {"RGB with an unspecified extra sample",
         page_of(8, 4, 2, COMPRESSION_NONE, [](TIFF* t) { extra(t, EXTRASAMPLE_UNSPECIFIED); }),
         RPX_COLOR_RGB, 0, ENC, FLATE, RPX_FIX_DROP_EXTRA,
         std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate,
         "RGB image %s has 4 samples per pixel, assuming RGBA"},
        {"RGB with four samples and no extra sample",
         page_of(8, 4, 2, COMPRESSION_ADOBE_DEFLATE), RPX_COLOR_CMYK, 1, RAW, FLATE, 0,
         std::string("8\r/ColorSpace /DeviceCMYK \r/Decode [ 1 0 1 0 1 0 1 0 ]\r") + kFlate,
         "RGB image %s has 4 samples per pixel, assuming inverse CMYK"},
        {"RGB JPEG with alpha",
         page_of(8, 4, 2, COMPRESSION_JPEG, [](TIFF* t) { extra(t, EXTRASAMPLE_UNASSALPHA); }),
         RPX_COLOR_RGB, 0, ENC, FLATE, RPX_FIX_BLEND_ALPHA,
         std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate, nullptr},
        {"RGB planar separate", planar, RPX_COLOR_RGB, 0, ENC, FLATE, RPX_FIX_INTERLEAVE,
         std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate, nullptr},
        {"RGB planar separate Deflate tiles", planar_deflate, RPX_COLOR_RGB, 0, ENC, FLATE,
         RPX_FIX_INTERLEAVE, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate, nullptr},
        {"RGB with alpha planar separate", planar_alpha, RPX_COLOR_RGB, 0, ENC, FLATE,
         RPX_FIX_DROP_ALPHA | RPX_FIX_INTERLEAVE, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate,
         nullptr},
        {"palette 8-bit", page_of(8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, colormap),
         RPX_COLOR_RGB | RPX_COLOR_PALETTE, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace [ /Indexed /DeviceRGB \r255 18 0 R ]\r") + kFlate, nullptr},
        {"palette 4-bit", page_of(4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, colormap),
         RPX_COLOR_RGB | RPX_COLOR_PALETTE, 0, ENC, FLATE, 0,
         std::string("4\r/ColorSpace [ /Indexed /DeviceRGB \r15 18 0 R ]\r") + kFlate, nullptr},
        {"palette 1-bit", page_of(1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, colormap),
         RPX_COLOR_RGB | RPX_COLOR_PALETTE, 0, ENC, G4, 0,
         "1\r/ColorSpace [ /Indexed /DeviceRGB \r1 18 0 R ]\r" + blackis1, nullptr},
        {"palette with white point and ICC profile",
         page_of(8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, [&](TIFF* t) {
             colormap(t);
             TIFFSetField(t, TIFFTAG_WHITEPOINT, d65);
             TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
             TIFFSetField(t, TIFFTAG_ICCPROFILE, 32u, kIcc);
         }),
         RPX_COLOR_RGB | RPX_COLOR_PALETTE | RPX_COLOR_CALRGB | RPX_COLOR_ICC, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace [/ICCBased 19 0 R] \r") + kFlate, nullptr},
        {"one-sample RGB with Indexed 1", page_of(8, 1, PHOTOMETRIC_RGB, COMPRESSION_NONE, indexed),
         RPX_COLOR_RGB | RPX_COLOR_PALETTE, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace [ /Indexed /DeviceRGB \r255 18 0 R ]\r") + kFlate, nullptr},
        {"CMYK", page_of(8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE), RPX_COLOR_CMYK,
         0, RAW, FLATE, 0, std::string("8\r/ColorSpace /DeviceCMYK \r") + kFlate, nullptr},
        {"CMYK palette", page_of(4, 1, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, indexed),
         RPX_COLOR_CMYK | RPX_COLOR_PALETTE, 0, ENC, FLATE, 0,
         std::string("4\r/ColorSpace [ /Indexed /DeviceCMYK \r15 18 0 R ]\r") + kFlate, nullptr},
        {"YCbCr", page_of(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, ycbcr11), RPX_COLOR_RGB, 0,
         ENC, FLATE, RPX_FIX_YCBCR, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate, nullptr},
        {"YCbCr Deflate in one strip",
         page_of(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_ADOBE_DEFLATE, ycbcr11), RPX_COLOR_RGB, 0,
         ENC, FLATE, RPX_FIX_YCBCR, std::string("8\r/ColorSpace /DeviceRGB \r") + kFlate, nullptr},
        {"YCbCr JPEG", page_of(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG), RPX_COLOR_RGB, 0, RAW,
         JPEG, RPX_FIX_YCBCR, "8\r/ColorSpace /DeviceRGB \r/Filter /DCTDecode ", nullptr},
        {"CIELab", page_of(8, 3, PHOTOMETRIC_CIELAB), RPX_COLOR_LAB, 0, ENC, FLATE,
         RPX_FIX_LAB_UNSIGNED, "8\r/ColorSpace " + kLab50 + "[-127 127 -127 127] \r>>] \r" + kFlate,
         nullptr},
        {"CIELab Deflate in one strip", page_of(8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_ADOBE_DEFLATE),
         RPX_COLOR_LAB, 0, ENC, FLATE, RPX_FIX_LAB_UNSIGNED,
         "8\r/ColorSpace " + kLab50 + "[-127 127 -127 127] \r>>] \r" + kFlate, nullptr},
        {"ICCLab Deflate in one strip", page_of(8, 3, PHOTOMETRIC_ICCLAB, COMPRESSION_ADOBE_DEFLATE),
         RPX_COLOR_LAB, 0, RAW, FLATE, 0,
         "8\r/ColorSpace " + kLab50 + "[-128 127 -128 127] \r>>] \r" + kFlate,
         nullptr},
        {"ITULab with a white point", page_of(8, 3, PHOTOMETRIC_ITULAB, COMPRESSION_NONE, [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_WHITEPOINT, d65);
         }),
         RPX_COLOR_LAB, 0, ENC, FLATE, 0,
         std::string("8\r/ColorSpace [/Lab << \r/WhitePoint [0.9505 1.0000 1.0891] \r/Range "
                     "[-85 85 -75 124] \r>>] \r") + kFlate,
         nullptr},
    };
    // Every dictionary opens with its /Length reference and the same image header; only what
    // follows /BitsPerComponent differs between kinds.
    const std::string length = length_entry(0, 21, "/Length 21 0 R \r");
    const std::string head = "/Type /XObject \r/Subtype /Image \r/Name /Im1\r/Width ";
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // A fresh file, context and message capture for each kind, so no state carries from one
        // case to the next.
        Analysed a(k.page);
        EXPECT_EQ(a.ctx->error, 0u) << a.messages.all();
        EXPECT_EQ(a.ctx->colorspace, k.colorspace);
        EXPECT_EQ(a.ctx->switch_decode, k.switch_decode);
        EXPECT_EQ(a.ctx->transcode, k.transcode);
        EXPECT_EQ(a.ctx->compression, k.compression);
        EXPECT_EQ(a.ctx->sample_fixups, k.fixups);
        // The analysis keeps the page's own width, length, bits, samples, compression and planar
        // configuration as read, whatever it chooses for the PDF.
        EXPECT_EQ(a.ctx->tiff_width, k.page.width);
        EXPECT_EQ(a.ctx->tiff_length, k.page.length);
        EXPECT_EQ(a.ctx->tiff_bitspersample, k.page.bits);
        EXPECT_EQ(a.ctx->tiff_samplesperpixel, k.page.samples);
        EXPECT_EQ(a.ctx->tiff_compression, k.page.compression);
        EXPECT_EQ(a.ctx->tiff_planar, k.page.planar);
        const std::string size = std::to_string(k.page.width) + "\r/Height " +
                                 std::to_string(k.page.length) + "\r/BitsPerComponent ";
        EXPECT_EQ(a.image_dict(), length + head + size + k.dict);
        if (k.warning) {
            EXPECT_TRUE(a.messages.has_warning(a.message(k.warning))) << a.messages.all();
        } else {
            EXPECT_TRUE(a.messages.warnings().empty()) << a.messages.all();
        }
        // The scan counted the objects that the analysis makes the page write.
        const uint32_t made = ((a.ctx->colorspace & RPX_COLOR_PALETTE) ? 1 : 0) +
                              (a.ctx->transfer_count ? 1 + a.ctx->transfer_count : 0) +
                              ((a.ctx->colorspace & RPX_COLOR_ICC) ? 1 : 0);
        EXPECT_EQ(a.ctx->tiff_pages[0].extra_objects, made);
        // Each accepted page must also go through the whole conversion and yield a PDF that qpdf
        // passes.
        EXPECT_EQ(a.convert(), 0);
    }
}

TEST(Analysis, PalettesAsTheyGoIntoThePdf) {
    struct Case {
        uint16_t bits, photometric;
        void (*tags)(TIFF*);
        uint16_t size, components;
    };
    // Palette bytes are entries times components: 2 x 3 = 6 at 1 bit, 16 x 3 = 48 at 4 bits, 256 x
    // 3 = 768 at 8 bits, and 256 x 4 = 1024 for the indexed CMYK page.
    const Case cases[] = {
        {1, PHOTOMETRIC_PALETTE, colormap, 6, 3},
        {4, PHOTOMETRIC_PALETTE, colormap, 48, 3},
        {8, PHOTOMETRIC_PALETTE, colormap, 768, 3},
        {8, PHOTOMETRIC_SEPARATED, indexed, 1024, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Analysed a(page_of(c.bits, 1, c.photometric, COMPRESSION_NONE, c.tags));
        ASSERT_EQ(a.ctx->error, 0u) << a.messages.all();
        ASSERT_EQ(a.ctx->palette_size, c.size);
        // Each entry holds the high bytes of the 16-bit map values in red, green, blue order. A
        // CMYK entry carries those three and then a fourth byte of 0.
        for (uint32_t j = 0; j < c.size / c.components; ++j) {
            const unsigned char* entry = a.ctx->palette + j * c.components;
            EXPECT_EQ(entry[0], kMap.red[j] >> 8) << j;
            EXPECT_EQ(entry[1], kMap.green[j] >> 8) << j;
            EXPECT_EQ(entry[2], kMap.blue[j] >> 8) << j;
            if (c.components == 4) {
                EXPECT_EQ(entry[3], 0) << j;  // black
            }
        }
        EXPECT_EQ(a.ctx->palette[0], 255);  // 65535
        EXPECT_EQ(a.ctx->palette[1], 1);    // 511
    }
}

TEST(Analysis, ResolutionOrientationAndTransferTables) {
    struct Case {
        const char* name;
        float xres, yres;
        uint16_t unit, orientation, photometric, samples;
        float want_x, want_y;
        uint16_t transfer_count;
    };
    // Centimetres: 118.11 x 2.54 = 300 and 59.055 x 2.54 = 150. Without an absolute unit, x
    // becomes 300 and y is scaled by the same factor, so 72 and 144 become 300 and 600; with y 0,
    // y takes x's 300. With no resolution both stay 0. The transfer count follows the sample count
    // (1 gray, 3 RGB), although three tables are written each time.
    const Case cases[] = {
        {"inches", 300, 150, RESUNIT_INCH, 6, 1, 1, 300, 150, 1},
        {"centimetres", 118.11f, 59.055f, RESUNIT_CENTIMETER, 3, 2, 3, 300, 150, 3},
        {"no resolution", 0, 0, 0, 1, 1, 1, 0, 0, 1},
        {"no absolute unit", 72, 144, RESUNIT_NONE, 8, 2, 3, 300, 600, 3},
        {"no absolute unit, one value", 72, 0, RESUNIT_NONE, 1, 1, 1, 300, 300, 1},
    };
    // Filled again here so this test does not depend on another test having run first.
    for (int i = 0; i < 256; ++i) kTable[i] = static_cast<uint16_t>(i * 257);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPage p = page_of(8, c.samples, c.photometric, COMPRESSION_NONE, [&](TIFF* t) {
            // Orientations 6, 3, 1 and 8 are written, and each must be kept unchanged.
            TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
            TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, kTable, kTable, kTable);
        });
        p.xres = c.xres;
        p.yres = c.yres;
        p.resunit = c.unit;
        Analysed a(p);
        ASSERT_EQ(a.ctx->error, 0u) << a.messages.all();
        EXPECT_NEAR(a.ctx->tiff_xres, c.want_x, 0.01);
        EXPECT_NEAR(a.ctx->tiff_yres, c.want_y, 0.01);
        EXPECT_EQ(a.ctx->tiff_orientation, c.orientation);
        EXPECT_EQ(a.ctx->transfer_count, c.transfer_count);
        // The first table is kept in every case; its entry 255 is 65535 from i * 257.
        EXPECT_NE(a.ctx->transfer[0], nullptr);
        EXPECT_EQ(a.ctx->transfer[0][255], 65535);
    }
}

TEST(Analysis, LabRangesAndWhitePoint) {
    struct Case {
        uint16_t photometric;
        int32_t range[4];
    };
    // The a and b bounds each Lab kind writes into /Range. None of these pages sets a white point.
    const Case cases[] = {{PHOTOMETRIC_CIELAB, {-127, 127, -127, 127}},
                          {PHOTOMETRIC_ICCLAB, {-128, 127, -128, 127}},
                          {PHOTOMETRIC_ITULAB, {-85, 85, -75, 124}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photometric);
        Analysed a(page_of(8, 3, c.photometric));
        ASSERT_EQ(a.ctx->error, 0u) << a.messages.all();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(a.ctx->lab_range[i], c.range[i]) << i;
        // With no white point tag, the analysis takes D50's chromaticity, the one behind kLab50's
        // XYZ values.
        EXPECT_FLOAT_EQ(a.ctx->white_point[0], 0.3457f);
        EXPECT_FLOAT_EQ(a.ctx->white_point[1], 0.3585f);
    }
}

TEST(Analysis, RejectedPagesAndTheirMessages) {
    // Returns a patch that rewrites the entry of `tag` in directory 0 as `new_tag`, of type SHORT,
    // holding `value`. Keeping the tag gives it a new value (compression 12345); a new number
    // (photometric to 65001) removes the tag from libtiff's view.
    auto patched = [](uint16_t tag, uint16_t new_tag, uint32_t value) {
        return [=](const std::string& path) {
            ASSERT_TRUE(patch_tiff_entry(path, 0, tag, new_tag, TIFF_SHORT, value));
        };
    };
    TiffPage planar4 = page_of(4, 3, PHOTOMETRIC_RGB);
    planar4.planar = PLANARCONFIG_SEPARATE;
    TiffPage jpeg_planar = page_of(8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG);
    jpeg_planar.planar = PLANARCONFIG_SEPARATE;
    TiffPage ycbcr_tiles = page_of(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_LZW,
                                   [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); });
    ycbcr_tiles.tile_width = ycbcr_tiles.tile_length = 16;
    // Combines an extra-sample declaration with further tags, such as a colour map.
    auto with_extra = [](uint16_t kind, std::function<void(TIFF*)> more = nullptr) {
        return [=](TIFF* t) {
            extra(t, kind);
            if (more) more(t);
        };
    };
    // The TIFFError message, and the reason in words for the user.
    struct Case {
        const char* message;
        const char* why;
        TiffPage page;
        // Applied to the written file before it is opened, or null.
        std::function<void(const std::string&)> patch;
    };
    // Each case expects an error the capture records, with %s for the file name, and a sentence
    // for the user left in ctx->refusal.
    const Case cases[] = {
        {"No support for %s with compression type 12345:  not configured",
         "uses compression 12345, which is unknown: not supported", page_of(8, 1, 1),
         patched(TIFFTAG_COMPRESSION, TIFFTAG_COMPRESSION, 12345)},
        {"No support for %s with 16 bits per sample", "has 1 sample of 16 bits: not supported",
         page_of(16, 1, 1), nullptr},
        {"No support for %s with 3 bits per sample", "has 1 sample of 3 bits: not supported",
         page_of(3, 1, 1), nullptr},
        {"No support for %s with 5 samples per pixel", "has 5 samples of 8 bits: not supported",
         page_of(8, 5, 1), nullptr},
        {"No support for %s with sample format 3", "has floating-point samples: not supported",
         page_of(8, 1, 1, COMPRESSION_NONE,
                 [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); }),
         nullptr},
        {"No support for %s with no photometric interpretation tag",
         "is damaged: it does not say how its samples show colour", page_of(8, 3, PHOTOMETRIC_RGB),
         patched(TIFFTAG_PHOTOMETRIC, 65001, 1)},
        {"No support for %s with photometric interpretation LogL/LogLuv",
         "holds LogL or LogLuv (high dynamic range) samples: not supported",
         page_of(8, 1, PHOTOMETRIC_LOGL), nullptr},
        {"No support for %s with photometric interpretation 4",
         "uses colour model 4, which is unknown: not supported", page_of(8, 1, PHOTOMETRIC_MASK),
         nullptr},
        {"No support for RGB image %s with 2 samples per pixel", "is RGB with 2 samples: not supported",
         page_of(8, 2, PHOTOMETRIC_RGB), nullptr},
        {"No support for RGB image %s with 1 samples per pixel", "is RGB with 1 sample: not supported",
         page_of(8, 1, PHOTOMETRIC_RGB), nullptr},
        // Gray pages with more than one sample that are not 8-bit gray with
        // one alpha sample.
        {"No support for %s with 2 samples per pixel", "is gray with an extra sample: not supported",
         page_of(8, 2, 1), nullptr},
        {"No support for %s with 2 samples per pixel",
         "is gray with an extra sample at 4 bits: not supported",
         page_of(4, 2, 1, COMPRESSION_NONE, with_extra(EXTRASAMPLE_UNASSALPHA)), nullptr},
        {"No support for %s with 2 samples per pixel",
         "is gray with an extra sample at 1 bit: not supported",
         page_of(1, 2, 0, COMPRESSION_NONE, with_extra(EXTRASAMPLE_ASSOCALPHA)), nullptr},
        {"No support for %s with 3 samples per pixel",
         "is gray with 2 extra samples: not supported",
         page_of(8, 3, 0, COMPRESSION_NONE, with_extra(EXTRASAMPLE_UNASSALPHA)), nullptr},
        {"No support for palettized image %s with not one sample per pixel",
         "has a palette with an extra sample: not supported",
         page_of(8, 2, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, with_extra(EXTRASAMPLE_UNASSALPHA, colormap)),
         nullptr},
        {"No support for palettized image %s with not one sample per pixel",
         "has a palette with 2 extra samples: not supported",
         page_of(8, 3, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, colormap), nullptr},
        {"No support for palettized CMYK image %s with not one sample per pixel",
         "has a palette with 3 extra samples: not supported",
         page_of(8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, indexed), nullptr},
        {"No support for %s because its inkset is not CMYK", "has inks other than CMYK: not supported",
         page_of(8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE,
                 [](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK); }),
         nullptr},
        {"No support for %s because it has 3 samples per pixel", "is CMYK with 3 samples: not supported",
         page_of(8, 3, PHOTOMETRIC_SEPARATED), nullptr},
        {"Palettized image %s has no color map", "is damaged: its palette is missing",
         page_of(8, 1, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                 [](TIFF* t) { TIFFSetField(t, TIFFTAG_INDEXED, 1); }),
         nullptr},
        {"No support for %s with separated planar configuration and 4 bits per sample",
         "stores samples of 4 bits in separate planes: not supported", planar4, nullptr},
        {"No support for %s with JPEG compression and separated planar configuration",
         "stores JPEG data in separate planes: not supported", jpeg_planar, nullptr},
        // Sample conversions the image writers have no layout for.
        {"No support for %s with 4 bits per sample", "is RGB with an extra sample at 4 bits: not supported",
         page_of(4, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, with_extra(EXTRASAMPLE_UNASSALPHA)), nullptr},
        {"No support for %s with 2 bits per sample", "is RGB with an extra sample at 2 bits: not supported",
         page_of(2, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, with_extra(EXTRASAMPLE_UNSPECIFIED)), nullptr},
        {"No support for %s with 1 samples per pixel", "is CIE L*a*b* with 1 sample: not supported",
         page_of(8, 1, PHOTOMETRIC_CIELAB), nullptr},
        {"No support for %s with 4 samples per pixel",
         "is CIE L*a*b* with an extra sample: not supported",
         page_of(8, 4, PHOTOMETRIC_CIELAB, COMPRESSION_NONE, with_extra(EXTRASAMPLE_UNASSALPHA)), nullptr},
        {"No support for %s with 4 bits per sample", "is CIE L*a*b* at 4 bits: not supported",
         page_of(4, 3, PHOTOMETRIC_CIELAB), nullptr},
        // ICCLab and ITULab are carried as they stand: only their three
        // samples make a Lab image.
        {"No support for %s with 4 samples per pixel",
         "is CIE L*a*b* with an extra sample: not supported",
         page_of(8, 4, PHOTOMETRIC_ICCLAB, COMPRESSION_NONE, with_extra(EXTRASAMPLE_UNASSALPHA)), nullptr},
        {"No support for %s with 1 samples per pixel", "is CIE L*a*b* with 1 sample: not supported",
         page_of(8, 1, PHOTOMETRIC_ITULAB), nullptr},
        {"No support for YCbCr to RGB in tile for %s",
         "is a tiled YCbCr image that is not JPEG: not supported", ycbcr_tiles, nullptr},
        {"No support for %s with image depth 2", "is a volumetric image: not supported",
         page_of(8, 1, 1, COMPRESSION_NONE, [](TIFF* t) { TIFFSetField(t, TIFFTAG_IMAGEDEPTH, 2); }),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Analysed a(c.page, c.patch);
        // error must be exactly 1, not merely set, and converting the same file must also end with
        // 1.
        EXPECT_EQ(a.ctx->error, 1u);
        EXPECT_TRUE(a.messages.has_error(a.message(c.message))) << a.messages.all();
        // The refusal text is compared whole, so its wording is part of what each case checks.
        EXPECT_EQ(std::string(a.ctx->refusal), c.why);
        EXPECT_EQ(a.convert(), 1);
    }
}

TEST(Analysis, TileDictionariesAnnounceWhatTheImageWriterProduces) {
    // 40 x 24 pixels in 16 x 16 tiles: 3 across, 2 down, edges 8 and 8.
    auto tiled = [](uint16_t compression) {
        // 40 x 24 in 16 x 16 tiles, numbered from 1 row by row (0 meaning untiled): tiles 1 to 3
        // across the top, with 3 only 8 wide, and tiles 4 to 6 below, 8 high.
        TiffPage p = page_of(8, 3, PHOTOMETRIC_RGB, compression);
        p.width = 40;
        p.length = 24;
        p.tile_width = p.tile_length = 16;
        return p;
    };
    const std::string length = length_entry(0, 21, "/Length 21 0 R \r");
    struct Case {
        uint16_t compression;
        uint32_t tile;
        const char* size;
    };
    // Tile 1 is whole; tile 3 ends the first row at 8 wide; tile 5 is the middle of the bottom row
    // at 8 high; tile 6, bottom right, is 8 by 8.
    const Case cases[] = {
        {COMPRESSION_ADOBE_DEFLATE, 1, "16\r/Height 16"},
        {COMPRESSION_ADOBE_DEFLATE, 3, "8\r/Height 16"},
        {COMPRESSION_ADOBE_DEFLATE, 5, "16\r/Height 8"},
        {COMPRESSION_ADOBE_DEFLATE, 6, "8\r/Height 8"},
        // A JPEG tile is stored and written whole, edge tiles too.
        {COMPRESSION_JPEG, 6, "16\r/Height 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        Analysed a(tiled(c.compression));
        ASSERT_EQ(a.ctx->error, 0u) << a.messages.all();
        // Each tile's name carries its number after an underscore; the filter follows the page's
        // compression as in the untiled dictionaries.
        const char* filter = c.compression == COMPRESSION_JPEG ? kDct : kFlate;
        EXPECT_EQ(a.image_dict(c.tile), length +
                                            "/Type /XObject \r/Subtype /Image \r/Name /Im1_" +
                                            std::to_string(c.tile) + "\r/Width " + c.size +
                                            "\r/BitsPerComponent 8\r/ColorSpace /DeviceRGB \r" +
                                            filter);
    }
}
