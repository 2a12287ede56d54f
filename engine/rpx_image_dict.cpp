// Image XObjects and colour spaces. (Placeholder until built.)
#include "rpx.h"

uint32_t rpx_write_pdf_image_dict(uint32_t, RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_filter(uint32_t, RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_colorspace(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_cal_colorspace(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_extgstate(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_transfer_dict(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_transfer_data(RPX*, TIFF*, int) { return 0; }
uint32_t rpx_write_pdf_icc_dict(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_icc_data(RPX*, TIFF*) { return 0; }
uint32_t rpx_write_pdf_palette_data(RPX*, TIFF*) { return 0; }
