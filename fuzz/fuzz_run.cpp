// A whole conversion run on hostile input: the bytes are one listed file,
// which the page check judges (telling of damaged and refused directories
// and of directories that are no pages), the merger appends without the
// directories the check told of, and the engine converts, again without
// the pages it fails on, as the dialog's run does. Every directory is told
// of at most once, within the file's count; and a directory that libtiff
// reads and decodes when asked alone is never left out as damaged, unless
// it claims more tiles than the file can hold offsets for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "fuzz_common.h"
#include "merge.h"
#include "rpx.h"

namespace {

// What the check and the merger told of the file's directories (from 1).
struct Told {
    std::vector<uint32_t> skipped;    // damaged, refused or no page, by the check
    std::vector<uint32_t> damaged;    // by the check, or left out by the merger
    std::vector<uint32_t> copied;     // in the merged file's order
    uint32_t last_merged = 0;
    std::vector<uint32_t> failed;     // merged directories, by one conversion

    void skip(uint32_t directory) {
        if (directory == 0 || std::count(skipped.begin(), skipped.end(), directory)) std::abort();
        skipped.push_back(directory);
    }
    static void Damaged(void* data, uint32_t directory, uint32_t directories, const char*) {
        auto* told = static_cast<Told*>(data);
        if (directory > directories) std::abort();
        told->skip(directory);
        told->damaged.push_back(directory);
    }
    static void Refused(void* data, uint32_t directory, uint32_t directories, const char*) {
        if (directory > directories) std::abort();
        static_cast<Told*>(data)->skip(directory);
    }
    static void NotAPage(void* data, uint32_t directory) { static_cast<Told*>(data)->skip(directory); }
    static void Failed(void* data, uint32_t directory, const char*) {
        auto* told = static_cast<Told*>(data);
        if (directory == 0) return;  // the PDF as a whole
        if (std::count(told->failed.begin(), told->failed.end(), directory)) std::abort();
        told->failed.push_back(directory);
    }
    static void Merged(void* data, uint32_t directory, uint32_t directories, int report) {
        auto* told = static_cast<Told*>(data);
        // In the file's order, once, never one the caller skips.
        if (directory <= told->last_merged || directory > directories ||
            std::binary_search(told->skipped.begin(), told->skipped.end(), directory))
            std::abort();
        told->last_merged = directory;
        if (report == MERGE_COPIED || report == MERGE_COPIED_DAMAGED)
            told->copied.push_back(directory);
        else if (report == MERGE_LEFT_OUT_DAMAGED)
            told->damaged.push_back(directory);
        else if (report != MERGE_LEFT_OUT_NOT_WRITABLE)
            std::abort();
    }
};

// What libtiff says of damage while it decodes: any error, and the
// warnings that JPEG data is damaged or short, after which libjpeg and
// libtiff go on with grey or with fewer rows than asked.
int count_damage(TIFF*, void* count, const char*, const char*, va_list) {
    ++*static_cast<int*>(count);
    return 1;
}
int count_jpeg_damage(TIFF*, void* count, const char* module, const char*, va_list) {
    if (module && (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "JPEGPreDecode") == 0))
        ++*static_cast<int*>(count);
    return 1;
}

// Whether the current directory is a tiled page of more tiles than a
// quarter of the file's bytes, which cannot hold an offset and a byte
// count of two bytes at least for each tile: the engine refuses such a
// page as damaged unread. libtiff pads the offsets that the file lacks
// with zeros, the tiles without data; when they all belong to a sample
// that the RGBA reader leaves out (an extra sample of no stated meaning
// in a plane of its own), the reader still decodes the page whole.
bool claims_tiles_the_file_lacks(TIFF* tif) {
    const uint64_t file_size = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
    const uint32_t tiles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : 0;
    return tiles > 1 && tiles > file_size / 4;
}

// Directory `index` (from 0) of the file, opened alone, reads and decodes
// whole through libtiff's RGBA reader, which stops at the first error, and
// libtiff says nothing of damage meanwhile. Not judged: pages larger than
// the fuzzer's memory allows for this, pages of several samples that do
// not say how they show colour, of which the RGBA reader shows the first
// sample as gray, a guess that a conversion does not make, and pages that
// claim tiles the file lacks.
bool decodes_alone(const std::string& path, uint32_t index) {
    int damage = 0;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, count_damage, &damage);
    TIFFOpenOptionsSetWarningHandlerExtR(options, count_jpeg_damage, &damage);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return false;
    bool decodes = false;
    uint32_t width = 0, length = 0;
    uint16_t photometric = 0, samples = 1;
    char why[1024];
    if (TIFFSetDirectory(tif, static_cast<tdir_t>(index)) && !claims_tiles_the_file_lacks(tif) &&
        (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
         (TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples == 1)) &&
        TIFFRGBAImageOK(tif, why) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) &&
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length) && width > 0 && length > 0 &&
        static_cast<uint64_t>(width) * length <= (4u << 20)) {
        std::vector<uint32_t> raster(static_cast<size_t>(width) * length);
        damage = 0;
        decodes = TIFFReadRGBAImageOriented(tif, width, length, raster.data(), ORIENTATION_TOPLEFT, 1) == 1 &&
                  damage == 0;
    }
    TIFFClose(tif);
    return decodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz_write_input(data, size, "in.tif");
    const std::string merged = fuzz_scratch_dir() + "/merged.tif_", pdf = fuzz_scratch_dir() + "/out.pdf";
    Told told;
    RPX_CHECK check = {};
    check.damaged = Told::Damaged;
    check.refused = Told::Refused;
    check.not_a_page = Told::NotAPage;
    check.data = &told;
    const int checked = rpx_check_pages(input.c_str(), &check);
    if (checked != 0 && checked != 1 && checked != -3) std::abort();
    for (const uint32_t d : told.skipped)
        if (d > check.directories) std::abort();
    std::sort(told.skipped.begin(), told.skipped.end());

    std::vector<uint32_t> not_converted;
    if (checked == 0) {
        if (merge_open_output(merged.c_str()) != 0) std::abort();
        const int appended = merge_append_file_with_progress(input.c_str(), nullptr, Told::Merged, &told,
                                                             told.skipped.data(),
                                                             static_cast<uint32_t>(told.skipped.size()));
        if (appended != 0 && appended != 1 && appended != -3) std::abort();
        merge_close_output();
        // The pages a conversion fails on are left out, and it goes again,
        // at most three times in all; every round tells only pages that no
        // earlier one told.
        std::vector<uint32_t> leave_out;
        for (int round = 0; round < 3; ++round) {
            told.failed.clear();
            const int rc = rpx_convert_with_progress(pdf.c_str(), merged.c_str(), nullptr, &told,
                                                     leave_out.data(),
                                                     static_cast<uint32_t>(leave_out.size()), Told::Failed);
            if (rc != 0 && rc != 1) std::abort();
            if (rc == 0 && !told.failed.empty()) std::abort();
            if (rc == 0 || told.failed.empty()) break;
            for (const uint32_t failed : told.failed) {
                if (failed > told.copied.size() || std::binary_search(leave_out.begin(), leave_out.end(), failed))
                    std::abort();
                leave_out.insert(std::upper_bound(leave_out.begin(), leave_out.end(), failed), failed);
                not_converted.push_back(told.copied[failed - 1]);
            }
        }
    }
    for (const std::vector<uint32_t>* lost : {&told.damaged, &not_converted})
        for (const uint32_t d : *lost)
            if (decodes_alone(input, d - 1)) std::abort();
    std::remove(merged.c_str());
    std::remove(pdf.c_str());
    std::remove(input.c_str());
    return 0;
}
