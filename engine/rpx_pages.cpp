// Page tree, page dictionaries and content streams. (Placeholder.)
#include "rpx.h"

uint32_t rpx_write_pdf_pages(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_page(uint32_t, RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_contents(RPX*, TIFF*) { return 0; }
