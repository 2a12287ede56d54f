/*
 * Writes multi-page TIFF fixtures through libtiff, decodes them back, and records libtiff's
 * messages. write_tiff takes each page's contiguous pixels (given, or a seeded pattern), splits
 * them into planes with plane_rows, then into strips or tiles, copying bit by bit when a tile
 * column does not start and end on a byte. decode_tiff_samples reverses that into per-plane rows
 * sized by libtiff's scanline size. decode_tiff_rgb goes through libtiff's RGBA reader, while
 * decode_tiff_colours builds RGB itself from decoded samples. TiffMessageCapture points libtiff's
 * process-wide handlers at the capture most recently constructed, through one file-level pointer.
 */
#include "tiff_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace rpxtest {

size_t TiffPage::row_bytes() const {
    // Bits of a row rounded up to whole bytes: 5 one-bit pixels take (5 + 7) / 8 = 1 byte, 16 RGB
    // pixels of 8 bits take 48.
    return (static_cast<size_t>(width) * samples * bits + 7) / 8;
}

std::vector<uint8_t> pattern_pixels(const TiffPage& page, unsigned seed) {
    std::vector<uint8_t> px(page.row_bytes() * page.length);
    // Seed 0 starts from 2463534242 itself; a state of zero would keep the xorshift steps below at
    // zero forever.
    uint32_t state = 2463534242u ^ (seed * 2654435761u);
    for (uint32_t y = 0; y < page.length; ++y) {
        for (size_t x = 0; x < page.row_bytes(); ++x) {
            // Smooth gradients mixed with a little noise: compresses, and
            // shows any misplaced row, column or sample.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Wraps modulo 256: at x = 2, y = 1 with noise 5 the byte is 14 + 3 + 5 = 22.
            uint8_t v = static_cast<uint8_t>(x * 7 + y * 3 + (state & 0x0F));
            px[y * page.row_bytes() + x] = v;
        }
        // Bits past the last pixel of a row stay 0, as every reader sees them.
        const unsigned used = static_cast<unsigned>(
            (static_cast<size_t>(page.width) * page.samples * page.bits) % 8);
        // With 3 bits used, 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 keeps the top 3 bits of the
        // row's last byte.
        if (used) px[(y + 1) * page.row_bytes() - 1] &= static_cast<uint8_t>(0xFF00u >> used);
    }
    return px;
}

std::vector<uint8_t> smooth_pixels(const TiffPage& page) {
    std::vector<uint8_t> px(page.row_bytes() * page.length);
    for (size_t i = 0; i < px.size(); ++i) {
        const size_t x = i % page.row_bytes(), y = i / page.row_bytes();
        // For 3-sample rows x % 3 is the sample, so each sample grows down the rows at its own
        // rate (1, 2 or 3) before halving: x = 4, y = 2 gives (1 + 4) / 2 = 2.
        px[i] = static_cast<uint8_t>((x / 3 + y * (x % 3 + 1)) / 2);
    }
    return px;
}

namespace {

// Bits [bit, bit + n) of a packed row, most significant bit first.
uint32_t get_bits(const uint8_t* row, size_t bit, unsigned n) {
    // Reads one bit at a time, so n may be any width up to 32: byte 0xB0 read from bit 1 with n =
    // 3 gives 011, that is 3.
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit)
        v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
}

// Writes the low n bits of v, top bit first, leaving every other bit of the row as it was.
void put_bits(uint8_t* row, size_t bit, unsigned n, uint32_t v) {
    for (unsigned i = 0; i < n; ++i, ++bit) {
        unsigned b = (v >> (n - 1 - i)) & 1u;
        uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        row[bit / 8] = static_cast<uint8_t>(b ? (row[bit / 8] | mask) : (row[bit / 8] & ~mask));
    }
}

// Rows of one plane of the page (the whole pixel when contiguous).
std::vector<uint8_t> plane_rows(const TiffPage& page, const std::vector<uint8_t>& px,
                                int plane, size_t* plane_row_bytes) {
    // Contiguous pages keep whole pixels in one plane, so the rows go back unchanged whatever
    // `plane` is.
    if (page.planar != PLANARCONFIG_SEPARATE) {
        *plane_row_bytes = page.row_bytes();
        return px;
    }
    // A plane row holds one sample per pixel, rounded up to bytes.
    size_t prb = (static_cast<size_t>(page.width) * page.bits + 7) / 8;
    *plane_row_bytes = prb;
    std::vector<uint8_t> out(prb * page.length, 0);
    for (uint32_t y = 0; y < page.length; ++y) {
        const uint8_t* src = &px[y * page.row_bytes()];
        uint8_t* dst = &out[y * prb];
        for (uint32_t x = 0; x < page.width; ++x) {
            // Sample `plane` of pixel x starts at bit (x * samples + plane) * bits: for 8-bit RGB,
            // pixel 2's green is bit 56, byte 7.
            size_t sbit = (static_cast<size_t>(x) * page.samples + plane) * page.bits;
            put_bits(dst, static_cast<size_t>(x) * page.bits, page.bits,
                     get_bits(src, sbit, page.bits));
        }
    }
    return out;
}

