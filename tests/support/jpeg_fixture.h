// JPEG-in-TIFF pages written the way other producers write them: strips
// encoded with libjpeg, each with Huffman tables optimized for that strip
// (as GDAL does by default), stored with TIFFWriteRawStrip.
#ifndef RAVELPAX_TESTS_JPEG_FIXTURE_H
#define RAVELPAX_TESTS_JPEG_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace rpxtest {

// How the strips store their samples: gray; YCbCr with 2x2 chroma
// subsampling (PhotometricInterpretation YCbCr); RGB components as they
// stand (PhotometricInterpretation RGB).
enum class JpegColor { kGray, kYCbCr, kRgb };

// Where the tables go: only the quantization tables in JPEGTables and each
// strip's own Huffman tables in the strip (GDAL's default); or every table
// in every strip and no JPEGTables.
enum class JpegTables { kQuantInJpegTables, kAllInEveryStrip };

struct JpegStripsPage {
    uint32_t width = 64;
    uint32_t length = 64;
    uint32_t rows_per_strip = 16;
    JpegColor color = JpegColor::kYCbCr;
    JpegTables tables = JpegTables::kQuantInJpegTables;
    int quality = 85;
    // Quality of each strip where given (kAllInEveryStrip only): strips of
    // different quality carry different quantization tables.
    std::vector<int> strip_quality;
    // Pixels, contiguous, one sample per pixel for gray and three (RGB)
    // otherwise; empty: a deterministic photo-like pattern.
    std::vector<uint8_t> pixels;
    // YCbCr only: the chroma subsampling both ways, 2 (libjpeg's default)
    // or 1 (none, as copiers store their scans).
    uint16_t ycbcr_sampling = 2;
    // The JPEG component ids; empty: libjpeg's (1, 2, 3 for YCbCr).
    std::vector<int> component_ids;
    // NewSubfileType; 0 leaves the tag out.
    uint32_t subfile_type = 0;

    uint16_t samples() const { return color == JpegColor::kGray ? 1 : 3; }
};

// The page's pixels: its own, or the pattern.
std::vector<uint8_t> jpeg_page_pixels(const JpegStripsPage& page);

// Writes the page as the only directory of a TIFF file. Returns false (and
// a reason in *why) when libjpeg or libtiff refuses something.
bool write_jpeg_strips_tiff(const std::string& path, const JpegStripsPage& page,
                            std::string* why = nullptr);

// One directory of JPEG strips or tiles stored as they stand
// (TIFFWriteRawStrip, TIFFWriteRawTile), for pages no encoder writes: strips
// cut or moved from another file, under other JPEGTables, or made by hand.
struct RawJpegPage {
    uint32_t width = 0;
    uint32_t length = 0;
    uint32_t rows_per_strip = 0;
    uint16_t samples = 3;
    uint16_t photometric = 0;
    std::vector<uint8_t> tables;               // JPEGTables; empty: none
    std::vector<std::vector<uint8_t>> strips;  // strip 0, 1, ...
    uint16_t ycbcr_sampling = 2;               // YCbCrSubsampling, both ways
    uint32_t subfile_type = 0;                 // NewSubfileType; 0: none
    // Non-zero: the page is tiled, in tiles this wide and long, and
    // `strips` holds its tiles (TIFFWriteRawTile) in libtiff's order.
    uint32_t tile_size = 0;
};
bool write_raw_jpeg_tiff(const std::string& path, const RawJpegPage& page,
                         std::string* why = nullptr);

// A JPEG stream made by hand, as lossless and hierarchical encoders begin
// theirs: SOI, a Huffman table (unless `with_table` is false, the table
// then left to the JPEG tables), the frame header of a 16 x 16 gray frame
// under marker code `frame`, and a scan of a few bytes that no decoder
// need take.
std::vector<uint8_t> hand_made_jpeg(uint8_t frame, bool with_table);
// JPEG tables that hold that Huffman table alone.
std::vector<uint8_t> hand_made_jpeg_tables();

// Every strip of directory 0 of a TIFF file, as stored.
std::vector<std::vector<uint8_t>> raw_strips(const std::string& path);

// The JPEGTables of directory 0 of a TIFF file; empty when it has none.
std::vector<uint8_t> jpeg_tables_of(const std::string& path);

// JPEG data decoded by libjpeg to its components as coded, without any
// colour conversion: rows of width * components samples.
struct JpegSamples {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    std::vector<uint8_t> samples;
};
bool decode_jpeg(const std::vector<uint8_t>& stream, JpegSamples* out, std::string* why = nullptr);

// The JPEG strips of directory 0 of a TIFF file as a reader of the TIFF
// decodes them with libjpeg: the JPEGTables first, then each strip; the
// strips' rows stacked and cut to the image length.
bool decode_jpeg_strips(const std::string& path, JpegSamples* out, std::string* why = nullptr);

}  // namespace rpxtest

#endif
