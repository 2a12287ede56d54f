// Image XObjects and colour spaces: the image dictionary with its filter
// entries and decode array, the colour space (device, indexed, ICC-based,
// CalGray, CalRGB, Lab), the ExtGState with its sampled transfer functions,
// and the palette and ICC profile streams. Every piece is one write, and
// every writer returns the sum of what the writes returned.
#include "rpx.h"

#include <cmath>
#include <vector>

namespace {

// Each piece is one call to rpx_write_text, and its return value is what every writer below adds
// up.
uint32_t text(const char* piece, TIFF* output) { return rpx_write_text(piece, output); }
uint32_t number(uint64_t value, TIFF* output) { return rpx_write_uint(value, output); }

// Writes all n values in one write, each in fixed notation with four decimals; {0.9505, 1, 1.089}
// becomes "[0.9505 1.0000 1.0890] \r".
uint32_t reals(TIFF* output, const float* v, int n) {
    // "[%.4f %.4f ...] \r" for n values.
    char buf[512];
    size_t used = 0;
    buf[used++] = '[';
    for (int i = 0; i < n; ++i) {
        if (i) buf[used++] = ' ';
        // rpx_format_real leaves a NUL after the digits, but used only advances past the digits,
        // so the next separator or the closing bracket overwrites it; a value it cannot format
        // adds nothing but its separator.
        used += rpx_format_real(v[i], buf + used, sizeof buf - used);
    }
    buf[used++] = ']';
    buf[used++] = ' ';
    buf[used++] = '\r';
    return rpx_write_output(output, buf, used);
}

// NaN, infinities, zero and negatives all fail.
bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// Width and height of an image stream: the page's for an untiled image, the
// tile's for tile t (from 1). A JPEG tile is stored whole, so its stream
// holds the full tile also on the right and bottom edges; the content
// stream clips it to the image.
void image_size(const RPX* rpx, uint32_t tile, uint32_t* width, uint32_t* height) {
    // Tile numbers start at 1, so 0 means the untiled image and tile - 1 is the index into the
    // grid.
    if (tile == 0) {
        *width = rpx->tiff_width;
        *height = rpx->tiff_length;
        return;
    }
    const RPX_TILE_GRID* grid = &rpx->tiff_tiles[rpx->current_page];
    const bool whole = rpx->compression == RPX_CODEC_JPEG;
    *width = !whole && rpx_tile_on_right_edge(grid, tile - 1) ? grid->edge_width : grid->tile_width;
    *height = !whole && rpx_tile_on_bottom_edge(grid, tile - 1) ? grid->edge_length
                                                                : grid->tile_length;
}

// CalGray or CalRGB after the flags; the page analysis gives a calibrated
// flag only to chromaticities that compute.
uint32_t write_cal_colorspace(uint32_t flags, RPX* rpx, TIFF* output) {
    // The return values of rpx_white_xyz and rpx_calrgb_values are not checked; when they reject
    // their input early, xyz keeps {0, 1, 0} and matrix stays all zero.
    float xyz[3] = {0, 1, 0}, matrix[9] = {};
    uint32_t n = text("[", output);
    if (flags & RPX_COLOR_CALGRAY) n += text("/CalGray ", output);
    if (flags & RPX_COLOR_CALRGB) n += text("/CalRGB ", output);
    n += text("<< \r", output);
    if (flags & RPX_COLOR_CALGRAY) {
        rpx_white_xyz(rpx->white_point, xyz);
        n += text("/WhitePoint ", output);
        n += reals(output, xyz, 3);
        n += text("/Gamma 2.2 \r", output);
    }
    if (flags & RPX_COLOR_CALRGB) {
        rpx_calrgb_values(rpx->white_point, rpx->primaries, xyz, matrix);
        n += text("/WhitePoint ", output);
        n += reals(output, xyz, 3);
        n += text("/Matrix ", output);
        n += reals(output, matrix, 9);
        n += text("/Gamma [2.2 2.2 2.2] \r", output);
    }
    return n + text(">>] \r", output);
}

// The range comes from four lab_range entries; {-128, 127, -128, 127} gives "/Range [-128 127 -128
// 127] \r".
uint32_t write_lab(RPX* rpx, TIFF* output) {
    float xyz[3] = {0, 1, 0};
    rpx_white_xyz(rpx->white_point, xyz);
    uint32_t n = text("[/Lab << \r", output);
    n += text("/WhitePoint ", output);
    n += reals(output, xyz, 3);
    n += text("/Range ", output);
    char buf[96];
    size_t len = rpx_format(buf, sizeof buf, "[%d %d %d %d] \r", rpx->lab_range[0],
                            rpx->lab_range[1], rpx->lab_range[2], rpx->lab_range[3]);
    n += rpx_write_output(output, buf, len);
    return n + text(">>] \r", output);
}

// ICC wins over every other flag. A palette recurses with its own bit cleared to write the base
// space. Otherwise each device or Lab flag that is set appends its own entry.
uint32_t write_colorspace(uint32_t flags, RPX* rpx, TIFF* output) {
    if (flags & RPX_COLOR_ICC) {
        uint32_t n = text("[/ICCBased ", output);
        n += number(rpx->icc_obj, output);
        return n + text(" 0 R] \r", output);
    }
    if (flags & RPX_COLOR_PALETTE) {
        uint32_t n = text("[ /Indexed ", output);
        n += write_colorspace(flags & ~RPX_COLOR_PALETTE, rpx, output);
        // The highest palette index is 2^bits - 1, so 8 bits give 255 and 4 bits give 15.
        n += number((1u << rpx->tiff_bitspersample) - 1, output);
        n += text(" ", output);
        n += number(rpx->palette_obj, output);
        return n + text(" 0 R ]\r", output);
    }
    uint32_t n = 0;
    // Bilevel and uncalibrated gray both map to /DeviceGray.
    if (flags & RPX_COLOR_BILEVEL) n += text("/DeviceGray \r", output);
    if (flags & RPX_COLOR_GRAY) {
        n += (flags & RPX_COLOR_CALGRAY) ? write_cal_colorspace(flags, rpx, output)
                                         : text("/DeviceGray \r", output);
    }
    if (flags & RPX_COLOR_RGB) {
        n += (flags & RPX_COLOR_CALRGB) ? write_cal_colorspace(flags, rpx, output)
                                        : text("/DeviceRGB \r", output);
    }
    if (flags & RPX_COLOR_CMYK) n += text("/DeviceCMYK \r", output);
    if (flags & RPX_COLOR_LAB) n += write_lab(rpx, output);
    return n;
}

}  // namespace

