// The merger on hostile input, as a conversion run uses it: the bytes are a
// TIFF file appended to a fresh temporary file, which the engine converts.
#include <cstdio>
#include <cstdlib>

#include <tiffio.h>

#include "fuzz_common.h"
#include "merge.h"

namespace {

// An append that reports success has written at least the input's first
// directory, and the file stays a TIFF whose every directory reads back.
void check_readable(const std::string& path, int appended) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        if (appended == 0) std::abort();
        return;
    }
    while (TIFFReadDirectory(tif)) {
    }
    TIFFClose(tif);
}

// Each directory is told once, copied or left out, in the order of the
// file, within the file's count of directories.
struct Told {
    uint32_t last = 0;
    uint32_t left_out = 0;
    static void Tell(void* data, uint32_t directory, uint32_t directories, int report) {
        auto* seen = static_cast<Told*>(data);
        if (directory <= seen->last || directory > directories) std::abort();
        if (report == MERGE_LEFT_OUT_DAMAGED || report == MERGE_LEFT_OUT_NOT_WRITABLE)
            ++seen->left_out;
        else if (report != MERGE_COPIED && report != MERGE_COPIED_DAMAGED)
            std::abort();
        seen->last = directory;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input = fuzz_write_input(data, size, "in.tif");
    std::string temp = fuzz_scratch_dir() + "/merged.tif_";
    if (merge_open_output(temp.c_str()) != 0) std::abort();
    Told told;
    int rc = merge_append_file_with_progress(input.c_str(), nullptr, Told::Tell, &told);
    if (rc != 0 && rc != 1 && rc != -3) std::abort();
    // Only an append that returns 1 leaves a directory out.
    if (told.left_out && rc != 1) std::abort();
    merge_close_output();
    check_readable(temp, rc);
    fuzz_convert(temp);
    std::remove(temp.c_str());
    std::remove(input.c_str());
    return 0;
}
