// Page tree, page dictionaries, content streams and the page's extra
// objects (ExtGState, transfer functions, ICC and palette streams), byte
// for byte with the counts their writers return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "page_harness.h"

using namespace rpxtest;

namespace {

// A context with `pages` pages: extra objects and tile counts per page.
struct Doc {
    // The context every writer here reads; the constructor points its page and tile tables into
    // the vectors below, so a write is only valid while this Doc lives.
    PageContext ctx;
    // One entry per page; only extra_objects is set, and it shifts the object numbers of every
    // later page and of the page's own image.
    std::vector<RPX_PAGE_ENTRY> pages;
    // One grid per page; tests that draw tiles fill in tiles, tiles_across and the tile sizes
    // themselves after construction.
    std::vector<RPX_TILE_GRID> grids;
    std::vector<RPX_PLACEMENT> tiles;

    // Page i gets extras[i] extra objects and tile_counts[i] tiles, or 0 tiles where tile_counts
    // is shorter; pages_obj is fixed at 3, so every page dictionary names Parent 3 0 R.
    Doc(const std::vector<uint32_t>& extras, const std::vector<uint32_t>& tile_counts = {}) {
        pages.resize(extras.size());
        grids.resize(extras.size());
        for (size_t i = 0; i < extras.size(); ++i) {
            pages[i].extra_objects = extras[i];
            grids[i].tile_count = i < tile_counts.size() ? tile_counts[i] : 0;
        }
        // The count is cut to 16 bits, so only documents of up to 65535 pages are described
        // exactly.
        ctx->page_count = static_cast<uint16_t>(extras.size());
        ctx->tiff_pages = pages.data();
        ctx->tiff_tiles = grids.data();
        ctx->pages_obj = 3;
    }
    // The body runs before any member is destroyed, so the pointers are cleared while the vectors
    // still exist and before ctx goes.
    ~Doc() {
        ctx->tiff_pages = nullptr;  // the vectors own them
        ctx->tiff_tiles = nullptr;
    }

    // The output of one writer, checked against its count.
    std::string write(const std::function<uint32_t(RPX*, TIFF*)>& writer) {
        // capture_output stores the writer's return value in count, and the check below holds each
        // writer to reporting exactly the bytes it emitted.
        uint32_t count = 0;
        std::string bytes = capture_output([&](TIFF* out) { return writer(ctx.get(), out); }, &count);
        EXPECT_EQ(count, bytes.size());
        return bytes;
    }
};

// Page 1 as the analysis leaves it: untiled gray, 612 x 792 points.
void gray_page(RPX* rpx) {
    rpx->colorspace = RPX_COLOR_GRAY;
    rpx->media_box = RPX_PLACEMENT{0, 0, 612, 792, {}};
    // The nine values form a 3x3 matrix whose entries 0, 1, 3, 4, 6 and 7 become the cm operands,
    // as ContentStream.UntiledPage shows with 612 0 0 792 0 0.
    rpx->image_box = RPX_PLACEMENT{0, 0, 612, 792, {612, 0, 0, 0, 792, 0, 0, 0, 1}};
}

// number is the page's own object number; its Contents and image references count up from it, so 4
// gives Contents 5 0 R.
std::string page_dict(Doc& doc, uint32_t number) {
    return doc.write([&](RPX* r, TIFF* o) { return rpx_write_pdf_page(number, r, o); });
}

}  // namespace