// Sets the reason only when the caller asked for one, and returns false so callers can return its
// result directly.
bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool write_tiff(const std::string& path, const std::vector<TiffPage>& pages, std::string* why) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return fail(why, "cannot create " + path);
    for (const TiffPage& page : pages) {
        // An empty buffer means the pattern of seed 0; a larger buffer than needed is accepted and
        // its tail ignored.
        std::vector<uint8_t> px = page.pixels.empty() ? pattern_pixels(page) : page.pixels;
        // Checked before any tag of this page is set, so a short buffer fails without writing a
        // partial directory.
        if (px.size() < page.row_bytes() * page.length) {
            TIFFClose(tif);
            return fail(why, "pixel buffer too small");
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        if (page.fill_order) TIFFSetField(tif, TIFFTAG_FILLORDER, page.fill_order);
        if (page.subfile) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.subfile);
        if (page.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor);
        if (page.xres > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xres);
        if (page.yres > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yres);
        if (page.resunit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resunit);
        if (page.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, page.jpeg_quality);
            // With JPEGCOLORMODE_RGB libtiff takes the RGB pixels given here and converts them to
            // YCbCr itself while encoding.
            if (page.photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // Tiled only when both tile sizes are non-zero; otherwise rows_per_strip of 0 puts the
        // whole image in one strip.
        const bool tiled = page.tile_width && page.tile_length;
        if (tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tile_width);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tile_length);
        } else {
            uint32_t rps = page.rows_per_strip ? page.rows_per_strip : page.length;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
        }
        // Runs after the basic tags, so it can override any of them, and before any data, while
        // libtiff still accepts layout tags.
        if (page.tags) page.tags(tif);

        // Separate planes are written one pass per sample, each pass covering every strip or tile
        // of that plane.
        const int planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
        for (int p = 0; p < planes; ++p) {
            size_t prb = 0;
            std::vector<uint8_t> rows = plane_rows(page, px, p, &prb);
            if (tiled) {
                const size_t trb = static_cast<size_t>(TIFFTileRowSize(tif));
                const size_t tsize = static_cast<size_t>(TIFFTileSize(tif));
                std::vector<uint8_t> tile(tsize);
                for (uint32_t ty = 0; ty < page.length; ty += page.tile_length) {
                    for (uint32_t tx = 0; tx < page.width; tx += page.tile_width) {
                        // Cleared for every tile, so the parts of an edge tile beyond the image
                        // are written as zeros.
                        std::fill(tile.begin(), tile.end(), 0);
                        // Bits of this tile column within a plane row.
                        const size_t bpp = static_cast<size_t>(page.bits) *
                                           (planes == 1 ? page.samples : 1);
                        const size_t bit0 = static_cast<size_t>(tx) * bpp;
                        // Clipped at the right edge: 8-bit gray, width 70, tiles of 16, tx = 64
                        // gives min(128, 48) = 48 bits.
                        const size_t nbits = std::min<size_t>(
                            static_cast<size_t>(page.tile_width) * bpp,
                            static_cast<size_t>(page.width - tx) * bpp);
                        // Stops at the image's last row; the tile's rows below stay zero.
                        for (uint32_t r = 0; r < page.tile_length && ty + r < page.length; ++r) {
                            const uint8_t* src = &rows[(ty + r) * prb];
                            uint8_t* dst = &tile[r * trb];
                            // Whole bytes are copied directly; otherwise a bit-by-bit copy handles
                            // depths such as 1 or 4 bits whose tile columns split bytes.
                            if (bit0 % 8 == 0 && nbits % 8 == 0)
                                std::memcpy(dst, src + bit0 / 8, nbits / 8);
                            else
                                for (size_t b = 0; b < nbits; ++b)
                                    put_bits(dst, b, 1, get_bits(src, bit0 + b, 1));
                        }
                        if (TIFFWriteTile(tif, tile.data(), tx, ty, 0,
                                          static_cast<uint16_t>(p)) < 0) {
                            TIFFClose(tif);
                            return fail(why, "TIFFWriteTile failed");
                        }
                    }
                }
            } else {
                uint32_t rps = page.rows_per_strip ? page.rows_per_strip : page.length;
                // Strips per plane round up: 45 rows of 8 make 6 strips, the last holding 5 rows.
                uint32_t strips_per_plane = (page.length + rps - 1) / rps;
                for (uint32_t s = 0; s < strips_per_plane; ++s) {
                    uint32_t first = s * rps;
                    uint32_t n = std::min(rps, page.length - first);
                    // Strip numbers run on from plane to plane: with 5 strips a plane, plane 1
                    // starts at strip 5.
                    tstrip_t strip = static_cast<tstrip_t>(p * strips_per_plane + s);
                    if (TIFFWriteEncodedStrip(tif, strip, &rows[first * prb],
                                              static_cast<tmsize_t>(n * prb)) < 0) {
                        TIFFClose(tif);
                        return fail(why, "TIFFWriteEncodedStrip failed");
                    }
                }
            }
        }
        // Finishes this page's directory, so the next page's tags go into a new one.
        if (!TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            return fail(why, "TIFFWriteDirectory failed");
        }
    }
    TIFFClose(tif);
    return true;
}

