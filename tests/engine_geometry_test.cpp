// Page geometry: page size from pixels and resolution, media box, image
// box, the placement matrix of every orientation, and the tile grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "page_harness.h"

using namespace rpxtest;

namespace {

// A placement printed as the PDF prints it: the box, then a b c d e f.
std::string box_text(const RPX_PLACEMENT& p) {
    // Prints the corners as x1 y1 x2 y2 to four decimals, so tests compare whole boxes as one
    // string and a mismatch shows every coordinate.
    char buf[256];
    rpx_format(buf, sizeof buf, "%.4f %.4f %.4f %.4f", p.x1, p.y1, p.x2, p.y2);
    return buf;
}

// Picks entries 0, 1, 3, 4, 6 and 7 of the nine-entry matrix. These are the a b c d e f of a PDF
// cm, so entries 2, 5 and 8 are never compared.
std::string cm_text(const RPX_PLACEMENT& p) {
    char buf[256];
    rpx_format(buf, sizeof buf, "%.4f %.4f %.4f %.4f %.4f %.4f", p.m[0], p.m[1], p.m[3], p.m[4],
               p.m[6], p.m[7]);
    return buf;
}

// One page of w x l pixels at the given resolution; tiled when tw is not 0.
struct Page {
    PageContext ctx;
    RPX_TILE_GRID grid{};
    std::vector<RPX_PLACEMENT> tiles;

    Page(uint32_t w, uint32_t l, float xres, float yres, uint16_t orientation, uint32_t tw = 0,
         uint32_t tl = 0) {
        ctx->tiff_width = w;
        ctx->tiff_length = l;
        ctx->tiff_xres = xres;
        ctx->tiff_yres = yres;
        ctx->tiff_orientation = orientation;
        if (tw) {
            grid.tile_width = tw;
            grid.tile_length = tl;
            // Rounds up in both directions: for 600 x 900 with 256-pixel tiles this gives 3 * 4 =
            // 12 tiles.
            grid.tile_count = ((w + tw - 1) / tw) * ((l + tl - 1) / tl);
            tiles.resize(grid.tile_count);
            // The grid points into the vector, so the vector must not be resized after this, or
            // the pointer dangles.
            grid.tiles = tiles.data();
        }
        ctx->tiff_tiles = &grid;
        rpx_layout_page(ctx.get());
        ctx->tiff_tiles = nullptr;  // not the context's to free
    }
};

}  // namespace

