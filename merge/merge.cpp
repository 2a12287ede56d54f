// TIFF page merger: one output TIFF file, to which every directory of one
// input file after another is appended. Each directory gets the input's
// tags under fixed rules, the input's own layout (tiles stay tiles, strips
// stay strips), and its pixels decoded and encoded again (merge_pixels.cpp).
#include "merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "merge_internal.h"
#include "rpx.h"

MergeState merge_state;
MergeOptions merge_options;

namespace {

const char* g_last_routine = "";

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

// An input's directories, released with the append.
struct Directories : RPX_DIRECTORIES {
    Directories() : RPX_DIRECTORIES() {}
    ~Directories() { rpx_free_directories(this); }
    Directories(const Directories&) = delete;
    Directories& operator=(const Directories&) = delete;
};

bool get_u16(TIFF* tif, uint32_t tag, uint16_t* value) {
    return TIFFGetField(tif, tag, value) == 1;
}
bool get_u32(TIFF* tif, uint32_t tag, uint32_t* value) {
    return TIFFGetField(tif, tag, value) == 1;
}

// Bytes of the variable through which libtiff hands over the tag's value
// (2 for a 16-bit value, 4 for a 32-bit value or a float, 8 for a double);
// 0 when the handle does not know the tag.
int value_size(TIFF* tif, uint32_t tag) {
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
    return field ? TIFFFieldSetGetSize(field) : 0;
}

// The number of TransferFunction tables libtiff hands over or takes for
// the handle's current samples: three when more than one sample is not an
// extra sample, else one.
int transfer_table_count(TIFF* tif) {
    uint16_t samples = 1, extra = 0;
    uint16_t* info = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &info);
    return samples - extra > 1 ? 3 : 1;
}

// ColorMap or TransferFunction: up to three tables of 2^BitsPerSample
// entries each, their length and number decided by libtiff from the tags
// already set on each handle.
void copy_tables(TIFF* input, TIFF* output, uint16_t tag) {
    uint16_t* tables[3] = {nullptr, nullptr, nullptr};
    if (TIFFGetField(input, tag, &tables[0], &tables[1], &tables[2]) != 1 || !tables[0]) return;
    uint16_t bits_in = 1, bits_out = 1;
    TIFFGetFieldDefaulted(input, TIFFTAG_BITSPERSAMPLE, &bits_in);
    TIFFGetFieldDefaulted(output, TIFFTAG_BITSPERSAMPLE, &bits_out);
    if (bits_in != bits_out) return;  // the output would read tables of another length
    if (tag == TIFFTAG_TRANSFERFUNCTION) {
        const int count = transfer_table_count(input);
        if (count != transfer_table_count(output)) return;
        if (count == 1) tables[1] = tables[2] = tables[0];
    }
    TIFFSetField(output, tag, tables[0], tables[1], tables[2]);
}

void copy_fax_tags(TIFF* input, TIFF* output) {
    merge_copy_tag(input, output, TIFFTAG_BADFAXLINES, 1, TIFF_LONG);
    merge_copy_tag(input, output, TIFFTAG_CLEANFAXDATA, 1, TIFF_LONG);
    merge_copy_tag(input, output, TIFFTAG_CONSECUTIVEBADFAXLINES, 1, TIFF_LONG);
    merge_copy_tag(input, output, TIFFTAG_FAXRECVPARAMS, 1, TIFF_LONG);
    merge_copy_tag(input, output, TIFFTAG_FAXRECVTIME, 1, TIFF_LONG);
    merge_copy_tag(input, output, TIFFTAG_FAXSUBADDRESS, 1, TIFF_ASCII);
}

// NumberOfInks, then InkNames cut to the first NumberOfInks names (at
// least one). libtiff keeps NumberOfInks equal to the number of names it
// holds, so the walk stays inside its copy of the names.
void copy_inks(TIFF* input, TIFF* output) {
    uint16_t inks = 0;
    if (!get_u16(input, TIFFTAG_NUMBEROFINKS, &inks)) return;
    TIFFSetField(output, TIFFTAG_NUMBEROFINKS, inks);
    char* names = nullptr;
    if (TIFFGetField(input, TIFFTAG_INKNAMES, &names) != 1 || !names) return;
    size_t length = 0;
    for (int n = inks > 0 ? inks : 1; n > 0; --n) length += std::strlen(names + length) + 1;
    if (length <= UINT16_MAX) TIFFSetField(output, TIFFTAG_INKNAMES, static_cast<int>(length), names);
}

