// Document writer. (Placeholder until built.)
#include "rpx.h"

uint64_t rpx_write_pdf(RPX*, TIFF*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_xref(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_trailer(RPX*, TIFF*) { return 0; }