TEST(Geometry, UntiledPageInEveryOrientation) {
    struct Case {
        uint16_t orientation;
        const char* media;
        const char* cm;
    };
    const Case cases[] = {
        {0, "0.0000 0.0000 144.0000 432.0000", "144.0000 0.0000 0.0000 432.0000 0.0000 0.0000"},
        {1, "0.0000 0.0000 144.0000 432.0000", "144.0000 0.0000 0.0000 432.0000 0.0000 0.0000"},
        {2, "0.0000 0.0000 144.0000 432.0000", "-144.0000 0.0000 0.0000 432.0000 144.0000 0.0000"},
        {3, "0.0000 0.0000 144.0000 432.0000", "-144.0000 0.0000 0.0000 -432.0000 144.0000 432.0000"},
        {4, "0.0000 0.0000 144.0000 432.0000", "144.0000 0.0000 0.0000 -432.0000 0.0000 432.0000"},
        {5, "0.0000 0.0000 432.0000 144.0000", "0.0000 -144.0000 -432.0000 0.0000 432.0000 144.0000"},
        {6, "0.0000 0.0000 432.0000 144.0000", "0.0000 -144.0000 432.0000 0.0000 0.0000 144.0000"},
        {7, "0.0000 0.0000 432.0000 144.0000", "0.0000 144.0000 432.0000 0.0000 0.0000 0.0000"},
        {8, "0.0000 0.0000 432.0000 144.0000", "0.0000 144.0000 -432.0000 0.0000 432.0000 0.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        // 600 pixels at 300 dpi give 144 points across, and 900 at 150 dpi give 432 down.
        Page page(600, 900, 300, 150, c.orientation);
        // Orientations 5 to 8 swap the media box to 432 x 144. The image box, page width and page
        // length stay in unturned terms for every case, and orientation 0 matches 1.
        EXPECT_EQ(box_text(page.ctx->media_box), c.media);
        EXPECT_EQ(box_text(page.ctx->image_box), "0.0000 0.0000 144.0000 432.0000");
        EXPECT_EQ(cm_text(page.ctx->image_box), c.cm);
        EXPECT_EQ(page.ctx->page_width, 144.0f);
        EXPECT_EQ(page.ctx->page_length, 432.0f);
    }
}

TEST(Geometry, MissingResolutionFallsBackTo300PerDirection) {
    Page none(600, 900, 0, 0, 1);
    // With both resolutions 0, each falls back to 300, so the length becomes 900 / 300 * 72 = 216
    // instead of 432.
    EXPECT_EQ(box_text(none.ctx->media_box), "0.0000 0.0000 144.0000 216.0000");
    Page across(600, 900, 0, 150, 1);
    EXPECT_EQ(box_text(across.ctx->media_box), "0.0000 0.0000 144.0000 432.0000");
    // Only the zero direction is replaced: x falls back to 300 while y keeps its 150.
    EXPECT_EQ(across.ctx->pdf_xres, 300.0f);
    EXPECT_EQ(across.ctx->pdf_yres, 150.0f);
    Page low(10, 20, 1, 1, 1);  // no clamping: 72 points a pixel
    EXPECT_EQ(box_text(low.ctx->media_box), "0.0000 0.0000 720.0000 1440.0000");
}

TEST(Geometry, TiledPageGridAndTileBoxes) {
    Page page(600, 900, 300, 150, 1, 256, 256);
    EXPECT_EQ(page.grid.tiles_across, 3u);
    EXPECT_EQ(page.grid.tiles_down, 4u);
    // The edges are the leftover pixels: 600 - 2 * 256 = 88 and 900 - 3 * 256 = 132.
    EXPECT_EQ(page.grid.edge_width, 88u);
    EXPECT_EQ(page.grid.edge_length, 132u);
    ASSERT_EQ(page.tiles.size(), 12u);
    // A full tile is 256 / 300 * 72 = 61.44 wide and 256 / 150 * 72 = 122.88 tall. Tile 0 sits at
    // the top, so its bottom is 432 - 122.88 = 309.12.
    EXPECT_EQ(box_text(page.tiles[0]), "0.0000 309.1200 61.4400 432.0000");
    EXPECT_EQ(cm_text(page.tiles[0]), "61.4400 0.0000 0.0000 122.8800 0.0000 309.1200");
    EXPECT_EQ(box_text(page.tiles[2]), "122.8800 309.1200 144.0000 432.0000");
    // The last tile is the bottom-right corner, with a 132-pixel edge: 132 / 150 * 72 = 63.36
    // tall.
    EXPECT_EQ(box_text(page.tiles[11]), "122.8800 0.0000 144.0000 63.3600");
    // The boxes cover the image box without gaps.
    for (uint32_t t = 0; t < 12; ++t) {
        // Tiles are stored row by row, three across. Tile t - 1 is the left neighbour and t - 3 is
        // the tile above.
        const uint32_t r = t / 3, c = t % 3;
        if (c) {
            EXPECT_EQ(page.tiles[t].x1, page.tiles[t - 1].x2) << t;
        }
        if (r) {
            EXPECT_EQ(page.tiles[t].y2, page.tiles[t - 3].y1) << t;
        }
    }
}

TEST(Geometry, TiledPageFirstTileInTurnedOrientations) {
    struct Case {
        uint16_t orientation;
        const char* media;
        const char* box;
        const char* cm;
    };
    // Under orientation 3 the image's top-left tile lands at the bottom-right: x runs from 144 -
    // 61.44 = 82.56 to 144.
    const Case cases[] = {
        {3, "0.0000 0.0000 144.0000 432.0000", "82.5600 0.0000 144.0000 122.8800",
         "-61.4400 0.0000 0.0000 -122.8800 144.0000 122.8800"},
        {6, "0.0000 0.0000 432.0000 144.0000", "309.1200 82.5600 432.0000 144.0000",
         "0.0000 -61.4400 122.8800 0.0000 309.1200 144.0000"},
        {8, "0.0000 0.0000 432.0000 144.0000", "0.0000 0.0000 122.8800 61.4400",
         "0.0000 61.4400 -122.8800 0.0000 122.8800 0.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        Page page(600, 900, 300, 150, c.orientation, 256, 256);
        EXPECT_EQ(box_text(page.ctx->media_box), c.media);
        EXPECT_EQ(box_text(page.tiles[0]), c.box);
        EXPECT_EQ(cm_text(page.tiles[0]), c.cm);
    }
}

TEST(Geometry, TileGridEdgeCases) {
    // One tile larger than the image: its box is the image box.
    Page big(100, 50, 72, 72, 1, 256, 256);
    EXPECT_EQ(big.grid.tiles_across, 1u);
    EXPECT_EQ(big.grid.tiles_down, 1u);
    EXPECT_EQ(big.grid.edge_width, 100u);
    EXPECT_EQ(big.grid.edge_length, 50u);
    // At 72 dpi one pixel is one point, so a 100 x 50 image fits inside a single 256-pixel tile.
    EXPECT_EQ(box_text(big.tiles[0]), box_text(big.ctx->image_box));
    // A width that is a multiple of the tile width: no edge, the last
    // column still ends at the image's right side.
    Page even(512, 300, 72, 72, 1, 256, 256);
    // An exact multiple reports an edge of 0, not a full 256.
    EXPECT_EQ(even.grid.edge_width, 0u);
    EXPECT_EQ(even.tiles[1].x2, 512.0f);
    // With 300 rows there are two tile rows, and tile 3 is in the bottom one, so it must reach y =
    // 0.
    EXPECT_EQ(even.tiles[3].y1, 0.0f);
}

TEST(Geometry, TilesPaintTheWholeImagePictureInEveryOrientation) {
    // Every corner of every tile lands where the untiled placement puts the
    // same image point.
    const uint32_t w = 600, l = 900, tw = 256, tl = 256;
    for (uint16_t o = 0; o <= 8; ++o) {
        SCOPED_TRACE(o);
        Page whole(w, l, 300, 150, o);
        Page tiled(w, l, 300, 150, o, tw, tl);
        const float* M = whole.ctx->image_box.m;
        for (uint32_t t = 0; t < tiled.tiles.size(); ++t) {
            // Three across is fixed, because ceil(600 / 256) is 3.
            const uint32_t r = t / 3, c = t % 3;
            // These are the tile's real pixel sizes: the last column is min(256, 88) = 88 wide.
            const double pw = std::min(tw, w - c * tw), ph = std::min(tl, l - r * tl);
            const float* m = tiled.tiles[t].m;
            for (int u = 0; u <= 1; ++u) {
                for (int v = 0; v <= 1; ++v) {
                    // U and V are the corner's fractions of the whole image. V counts up from the
                    // bottom while rows run down, so tile 0's lower corner gets V = 1 - 256 / 900.
                    const double U = (c * tw + u * pw) / w;
                    const double V = 1 - (r * tl + (1 - v) * ph) / l;
                    // The tile matrix maps the unit square's corner (u, v), and the untiled matrix
                    // maps (U, V). Both must give the same page point.
                    EXPECT_NEAR(u * m[0] + v * m[3] + m[6], U * M[0] + V * M[3] + M[6], 1e-3) << t;
                    EXPECT_NEAR(u * m[1] + v * m[4] + m[7], U * M[1] + V * M[4] + M[7], 1e-3) << t;
                }
            }
        }
    }
}
