// Test fixtures made with libtiff: write a TIFF of any kind, decode one back.
#ifndef RAVELPAX_TESTS_TIFF_FIXTURE_H
#define RAVELPAX_TESTS_TIFF_FIXTURE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

namespace rpxtest {

// One directory of a fixture file. Pixels are given contiguous (samples of
// a pixel together), each row packed to ceil(width * samples * bits / 8)
// bytes; the writer splits them into planes, strips or tiles as asked.
struct TiffPage {
    uint32_t width = 16;
    uint32_t length = 16;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rows_per_strip = 0;   // 0: the whole image in one strip
    uint32_t tile_width = 0;       // non-zero with tile_length: tiled
    uint32_t tile_length = 0;
    uint16_t fill_order = 0;       // 0: tag not written
    uint32_t subfile = 0;          // SubfileType; 0: tag not written
    uint16_t predictor = 0;        // 0: tag not written
    int jpeg_quality = 90;         // for COMPRESSION_JPEG
    float xres = 0;                // 0: tag not written
    float yres = 0;
    uint16_t resunit = 0;          // 0: tag not written
    std::vector<uint8_t> pixels;   // empty: a deterministic pattern
    // Called after the basic tags are set and before any data is written.
    std::function<void(TIFF*)> tags;

    // Bytes of one contiguous row.
    size_t row_bytes() const;
};

// A deterministic, non-trivial pattern for the page's size and depth.
std::vector<uint8_t> pattern_pixels(const TiffPage& page, unsigned seed = 0);
// Smooth shades of 8-bit samples for the page's size, which JPEG keeps well.
std::vector<uint8_t> smooth_pixels(const TiffPage& page);

// Writes the pages as the directories of one TIFF file. Returns false (and
// a reason in *why) when libtiff refuses something.
bool write_tiff(const std::string& path, const std::vector<TiffPage>& pages,
                std::string* why = nullptr);

// Decoded samples of one directory, independent of strips and tiles:
// planes[p] holds the rows of plane p (one plane when contiguous), each row
// packed as libtiff's scanline size gives it.
struct DecodedSamples {
    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t planar = 0;
    std::vector<std::vector<uint8_t>> planes;
};
bool decode_tiff_samples(const std::string& path, int directory, DecodedSamples* out,
                         std::string* why = nullptr);

// 8-bit samples of separate planes interleaved into contiguous pixels (the
// one plane as it stands when contiguous).
std::vector<uint8_t> contiguous_samples(const DecodedSamples& d);

// A directory decoded to 8-bit RGB by libtiff's RGBA reader, top row first.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};
bool decode_tiff_rgb(const std::string& path, int directory, RgbImage* out,
                     std::string* why = nullptr);

// A directory of 8-bit gray or RGB samples with one extra sample, decoded
// to RGB the way a reader that knows the extra sample shows it: left out,
// or composited over white as the alpha that ExtraSamples names
// (associated, or else unassociated). WhiteIsZero gray shows as the values
// it stands for.
enum class ExtraSample { kLeftOut, kOverWhite };
bool decode_tiff_colours(const std::string& path, int directory, ExtraSample extra,
                         RgbImage* out, std::string* why = nullptr);

// Records every libtiff error and warning, formatted as "module: text",
// while it lives; restores the previous handlers when it goes.
class TiffMessageCapture {
public:
    TiffMessageCapture();
    ~TiffMessageCapture();
    TiffMessageCapture(const TiffMessageCapture&) = delete;
    TiffMessageCapture& operator=(const TiffMessageCapture&) = delete;

    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    bool has_error(const std::string& text) const;    // exact text after "module: "
    bool has_warning(const std::string& text) const;
    std::string all() const;  // every message, one a line, for failure output

private:
    static void on_error(const char* module, const char* fmt, va_list ap);
    static void on_warning(const char* module, const char* fmt, va_list ap);
    TIFFErrorHandler prev_error_;
    TIFFErrorHandler prev_warning_;
    std::vector<std::string> errors_;
    std::vector<std::string> warnings_;
};

}  // namespace rpxtest

#endif