// Turns chromaticity (x, y) into XYZ with Y fixed at 1: X = x/y and Z = (1 - x - y)/y. For x
// 0.3127 and y 0.3290 this gives about 0.9505 and 1.0891. Past the y == 0 check, xyz is written
// even when the result is then rejected.
bool rpx_white_xyz(const float white[2], float xyz[3]) {
    const double x = white[0], y = white[1];
    if (!std::isfinite(x) || !std::isfinite(y) || y == 0) return false;
    const double X = x / y, Z = (1 - (x + y)) / y;
    xyz[0] = static_cast<float>(X);
    xyz[1] = 1.0f;
    xyz[2] = static_cast<float>(Z);
    return finite_positive(xyz[0]) && finite_positive(xyz[2]);
}

// Works out the luminance of each primary so that the three together make the white point. Each
// primary's matrix row is then built as (Y·x/y, Y, Y·(1 - x - y)/y), since (1 - x)/y - 1 equals (1
// - x - y)/y.
bool rpx_calrgb_values(const float white[2], const float primaries[6], float xyz[3],
                       float matrix[9]) {
    const double wx = white[0], wy = white[1];
    const double rx = primaries[0], ry = primaries[1];
    const double gx = primaries[2], gy = primaries[3];
    const double bx = primaries[4], by = primaries[5];
    // d is wy times the determinant of the primaries' chromaticities. It is zero when the three
    // primaries lie on one line, so there is no solution.
    const double d = wy * ((gx - bx) * ry - (rx - bx) * gy + (rx - gx) * by);
    if (!std::isfinite(d) || d == 0 || ry == 0 || gy == 0 || by == 0) return false;
    const float yr = static_cast<float>(ry * ((gx - bx) * wy - (wx - bx) * gy + (wx - gx) * by) / d);
    const float yg = static_cast<float>(-gy * ((rx - bx) * wy - (wx - bx) * ry + (wx - rx) * by) / d);
    const float yb = static_cast<float>(by * ((rx - gx) * wy - (wx - gx) * ry + (wx - rx) * gy) / d);
    const float m[9] = {
        static_cast<float>(yr * rx / ry), yr, static_cast<float>(yr * ((1 - rx) / ry - 1)),
        static_cast<float>(yg * gx / gy), yg, static_cast<float>(yg * ((1 - gx) / gy - 1)),
        static_cast<float>(yb * bx / by), yb, static_cast<float>(yb * ((1 - bx) / by - 1)),
    };
    // The column sums of the rows give the white's XYZ. Dividing by their Y sum sets Y to exactly
    // 1, whatever float rounding did to the luminances.
    const double sum_y = static_cast<double>(m[1]) + m[4] + m[7];
    if (!std::isfinite(sum_y) || sum_y == 0) return false;
    xyz[0] = static_cast<float>((static_cast<double>(m[0]) + m[3] + m[6]) / sum_y);
    xyz[1] = 1.0f;
    xyz[2] = static_cast<float>((static_cast<double>(m[2]) + m[5] + m[8]) / sum_y);
    // xyz has already been written at this point, but matrix is only filled once all nine entries
    // are finite.
    for (float v : m)
        if (!std::isfinite(v)) return false;
    for (int i = 0; i < 9; ++i) matrix[i] = m[i];
    return finite_positive(xyz[0]) && finite_positive(xyz[2]);
}

