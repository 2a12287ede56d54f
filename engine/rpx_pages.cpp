// Page tree, page dictionaries and content streams. The page tree is
// written before any page is analysed, so it names the page objects by the
// numbers that the scan's counts predict; the document writer gives every
// page exactly those numbers.
#include "rpx.h"

namespace {

// Writes the PDF page tree, each page's dictionary and each page's content stream, and each writer
// returns the sum of the byte counts of the pieces it wrote. The tree is written first, so it
// predicts the page object numbers. Counting from the tree's own number, each page takes three
// numbers, its extra objects, and two numbers per image. The page dictionary finds its contents,
// graphics state and images from its own number by that same layout.
uint32_t text(const char* piece, TIFF* output) { return rpx_write_text(piece, output); }
uint32_t number(uint64_t value, TIFF* output) { return rpx_write_uint(value, output); }

// One entry of the XObject dictionary: /Im<page> or /Im<page>_<tile>.
uint32_t image_entry(uint32_t page, uint32_t tile, uint32_t object, TIFF* output) {
    // With tile 0 the entry has no suffix, as for an untiled page: page 3 and object 12 give "/Im3
    // 12 0 R ".
    uint32_t n = text("/Im", output);
    n += number(page, output);
    if (tile) {
        n += text("_", output);
        n += number(tile, output);
    }
    n += text(" ", output);
    n += number(object, output);
    return n + text(" 0 R ", output);
}

// Image objects of a page: one per tile, or one for an untiled page.
uint32_t image_count(const RPX_TILE_GRID& grid) { return grid.tile_count ? grid.tile_count : 1; }

}  // namespace

uint32_t rpx_write_pdf_pages(RPX* rpx, TIFF* output) {
    uint32_t n = text("<< \r/Type /Pages \r/Kids [ ", output);
    uint32_t kid = rpx->pages_obj + 1;
    for (uint16_t i = 0; i < rpx->page_count; ++i) {
        n += number(kid, output);
        n += text(" 0 R ", output);
        // Breaks the kids array after every eighth entry.
        if ((i + 1) % 8 == 0) n += text("\r", output);
        // Same layout the page writer uses: a page at object 10 with 4 tiles and no extras takes 3
        // + 0 + 8 = 11 numbers, so the next kid is 21.
        kid += 3 + rpx->tiff_pages[i].extra_objects + 2 * image_count(rpx->tiff_tiles[i]);
    }
    n += text("] \r/Count ", output);
    n += number(rpx->page_count, output);
    return n + text(" \r>> \r", output);
}

uint32_t rpx_write_pdf_page(uint32_t number_of_page, RPX* rpx, TIFF* output) {
    const uint32_t p = rpx->current_page + 1u;
    const uint32_t extras = rpx->tiff_pages[rpx->current_page].extra_objects;
    const uint32_t tiles = rpx->tiff_tiles[rpx->current_page].tile_count;
    // Images begin three numbers past the page's own number and past its extras, two numbers each:
    // page 10 with no extras places tiles at 13, 15, 17 and 19.
    const uint32_t first_image = number_of_page + extras + 3;
    uint32_t n = text("<<\r/Type /Page \r/Parent ", output);
    n += number(rpx->pages_obj, output);
    n += text(" 0 R \r", output);
    n += text("/MediaBox [", output);
    const float box[4] = {rpx->media_box.x1, rpx->media_box.y1, rpx->media_box.x2,
                          rpx->media_box.y2};
    for (int i = 0; i < 4; ++i) {
        char buf[64];
        if (i) n += text(" ", output);
        n += rpx_write_output(output, buf, rpx_format_real(box[i], buf, sizeof buf));
    }
    n += text("] \r", output);
    n += text("/Contents ", output);
    n += number(number_of_page + 1, output);
    n += text(" 0 R \r", output);
    n += text("/Resources << \r", output);
    n += text("/XObject <<\r", output);
    if (tiles == 0) n += image_entry(p, 0, first_image, output);
    for (uint32_t t = 1; t <= tiles; ++t) {
        n += image_entry(p, t, first_image + 2 * (t - 1), output);
        // Breaks the XObject dictionary after every fourth tile entry.
        if (t % 4 == 0) n += text("\r", output);
    }
    n += text(">>\r", output);
    if (rpx->transfer_count) {
        n += text("/ExtGState <<", output);
        n += text("/GS1 ", output);
        // This object is the page's /GS1, which the contents stream selects with "/GS1 gs".
        n += number(number_of_page + 3, output);
        n += text(" 0 R ", output);
        n += text(">> \r", output);
    }
    n += text("/ProcSet [ ", output);
    // Only bilevel or gray pages get /ImageB; any other colour space gets /ImageC, plus /ImageI
    // when its palette bit is set.
    if (rpx->colorspace == RPX_COLOR_BILEVEL || rpx->colorspace == RPX_COLOR_GRAY) {
        n += text("/ImageB ", output);
    } else {
        n += text("/ImageC ", output);
        if (rpx->colorspace & RPX_COLOR_PALETTE) n += text("/ImageI ", output);
    }
    return n + text("]\r>>\r>>\r", output);
}

