// Document scan and page ordering. (Placeholder until built.)
#include "rpx.h"

void rpx_read_tiff_init(RPX*, TIFF*) {}
int rpx_compare_pages(const void*, const void*) { return 0; }
