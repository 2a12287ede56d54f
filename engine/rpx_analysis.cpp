// Page analysis. (Placeholder until built.)
#include "rpx.h"

void rpx_read_tiff_image(RPX*, TIFF*) {}