TEST(PageTree, KidsFollowTheScansCounts) {
    Doc none({});
    // An empty document still writes an empty Kids array and Count 0.
    EXPECT_EQ(none.write(rpx_write_pdf_pages), "<< \r/Type /Pages \r/Kids [ ] \r/Count 0 \r>> \r");
    Doc nine(std::vector<uint32_t>(9, 0));
    // With no extras and no tiles each page takes 3 + 0 + 2 = 5 objects, so kids run 4, 9, ...,
    // 44, with a line break after every eighth reference.
    const std::string kids9 = "<< \r/Type /Pages \r/Kids [ 4 0 R 9 0 R 14 0 R 19 0 R 24 0 R 29 0 R "
                              "34 0 R 39 0 R \r44 0 R ] \r/Count 9 \r>> \r";
    EXPECT_EQ(nine.write(rpx_write_pdf_pages), kids9);
    // 105 bytes pins the whole layout, the \r separators included.
    EXPECT_EQ(kids9.size(), 105u);
    // Extra objects and tiles: a page with E extras and T tiles advances
    // the next kid by 3 + E + 2 max(T, 1).
    Doc mixed({4, 0, 2, 0, 0, 0, 0, 0}, {0, 6, 4, 0, 0, 0, 0, 0});
    // Page 1 adds 3 + 4 + 2 = 9, giving 13; page 2 adds 3 + 0 + 12 = 15, giving 28; page 3 adds 3
    // + 2 + 8 = 13, giving 41; the other pages add 5 each.
    EXPECT_EQ(mixed.write(rpx_write_pdf_pages),
              "<< \r/Type /Pages \r/Kids [ 4 0 R 13 0 R 28 0 R 41 0 R 46 0 R 51 0 R 56 0 R 61 0 R "
              "\r] \r/Count 8 \r>> \r");
}

TEST(PageDictionary, UntiledGrayPageWithAndWithoutTransferFunctions) {
    struct Case {
        uint32_t extras;
        uint16_t transfer_count;
        std::string resources;
        size_t size;
    };
    // Extras follow the page's first objects: with none, page 4's image is 7 0 R; with two, the
    // ExtGState takes 7 and the image moves to 9. The ExtGState entry appears only when
    // transfer_count is nonzero.
    const Case cases[] = {
        {0, 0, "/Im1 7 0 R >>\r", 161},
        {2, 1, "/Im1 9 0 R >>\r/ExtGState <</GS1 7 0 R >> \r", 189},
    };
    for (const Case& c : cases) {
        Doc doc({c.extras});
        gray_page(doc.ctx.get());
        doc.ctx->transfer_count = c.transfer_count;
        const std::string body = page_dict(doc, 4);
        EXPECT_EQ(body, "<<\r/Type /Page \r/Parent 3 0 R \r/MediaBox [0.0000 0.0000 612.0000 "
                        "792.0000] \r/Contents 5 0 R \r/Resources << \r/XObject <<\r" +
                            c.resources + "/ProcSet [ /ImageB ]\r>>\r>>\r");
        EXPECT_EQ(body.size(), c.size);
    }
}

TEST(PageDictionary, TiledPageNamesEveryTile) {
    // The second page has six tiles; written as object 9, its contents are 10 and its tiles start
    // at 12, two objects apart.
    Doc doc({0, 0}, {0, 6});
    gray_page(doc.ctx.get());
    doc.ctx->current_page = 1;
    doc.ctx->colorspace = RPX_COLOR_RGB;
    // Tile names carry current_page + 1 and the tile's index from 1; a line break follows the
    // fourth name.
    EXPECT_EQ(page_dict(doc, 9),
              "<<\r/Type /Page \r/Parent 3 0 R \r/MediaBox [0.0000 0.0000 612.0000 792.0000] \r"
              "/Contents 10 0 R \r/Resources << \r/XObject <<\r/Im2_1 12 0 R /Im2_2 14 0 R "
              "/Im2_3 16 0 R /Im2_4 18 0 R \r/Im2_5 20 0 R /Im2_6 22 0 R >>\r"
              "/ProcSet [ /ImageC ]\r>>\r>>\r");
}

TEST(PageDictionary, ProcSetFollowsTheColourSpace) {
    struct Case {
        uint32_t colorspace;
        const char* procset;
    };
    // Plain gray and bilevel get ImageB, calibrated or ICC gray counts as colour and gets ImageC,
    // and a palette adds ImageI after ImageC.
    const Case cases[] = {
        {RPX_COLOR_BILEVEL, "/ImageB ]"},
        {RPX_COLOR_GRAY, "/ImageB ]"},
        {RPX_COLOR_GRAY | RPX_COLOR_CALGRAY, "/ImageC ]"},
        {RPX_COLOR_GRAY | RPX_COLOR_ICC, "/ImageC ]"},
        {RPX_COLOR_CMYK, "/ImageC ]"},
        {RPX_COLOR_RGB | RPX_COLOR_PALETTE, "/ImageC /ImageI ]"},
    };
    for (const Case& c : cases) {
        Doc doc({0});
        gray_page(doc.ctx.get());
        doc.ctx->colorspace = c.colorspace;
        const std::string body = page_dict(doc, 4);
        EXPECT_NE(body.find(std::string("/ProcSet [ ") + c.procset), std::string::npos)
            << c.colorspace << ": " << body;
    }
}

