// The engine on hostile input: the bytes are a TIFF file that rpx_convert
// turns into a PDF.
#include <cstdio>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input = fuzz_write_input(data, size, "in.tif");
    fuzz_convert(input);
    std::remove(input.c_str());
    return 0;
}
