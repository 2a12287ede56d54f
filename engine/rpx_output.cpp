// Output handle. (Placeholder until built.)
#include "rpx.h"

TIFF* rpx_open_output(const char*) { return nullptr; }
uint32_t rpx_write_output(TIFF*, const void*, size_t) { return 0; }
RPX_PROC_MODE rpx_set_write_mode(TIFF*, RPX_PROC_MODE) { return RPX_PROC_PASS; }
RPX_PROC_MODE rpx_set_read_mode(TIFF*, RPX_PROC_MODE) { return RPX_PROC_PASS; }
RPX_PROC_MODE rpx_set_seek_mode(TIFF*, RPX_PROC_MODE) { return RPX_PROC_PASS; }
tmsize_t rpx_null_write(thandle_t, void*, tmsize_t size) { return size; }
tmsize_t rpx_null_read(thandle_t, void*, tmsize_t size) { return size; }
toff_t rpx_null_seek(thandle_t, toff_t off, int) { return off; }
void rpx_reset_output_directory(RPX*, TIFF*) {}
