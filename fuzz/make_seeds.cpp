// Writes the fuzzers' seed corpus into the folder given as the argument:
// one small TIFF per page kind, layout and compression the engine and the
// merger handle, made with the same fixture writer as the tests.
#include <cstdio>
#include <string>
#include <vector>

#include "tiff_fixture.h"

using rpxtest::TiffPage;

namespace {

// Builds a 23 by 19 page, with every field not set here left at the fixture's default; 23 is no
// multiple of 8, so a 1-bit row takes 3 bytes with one bit to spare.
TiffPage page(uint16_t bits, uint16_t samples, uint16_t photometric, uint16_t compression) {
    TiffPage p;
    p.width = 23;
    p.length = 19;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.compression = compression;
    return p;
}

// Makes the page 40 by 24 in 16 by 16 tiles: 3 tiles across and 2 down, 6 in all, with 8 columns
// and 8 rows of the edge tiles lying past the image.
TiffPage tiled(TiffPage p) {
    p.width = 40;
    p.length = 24;
    p.tile_width = 16;
    p.tile_length = 16;
    return p;
}

// Sets the strip height; strips(g4, 5) on 19 rows gives strips of 5, 5, 5 and 4 rows.
TiffPage strips(TiffPage p, uint32_t rows) {
    p.rows_per_strip = rows;
    return p;
}

TiffPage planar(TiffPage p) {
    p.planar = PLANARCONFIG_SEPARATE;
    return p;
}

// The callback is kept in the page and runs on the fixture writer's handle, where it can set tags
// this struct has no field for.
TiffPage with(TiffPage p, std::function<void(TIFF*)> tags) {
    p.tags = std::move(tags);
    return p;
}

// Fills 2^bits entries per channel: red rises evenly from 0 to 65535, green is its mirror, and
// blue takes the low 16 bits of i times 40503. For bits 4 that gives n 16 and red i times 4369.
// The tables are static so that the arrays stay alive after this call returns.
void colormap(TIFF* tif, int bits) {
    static std::vector<uint16_t> r, g, b;
    size_t n = size_t(1) << bits;
    r.assign(n, 0), g.assign(n, 0), b.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        r[i] = uint16_t(i * 65535 / (n - 1));
        g[i] = uint16_t(65535 - r[i]);
        b[i] = uint16_t((i * 40503) & 0xFFFF);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
}

}  // namespace

