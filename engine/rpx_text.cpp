// PDF text primitives, information dictionary and dates. (Placeholder.)
#include "rpx.h"

uint32_t rpx_write_pdf_header(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_object_begin(uint32_t, TIFF*) { return 0; }
uint32_t rpx_write_pdf_object_end(TIFF*) { return 0; }
uint32_t rpx_write_pdf_dict_begin(TIFF*) { return 0; }
uint32_t rpx_write_pdf_dict_end(TIFF*) { return 0; }
uint32_t rpx_write_pdf_stream_begin(TIFF*) { return 0; }
uint32_t rpx_write_pdf_stream_data(const void*, uint32_t, TIFF*) { return 0; }
uint32_t rpx_write_pdf_stream_end(TIFF*) { return 0; }
uint32_t rpx_write_pdf_length_entry(uint32_t, uint32_t, TIFF*) { return 0; }
uint32_t rpx_write_pdf_length_value(uint64_t, TIFF*) { return 0; }
uint32_t rpx_write_pdf_catalog(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_string(const char*, TIFF*) { return 0; }
void rpx_pdf_tiff_time(RPX*, TIFF*) {}
uint32_t rpx_write_pdf_info(RPX*, TIFF*, TIFF*) { return 0; }
