// Page analysis: makes the page's directory current, decides whether the
// engine can carry the image, and fills the per-page fields of the context
// that everything written for the page depends on: TIFF parameters, PDF
// colour space, sample fix-ups, palette, calibration, transfer functions,
// ICC profile, geometry, and whether the compressed data is copied as it
// stands or decoded and encoded again.
#include "rpx.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

bool rpx_tag_u16(TIFF* input, uint32_t tag, uint16_t* value) {
    return TIFFGetField(input, tag, value) == 1;
}

bool rpx_tag_u16_defaulted(TIFF* input, uint32_t tag, uint16_t* value) {
    return TIFFGetFieldDefaulted(input, tag, value) == 1;
}

bool rpx_tag_u32(TIFF* input, uint32_t tag, uint32_t* value) {
    return TIFFGetField(input, tag, value) == 1;
}

namespace {

const char* file_name(TIFF* input) { return TIFFFileName(input); }

// A float array tag of a fixed count (WhitePoint, PrimaryChromaticities);
// null when the library does not deliver it.
const float* tag_floats(TIFF* input, uint32_t tag) {
    float* values = nullptr;
    return TIFFGetField(input, tag, &values) == 1 ? values : nullptr;
}

float tag_float(TIFF* input, uint32_t tag) {
    float value = 0;
    return TIFFGetField(input, tag, &value) == 1 ? value : 0.0f;
}

// A page refused for its samples: their number and depth in words, as the
// page stores them.
void say_layout_refused(RPX* rpx, TIFF* input) {
    uint16_t spp = 1, bps = 1;
    rpx_tag_u16_defaulted(input, TIFFTAG_SAMPLESPERPIXEL, &spp);
    rpx_tag_u16_defaulted(input, TIFFTAG_BITSPERSAMPLE, &bps);
    rpx_say_why(rpx, "has %u sample%s of %u bit%s: not supported", static_cast<unsigned>(spp),
                spp == 1 ? "" : "s", static_cast<unsigned>(bps), bps == 1 ? "" : "s");
}

// A page refused for the samples that come with its kind of image, in
// words: the kind ("is RGB", "has a palette"), then its samples where their
// number is not the kind's own, and their depth where that is the reason:
// "is RGB with 2 samples", "has a palette with an extra sample", "is gray
// with an extra sample at 4 bits".
void say_kind_refused(RPX* rpx, const char* kind, unsigned own, bool depth) {
    const unsigned spp = rpx->tiff_samplesperpixel, bps = rpx->tiff_bitspersample;
    char samples[32] = "";
    if (spp == own + 1)
        std::snprintf(samples, sizeof samples, " with an extra sample");
    else if (spp > own)
        std::snprintf(samples, sizeof samples, " with %u extra samples", spp - own);
    else if (spp < own)
        std::snprintf(samples, sizeof samples, " with %u sample%s", spp, spp == 1 ? "" : "s");
    char bits[24] = "";
    if (depth) std::snprintf(bits, sizeof bits, " at %u bit%s", bps, bps == 1 ? "" : "s");
    rpx_say_why(rpx, "%s%s%s: not supported", kind, samples, bits);
}

// The compression scheme's name as libtiff knows it, or its number.
void say_compression_refused(RPX* rpx, uint16_t scheme) {
    const TIFFCodec* codec = TIFFFindCODEC(scheme);
    if (codec && codec->name)
        rpx_say_why(rpx, "uses %s compression, which cannot be read: not supported", codec->name);
    else
        rpx_say_why(rpx, "uses compression %u, which is unknown: not supported",
                    static_cast<unsigned>(scheme));
}

// Basic checks of size, compression, sample layout and photometric
// interpretation; false after an error.
bool read_basics(RPX* rpx, TIFF* input) {
    rpx->tiff_width = 0;
    rpx->tiff_length = 0;
    rpx_tag_u32(input, TIFFTAG_IMAGEWIDTH, &rpx->tiff_width);
    if (rpx->tiff_width == 0) {
        TIFFError(RPX_MODULE, "No support for %s with zero width", file_name(input));
        rpx_say_damaged(rpx, "it has no width");
        return false;
    }
    rpx_tag_u32(input, TIFFTAG_IMAGELENGTH, &rpx->tiff_length);
    if (rpx->tiff_length == 0) {
        TIFFError(RPX_MODULE, "No support for %s with zero length", file_name(input));
        rpx_say_damaged(rpx, "it has no height");
        return false;
    }
    // A volumetric image has more tiles or strips than one page can place.
    uint32_t depth = 1;
    if (rpx_tag_u32(input, TIFFTAG_IMAGEDEPTH, &depth) && depth > 1) {
        TIFFError(RPX_MODULE, "No support for %s with image depth %u", file_name(input),
                  static_cast<unsigned>(depth));
        rpx_say_why(rpx, "is a volumetric image: not supported");
        return false;
    }
    if (!rpx_tag_u16(input, TIFFTAG_COMPRESSION, &rpx->tiff_compression)) {
        TIFFError(RPX_MODULE, "No support for %s with no compression tag", file_name(input));
        rpx_say_damaged(rpx, "it names no compression");
        return false;
    }
    if (!TIFFIsCODECConfigured(rpx->tiff_compression)) {
        TIFFError(RPX_MODULE, "No support for %s with compression type %u:  not configured",
                  file_name(input), static_cast<unsigned>(rpx->tiff_compression));
        say_compression_refused(rpx, rpx->tiff_compression);
        return false;
    }
    // The JPEG codec configured, the page's data may still use a process
    // that libjpeg cannot decode: no path, the merger's included, reads it.
    unsigned frame = 0;
    const char* process =
        rpx->tiff_compression == COMPRESSION_JPEG ? rpx_jpeg_unreadable_process(input, &frame) : nullptr;
    if (process) {
        TIFFError(RPX_MODULE, "No support for %s with %s JPEG data (SOF%u)", file_name(input), process,
                  frame & 0x0Fu);
        rpx_say_why(rpx, "uses %s JPEG, which cannot be read", process);
        return false;
    }
    uint16_t& bps = rpx->tiff_bitspersample;
    bps = 1;
    rpx_tag_u16_defaulted(input, TIFFTAG_BITSPERSAMPLE, &bps);
    if (bps > 8 || bps == 3 || (bps >= 5 && bps <= 7)) {
        TIFFError(RPX_MODULE, "No support for %s with %u bits per sample", file_name(input),
                  static_cast<unsigned>(bps));
        say_layout_refused(rpx, input);
        return false;
    }
    if (bps == 0) {
        TIFFWarning(RPX_MODULE, "Image %s has 0 bits per sample, assuming 1", file_name(input));
        bps = 1;
    }
    uint16_t& spp = rpx->tiff_samplesperpixel;
    spp = 1;
    rpx_tag_u16_defaulted(input, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (spp > 4) {
        TIFFError(RPX_MODULE, "No support for %s with %u samples per pixel", file_name(input),
                  static_cast<unsigned>(spp));
        say_layout_refused(rpx, input);
        return false;
    }
    if (spp == 0) {
        TIFFWarning(RPX_MODULE, "Image %s has 0 samples per pixel, assuming 1", file_name(input));
        spp = 1;
    }
    uint16_t format = 0;
    if (rpx_tag_u16(input, TIFFTAG_SAMPLEFORMAT, &format) && format != 0 &&
        format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
        TIFFError(RPX_MODULE, "No support for %s with sample format %u", file_name(input),
                  static_cast<unsigned>(format));
        rpx_say_why(rpx, "has %s samples: not supported",
                    format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                    : format == SAMPLEFORMAT_INT  ? "signed"
                                                  : "complex or unknown");
        return false;
    }
    rpx->tiff_fillorder = FILLORDER_MSB2LSB;
    rpx_tag_u16_defaulted(input, TIFFTAG_FILLORDER, &rpx->tiff_fillorder);
    if (rpx_tag_u16(input, TIFFTAG_PHOTOMETRIC, &rpx->tiff_photometric)) return true;
    // Without the tag, a page of one sample is gray, as viewers take it:
    // black on white where its data is CCITT, whose codes decode white as
    // 0, else white on black. Of several samples, libtiff's reader would
    // show the first as gray and drop the others, which is a guess at what
    // they mean: such a page does not say how to show them.
    if (spp == 1) {
        uint16_t compression = COMPRESSION_NONE;
        rpx_tag_u16(input, TIFFTAG_COMPRESSION, &compression);
        const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
        TIFFWarning(RPX_MODULE, "Image %s has no photometric interpretation tag, assuming %s",
                    file_name(input), fax ? "min-is-white" : "min-is-black");
        rpx->tiff_photometric = fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        return true;
    }
    TIFFError(RPX_MODULE, "No support for %s with no photometric interpretation tag", file_name(input));
    rpx_say_damaged(rpx, "it does not say how its samples show colour");
    return false;
}

// The palette of a palette page as it goes into the PDF: the high byte of
// each colour-map value, `components` bytes per entry. The library delivers
// three arrays; a CMYK palette takes them as cyan, magenta and yellow and
// black as 0.
bool read_palette(RPX* rpx, TIFF* input, int components) {
    const uint32_t entries = 1u << rpx->tiff_bitspersample;
    uint16_t* map[3] = {nullptr, nullptr, nullptr};
    uint16_t stored_bps = 0;
    // The arrays hold 2 to the power of the stored bits per sample values.
    rpx_tag_u16_defaulted(input, TIFFTAG_BITSPERSAMPLE, &stored_bps);
    if (stored_bps != rpx->tiff_bitspersample ||
        !TIFFGetField(input, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2]) || !map[0] ||
        !map[1] || !map[2]) {
        TIFFError(RPX_MODULE, "Palettized image %s has no color map", file_name(input));
        rpx_say_damaged(rpx, "its palette is missing");
        return false;
    }
    const uint32_t bytes = entries * components;
    if (rpx->palette) _TIFFfree(rpx->palette);
    rpx->palette_size = 0;
    rpx->palette = static_cast<unsigned char*>(_TIFFmalloc(bytes));
    if (!rpx->palette) {
        TIFFError(RPX_MODULE, "Can't allocate %u bytes of memory for rpx_read_tiff_image, %s",
                  static_cast<unsigned>(bytes), file_name(input));
        rpx_say_why(rpx, "cannot be checked: out of memory");
        return false;
    }
    for (uint32_t j = 0; j < entries; ++j) {
        unsigned char* entry = rpx->palette + j * components;
        for (int k = 0; k < 3; ++k) entry[k] = static_cast<unsigned char>(map[k][j] >> 8);
        if (components == 4) entry[3] = 0;
    }
    rpx->palette_size = static_cast<uint16_t>(bytes);
    return true;
}

// A palette page of one sample per pixel over the base space `base`.
bool palette_page(RPX* rpx, TIFF* input, uint32_t base, const char* not_one_sample) {
    if (rpx->tiff_samplesperpixel != 1) {
        TIFFError(RPX_MODULE, not_one_sample, file_name(input));
        say_kind_refused(rpx, "has a palette", 1, false);
        return false;
    }
    rpx->colorspace = base | RPX_COLOR_PALETTE;
    return read_palette(rpx, input, base == RPX_COLOR_CMYK ? 4 : 3);
}

// The page's ExtraSamples value when it has exactly one.
bool single_extra_sample(TIFF* input, uint16_t* kind) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (!TIFFGetField(input, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count != 1 || !kinds)
        return false;
    *kind = kinds[0];
    return true;
}

// The fix-up for a page's one extra sample. Alpha, associated or not, is
// composited over white. A sample of any other meaning is data that the
// picture does not show (GDAL writes near infrared beside RGB, or a second
// band beside gray, as "unspecified"): it is left out, and the colour
// samples show as they stand.
uint32_t extra_sample_fixup(uint16_t kind) {
    switch (kind) {
        case EXTRASAMPLE_ASSOCALPHA:
            return RPX_FIX_DROP_ALPHA;
        case EXTRASAMPLE_UNASSALPHA:
            return RPX_FIX_BLEND_ALPHA;
        default:
            return RPX_FIX_DROP_EXTRA;
    }
}

// Four-sample RGB: an extra sample, or (without one) inverse CMYK.
void read_extra_samples(RPX* rpx, TIFF* input) {
    uint16_t kind = 0;
    if (single_extra_sample(input, &kind)) {
        rpx->sample_fixups = extra_sample_fixup(kind);
        if (kind != EXTRASAMPLE_ASSOCALPHA && kind != EXTRASAMPLE_UNASSALPHA)
            TIFFWarning(RPX_MODULE, "RGB image %s has 4 samples per pixel, assuming RGBA",
                        file_name(input));
        return;
    }
    rpx->colorspace = RPX_COLOR_CMYK;
    rpx->switch_decode ^= 1;
    TIFFWarning(RPX_MODULE, "RGB image %s has 4 samples per pixel, assuming inverse CMYK",
                file_name(input));
}

void set_lab(RPX* rpx, int32_t a_min, int32_t a_max, int32_t b_min, int32_t b_max,
             uint32_t fixups) {
    rpx->colorspace = RPX_COLOR_LAB;
    const int32_t range[4] = {a_min, a_max, b_min, b_max};
    std::memcpy(rpx->lab_range, range, sizeof range);
    rpx->sample_fixups = fixups;
}

// Colour space by photometric interpretation. False after an error that
// ends the analysis; an RGB page with one or two samples is rejected
// without ending it (the remaining steps still run).
bool choose_colorspace(RPX* rpx, TIFF* input, bool palette) {
    const uint16_t spp = rpx->tiff_samplesperpixel;
    switch (rpx->tiff_photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            rpx->colorspace = rpx->tiff_bitspersample == 1 ? RPX_COLOR_BILEVEL : RPX_COLOR_GRAY;
            if (rpx->tiff_photometric == PHOTOMETRIC_MINISWHITE) rpx->switch_decode ^= 1;
            if (spp == 1) return true;
            // An 8-bit gray sample with one extra sample shows the gray
            // sample alone; any other layout would show its samples as gray
            // values.
            if (spp == 2 && rpx->tiff_bitspersample == 8) {
                uint16_t kind = 0;
                if (single_extra_sample(input, &kind)) {
                    rpx->sample_fixups = extra_sample_fixup(kind);
                    return true;
                }
            }
            TIFFError(RPX_MODULE, "No support for %s with %u samples per pixel", file_name(input),
                      static_cast<unsigned>(spp));
            say_kind_refused(rpx, "is gray", 1, spp == 2 && rpx->tiff_bitspersample != 8);
            return false;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_PALETTE:
            rpx->colorspace = RPX_COLOR_RGB;
            if (rpx->tiff_photometric == PHOTOMETRIC_RGB && spp == 3) return true;
            if (rpx->tiff_photometric == PHOTOMETRIC_PALETTE || palette)
                return palette_page(rpx, input, RPX_COLOR_RGB,
                                    "No support for palettized image %s with not one sample per pixel");
            if (spp == 4) {
                read_extra_samples(rpx, input);
                return true;
            }
            TIFFError(RPX_MODULE, "No support for RGB image %s with %u samples per pixel",
                      file_name(input), static_cast<unsigned>(spp));
            say_kind_refused(rpx, "is RGB", 3, false);
            rpx->error = 1;
            return true;
        case PHOTOMETRIC_SEPARATED: {
            if (palette)
                return palette_page(
                    rpx, input, RPX_COLOR_CMYK,
                    "No support for palettized CMYK image %s with not one sample per pixel");
            uint16_t inkset = INKSET_CMYK;
            if (rpx_tag_u16(input, TIFFTAG_INKSET, &inkset) && inkset != INKSET_CMYK) {
                TIFFError(RPX_MODULE, "No support for %s because its inkset is not CMYK",
                          file_name(input));
                rpx_say_why(rpx, "has inks other than CMYK: not supported");
                return false;
            }
            if (spp != 4) {
                TIFFError(RPX_MODULE, "No support for %s because it has %u samples per pixel",
                          file_name(input), static_cast<unsigned>(spp));
                say_kind_refused(rpx, "is CMYK", 4, false);
                return false;
            }
            rpx->colorspace = RPX_COLOR_CMYK;
            return true;
        }
        case PHOTOMETRIC_YCBCR:
            if (spp == 1) {
                rpx->colorspace = RPX_COLOR_GRAY;
                rpx->tiff_photometric = PHOTOMETRIC_MINISBLACK;
                return true;
            }
            rpx->colorspace = RPX_COLOR_RGB;
            if (rpx->default_compression != RPX_CODEC_JPEG) rpx->sample_fixups = RPX_FIX_YCBCR;
            return true;
        case PHOTOMETRIC_CIELAB:
            set_lab(rpx, -127, 127, -127, 127, RPX_FIX_LAB_UNSIGNED);
            return true;
        // ICCLab stores a* and b* unsigned with 128 as zero; ITULab spreads
        // its ranges over the unsigned samples. Both map linearly onto their
        // /Range as they stand, which holds only for exactly the three
        // samples of the space: the image writers have no conversion that
        // would leave out another.
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            if (spp != 3) {
                TIFFError(RPX_MODULE, "No support for %s with %u samples per pixel", file_name(input),
                          static_cast<unsigned>(spp));
                say_kind_refused(rpx, "is CIE L*a*b*", 3, false);
                return false;
            }
            if (rpx->tiff_photometric == PHOTOMETRIC_ICCLAB)
                set_lab(rpx, -128, 127, -128, 127, 0);
            else
                set_lab(rpx, -85, 85, -75, 124, 0);
            return true;
        case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV:
            TIFFError(RPX_MODULE, "No support for %s with photometric interpretation LogL/LogLuv",
                      file_name(input));
            rpx_say_why(rpx, "holds LogL or LogLuv (high dynamic range) samples: not supported");
            return false;
        default:
            TIFFError(RPX_MODULE, "No support for %s with photometric interpretation %u",
                      file_name(input), static_cast<unsigned>(rpx->tiff_photometric));
            rpx_say_why(rpx, "uses colour model %u, which is unknown: not supported",
                        static_cast<unsigned>(rpx->tiff_photometric));
            return false;
    }
}

bool read_planar(RPX* rpx, TIFF* input) {
    uint16_t planar = 0;
    if (!rpx_tag_u16(input, TIFFTAG_PLANARCONFIG, &planar)) return true;
    rpx->tiff_planar = planar;
    switch (planar) {
        case PLANARCONFIG_CONTIG:
            return true;
        case PLANARCONFIG_SEPARATE:
            // Interleaved first; the colour conversions then apply to the
            // interleaved pixels.
            rpx->sample_fixups |= RPX_FIX_INTERLEAVE;
            if (rpx->tiff_bitspersample != 8) {
                TIFFError(RPX_MODULE,
                          "No support for %s with separated planar configuration and %u bits per sample",
                          file_name(input), static_cast<unsigned>(rpx->tiff_bitspersample));
                rpx_say_why(rpx, "stores samples of %u bits in separate planes: not supported",
                            static_cast<unsigned>(rpx->tiff_bitspersample));
                return false;
            }
            return true;
        case 0:
            TIFFWarning(RPX_MODULE, "Image %s has planar configuration 0, assuming 1",
                        file_name(input));
            rpx->tiff_planar = PLANARCONFIG_CONTIG;
            return true;
        default:
            TIFFError(RPX_MODULE, "No support for %s with planar configuration %u",
                      file_name(input), static_cast<unsigned>(planar));
            rpx_say_damaged(rpx, "its planar configuration is %u",
                        static_cast<unsigned>(planar));
            return false;
    }
}

// Resolutions in dots per inch; 0 where the page has none.
void read_resolution(RPX* rpx, TIFF* input) {
    float x = tag_float(input, TIFFTAG_XRESOLUTION);
    float y = tag_float(input, TIFFTAG_YRESOLUTION);
    rpx->tiff_resunit = RESUNIT_INCH;
    rpx_tag_u16_defaulted(input, TIFFTAG_RESOLUTIONUNIT, &rpx->tiff_resunit);
    switch (rpx->tiff_resunit) {
        case RESUNIT_CENTIMETER:
            x *= 2.54f;
            y *= 2.54f;
            break;
        case RESUNIT_INCH:
            break;
        case RESUNIT_NONE: {
            // The values give only the pixels' aspect, not a size: 300 dpi
            // across and the same aspect down.
            const double down = (x != 0 && y != 0) ? 300.0 * y / x : 300.0;
            x = 300.0f;
            y = (down > 0 && down <= FLT_MAX) ? static_cast<float>(down) : 300.0f;
            break;
        }
        default:
            if (rpx->use_centimeters) {
                x *= 2.54f;
                y *= 2.54f;
            }
            break;
    }
    rpx->tiff_xres = x;
    rpx->tiff_yres = y;
}

// Whether the compressed data can be copied as it stands: only when the PDF
// filter alone reproduces the image, since a raw copy applies no fix-up to
// the samples. Otherwise the page is decoded and encoded again.
void decide_passthrough(RPX* rpx, TIFF* input) {
    rpx->transcode = RPX_PASS_ENCODE;
    if (!rpx->no_passthrough) {
        uint32_t fixups = rpx->sample_fixups;
        // Separate planes of a single sample are contiguous already.
        if (fixups == RPX_FIX_INTERLEAVE && rpx->tiff_samplesperpixel == 1) fixups = 0;
        const bool whole = TIFFIsTiled(input) || TIFFNumberOfStrips(input) == 1;
        uint16_t predictor = PREDICTOR_NONE;
        rpx_tag_u16(input, TIFFTAG_PREDICTOR, &predictor);
        switch (rpx->tiff_compression) {
            case COMPRESSION_CCITTFAX4:
                if (whole && fixups == 0) {
                    rpx->transcode = RPX_PASS_RAW;
                    rpx->compression = RPX_CODEC_G4;
                }
                break;
            case COMPRESSION_ADOBE_DEFLATE:
            case COMPRESSION_DEFLATE:
                if (whole && fixups == 0 && predictor == PREDICTOR_NONE) {
                    rpx->transcode = RPX_PASS_RAW;
                    rpx->compression = RPX_CODEC_DEFLATE;
                }
                break;
            case COMPRESSION_JPEG: {
                // DCTDecode turns YCbCr into RGB itself; nothing else. Strips
                // that no lossless join makes one stream of are encoded again;
                // strips that no path can read fail the page here rather than
                // in the image writer.
                if ((fixups & ~RPX_FIX_YCBCR) != 0) break;
                const RPX_JPEG_PLAN plan = TIFFIsTiled(input) ? RPX_JPEG_COPY : rpx_plan_jpeg_strips(rpx, input);
                if (plan == RPX_JPEG_UNREADABLE) {
                    TIFFError(RPX_MODULE, "Can't process JPEG data in input file %s", file_name(input));
                    rpx_say_damaged(rpx, "its JPEG data cannot be read");
                    rpx->error = 1;
                } else if (plan != RPX_JPEG_REENCODE) {
                    rpx->transcode = RPX_PASS_RAW;
                    rpx->compression = RPX_CODEC_JPEG;
                }
                break;
            }
            default:
                break;
        }
    }
    if (rpx->transcode != RPX_PASS_RAW) rpx->compression = rpx->default_compression;
}

// Calibration from WhitePoint and PrimaryChromaticities. A calibrated space
// is used only when this page's own chromaticities give one; otherwise the
// page keeps its device space.
void read_calibration(RPX* rpx, TIFF* input) {
    const float* white = tag_floats(input, TIFFTAG_WHITEPOINT);
    const float* primaries = tag_floats(input, TIFFTAG_PRIMARYCHROMATICITIES);
    if (white) std::memcpy(rpx->white_point, white, sizeof rpx->white_point);
    if (primaries) std::memcpy(rpx->primaries, primaries, sizeof rpx->primaries);
    float xyz[3], matrix[9];
    if (white && (rpx->colorspace & RPX_COLOR_GRAY) && rpx_white_xyz(white, xyz))
        rpx->colorspace |= RPX_COLOR_CALGRAY;
    if (white && primaries && (rpx->colorspace & RPX_COLOR_RGB) &&
        rpx_calrgb_values(white, primaries, xyz, matrix))
        rpx->colorspace |= RPX_COLOR_CALRGB;
    if (rpx->colorspace & RPX_COLOR_LAB) {
        static const float d50[2] = {0.3457f, 0.3585f};
        const float* lab_white = white && rpx_white_xyz(white, xyz) ? white : d50;
        std::memcpy(rpx->white_point, lab_white, sizeof rpx->white_point);
    }
}

// The sample conversions of a re-encoded page work on a known layout:
// an extra sample follows one gray or three RGB samples of 8 bits, Lab has
// three of 8 bits, and YCbCr is turned into RGB for a whole image only. A
// page of another layout is refused here, before anything of it is
// written, rather than produce noise.
bool check_conversions(RPX* rpx, TIFF* input) {
    const uint32_t fix = rpx->sample_fixups;
    if ((fix & RPX_FIX_YCBCR) && rpx->transcode == RPX_PASS_ENCODE && TIFFIsTiled(input)) {
        TIFFError(RPX_MODULE, "No support for YCbCr to RGB in tile for %s", file_name(input));
        rpx_say_why(rpx, "is a tiled YCbCr image that is not JPEG: not supported");
        return false;
    }
    const bool extra = (fix & RPX_FIX_REMOVES_EXTRA) != 0;
    const bool lab = (fix & RPX_FIX_LAB_UNSIGNED) != 0;
    if (!extra && !lab) return true;
    const uint16_t spp = rpx->tiff_samplesperpixel;
    const bool layout = extra ? spp == 2 || spp == 4 : spp == 3;
    const bool depth = rpx->tiff_bitspersample != 8;
    if (depth)
        TIFFError(RPX_MODULE, "No support for %s with %u bits per sample", file_name(input),
                  static_cast<unsigned>(rpx->tiff_bitspersample));
    else if (!layout)
        TIFFError(RPX_MODULE, "No support for %s with %u samples per pixel", file_name(input),
                  static_cast<unsigned>(spp));
    else
        return true;
    if (lab)
        say_kind_refused(rpx, "is CIE L*a*b*", 3, depth);
    else if (rpx->colorspace & RPX_COLOR_RGB)
        say_kind_refused(rpx, "is RGB", 3, depth);
    else
        say_kind_refused(rpx, "is gray", 1, depth);
    return false;
}

}  // namespace