// When the fixups remove an extra sample, the image has one component fewer; four samples give
// three. The Decode array and the ICC /N both use this count.
uint16_t rpx_image_components(const RPX* rpx) {
    return (rpx->sample_fixups & RPX_FIX_REMOVES_EXTRA) ? static_cast<uint16_t>(rpx->tiff_samplesperpixel - 1)
                         : rpx->tiff_samplesperpixel;
}

uint32_t rpx_write_pdf_image_dict(uint32_t tile, RPX* rpx, TIFF* output) {
    // Passes 0 and xref_count + 1 to the length entry, whereas the transfer and ICC dictionaries
    // pass a byte count and 0.
    uint32_t n = rpx_write_pdf_length_entry(0, rpx->xref_count + 1, output);
    n += text("/Type /XObject \r/Subtype /Image \r/Name /Im", output);
    // The page index counts from 0 but the name from 1, so page index 0, tile 3 is named /Im1_3.
    n += number(rpx->current_page + 1u, output);
    if (tile) {
        n += text("_", output);
        n += number(tile, output);
    }
    uint32_t width = 0, height = 0;
    image_size(rpx, tile, &width, &height);
    n += text("\r/Width ", output);
    n += number(width, output);
    n += text("\r/Height ", output);
    n += number(height, output);
    n += text("\r/BitsPerComponent ", output);
    n += number(rpx->tiff_bitspersample, output);
    n += text("\r/ColorSpace ", output);
    n += rpx_write_pdf_colorspace(rpx, output);
    // A Group 4 image inverts through /BlackIs1 instead, whatever its colour
    // space (an ICC profile or a calibration included): both would turn
    // the page back to its negative.
    if (rpx->switch_decode && rpx->compression != RPX_CODEC_G4) {
        n += text("/Decode [ ", output);
        // Gives one "1 0" pair per component; with three components this is "/Decode [ 1 0 1 0 1 0
        // ]".
        for (uint16_t i = 0; i < rpx_image_components(rpx); ++i) n += text("1 0 ", output);
        n += text("]\r", output);
    }
    return n + rpx_write_pdf_filter(tile, rpx, output);
}

// Uses the same image_size as the dictionary, so a G4 stream's /Columns and /Rows always match its
// /Width and /Height.
uint32_t rpx_write_pdf_filter(uint32_t tile, RPX* rpx, TIFF* output) {
    uint32_t n = 0;
    switch (rpx->compression) {
        case RPX_CODEC_G4: {
            uint32_t width = 0, height = 0;
            image_size(rpx, tile, &width, &height);
            n += text("/Filter ", output);
            n += text("/CCITTFaxDecode ", output);
            n += text("/DecodeParms ", output);
            // /K -1 selects pure two-dimensional Group 4 coding in the CCITT filter.
            n += text("<< /K -1 ", output);
            n += text("/Columns ", output);
            n += number(width, output);
            n += text(" /Rows ", output);
            n += number(height, output);
            if (!rpx->switch_decode) n += text(" /BlackIs1 true ", output);
            n += text(">>\r", output);
            break;
        }
        case RPX_CODEC_JPEG:
            n += text("/Filter ", output);
            n += text("/DCTDecode ", output);
            // /ColorTransform 0 stops the DCT decoder from converting YCbCr to RGB. Only a YCbCr
            // image keeps the decoder's default.
            if (rpx->tiff_photometric != PHOTOMETRIC_YCBCR) {
                n += text("/DecodeParms ", output);
                n += text("<< /ColorTransform 0 >>\r", output);
            }
            break;
        case RPX_CODEC_DEFLATE:
            n += text("/Filter ", output);
            n += text("/FlateDecode ", output);
            break;
        // Other codecs get no /Filter entry, so the stream is read as raw samples.
        default:
            break;
    }
    return n;
}

