// Helpers shared by the merger's test programs.
#ifndef RAVELPAX_TESTS_MERGE_TEST_SUPPORT_H
#define RAVELPAX_TESTS_MERGE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "merge.h"
#include "merge_internal.h"
#include "pdf_tools.h"
#include "tiff_fixture.h"

namespace rpxtest {

// The pages written as one fixture file in dir; the file's path.
inline std::string write_file_of(const ScratchDir& dir, const std::string& name,
                                 const std::vector<TiffPage>& pages) {
    const std::string path = dir.file(name);
    std::string why;
    EXPECT_TRUE(write_tiff(path, pages, &why)) << why;
    return path;
}

// The size and samples of a directory being written by hand: gray, or
// RGB of three samples.
inline void set_image_tags(TIFF* tif, uint32_t width, uint32_t length, uint16_t bits, uint16_t samples) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
}

// One run: opens out, appends every input, closes; the append results.
inline std::vector<int> merge_run(const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<int> results;
    EXPECT_EQ(merge_open_output(out.c_str()), 0);
    for (const std::string& in : inputs) results.push_back(merge_append_file(in.c_str()));
    merge_close_output();
    return results;
}

// One directory of a TIFF file, open for reading its tags.
struct TiffFile {
    explicit TiffFile(const std::string& path, int directory = 0)
        : tif(TIFFOpen(path.c_str(), "r")) {
        if (tif && !TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
            TIFFClose(tif);
            tif = nullptr;
        }
    }
    ~TiffFile() {
        if (tif) TIFFClose(tif);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    uint32_t u32(uint32_t tag) const {
        uint32_t v = 0;
        TIFFGetField(tif, tag, &v);
        return v;
    }
    uint16_t u16(uint32_t tag) const {
        uint16_t v = 0;
        TIFFGetField(tif, tag, &v);
        return v;
    }
    TIFF* tif;
};

// The file begins as a little-endian BigTIFF file: byte order, version 43,
// offsets of 8 bytes, a reserved 0.
inline bool is_bigtiff(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    return in.read(head, sizeof head) &&
           std::string(head, sizeof head) == std::string("II+\0\x08\0\0\0", 8);
}

inline int count_directories(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return 0;
    const int n = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return n;
}

// "module: text" was reported as an error.
inline bool has_error_from(const TiffMessageCapture& capture, const std::string& module,
                           const std::string& text) {
    for (const std::string& m : capture.errors())
        if (m == module + ": " + text) return true;
    return false;
}

}  // namespace rpxtest

#endif
