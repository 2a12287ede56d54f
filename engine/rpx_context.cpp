// Conversion context and engine entry. (Placeholder until built.)
#include "rpx.h"

void rpx_install_silent_handlers() {}
void silent_tiff_error_handler(const char*, const char*, va_list) {}
void silent_tiff_warning_handler(const char*, const char*, va_list) {}
RPX* rpx_init() { return nullptr; }
void rpx_check_options(RPX*) {}
void rpx_free(RPX*) {}
int rpx_convert(const char*, const char*) { return 1; }