TEST(ContentStream, UntiledPage) {
    Doc doc({0});
    gray_page(doc.ctx.get());
    const std::string line = doc.write(rpx_write_pdf_contents);
    EXPECT_EQ(line, "q  612.0000 0.0000 0.0000 792.0000 0.0000 0.0000 cm /Im1 Do Q\r");
    EXPECT_EQ(line.size(), 62u);
    // Any nonzero transfer_count puts the GS1 graphics state in force before the image is drawn.
    doc.ctx->transfer_count = 3;
    EXPECT_EQ(doc.write(rpx_write_pdf_contents),
              "q /GS1 gs  612.0000 0.0000 0.0000 792.0000 0.0000 0.0000 cm /Im1 Do Q\r");
}

TEST(ContentStream, TiledPageDrawsEveryTile) {
    Doc doc({0, 0}, {0, 2});
    doc.ctx->current_page = 1;
    // Each tile's cm operands come from entries 0, 1, 3, 4, 6 and 7 of its matrix, so the first
    // tile is drawn 20 x 20 at (0, 10).
    RPX_PLACEMENT tiles[2] = {{0, 10, 20, 30, {20, 0, 0, 0, 20, 0, 0, 10, 1}},
                              {20, 10, 30, 30, {10, 0, 0, 0, 20, 0, 20, 10, 1}}};
    doc.grids[1].tiles = tiles;
    doc.grids[1].tiles_across = 2;
    doc.grids[1].tile_width = doc.grids[1].tile_length = 16;
    EXPECT_EQ(doc.write(rpx_write_pdf_contents),
              "q  20.0000 0.0000 0.0000 20.0000 0.0000 10.0000 cm /Im2_1 Do Q\r"
              "q  10.0000 0.0000 0.0000 20.0000 20.0000 10.0000 cm /Im2_2 Do Q\r");
}

