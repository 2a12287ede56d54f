// Page geometry: the page is exactly the size of the image at its
// resolution, the image sits at the origin, and the TIFF orientation turns
// into the matrix that the content stream concatenates before painting the
// image, or each of its tiles.
#include "rpx.h"

namespace {

// Sets the placement matrix for a box whose image extents (before any
// mirroring or quarter turn) are w by h, with (x1, y1) the box's lower-left
// corner, so that the image's first row and column land on the sides that
// the orientation names.
void place(RPX_PLACEMENT* p, uint16_t orientation, double w, double h) {
    const double x = p->x1, y = p->y1;
    double a = w, b = 0, c = 0, d = h, e = x, f = y;  // orientation 0 and 1
    switch (orientation) {
        case 2: a = -w; e = x + w; break;
        case 3: a = -w; d = -h; e = x + w; f = y + h; break;
        case 4: d = -h; f = y + h; break;
        case 5: a = 0; b = -w; c = -h; d = 0; e = x + h; f = y + w; break;
        case 6: a = 0; b = -w; c = h; d = 0; f = y + w; break;
        case 7: a = 0; b = w; c = h; d = 0; break;
        case 8: a = 0; b = w; c = -h; d = 0; e = x + h; break;
        default: break;
    }
    const double m[9] = {a, b, 0, c, d, 0, e, f, 1};
    for (int i = 0; i < 9; ++i) p->m[i] = static_cast<float>(m[i]);
}

void set_box(RPX_PLACEMENT* p, double x1, double y1, double x2, double y2) {
    p->x1 = static_cast<float>(x1 < x2 ? x1 : x2);
    p->x2 = static_cast<float>(x1 < x2 ? x2 : x1);
    p->y1 = static_cast<float>(y1 < y2 ? y1 : y2);
    p->y2 = static_cast<float>(y1 < y2 ? y2 : y1);
}

// Lays out the tiles of the current page: grid sizes, edge sizes, and each
// tile's box and matrix.
void layout_tiles(RPX* rpx, RPX_TILE_GRID* grid) {
    const uint32_t w = rpx->tiff_width, l = rpx->tiff_length;
    const uint32_t tw = grid->tile_width, tl = grid->tile_length;
    if (tw == 0 || tl == 0 || w == 0 || l == 0) return;
    grid->tiles_across = static_cast<uint32_t>((static_cast<uint64_t>(w) + tw - 1) / tw);
    grid->tiles_down = static_cast<uint32_t>((static_cast<uint64_t>(l) + tl - 1) / tl);
    grid->edge_width = w % tw;
    grid->edge_length = l % tl;

    const double iw = rpx->image_width, il = rpx->image_length;
    const uint16_t o = rpx->tiff_orientation;
    // A volumetric page has more tiles than positions; only the positions
    // are laid out, and never more than the array holds.
    const uint64_t positions = static_cast<uint64_t>(grid->tiles_across) * grid->tiles_down;
    const uint32_t count = positions < grid->tile_count ? static_cast<uint32_t>(positions)
                                                        : grid->tile_count;
    for (uint32_t t = 0; t < count; ++t) {
        const uint32_t r = t / grid->tiles_across, c = t % grid->tiles_across;
        double x1 = iw * c * tw / w;
        double x2 = c + 1 == grid->tiles_across ? iw : iw * (c + 1.0) * tw / w;
        double y2 = il - il * r * tl / l;
        double y1 = r + 1 == grid->tiles_down ? 0.0 : il - il * (r + 1.0) * tl / l;
        // Extents as stored, before mirroring and turning.
        const double wt = static_cast<float>(x2) - static_cast<float>(x1);
        const double ht = static_cast<float>(y2) - static_cast<float>(y1);
        if (o == 2 || o == 3 || o == 5 || o == 6) {
            x1 = iw - x1;
            x2 = iw - x2;
        }
        if (o == 3 || o == 4 || o == 5 || o == 8) {
            y1 = il - y1;
            y2 = il - y2;
        }
        RPX_PLACEMENT* p = &grid->tiles[t];
        if (o >= 5 && o <= 8) set_box(p, y1, x1, y2, x2);
        else set_box(p, x1, y1, x2, y2);
        place(p, o, wt, ht);
    }
}

}  // namespace

void rpx_layout_page(RPX* rpx) {
    rpx->pdf_xres = rpx->tiff_xres != 0 ? rpx->tiff_xres : rpx->default_xres;
    rpx->pdf_yres = rpx->tiff_yres != 0 ? rpx->tiff_yres : rpx->default_yres;
    rpx->image_width = static_cast<float>(rpx->tiff_width * 72.0 / rpx->pdf_xres);
    rpx->image_length = static_cast<float>(rpx->tiff_length * 72.0 / rpx->pdf_yres);
    rpx->page_width = rpx->image_width;
    rpx->page_length = rpx->image_length;

    const bool turned = rpx->tiff_orientation >= 5 && rpx->tiff_orientation <= 8;
    set_box(&rpx->media_box, 0, 0, turned ? rpx->image_length : rpx->image_width,
            turned ? rpx->image_width : rpx->image_length);
    set_box(&rpx->image_box, 0, 0, rpx->image_width, rpx->image_length);

    RPX_TILE_GRID* grid = rpx->tiff_tiles ? &rpx->tiff_tiles[rpx->current_page] : nullptr;
    if (!grid || grid->tile_count == 0 || !grid->tiles) {
        place(&rpx->image_box, rpx->tiff_orientation, rpx->image_width, rpx->image_length);
        return;
    }
    layout_tiles(rpx, grid);
}