// Returns 2 on a wrong argument count and 1 when any seed could not be written; the other seeds
// are still written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const uint16_t extra_unassoc[] = {EXTRASAMPLE_UNASSALPHA};
    const uint16_t extra_assoc[] = {EXTRASAMPLE_ASSOCALPHA};
    // One 256-entry table for 8-bit samples; i times 257 maps 0 to 0 and 255 to 65535.
    static uint16_t transfer[256];
    for (int i = 0; i < 256; ++i) transfer[i] = uint16_t(i * 257);
    // sizeof icc, which is the profile length passed below, counts the string's closing zero byte
    // as well.
    static const unsigned char icc[] = "fake-icc-profile-bytes";
    // The white point is one x, y pair, and the primaries are three x, y pairs for red, green and
    // blue.
    static const float white[] = {0.3127f, 0.3290f};
    static const float prim[] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};

    // Each seed becomes the file name plus .tif, with one directory per entry of pages, in order.
    struct Seed {
        const char* name;
        std::vector<TiffPage> pages;
    };
    TiffPage g4 = page(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
    TiffPage g4_lsb = g4;
    g4_lsb.fill_order = FILLORDER_LSB2MSB;
    TiffPage g4_plain_lsb = page(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE);
    g4_plain_lsb.fill_order = FILLORDER_LSB2MSB;
    TiffPage gray = page(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    TiffPage rgb = page(8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    TiffPage rgb_pred = rgb;
    rgb_pred.predictor = PREDICTOR_HORIZONTAL;
    // With libtiff's default 2 by 2 YCbCr subsampling, a JPEG row unit is 8 times 2, so 16 rows.
    // jpeg_strips then cuts the 40 rows into strips of 16, 16 and 8.
    TiffPage jpeg = page(8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
    jpeg.width = 40;
    jpeg.length = 40;
    TiffPage lab = page(8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_NONE);
    TiffPage res = gray;
    // 118.11 pixels per centimetre is about 300 per inch (118.11 times 2.54); the vertical
    // resolution is half of that, so the two differ.
    res.xres = 118.11f;
    res.yres = 59.0f;
    res.resunit = RESUNIT_CENTIMETER;

    std::vector<Seed> seeds = {
        {"g4_strip", {g4}},
        {"g4_strips", {strips(g4, 5)}},
        {"g4_fillorder2", {g4_lsb}},
        {"g4_tiled", {tiled(g4)}},
        {"g3", {page(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3)}},
        {"bilevel_packbits", {page(1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS)}},
        {"gray2_none", {page(2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)}},
        {"gray4_packbits", {page(4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS)}},
        {"gray8_lzw", {strips(gray, 4)}},
        {"gray8_deflate_tiled", {tiled(page(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE))}},
        {"rgb_deflate", {rgb}},
        {"rgb_deflate_predictor", {rgb_pred}},
        {"rgb_tiled", {tiled(rgb)}},
        {"rgb_planar_strips", {planar(strips(page(8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW), 7))}},
        {"rgb_planar_tiled", {planar(tiled(page(8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE)))}},
        {"palette8", {with(page(8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW), [](TIFF* t) { colormap(t, 8); })}},
        {"palette4", {with(page(4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE), [](TIFF* t) { colormap(t, 4); })}},
        {"palette1", {with(page(1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE), [](TIFF* t) { colormap(t, 1); })}},
        {"cmyk", {with(page(8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW),
                       [](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK); })}},
        {"rgba_unassoc", {with(page(8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE),
                               [&](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra_unassoc); })}},
        {"rgba_assoc_tiled", {with(tiled(page(8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW)),
                                   [&](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra_assoc); })}},
        {"rgb4_inverse_cmyk", {page(8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE)}},
        {"jpeg_strips", {strips(jpeg, 16)}},
        // Each strip with Huffman tables of its own: joined through the
        // coefficients.
        {"jpeg_strips_own_tables", {with(strips(jpeg, 16), [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, JPEGTABLESMODE_QUANT);
         })}},
        {"jpeg_rgb_strips", {strips(page(8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG), 8)}},
        {"jpeg_tiled", {tiled(jpeg)}},
        {"jpeg_gray", {page(8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG)}},
        {"cielab", {lab}},
        {"icclab", {page(8, 3, PHOTOMETRIC_ICCLAB, COMPRESSION_NONE)}},
        {"itulab", {page(8, 3, PHOTOMETRIC_ITULAB, COMPRESSION_NONE)}},
        {"transfer_gray", {with(gray, [](TIFF* t) { TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, transfer); })}},
        {"transfer_rgb", {with(page(8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE), [](TIFF* t) {
             // Three tables, since more than one sample of this page is not an extra sample.
             TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, transfer, transfer, transfer);
         })}},
        {"icc_rgb", {with(rgb, [](TIFF* t) { TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(sizeof icc), icc); })}},
        {"calibrated", {with(rgb, [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
             TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, prim);
         })}},
        {"resolution_cm", {res}},
        {"orientation6", {with(gray, [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP); })}},
        {"pages_numbered", {with(gray, [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 2, 3); }),
                            with(g4, [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 0, 3); }),
                            with(rgb, [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 1, 3); })}},
        {"reduced_resolution", {gray, with(gray, [](TIFF* t) {
             // The second directory is marked reduced-resolution without the page bit. With no
             // PageNumber either, the merger's taken_as_page does not count it as a page.
             TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
         })}},
        // A fax in strips, then a page stored lowest bit first.
        {"fax_then_fillorder2", {strips(g4, 5), g4_plain_lsb, strips(g4, 5)}},
        {"info_tags", {with(gray, [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_DATETIME, "2024:02:29 13:45:07");
             // The C++ escape gives one literal backslash followed by x.
             TIFFSetField(t, TIFFTAG_SOFTWARE, "scanner (v2)\\x");
             TIFFSetField(t, TIFFTAG_ARTIST, "A. Person");
             TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "Seed page");
         })}},
    };

    int failures = 0;
    for (const Seed& s : seeds) {
        std::string why;
        // A failed write is reported with the writer's reason, and the loop goes on to the next
        // seed.
        if (!rpxtest::write_tiff(dir + "/" + s.name + ".tif", s.pages, &why)) {
            std::fprintf(stderr, "%s: %s\n", s.name, why.c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