TEST(ContentStream, JpegEdgeTilesAreDrawnWholeAndClipped) {
    // 16 x 16 tiles at 72 dpi: 24 x 16 pixels leave a right tile showing 8
    // of its 16 columns, 16 x 24 pixels a bottom tile showing 8 rows.
    struct Case {
        uint32_t width, length;
        uint16_t orientation;
        const char* first;
        const char* edge;
    };
    // Orientation 1, 24 x 16: the right tile starts at x = 16 and is clipped to 16 0 8 16.
    // Orientation 3 turns the page 180 degrees, so that tile is placed at x = 8 with negative
    // scale, spans -8 to 8, and the clip keeps 0 to 8.
    const Case cases[] = {
        {24, 16, 1, "q  16.0000 0.0000 0.0000 16.0000 0.0000 0.0000 cm /Im1_1 Do Q\r",
         "q 16.0000 0.0000 8.0000 16.0000 re W n  16.0000 0.0000 0.0000 16.0000 16.0000 0.0000 "
         "cm /Im1_2 Do Q\r"},
        {24, 16, 3, "q  -16.0000 0.0000 0.0000 -16.0000 24.0000 16.0000 cm /Im1_1 Do Q\r",
         "q 0.0000 0.0000 8.0000 16.0000 re W n  -16.0000 0.0000 0.0000 -16.0000 8.0000 16.0000 "
         "cm /Im1_2 Do Q\r"},
        {16, 24, 1, "q  16.0000 0.0000 0.0000 16.0000 0.0000 8.0000 cm /Im1_1 Do Q\r",
         "q 0.0000 0.0000 16.0000 8.0000 re W n  16.0000 0.0000 0.0000 16.0000 0.0000 -8.0000 "
         "cm /Im1_2 Do Q\r"},
        {16, 24, 6, "q  0.0000 -16.0000 16.0000 0.0000 8.0000 16.0000 cm /Im1_1 Do Q\r",
         "q 0.0000 0.0000 8.0000 16.0000 re W n  0.0000 -16.0000 16.0000 0.0000 -8.0000 16.0000 "
         "cm /Im1_2 Do Q\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        Doc doc({0}, {2});
        // Zeroed here; rpx_layout_page fills both placements, which the contents writer then reads
        // through grids[0].tiles.
        std::vector<RPX_PLACEMENT> tiles(2);
        doc.grids[0].tiles = tiles.data();
        doc.grids[0].tile_width = doc.grids[0].tile_length = 16;
        doc.ctx->tiff_width = c.width;
        doc.ctx->tiff_length = c.length;
        // At 72 dpi a pixel is one point, so the pixel sizes read directly as the points in the
        // expected operands.
        doc.ctx->tiff_xres = doc.ctx->tiff_yres = 72;
        doc.ctx->tiff_orientation = c.orientation;
        doc.ctx->compression = RPX_CODEC_JPEG;
        // Layout must run after size, resolution, orientation and compression are set, since it
        // reads them all.
        rpx_layout_page(doc.ctx.get());
        EXPECT_EQ(doc.write(rpx_write_pdf_contents), std::string(c.first) + c.edge);
        // Drawn as other tiles when the page is not JPEG.
        doc.ctx->compression = RPX_CODEC_DEFLATE;
        EXPECT_EQ(doc.write(rpx_write_pdf_contents).find(" re W n"), std::string::npos);
    }
}

TEST(ExtraObjects, ExtGStateNamesItsTransferFunctions) {
    Doc doc({});
    // Transfer functions are numbered from xref_count + 1, here 13, 14 and 15; three tables get a
    // fourth /Identity entry, while one table is named alone without an array.
    doc.ctx->xref_count = 12;
    doc.ctx->transfer_count = 3;
    EXPECT_EQ(doc.write(rpx_write_pdf_extgstate),
              "<< /Type /ExtGState \r/TR [ 13 0 R 14 0 R 15 0 R /Identity ]  >> \r");
    doc.ctx->transfer_count = 1;
    EXPECT_EQ(doc.write(rpx_write_pdf_extgstate), "<< /Type /ExtGState \r/TR 13 0 R  >> \r");
}

TEST(ExtraObjects, TransferFunctionDictionaryAndSamples) {
    Doc doc({});
    std::vector<uint16_t> table(256, 0x1234);
    table[0] = 0;
    table[1] = 258;
    table[2] = 65535;
    std::vector<uint16_t> other(256, 7);
    // 8 bits per sample give 2^8 = 256 entries of 2 bytes each, hence /Size [256] and a 512-byte
    // stream.
    doc.ctx->tiff_bitspersample = 8;
    doc.ctx->transfer_count = 3;
    doc.ctx->transfer[0] = table.data();
    doc.ctx->transfer[1] = other.data();
    doc.ctx->transfer[2] = table.data();
    EXPECT_EQ(doc.write(rpx_write_pdf_transfer_dict),
              "/FunctionType 0 \r/Domain [0.0 1.0] \r/Range [0.0 1.0] \r/Size [256] \r"
              "/BitsPerSample 16 \r" + length_entry(512, 0, "/Length 512\r"));
    const std::string data =
        doc.write([](RPX* r, TIFF* o) { return rpx_write_pdf_transfer_data(r, o, 0); });
    ASSERT_EQ(data.size(), 512u);
    // Samples are written as 16-bit big-endian values: 258 becomes 01 02, 65535 becomes FF FF and
    // 0x1234 becomes 12 34.
    EXPECT_EQ(data.substr(0, 8), std::string("\x00\x00\x01\x02\xFF\xFF\x12\x34", 8));
    // The last argument picks the table: 1 reads `other`, whose 7 is written as 00 07.
    EXPECT_EQ(doc.write([](RPX* r, TIFF* o) { return rpx_write_pdf_transfer_data(r, o, 1); })
                  .substr(0, 2),
              std::string("\x00\x07", 2));
    // A 2-bit page has tables of 4 values.
    doc.ctx->tiff_bitspersample = 2;
    // 2^2 = 4 entries of 2 bytes each give 8 bytes.
    EXPECT_EQ(doc.write([](RPX* r, TIFF* o) { return rpx_write_pdf_transfer_data(r, o, 0); }).size(),
              8u);
    EXPECT_NE(doc.write(rpx_write_pdf_transfer_dict).find("/Size [4] \r"), std::string::npos);
}

TEST(ExtraObjects, IccStreamCountsTheStreamsComponents) {
    struct Case {
        const char* name;
        uint32_t colorspace;
        uint16_t samples;
        uint32_t fixups;
        std::string dict;
    };
    // /N follows the colour space, not tiff_samplesperpixel: 4-sample RGB under any of the three
    // alpha or extra-sample fixups still gets 3, and a palette page gets 1 with an Indexed
    // alternate naming palette_obj 18.
    const Case cases[] = {
        {"RGB", RPX_COLOR_RGB | RPX_COLOR_ICC, 3, 0, "/N 3 \r/Alternate /DeviceRGB \r"},
        {"RGB with alpha blended away", RPX_COLOR_RGB | RPX_COLOR_ICC, 4, RPX_FIX_BLEND_ALPHA,
         "/N 3 \r/Alternate /DeviceRGB \r"},
        {"RGB with alpha dropped", RPX_COLOR_RGB | RPX_COLOR_ICC, 4, RPX_FIX_DROP_ALPHA,
         "/N 3 \r/Alternate /DeviceRGB \r"},
        {"RGB with a data sample left out", RPX_COLOR_RGB | RPX_COLOR_ICC, 4, RPX_FIX_DROP_EXTRA,
         "/N 3 \r/Alternate /DeviceRGB \r"},
        {"gray", RPX_COLOR_GRAY | RPX_COLOR_ICC, 1, 0, "/N 1 \r/Alternate /DeviceGray \r"},
        {"CMYK", RPX_COLOR_CMYK | RPX_COLOR_ICC, 4, 0, "/N 4 \r/Alternate /DeviceCMYK \r"},
        {"palette", RPX_COLOR_RGB | RPX_COLOR_PALETTE | RPX_COLOR_ICC, 1, 0,
         "/N 1 \r/Alternate [ /Indexed /DeviceRGB \r255 18 0 R ]\r"},
    };
    unsigned char profile[40];
    // Distinct byte values, so a reordered or shortened copy of the profile would not match.
    for (int i = 0; i < 40; ++i) profile[i] = static_cast<unsigned char>(i * 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc({});
        doc.ctx->colorspace = c.colorspace;
        doc.ctx->tiff_samplesperpixel = c.samples;
        doc.ctx->tiff_bitspersample = 8;
        doc.ctx->sample_fixups = c.fixups;
        doc.ctx->palette_obj = 18;
        doc.ctx->icc_obj = 19;
        doc.ctx->icc_profile = profile;
        doc.ctx->icc_length = sizeof profile;
        EXPECT_EQ(doc.write(rpx_write_pdf_icc_dict), c.dict + length_entry(40, 0, "/Length 40\r"));
        EXPECT_EQ(doc.write(rpx_write_pdf_colorspace), "[/ICCBased 19 0 R] \r");
        EXPECT_EQ(doc.write(rpx_write_pdf_icc_data),
                  std::string(reinterpret_cast<char*>(profile), sizeof profile));
        // Writing the ICC objects leaves the colour space flags as they were.
        EXPECT_EQ(doc.ctx->colorspace, c.colorspace);
    }
}

TEST(ExtraObjects, PaletteStreamIsThePaletteAsItStands) {
    Doc doc({});
    unsigned char palette[6] = {255, 1, 0, 9, 8, 7};
    doc.ctx->palette = palette;
    doc.ctx->palette_size = sizeof palette;
    EXPECT_EQ(doc.write(rpx_write_pdf_palette_data),
              std::string(reinterpret_cast<char*>(palette), sizeof palette));
    doc.ctx->palette = nullptr;  // not the context's to free
}

TEST(ColourSpaces, DecodeArraysAndCalibratedSpaces) {
    struct Case {
        const char* name;
        uint32_t colorspace;
        uint16_t samples, switch_decode;
        uint32_t compression;
        std::string space;  // /ColorSpace value and decode array
    };
    // switch_decode inverts through a Decode array for CMYK and for Deflate bilevel, but G4
    // bilevel pages get no Decode array, ICC-based or not.
    const Case cases[] = {
        {"inverse CMYK", RPX_COLOR_CMYK, 4, 1, RPX_CODEC_DEFLATE,
         "/DeviceCMYK \r/Decode [ 1 0 1 0 1 0 1 0 ]\r"},
        {"bilevel G4 inverts through BlackIs1", RPX_COLOR_BILEVEL, 1, 1, RPX_CODEC_G4,
         "/DeviceGray \r"},
        {"ICC-based bilevel G4 too", RPX_COLOR_BILEVEL | RPX_COLOR_ICC, 1, 1, RPX_CODEC_G4,
         "[/ICCBased 19 0 R] \r"},
        {"bilevel Deflate", RPX_COLOR_BILEVEL, 1, 1, RPX_CODEC_DEFLATE,
         "/DeviceGray \r/Decode [ 1 0 ]\r"},
        {"CalGray", RPX_COLOR_GRAY | RPX_COLOR_CALGRAY, 1, 0, RPX_CODEC_DEFLATE,
         "[/CalGray << \r/WhitePoint [0.9505 1.0000 1.0891] \r/Gamma 2.2 \r>>] \r"},
        {"indexed CalRGB", RPX_COLOR_RGB | RPX_COLOR_CALRGB | RPX_COLOR_PALETTE, 1, 0,
         RPX_CODEC_DEFLATE,
         "[ /Indexed [/CalRGB << \r/WhitePoint [0.9505 1.0000 1.0891] \r/Matrix [0.4124 0.2126 "
         "0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] \r/Gamma [2.2 2.2 2.2] \r>>] \r255 "
         "18 0 R ]\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc({});
        RPX* r = doc.ctx.get();
        r->colorspace = c.colorspace;
        r->tiff_samplesperpixel = c.samples;
        r->tiff_bitspersample = 8;
        r->switch_decode = c.switch_decode;
        r->compression = c.compression;
        r->tiff_width = r->tiff_length = 2;
        r->palette_obj = 18;
        r->icc_obj = 19;
        // The white point becomes XYZ with Y = 1: X = 0.3127 / 0.3290 = 0.9505 and Z = (1 - 0.3127
        // - 0.3290) / 0.3290 = 1.0891, the values in both calibrated cases.
        r->white_point[0] = 0.3127f;
        r->white_point[1] = 0.3290f;
        const float primaries[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
        std::copy(primaries, primaries + 6, r->primaries);
        const std::string dict = doc.write([](RPX* x, TIFF* o) { return rpx_write_pdf_image_dict(0, x, o); });
        // "/ColorSpace " is 12 characters, so the slice below is the value and its Decode array up
        // to /Filter.
        const size_t at = dict.find("/ColorSpace ");
        ASSERT_NE(at, std::string::npos);
        const size_t end = dict.find("/Filter ");
        EXPECT_EQ(dict.substr(at + 12, end - at - 12), c.space);
    }
}

TEST(ColourSpaces, UnusableChromaticitiesAreRefused) {
    // A white point with y = 0 or an infinite coordinate is refused by both functions;
    // rpx_calrgb_values also refuses collinear primaries and any primary whose y is 0.
    const float d65[2] = {0.3127f, 0.3290f};
    const float srgb[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
    const float zero_y[2] = {0.3f, 0.0f};
    const float collinear[6] = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f};  // D = 0
    const float zero_primary_y[6] = {0.64f, 0.0f, 0.30f, 0.60f, 0.15f, 0.06f};
    const float infinite[2] = {INFINITY, 0.3f};
    float xyz[3], m[9];
    // Only the return values are checked; the contents of xyz and m are not examined here.
    EXPECT_TRUE(rpx_calrgb_values(d65, srgb, xyz, m));
    EXPECT_TRUE(rpx_white_xyz(d65, xyz));
    EXPECT_FALSE(rpx_white_xyz(zero_y, xyz));
    EXPECT_FALSE(rpx_white_xyz(infinite, xyz));
    EXPECT_FALSE(rpx_calrgb_values(zero_y, srgb, xyz, m));
    EXPECT_FALSE(rpx_calrgb_values(d65, collinear, xyz, m));
    EXPECT_FALSE(rpx_calrgb_values(d65, zero_primary_y, xyz, m));
    EXPECT_FALSE(rpx_calrgb_values(infinite, srgb, xyz, m));
}
