/*
 * Makes one scratch directory per process, writes fuzz inputs into it and converts a TIFF there to
 * a PDF, aborting when the conversion returns anything but 0 or 1, or returns 0 with a file not
 * ending in the trailer.
 */
#include "fuzz_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "rpx.h"

const std::string& fuzz_scratch_dir() {
    // The lambda runs once per process; mkdtemp fills in the XXXXXX suffix.
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rpxfuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir;
}

std::string fuzz_write_input(const uint8_t* data, size_t size, const char* name) {
    std::string path = fuzz_scratch_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    // An empty input leaves an empty file.
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

void fuzz_convert(const std::string& tiff_path) {
    const std::string pdf = fuzz_scratch_dir() + "/out.pdf";
    int rc = rpx_convert(pdf.c_str(), tiff_path.c_str());
    if (rc != 0 && rc != 1) std::abort();
    if (rc == 0) {
        // A complete document ends with its trailer.
        FILE* f = std::fopen(pdf.c_str(), "rb");
        if (!f) std::abort();
        char tail[7] = {};
        // For a file shorter than seven bytes, n falls below 7 and the check aborts.
        std::fseek(f, -7, SEEK_END);
        size_t n = std::fread(tail, 1, sizeof tail, f);
        std::fclose(f);
        if (n != 7 || std::memcmp(tail, "\r%%EOF\r", 7) != 0) std::abort();
    }
    std::remove(pdf.c_str());
}
