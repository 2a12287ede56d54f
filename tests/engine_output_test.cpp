// The output handle: libtiff encodes image streams straight into the PDF
// file, and none of libtiff's own TIFF structures reach it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "pdf_tools.h"
#include "rpx.h"

using namespace rpxtest;

namespace {

// Tags that encode() sets: width and length in pixels, bits per sample, samples per pixel and the
// photometric interpretation.
struct Image {
    uint32_t width, length;
    uint16_t bits, samples, photometric;
};

// Encodes one image without compression through the handle, as the image
// writers do: fields set while writes are discarded, then strip 0 appended.
uint32_t encode(RPX* rpx, TIFF* out, const Image& im, const std::vector<uint8_t>& data) {
    // The procedure in use is kept in rpx and put back before the strip is written, so the image
    // bytes reach the file; if the restore were left out, the strip would be dropped along with
    // the field writes.
    rpx->saved_writeproc = rpx_set_write_mode(out, RPX_PROC_DISCARD);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, im.photometric);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, im.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, im.samples);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, im.length);
    // One strip holds every row, so strip 0 carries the whole image and its byte count can be
    // compared with data.size().
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, im.length);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    rpx_set_write_mode(out, rpx->saved_writeproc);
    // libtiff's prototype takes a non-const buffer. A negative result makes encode() return 0,
    // which then fails the caller's size check.
    if (TIFFWriteEncodedStrip(out, 0, const_cast<uint8_t*>(data.data()),
                              static_cast<tmsize_t>(data.size())) < 0)
        return 0;
    uint64_t* counts = nullptr;
    // StripByteCounts comes back as a uint64 array. Uncompressed, counts[0] is the data length:
    // for the first image 17 * 3 * 5 = 255.
    if (!TIFFGetField(out, TIFFTAG_STRIPBYTECOUNTS, &counts)) return 0;
    return static_cast<uint32_t>(counts[0]);
}

}  // namespace

TEST(OutputHandle, StreamsLandBetweenTheirKeywordsAndNothingElseSurvives) {
    ScratchDir dir;
    const std::string pdf = dir.file("out.pdf");
    RPX rpx{};
    TIFF* out = rpx_open_output(pdf.c_str());
    ASSERT_NE(out, nullptr);

    const Image first{17, 5, 8, 3, PHOTOMETRIC_RGB};
    const Image second{9, 3, 1, 1, PHOTOMETRIC_MINISBLACK};
    // a is 17 columns * 3 samples * 5 rows = 255 bytes. b holds 9 one-bit pixels, packed into 2
    // bytes per row, for 3 rows = 6 bytes.
    std::vector<uint8_t> a(17 * 3 * 5), b(2 * 3);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 13 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA5 ^ i);

    // expect grows in the same order as the writes to the handle, so it is the exact content the
    // file must hold.
    std::string expect = "%PDF-1.2 \rstream\r\n";
    rpx_write_text(expect.c_str(), out);
    EXPECT_EQ(encode(&rpx, out, first, a), a.size());
    // The directory is reset after each image, and its error flag is checked before any more text
    // goes to the handle.
    rpx_reset_output_directory(&rpx, out);
    ASSERT_EQ(rpx.error, 0u);
    expect.append(a.begin(), a.end());
    const std::string between = "\rendstream\rstream\r\n";
    rpx_write_text(between.c_str(), out);
    expect += between;
    EXPECT_EQ(encode(&rpx, out, second, b), b.size());
    rpx_reset_output_directory(&rpx, out);
    ASSERT_EQ(rpx.error, 0u);
    expect.append(b.begin(), b.end());
    const std::string tail = "\rendstream\r%%EOF\r";
    rpx_write_text(tail.c_str(), out);
    expect += tail;

    // The final discard: closing the handle adds nothing.
    rpx_set_write_mode(out, RPX_PROC_DISCARD);
    EXPECT_EQ(rpx_output_error(out), 0);
    TIFFClose(out);
    // A byte-for-byte match shows that no TIFF header, directory or padding lies between the
    // keywords and the image data.
    EXPECT_EQ(read_file(pdf), expect);
}

TEST(OutputHandle, OpeningWritesNothingAndClosingAfterDiscardAddsNothing) {
    ScratchDir dir;
    const std::string pdf = dir.file("out.pdf");
    TIFF* out = rpx_open_output(pdf.c_str());
    ASSERT_NE(out, nullptr);
    // Discarding before closing drops whatever TIFFClose would flush, so an empty file also shows
    // that opening wrote nothing.
    rpx_set_write_mode(out, RPX_PROC_DISCARD);
    TIFFClose(out);
    EXPECT_EQ(read_file(pdf).size(), 0u);
}

TEST(OutputHandle, RefusesAPathInAMissingFolder) {
    // Opening returns null, not a handle, when the file cannot be created.
    EXPECT_EQ(rpx_open_output("/nonexistent-folder/x.pdf"), nullptr);
}

TEST(Format, RealsIgnoreTheProcessLocale) {
    const char* was = std::setlocale(LC_NUMERIC, nullptr);
    // The string that setlocale returns can be overwritten by later calls, so it is copied before
    // the locale changes.
    std::string saved = was ? was : "C";
    // A comma-decimal locale, when the machine has one.
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    char buf[64];
    struct Case { double v; const char* text; };
    // Each value gets four decimals: 309.12000274658203 is cut back to 309.1200, and 1.00005 is
    // expected to round up to 1.0001.
    const Case cases[] = {{612.0, "612.0000"}, {0.0, "0.0000"}, {-61.44, "-61.4400"},
                          {309.12000274658203, "309.1200"}, {1.00005, "1.0001"}};
    for (const Case& c : cases) {
        // The return value is the length of the text written, not counting the terminator.
        EXPECT_EQ(rpx_format_real(c.v, buf, sizeof buf), std::strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
    // One format call covers %s, %.4f, %d, %ld, %u and a literal %%.
    rpx_format(buf, sizeof buf, "q %s %.4f cm /Im%d_%ld %u%%", "/GS1 gs", 2.5, 3, 12L, 7u);
    EXPECT_STREQ(buf, "q /GS1 gs 2.5000 cm /Im3_12 7%");
    std::setlocale(LC_NUMERIC, saved.c_str());
    // The checks have already run and the locale has been restored before this point, so without
    // the locale the test reports a skip but still checked the current locale.
    if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
}