bool decode_tiff_samples(const std::string& path, int directory, DecodedSamples* out,
                         std::string* why) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return fail(why, "cannot open " + path);
    // Directories counted from 0 as in libtiff's chain; a missing one fails before any tag is
    // read.
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
        TIFFClose(tif);
        return fail(why, "no such directory");
    }
    DecodedSamples d;
    // Bits, samples and planar take libtiff's defaults when absent; width and length stay 0 when
    // missing.
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    d.planar = planar;
    const int planes = planar == PLANARCONFIG_SEPARATE ? d.samples : 1;
    // For separate planes libtiff's scanline size is one plane's row, matching the rows built
    // below.
    const size_t srow = static_cast<size_t>(TIFFScanlineSize(tif));
    bool ok = true;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        const size_t trb = static_cast<size_t>(TIFFTileRowSize(tif));
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        const size_t bpp = static_cast<size_t>(d.bits) * (planes == 1 ? d.samples : 1);
        for (int p = 0; p < planes && ok; ++p) {
            // Zeroed so the padding bits at a row's end stay 0, as write_tiff leaves them.
            std::vector<uint8_t> rows(srow * d.length, 0);
            for (uint32_t ty = 0; ty < d.length && ok; ty += tl) {
                for (uint32_t tx = 0; tx < d.width && ok; tx += tw) {
                    // A failed tile clears ok, which ends both tile loops and the plane loop
                    // through their conditions.
                    if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(p)) < 0) {
                        ok = false;
                        break;
                    }
                    const size_t bit0 = static_cast<size_t>(tx) * bpp;
                    const size_t nbits = std::min<size_t>(static_cast<size_t>(tw) * bpp,
                                                          static_cast<size_t>(d.width - tx) * bpp);
                    // Always bit by bit, whatever the depth, copying only the part of the tile
                    // inside the image.
                    for (uint32_t r = 0; r < tl && ty + r < d.length; ++r)
                        for (size_t b = 0; b < nbits; ++b)
                            put_bits(&rows[(ty + r) * srow], bit0 + b, 1,
                                     get_bits(&tile[r * trb], b, 1));
                }
            }
            d.planes.push_back(std::move(rows));
        }
    } else {
        std::vector<uint8_t> line(srow);
        for (int p = 0; p < planes && ok; ++p) {
            std::vector<uint8_t> rows(srow * d.length, 0);
            for (uint32_t y = 0; y < d.length; ++y) {
                // libtiff's scanline reader takes the plane as its sample argument; on failure
                // break leaves the row loop and ok ends the plane loop.
                if (TIFFReadScanline(tif, &rows[y * srow], y, static_cast<uint16_t>(p)) < 0) {
                    ok = false;
                    break;
                }
            }
            d.planes.push_back(std::move(rows));
        }
    }
    TIFFClose(tif);
    // out is touched only on success, so a failed decode leaves the caller's value as it was.
    if (!ok) return fail(why, "decoding failed");
    *out = std::move(d);
    return true;
}

