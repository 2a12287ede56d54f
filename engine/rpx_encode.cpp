// Re-encoding through the output handle. (Placeholder until built.)
#include "rpx.h"

uint32_t rpx_readwrite_pdf_image_tile(RPX*, TIFF*, TIFF*, uint32_t) { return 0; }