uint32_t rpx_write_pdf_contents(RPX* rpx, TIFF* output) {
    const char* gs = rpx->transfer_count ? "/GS1 gs " : "";
    const int p = rpx->current_page + 1;
    const RPX_TILE_GRID& grid = rpx->tiff_tiles[rpx->current_page];
    char buf[1024];
    if (grid.tile_count == 0) {
        const float* m = rpx->image_box.m;
        // Entries 0, 1, 3, 4, 6 and 7 of the image box's matrix are the cm operands a to f.
        size_t len = rpx_format(buf, sizeof buf, "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm /Im%d Do Q\r",
                                gs, m[0], m[1], m[3], m[4], m[6], m[7], p);
        return rpx_write_output(output, buf, len);
    }
    uint32_t n = 0;
    // A null tile array writes nothing and returns 0.
    for (uint32_t t = 1; t <= grid.tile_count && grid.tiles; ++t) {
        const RPX_PLACEMENT& tile = grid.tiles[t - 1];
        double a = tile.m[0], b = tile.m[1], c = tile.m[3], d = tile.m[4], e = tile.m[6],
               f = tile.m[7];
        size_t len = 0;
        const bool right = rpx_tile_on_right_edge(&grid, t - 1);
        const bool bottom = rpx_tile_on_bottom_edge(&grid, t - 1);
        if (rpx->compression == RPX_CODEC_JPEG && (right || bottom)) {
            // A JPEG edge tile is stored and drawn whole: the matrix grows so
            // that the tile's image part falls on the tile's box, and a clip
            // to the box hides the rest.
            const double sx = right ? static_cast<double>(grid.tile_width) / grid.edge_width : 1.0;
            const double sy = bottom ? static_cast<double>(grid.tile_length) / grid.edge_length : 1.0;
            // Moving the origin by (1 - sy) times the second column keeps the tile's top edge
            // fixed as its height grows, so the surplus rows fall below the box and are clipped; a
            // tile length of 256 over an edge length of 64 gives sy = 4 and moves the origin by
            // -3c, -3d.
            e += (1 - sy) * c;
            f += (1 - sy) * d;
            a *= sx;
            b *= sx;
            c *= sy;
            d *= sy;
            len = rpx_format(buf, sizeof buf,
                             "q %.4f %.4f %.4f %.4f re W n %s %.4f %.4f %.4f %.4f %.4f %.4f cm "
                             "/Im%d_%ld Do Q\r",
                             static_cast<double>(tile.x1), static_cast<double>(tile.y1),
                             static_cast<double>(tile.x2) - tile.x1,
                             static_cast<double>(tile.y2) - tile.y1, gs, a, b, c, d, e, f, p,
                             static_cast<long>(t));
        } else {
            len = rpx_format(buf, sizeof buf,
                             "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm /Im%d_%ld Do Q\r", gs, a, b,
                             c, d, e, f, p, static_cast<long>(t));
        }
        n += rpx_write_output(output, buf, len);
    }
    return n;
}
