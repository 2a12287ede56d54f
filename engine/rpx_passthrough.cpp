// Image data sizing and pass-through. (Placeholder until built.)
#include "rpx.h"

void rpx_measure_image(RPX*, TIFF*) {}
void rpx_measure_tile(RPX*, TIFF*, uint32_t) {}
bool rpx_tile_on_right_edge(const RPX_TILE_GRID*, uint32_t) { return false; }
bool rpx_tile_on_bottom_edge(const RPX_TILE_GRID*, uint32_t) { return false; }
bool rpx_tile_on_edge(const RPX_TILE_GRID*, uint32_t) { return false; }
bool rpx_tile_on_corner(const RPX_TILE_GRID*, uint32_t) { return false; }
int rpx_splice_jpeg_strip(const unsigned char*, int32_t, unsigned char*, uint32_t, uint32_t*,
                          uint32_t, uint32_t) { return 0; }
uint32_t rpx_readwrite_pdf_image(RPX*, TIFF*, TIFF*) { return 0; }