uint32_t rpx_write_pdf_colorspace(RPX* rpx, TIFF* output) {
    return write_colorspace(rpx->colorspace, rpx, output);
}

uint32_t rpx_write_pdf_cal_colorspace(RPX* rpx, TIFF* output) {
    return write_cal_colorspace(rpx->colorspace, rpx, output);
}

// The transfer functions are the objects that directly follow this one. With self 10 and three
// tables the result is "/TR [ 11 0 R 12 0 R 13 0 R /Identity ]". Any count other than 1 takes the
// array form.
uint32_t rpx_write_pdf_extgstate(RPX* rpx, TIFF* output) {
    const uint32_t self = rpx->xref_count;
    uint32_t n = text("<< /Type /ExtGState \r/TR ", output);
    if (rpx->transfer_count == 1) {
        n += number(self + 1, output);
        n += text(" 0 R ", output);
    } else {
        n += text("[ ", output);
        for (uint32_t i = 1; i <= 3; ++i) {
            n += number(self + i, output);
            n += text(" 0 R ", output);
        }
        n += text("/Identity ] ", output);
    }
    return n + text(" >> \r", output);
}

uint32_t rpx_write_pdf_transfer_dict(RPX* rpx, TIFF* output) {
    // A type 0 sampled function has one 16-bit sample per input value. With 8 bits this gives
    // /Size [256] and a length of 512 bytes.
    const uint32_t values = 1u << rpx->tiff_bitspersample;
    uint32_t n = text("/FunctionType 0 \r", output);
    n += text("/Domain [0.0 1.0] \r", output);
    n += text("/Range [0.0 1.0] \r", output);
    char buf[48];
    size_t len = rpx_format(buf, sizeof buf, "/Size [%u] \r", values);
    n += rpx_write_output(output, buf, len);
    n += text("/BitsPerSample 16 \r", output);
    return n + rpx_write_pdf_length_entry(values * 2, 0, output);
}

// An index that is out of range, or a missing table, writes nothing and returns 0.
uint32_t rpx_write_pdf_transfer_data(RPX* rpx, TIFF* output, int table) {
    if (table < 0 || table >= rpx->transfer_count || !rpx->transfer[table]) return 0;
    const uint16_t* values = rpx->transfer[table];
    // The buffer holds 2 << bits bytes, two per value, which matches the length that
    // rpx_write_pdf_transfer_dict declared.
    std::vector<unsigned char> bytes(size_t{2} << rpx->tiff_bitspersample);
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
        // PDF sampled functions store multi-byte samples big-endian, so the high byte goes first.
        bytes[2 * i] = static_cast<unsigned char>(values[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(values[i] & 0xFF);
    }
    return rpx_write_output(output, bytes.data(), bytes.size());
}

uint32_t rpx_write_pdf_icc_dict(RPX* rpx, TIFF* output) {
    char buf[32];
    uint32_t n = text("/N ", output);
    // /N has to match the components the image stream actually carries, hence the count after
    // fixups.
    size_t len = rpx_format(buf, sizeof buf, "%u \r", static_cast<unsigned>(rpx_image_components(rpx)));
    n += rpx_write_output(output, buf, len);
    n += text("/Alternate ", output);
    // The alternate is the same colour space with the ICC bit cleared, so it falls through to the
    // palette, calibrated or device branches.
    n += write_colorspace(rpx->colorspace & ~RPX_COLOR_ICC, rpx, output);
    return n + rpx_write_pdf_length_entry(rpx->icc_length, 0, output);
}

uint32_t rpx_write_pdf_icc_data(RPX* rpx, TIFF* output) {
    // With no profile loaded nothing is written and 0 is returned. The palette writer below does
    // the same when it has no palette.
    if (!rpx->icc_profile) return 0;
    return rpx_write_output(output, rpx->icc_profile, rpx->icc_length);
}

uint32_t rpx_write_pdf_palette_data(RPX* rpx, TIFF* output) {
    if (!rpx->palette) return 0;
    return rpx_write_output(output, rpx->palette, rpx->palette_size);
}