// Whether the engine takes a directory without PageNumber as a page, by the
// tags the output directory carries: SubfileType 0 or with its page bit, or
// no SubfileType (the merger never writes OldSubfileType).
bool taken_as_page(TIFF* output) {
    uint32_t subfile = 0;
    if (!get_u32(output, TIFFTAG_SUBFILETYPE, &subfile)) return true;
    return subfile == 0 || (subfile & FILETYPE_PAGE) != 0;
}

// The rows of one row of JPEG blocks as the output's codec encodes them:
// 8, times the vertical subsampling when the output holds YCbCr. That
// subsampling is the input's YCbCrSubsampling, which the tag table copies
// onto the output later, or else libtiff's default (2 by 2) that the output
// holds by then. Every strip but the last must be a multiple of it.
uint32_t jpeg_row_unit(TIFF* input, TIFF* output) {
    uint16_t photometric = 0;
    if (!get_u16(output, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_YCBCR)
        return 8;
    uint16_t horizontal = 1, vertical = 1;
    if (TIFFGetField(input, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical) != 1)
        TIFFGetFieldDefaulted(output, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
    return 8u * std::max<uint16_t>(vertical, 1);
}

// The compression of the output directory: the input's, but where libtiff
// (4.5) would not give back on reading the samples that the merger hands
// its encoder, a lossless one in its place, so that the temporary file
// holds exactly what the engine reads from the input itself. JPEG alone
// loses quality, at the merger's prescribed quality 75.
// - WebP: encoded lossy at libtiff's default quality, whatever the input
//   was; its lossless mode changes the colour under pixels whose fourth
//   sample is 0 (libtiff 4.5 has no setting for libwebp's exact colours).
// - PixarLog: 8-bit pages of one or two samples (or separate planes) come
//   back changed, and libtiff cannot write PixarLog tiles.
// - CCITT RLEW: libtiff's decoder does not read every word-aligned row its
//   encoder writes (it warns of premature ends of line): rows come back
//   changed.
// Deflate and Group 4 are exact for every page these codecs take (Group 4:
// one sample of one bit, as RLEW).
uint16_t lossless_compression(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_WEBP:
        case COMPRESSION_PIXARLOG:
            return COMPRESSION_ADOBE_DEFLATE;
        case COMPRESSION_CCITTRLEW:
            return COMPRESSION_CCITTFAX4;
        default:
            return compression;
    }
}

struct TagRow {
    uint16_t tag;
    uint16_t count;
    TIFFDataType type;
};
constexpr uint16_t kVariable = 0xFFFF;
const TagRow kTagRows[] = {
    {TIFFTAG_SUBFILETYPE, 1, TIFF_LONG},
    {TIFFTAG_THRESHHOLDING, 1, TIFF_SHORT},
    {TIFFTAG_DOCUMENTNAME, 1, TIFF_ASCII},
    {TIFFTAG_IMAGEDESCRIPTION, 1, TIFF_ASCII},
    {TIFFTAG_MAKE, 1, TIFF_ASCII},
    {TIFFTAG_MODEL, 1, TIFF_ASCII},
    {TIFFTAG_MINSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_MAXSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_XRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_YRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_PAGENAME, 1, TIFF_ASCII},
    {TIFFTAG_XPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_YPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_RESOLUTIONUNIT, 1, TIFF_SHORT},
    {TIFFTAG_SOFTWARE, 1, TIFF_ASCII},
    {TIFFTAG_DATETIME, 1, TIFF_ASCII},
    {TIFFTAG_ARTIST, 1, TIFF_ASCII},
    {TIFFTAG_HOSTCOMPUTER, 1, TIFF_ASCII},
    {TIFFTAG_WHITEPOINT, kVariable, TIFF_RATIONAL},
    {TIFFTAG_PRIMARYCHROMATICITIES, kVariable, TIFF_RATIONAL},
    {TIFFTAG_HALFTONEHINTS, 2, TIFF_SHORT},
    {TIFFTAG_INKSET, 1, TIFF_SHORT},
    {TIFFTAG_DOTRANGE, 2, TIFF_SHORT},
    {TIFFTAG_TARGETPRINTER, 1, TIFF_ASCII},
    {TIFFTAG_SAMPLEFORMAT, 1, TIFF_SHORT},
    {TIFFTAG_YCBCRCOEFFICIENTS, kVariable, TIFF_RATIONAL},
    {TIFFTAG_YCBCRSUBSAMPLING, 2, TIFF_SHORT},
    {TIFFTAG_YCBCRPOSITIONING, 1, TIFF_SHORT},
    {TIFFTAG_REFERENCEBLACKWHITE, kVariable, TIFF_RATIONAL},
    {TIFFTAG_EXTRASAMPLES, kVariable, TIFF_SHORT},
    {TIFFTAG_SMINSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_SMAXSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_STONITS, 1, TIFF_DOUBLE},
};
static_assert(sizeof kTagRows / sizeof kTagRows[0] == 33, "the tag-copy table has 33 rows");

struct RoutineChoice {
    const char* name;
    merge_copy_routine routine;
};
#define MERGE_ROUTINE(f) RoutineChoice{#f, f}

// The pixel-copy routine. The output directory has the input's layout and
// planar configuration, so a tiled page goes tile by tile and a page in
// strips row by row or strip by strip.
RoutineChoice choose_routine(TIFF* input, bool separate) {
    if (TIFFIsTiled(input))
        return separate ? MERGE_ROUTINE(merge_separate_tiles_to_tiles)
                        : MERGE_ROUTINE(merge_contig_tiles_to_tiles);
    if (separate) return MERGE_ROUTINE(merge_copy_separate_rows);
    uint32_t input_rows = 0xFFFFFFFF;
    get_u32(input, TIFFTAG_ROWSPERSTRIP, &input_rows);
    // A large strip goes row by row, which gives the same strips and lets
    // the copy be told and stopped within it.
    const bool large = static_cast<uint64_t>(TIFFStripSize64(input)) > MergeState::large_strip;
    return merge_options.rows_per_strip == input_rows && !large ? MERGE_ROUTINE(merge_copy_strips)
                                                                : MERGE_ROUTINE(merge_copy_rows);
}
#undef MERGE_ROUTINE

// Counts the errors libtiff reports on the output, then lets them go on to
// the process's handlers.
int count_output_error(TIFF*, void* errors, const char*, const char*, va_list) {
    ++*static_cast<uint64_t*>(errors);
    return 0;
}

// The output's file procedures. The merger opens the file itself, so that
// a write that falls short (disk full, quota, I/O error) leaves the
// system's reason behind in merge_state.write_error; libtiff's own
// messages say only that a write failed.
int fd_of(thandle_t handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

tmsize_t read_output(thandle_t handle, void* buf, tmsize_t size) {
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd_of(handle), static_cast<char*>(buf) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

tmsize_t write_output(thandle_t handle, void* buf, tmsize_t size) {
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n =
            write(fd_of(handle), static_cast<const char*>(buf) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!merge_state.write_error) merge_state.write_error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

toff_t seek_output(thandle_t handle, toff_t off, int whence) {
    const off_t pos = lseek(fd_of(handle), static_cast<off_t>(off), whence);
    return pos < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(pos);
}

int close_output(thandle_t handle) { return close(fd_of(handle)); }

toff_t output_size(thandle_t handle) {
    struct stat st;
    return fstat(fd_of(handle), &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

int map_output(thandle_t, void**, toff_t*) { return 0; }
void unmap_output(thandle_t, void*, toff_t) {}

// Opens the output at merge_state.path: "w8" creates (or empties) it as
// BigTIFF, "a" appends to it.
TIFF* open_output(const char* mode) {
    const bool create = mode[0] == 'w';
    const int fd = open(merge_state.path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0666);
    if (fd < 0) {
        if (!merge_state.write_error) merge_state.write_error = errno;
        return nullptr;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFF* output = nullptr;
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, count_output_error, &merge_state.output_errors);
        output = TIFFClientOpenExt(merge_state.path.c_str(), mode, reinterpret_cast<thandle_t>(static_cast<intptr_t>(fd)),
                                   read_output, write_output, seek_output, close_output, output_size,
                                   map_output, unmap_output, options);
        TIFFOpenOptionsFree(options);
    }
    if (!output) close(fd);
    return output;
}

// Counts the warnings that JPEG data is damaged: libjpeg's (it then fills
// the rest of the image with grey), and libtiff's that a strip's or tile's
// frame holds fewer rows than it should (the rest is copied grey); lets
// every warning go on to the process's handlers.
int count_jpeg_damage(TIFF*, void* count, const char* module, const char* fmt, va_list ap) {
    struct Damage {
        const char* module;
        const char* text;
    };
    static const Damage kDamage[] = {{"JPEGLib", "Corrupt JPEG data"},
                                     {"JPEGLib", "Premature end of JPEG file"},
                                     {"JPEGPreDecode", "Improper JPEG strip/tile size"}};
    if (!module) return 0;
    char text[200];  // libjpeg's own bound on a message
    va_list copy;
    va_copy(copy, ap);
    std::vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    for (const Damage& d : kDamage)
        if (std::strcmp(module, d.module) == 0 && std::strncmp(text, d.text, std::strlen(d.text)) == 0)
            ++*static_cast<uint64_t*>(count);
    return 0;
}

// Opens an input with only its header read, so that a first directory
// that cannot be read costs only itself, and not memory-mapped, since
// libtiff cannot read a strip stored lowest bit first (FillOrder 2) after
// a smaller strip read straight from a mapping; the warnings of damaged
// JPEG data are counted in merge_state.jpeg_damage.
TIFF* open_input(const char* path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetWarningHandlerExtR(options, count_jpeg_damage, &merge_state.jpeg_damage);
    TIFF* input = TIFFOpenExt(path, "rhm", options);
    TIFFOpenOptionsFree(options);
    return input;
}

// Copies the input's current directory into a new directory of the
// output and writes it. False when either fails; what the copy wrote is
// then still the output's current directory, for merge_discard_directory.
bool append_directory(TIFF* input) {
    merge_options = MergeOptions();
    return merge_copy_directory(input, merge_state.output) && TIFFWriteDirectory(merge_state.output);
}

// The result of an append or close after the output's file took a write
// short: 2, with the system's reason in errno.
int write_failure() {
    errno = merge_state.write_error;
    return 2;
}

}  // namespace

int merge_open_output(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -2;
    }
    // Everything starts afresh with each output; among it the page numbers,
    // which the engine sorts the pages of the file by, so that a count
    // carried over from earlier runs would pass 65535 one day and put the
    // run's later pages first. The path is kept for reopening the output
    // after a dropped directory.
    try {
        merge_state = MergeState();
        merge_state.path = path;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -2;
    }
    // BigTIFF: a run of large uncompressed scans passes the 4 GiB that the
    // 32-bit offsets of a classic TIFF file can reach.
    merge_state.output = open_output("w8");
    if (merge_state.output) return 0;
    // The open's reason, or that of the header's write on a full disk;
    // libtiff's own message says only that the header could not be written.
    if (merge_state.write_error) errno = merge_state.write_error;
    return -2;
}

int merge_append_file(const char* path) {
    return merge_append_file_with_progress(path, nullptr, nullptr, nullptr);
}

int merge_append_file_with_progress(const char* path, merge_directory_callback callback,
                                    merge_page_callback pages, void* data, const uint32_t* skip,
                                    uint32_t skip_count) {
    TiffHandle input(open_input(path));
    if (!input) return -3;
    // The directories as the page check counts them, by a walk of their
    // chain that ends at a link into itself or into no directory; each is
    // then read where it lies.
    Directories found;
    if (rpx_find_directories(input.get(), &found) != 1 || found.count == 0) return -3;
    const uint32_t directories = found.count;
    if (!merge_state.output) return 1;
    // The pixel copies tell the callback inside a page, too; only while
    // this append runs.
    struct Progress {
        Progress(merge_directory_callback callback, void* data) {
            merge_state.progress = callback;
            merge_state.progress_data = data;
            merge_state.stop_asked = false;
        }
        ~Progress() {
            merge_state.progress = nullptr;
            merge_state.progress_data = nullptr;
        }
    } progress(callback, data);
    int result = 0;
    const auto tell = [&](uint32_t directory, merge_page_report report) {
        if (pages) pages(data, directory, directories, report);
        if (report != MERGE_COPIED && report != MERGE_COPIED_DAMAGED) result = 1;
    };
    for (uint32_t directory = 1; directory <= directories; ++directory) {
        if (callback && !callback(data)) return 1;
        if (std::binary_search(skip, skip + skip_count, directory)) continue;
        // A directory that libtiff cannot read is left out like one that
        // cannot be copied.
        if (!rpx_set_directory(input.get(), &found, directory - 1)) {
            tell(directory, MERGE_LEFT_OUT_DAMAGED);
            continue;
        }
        const int32_t page_counter = merge_state.page_counter;
        const uint64_t output_errors = merge_state.output_errors;
        const uint64_t jpeg_damage = merge_state.jpeg_damage;
        if (append_directory(input.get())) {
            ++merge_state.directories;
            tell(directory, merge_state.jpeg_damage != jpeg_damage ? MERGE_COPIED_DAMAGED : MERGE_COPIED);
            continue;
        }
        if (merge_state.write_error) return write_failure();
        // An error that libtiff reported on the output while the page was
        // copied, not on the input, says that the page reads but cannot be
        // written as it is stored. Taken before the discard, whose first
        // write fails on a strip that the encoder cannot finish.
        const bool not_writable = merge_state.output_errors != output_errors;
        merge_discard_directory();
        if (merge_state.write_error) return write_failure();
        // The output goes on as if the directory had never been begun.
        merge_state.page_counter = page_counter;
        if (merge_state.stop_asked) return 1;
        tell(directory, not_writable ? MERGE_LEFT_OUT_NOT_WRITABLE : MERGE_LEFT_OUT_DAMAGED);
        // An output that could not be reopened takes nothing more; the
        // directories written before stay in its file, complete.
        if (!merge_state.output) break;
    }
    return result;
}

int merge_close_output() {
    if (merge_state.output) TIFFClose(merge_state.output);
    merge_state.output = nullptr;
    return merge_state.write_error ? write_failure() : 0;
}

void merge_discard_directory() {
    TIFF* output = merge_state.output;
    if (!output) return;
    // libtiff has no call that drops a directory under construction:
    // freeing it leaves the codec's state and a half-encoded strip behind,
    // which the next directory would then write. Writing the directory lets
    // the library finish and clean up all of it; unlinking takes it out of
    // the chain again, and reopening for appending makes the handle forget
    // the unlinked directory. A first write fails when the encoder cannot
    // finish a partly written strip; that strip is given up by then and the
    // second write completes the rest.
    if (TIFFWriteDirectory(output) || TIFFWriteDirectory(output))
        TIFFUnlinkDirectory(output, merge_state.directories + 1);
    TIFFClose(output);
    merge_state.output = open_output("a");
}

void merge_copy_tag(TIFF* input, TIFF* output, uint16_t tag, uint16_t count, TIFFDataType type) {
    switch (type) {
        case TIFF_ASCII: {
            char* text = nullptr;
            if (TIFFGetField(input, tag, &text) == 1 && text) TIFFSetField(output, tag, text);
            break;
        }
        case TIFF_SHORT:
            if (count == 1) {
                uint16_t value = 0;
                if (get_u16(input, tag, &value)) TIFFSetField(output, tag, value);
            } else if (count == 2) {
                uint16_t first = 0, second = 0;
                if (TIFFGetField(input, tag, &first, &second) == 1)
                    TIFFSetField(output, tag, first, second);
            } else if (count == 4) {
                copy_tables(input, output, tag);
            } else {
                uint16_t n = 0;
                uint16_t* values = nullptr;
                if (TIFFGetField(input, tag, &n, &values) == 1 && values)
                    TIFFSetField(output, tag, n, values);
            }
            break;
        case TIFF_LONG:
            if (value_size(input, tag) == 2) {  // CleanFaxData is held in 16 bits
                uint16_t value = 0;
                if (get_u16(input, tag, &value)) TIFFSetField(output, tag, value);
            } else {
                uint32_t value = 0;
                if (get_u32(input, tag, &value)) TIFFSetField(output, tag, value);
            }
            break;
        case TIFF_RATIONAL:
            if (count == 1 && value_size(input, tag) == 8) {
                double value = 0;
                if (TIFFGetField(input, tag, &value) == 1) TIFFSetField(output, tag, value);
            } else if (count == 1) {
                float value = 0;
                if (TIFFGetField(input, tag, &value) == 1) TIFFSetField(output, tag, value);
            } else {
                float* values = nullptr;
                if (TIFFGetField(input, tag, &values) == 1 && values)
                    TIFFSetField(output, tag, values);
            }
            break;
        case TIFF_DOUBLE: {
            double value = 0;
            if (TIFFGetField(input, tag, &value) == 1) TIFFSetField(output, tag, value);
            break;
        }
        default:
            break;
    }
}

int merge_copy_directory(TIFF* input, TIFF* output) {
    MergeOptions& options = merge_options;

    uint32_t width = 0, length = 0;
    uint16_t bits = 0, spp = 1;
    if (get_u32(input, TIFFTAG_IMAGEWIDTH, &width)) TIFFSetField(output, TIFFTAG_IMAGEWIDTH, width);
    if (get_u32(input, TIFFTAG_IMAGELENGTH, &length))
        TIFFSetField(output, TIFFTAG_IMAGELENGTH, length);
    if (get_u16(input, TIFFTAG_BITSPERSAMPLE, &bits))
        TIFFSetField(output, TIFFTAG_BITSPERSAMPLE, bits);
    if (get_u16(input, TIFFTAG_SAMPLESPERPIXEL, &spp))
        TIFFSetField(output, TIFFTAG_SAMPLESPERPIXEL, spp);

    uint16_t compression = 0;
    if (get_u16(input, TIFFTAG_COMPRESSION, &compression)) {
        options.compression = lossless_compression(compression);
        TIFFSetField(output, TIFFTAG_COMPRESSION, options.compression);
    }

    // JPEG output converts RGB samples to YCbCr only for a page of exactly
    // three samples: libjpeg has no such conversion for four (RGB and an
    // alpha or data sample), which keep their photometric interpretation and
    // are stored as they stand.
    bool jpeg_ycbcr = false;
    switch (options.compression) {
        case COMPRESSION_JPEG: {
            // The input's JPEG data decodes to RGB samples, which the output's
            // codec stores as YCbCr.
            TIFFSetField(input, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            uint16_t photometric = 0;
            if (get_u16(input, TIFFTAG_PHOTOMETRIC, &photometric)) {
                if (photometric == PHOTOMETRIC_RGB && spp == 3 &&
                    MergeState::jpeg_color_mode == JPEGCOLORMODE_RGB)
                    photometric = PHOTOMETRIC_YCBCR;
                jpeg_ycbcr = photometric == PHOTOMETRIC_YCBCR;
                TIFFSetField(output, TIFFTAG_PHOTOMETRIC, photometric);
            }
            break;
        }
        case COMPRESSION_SGILOG:
        case COMPRESSION_SGILOG24:
            TIFFSetField(output, TIFFTAG_PHOTOMETRIC,
                         spp == 1 ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV);
            break;
        default:
            merge_copy_tag(input, output, TIFFTAG_PHOTOMETRIC, 1, TIFF_SHORT);
    }

    if (get_u16(input, TIFFTAG_FILLORDER, &options.fill_order))
        TIFFSetField(output, TIFFTAG_FILLORDER, options.fill_order);

    // The orientation travels with the page: the engine turns and mirrors
    // the image as the tag says. Only a value outside the eight that TIFF
    // defines becomes top-left.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(input, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) {
        TIFFWarning(TIFFFileName(input), "using top-left orientation");
        orientation = ORIENTATION_TOPLEFT;
    }
    TIFFSetField(output, TIFFTAG_ORIENTATION, orientation);

    // Each page keeps its own layout: a PDF has no use for one layout
    // across pages, and a page copied into another layout would convert
    // otherwise than alone (subsampled YCbCr does not pass between strips
    // and tiles, and tiles would cut a fax page into many images).
    if (TIFFIsTiled(input)) {
        get_u32(input, TIFFTAG_TILEWIDTH, &options.tile_width);
        get_u32(input, TIFFTAG_TILELENGTH, &options.tile_length);
        TIFFDefaultTileSize(output, &options.tile_width, &options.tile_length);
        TIFFSetField(output, TIFFTAG_TILEWIDTH, options.tile_width);
        TIFFSetField(output, TIFFTAG_TILELENGTH, options.tile_length);
    } else {
        if (!get_u32(input, TIFFTAG_ROWSPERSTRIP, &options.rows_per_strip))
            options.rows_per_strip = TIFFDefaultStripSize(output, 0);
        if (options.compression == COMPRESSION_JPEG) {
            // The input's strips may be cut finer than the output's
            // subsampling allows (an RGB input stored as YCbCr, for one):
            // whole rows of blocks, and the copy goes row by row.
            const uint64_t unit = jpeg_row_unit(input, output);
            const uint64_t rounded = (options.rows_per_strip + unit - 1) / unit * unit;
            options.rows_per_strip = static_cast<uint32_t>(std::min<uint64_t>(rounded, length));
        }
        if (options.rows_per_strip > length) options.rows_per_strip = length;
        TIFFSetField(output, TIFFTAG_ROWSPERSTRIP, options.rows_per_strip);
    }

    if (get_u16(input, TIFFTAG_PLANARCONFIG, &options.planar_config))
        TIFFSetField(output, TIFFTAG_PLANARCONFIG, options.planar_config);

    if (spp <= 4) {
        // libtiff takes as many TransferFunction tables as the output's
        // samples less its extra samples call for; ExtraSamples goes first
        // so that the output takes exactly the tables the input holds.
        merge_copy_tag(input, output, TIFFTAG_EXTRASAMPLES, kVariable, TIFF_SHORT);
        merge_copy_tag(input, output, TIFFTAG_TRANSFERFUNCTION, 4, TIFF_SHORT);
    }
    merge_copy_tag(input, output, TIFFTAG_COLORMAP, 4, TIFF_SHORT);

    switch (options.compression) {
        case COMPRESSION_JPEG:
            TIFFSetField(output, TIFFTAG_JPEGQUALITY, MergeState::jpeg_quality);
            if (jpeg_ycbcr)
                TIFFSetField(output, TIFFTAG_JPEGCOLORMODE, MergeState::jpeg_color_mode);
            break;
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            if (get_u16(input, TIFFTAG_PREDICTOR, &options.predictor))
                TIFFSetField(output, TIFFTAG_PREDICTOR, options.predictor);
            break;
        case COMPRESSION_CCITTFAX3:
            if (get_u32(input, TIFFTAG_GROUP3OPTIONS, &options.group3_options))
                TIFFSetField(output, TIFFTAG_GROUP3OPTIONS, options.group3_options);
            copy_fax_tags(input, output);
            break;
        case COMPRESSION_CCITTFAX4:
            merge_copy_tag(input, output, TIFFTAG_GROUP4OPTIONS, 1, TIFF_LONG);
            copy_fax_tags(input, output);
            break;
        default:
            break;
    }

    uint32_t profile_size = 0;
    void* profile = nullptr;
    if (TIFFGetField(input, TIFFTAG_ICCPROFILE, &profile_size, &profile) == 1 && profile)
        TIFFSetField(output, TIFFTAG_ICCPROFILE, profile_size, profile);

    copy_inks(input, output);

    for (const TagRow& row : kTagRows) merge_copy_tag(input, output, row.tag, row.count, row.type);

    // Page numbers. The engine orders pages by their first number and puts a
    // page without one at its position among the pages, so a list mixing
    // files with and without page numbers would come out interleaved. Every
    // directory that the engine takes as a page therefore gets the next
    // counter value, whether or not it had a number of its own; a directory
    // that is no page and has no number stays without.
    uint16_t number = 0, total = 0;
    const bool numbered = TIFFGetField(input, TIFFTAG_PAGENUMBER, &number, &total) == 1;
    if (numbered || taken_as_page(output)) {
        const uint16_t page = static_cast<uint16_t>(merge_state.page_counter & 0xFFFF);
        ++merge_state.page_counter;
        TIFFSetField(output, TIFFTAG_PAGENUMBER, page, static_cast<uint16_t>(0));
    }

    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(input, TIFFTAG_PLANARCONFIG, &planar);
    const RoutineChoice choice = choose_routine(input, planar == PLANARCONFIG_SEPARATE);
    g_last_routine = choice.name;

    // The direct copies hold one row or strip at a time, yet a page that
    // decodes to more than the image buffer's 2^31 - 1 bytes can reach no
    // PDF, and a few bytes of fax data can claim one: libtiff pads every
    // row the data lacks, so the copy would run for hours.
    const uint64_t rows = static_cast<uint64_t>(length) *
                          (planar == PLANARCONFIG_SEPARATE ? std::max<uint16_t>(spp, 1) : 1);
    uint64_t decoded = 0;
    if (__builtin_mul_overflow(TIFFScanlineSize64(input), rows, &decoded) ||
        decoded > static_cast<uint64_t>(INT32_MAX)) {
        TIFFError(TIFFFileName(input), "Error, no space for image buffer");
        return 0;
    }
    return choice.routine(input, output, length, width, spp);
}

void merge_set_page_counter_for_tests(int32_t page_counter) { merge_state.page_counter = page_counter; }

const char* merge_last_routine_for_tests() { return g_last_routine; }
