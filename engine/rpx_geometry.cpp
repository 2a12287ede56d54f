// Page geometry. (Placeholder until built.)
#include "rpx.h"

void rpx_layout_page(RPX*) {}