void rpx_read_tiff_image(RPX* rpx, TIFF* input) {
    rpx->switch_decode = rpx->invert_colors;
    rpx->transcode = RPX_PASS_ENCODE;
    rpx->sample_fixups = 0;
    const RPX_PAGE_ENTRY& page = rpx->tiff_pages[rpx->current_page];
    if (!rpx_set_directory(input, &rpx->directories, page.directory)) {
        TIFFError(RPX_MODULE, "Can't set directory %u of input file %s",
                  static_cast<unsigned>(page.directory), file_name(input));
        rpx_say_damaged(rpx, nullptr);
        rpx->error = 1;
        return;
    }
    if (!read_basics(rpx, input)) {
        rpx->error = 1;
        return;
    }
    bool palette = false;
    rpx_read_page_extras(rpx, input, &palette);
    if (!choose_colorspace(rpx, input, palette)) {
        rpx->error = 1;
        return;
    }
    rpx->tiff_planar = PLANARCONFIG_CONTIG;
    if (!read_planar(rpx, input)) {
        rpx->error = 1;
        return;
    }
    rpx->tiff_orientation = ORIENTATION_TOPLEFT;
    rpx_tag_u16_defaulted(input, TIFFTAG_ORIENTATION, &rpx->tiff_orientation);
    if (rpx->tiff_orientation > 8) {
        TIFFWarning(RPX_MODULE, "Image %s has orientation %u, assuming 0", file_name(input),
                    static_cast<unsigned>(rpx->tiff_orientation));
        rpx->tiff_orientation = 0;
    }
    read_resolution(rpx, input);
    rpx_layout_page(rpx);
    decide_passthrough(rpx, input);
    if (rpx->error) return;
    if (rpx->tiff_compression == COMPRESSION_JPEG && rpx->tiff_planar == PLANARCONFIG_SEPARATE) {
        TIFFError(RPX_MODULE,
                  "No support for %s with JPEG compression and separated planar configuration",
                  file_name(input));
        rpx_say_why(rpx, "stores JPEG data in separate planes: not supported");
        rpx->error = 1;
        return;
    }
    read_calibration(rpx, input);
    if (rpx->icc_length) rpx->colorspace |= RPX_COLOR_ICC;
    if (rpx->transcode == RPX_PASS_ENCODE && rpx->tiff_bitspersample == 1 &&
        rpx->tiff_samplesperpixel == 1)
        rpx->compression = RPX_CODEC_G4;
    if (!check_conversions(rpx, input)) rpx->error = 1;
}