bool decode_tiff_rgb(const std::string& path, int directory, RgbImage* out, std::string* why) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return fail(why, "cannot open " + path);
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
        TIFFClose(tif);
        return fail(why, "no such directory");
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // Top row first; the last argument 0 asks libtiff not to stop at the first unreadable strip or
    // tile.
    int ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) return fail(why, "TIFFReadRGBAImageOriented failed");
    out->width = w;
    out->height = h;
    out->rgb.resize(raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        // Alpha is dropped; only the three colour bytes of each packed pixel are kept.
        out->rgb[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        out->rgb[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        out->rgb[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return true;
}

std::vector<uint8_t> contiguous_samples(const DecodedSamples& d) {
    // One plane (contiguous, or a single sample) is already in pixel order.
    if (d.planes.size() == 1) return d.planes[0];
    std::vector<uint8_t> px(d.planes[0].size() * d.planes.size());
    for (size_t j = 0; j < d.planes.size(); ++j)
        for (size_t i = 0; i < d.planes[j].size() && i * d.planes.size() + j < px.size(); ++i)
            px[i * d.planes.size() + j] = d.planes[j][i];
    return px;
}

bool decode_tiff_colours(const std::string& path, int directory, ExtraSample extra,
                         RgbImage* out, std::string* why) {
    uint16_t extra_count = 0, *kinds = nullptr, photometric = 0;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return fail(why, "cannot open " + path);
    // Both the directory and its Photometric tag must be found, or the decode below is not
    // attempted.
    const bool found = TIFFSetDirectory(tif, static_cast<tdir_t>(directory)) &&
                       TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Associated only with exactly one extra sample marked associated alpha; anything else takes
    // the unassociated formula.
    const bool associated = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &kinds) &&
                            extra_count == 1 && kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    // Closed before decode_tiff_samples opens the file again on its own.
    TIFFClose(tif);
    DecodedSamples d;
    // The reason from decode_tiff_samples is replaced by this shorter one.
    if (!found || !decode_tiff_samples(path, directory, &d, why)) return fail(why, "cannot decode");
    // Only 8-bit gray with alpha (2 samples) or RGB with alpha (4).
    if (d.bits != 8 || (d.samples != 2 && d.samples != 4)) return fail(why, "not 8-bit with an extra sample");
    const std::vector<uint8_t> px = contiguous_samples(d);
    // For WhiteIsZero, |255 - v| turns stored values back into what they stand for; otherwise v
    // stays.
    const int colours = d.samples - 1, flip = photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
    out->width = d.width;
    out->height = d.length;
    out->rgb.clear();
    // One pixel per step; the bound keeps the alpha byte of a partial last pixel out of reach.
    for (size_t i = 0; i + colours < px.size(); i += d.samples) {
        const int a = px[i + colours];
        for (int k = 0; k < 3; ++k) {
            const int v = colours == 1 ? std::abs(flip - px[i]) : px[i + k];
            int shown = v;
            // Associated: 50 at alpha 128 shows 50 + 127 = 177. Unassociated: 100 at alpha 128
            // shows round((12800 + 32385) / 255) = 177.
            if (extra == ExtraSample::kOverWhite)
                shown = associated ? std::min(255, v + 255 - a)
                                   : static_cast<int>(std::lround((v * a + 255.0 * (255 - a)) / 255.0));
            out->rgb.push_back(static_cast<uint8_t>(shown));
        }
    }
    return true;
}

// ---- message capture ------------------------------------------------------

namespace {
// libtiff's handlers are plain functions with no user argument, so they reach the capture only
// through this pointer.
TiffMessageCapture* g_capture = nullptr;

std::string format_message(const char* module, const char* fmt, va_list ap) {
    char text[2048];
    // Messages longer than the buffer are cut; a null module gives an empty prefix.
    vsnprintf(text, sizeof text, fmt, ap);
    return std::string(module ? module : "") + ": " + text;
}

bool contains_text(const std::vector<std::string>& list, const std::string& text) {
    for (const std::string& m : list) {
        // Matches the whole text after the first ": ": "TIFFReadDirectory: Bad value" matches "Bad
        // value" but not "Bad".
        size_t colon = m.find(": ");
        if (colon != std::string::npos && m.compare(colon + 2, std::string::npos, text) == 0)
            return true;
    }
    return false;
}
}  // namespace

TiffMessageCapture::TiffMessageCapture() {
    // The previous handlers are kept so the destructor can put them back.
    prev_error_ = TIFFSetErrorHandler(&TiffMessageCapture::on_error);
    prev_warning_ = TIFFSetWarningHandler(&TiffMessageCapture::on_warning);
    g_capture = this;
}

TiffMessageCapture::~TiffMessageCapture() {
    TIFFSetErrorHandler(prev_error_);
    TIFFSetWarningHandler(prev_warning_);
    g_capture = nullptr;
}

void TiffMessageCapture::on_error(const char* module, const char* fmt, va_list ap) {
    // With no capture alive the message is dropped.
    if (g_capture) g_capture->errors_.push_back(format_message(module, fmt, ap));
}

void TiffMessageCapture::on_warning(const char* module, const char* fmt, va_list ap) {
    if (g_capture) g_capture->warnings_.push_back(format_message(module, fmt, ap));
}

bool TiffMessageCapture::has_error(const std::string& text) const {
    return contains_text(errors_, text);
}

bool TiffMessageCapture::has_warning(const std::string& text) const {
    return contains_text(warnings_, text);
}

std::string TiffMessageCapture::all() const {
    std::string s;
    // Errors first, then warnings, each marked with its kind.
    for (const std::string& m : errors_) s += "error " + m + "\n";
    for (const std::string& m : warnings_) s += "warning " + m + "\n";
    return s;
}

}  // namespace rpxtest
