// Inside the TIFF page merger: its process-wide state, the per-directory
// options, the directory and tag copy, and the pixel-copy routines. Callers
// outside the merger use merge.h; this header serves the merger's own files
// and its tests.
#ifndef RAVELPAX_MERGE_MERGE_INTERNAL_H
#define RAVELPAX_MERGE_MERGE_INTERNAL_H

#include <cstdint>
#include <string>

#include <tiffio.h>

#include "merge.h"

// One instance for the whole process, holding one output at a time:
// opening an output starts every field afresh, so that nothing of an
// earlier output decides anything for the next.
struct MergeState {
    TIFF* output = nullptr;
    // The value the next copied page number receives; 0 when an output is
    // opened.
    int32_t page_counter = 0;
    // The output's path, as given to merge_open_output, for reopening it
    // after a dropped directory. Any length the system takes.
    std::string path;
    // Directories linked into the output since it was opened.
    uint32_t directories = 0;
    // Errors libtiff has reported on the output handle. A codec that only
    // decodes (ThunderScan, NeXT) reports its missing encoder this way while
    // libtiff's strip and tile writes still return success.
    uint64_t output_errors = 0;
    // The system's error number (errno) of the first write to the output's
    // file that fell short since it was opened, or 0.
    int write_error = 0;
    // JPEG output: quality, and the colour mode in which the codec takes
    // the samples (RGB, stored as YCbCr).
    static constexpr int32_t jpeg_quality = 75;
    static constexpr int32_t jpeg_color_mode = JPEGCOLORMODE_RGB;
    // While an append runs: its directory callback and data (else null).
    // The pixel copies tell it again between the strips, tiles and chunks
    // of rows of a page, so that the caller stays responsive and can stop
    // inside one large page.
    merge_directory_callback progress = nullptr;
    void* progress_data = nullptr;
    // Warnings that the input's JPEG data is damaged, counted as the input
    // is read: libjpeg's, and libtiff's that a strip's or tile's frame holds
    // fewer rows than it should.
    uint64_t jpeg_damage = 0;
    // Set when the callback asked a pixel copy to stop, so that the append
    // tells a stopped directory from one whose data cannot be copied;
    // cleared when an append starts.
    bool stop_asked = false;
    // A strip that may be decoded whole by one read (and copied by one
    // write where the output keeps its rows); a larger one goes row by row
    // instead, with the callback told between chunks of rows. 32 MiB takes
    // about half a second to decode and encode, and keeps an A4 page at
    // 300 dpi (26 MB of RGB samples) in one strip.
    static constexpr uint64_t large_strip = 32u << 20;
    // Decoded bytes of the rows between two calls of the callback in a
    // row-by-row copy: some tens of milliseconds of work.
    static constexpr uint64_t progress_chunk = 4u << 20;
};
extern MergeState merge_state;

// Per-directory options, set to their reset values before each directory
// copy. A reset value means "decide from the input"; the copy stores here
// what it set on the output, and the pixel-copy routines read the strip and
// tile geometry from here.
struct MergeOptions {
    uint16_t compression = 0xFFFF;
    uint16_t predictor = 0xFFFF;
    uint32_t group3_options = 0xFFFFFFFF;
    uint16_t planar_config = 0xFFFF;
    uint16_t fill_order = 0;
    uint32_t rows_per_strip = 0;
    uint32_t tile_width = 0xFFFFFFFF;
    uint32_t tile_length = 0xFFFFFFFF;
};
extern MergeOptions merge_options;

// Copies the current directory of input into the current, new directory of
// output: tags, layout and pixel data. 1 on success, 0 on failure.
int merge_copy_directory(TIFF* input, TIFF* output);

// Copies one tag from input to output when the input has it. type is a TIFF
// data type; count 0xFFFF stands for an array whose length libtiff knows.
void merge_copy_tag(TIFF* input, TIFF* output, uint16_t tag, uint16_t count, TIFFDataType type);

// Drops the output's current directory, whatever it already holds (tags,
// strips or tiles, encoder state), so that the next directory starts clean
// and nothing of the dropped one is linked into the file.
void merge_discard_directory();

// Pixel copy: the whole image of input's current directory to output's
// current directory. Arguments: input, output, image length, image width,
// samples per pixel. 1 on success, 0 on failure.
using merge_copy_routine = int (*)(TIFF*, TIFF*, uint32_t, uint32_t, uint16_t);
// Fill: decodes the input image into the contiguous image buffer.
using merge_fill_routine = int (*)(TIFF*, uint8_t*, uint32_t, uint32_t, uint16_t);
// Emit: encodes the image buffer into the output. The buffer is not const
// because libtiff's horizontal predictor differences a strip's samples in
// the caller's memory; every part of the buffer is written once, so that
// does no harm.
using merge_emit_routine = int (*)(TIFF*, uint8_t*, uint32_t, uint32_t, uint16_t);

int merge_copy_rows(TIFF* input, TIFF* output, uint32_t length, uint32_t width, uint16_t spp);
int merge_copy_strips(TIFF* input, TIFF* output, uint32_t length, uint32_t width, uint16_t spp);
int merge_copy_separate_rows(TIFF* input, TIFF* output, uint32_t length, uint32_t width,
                             uint16_t spp);
// The copies of tiled pages, each merge_copy_via_buffer with the fill and
// emit routines its name gives.
extern const merge_copy_routine merge_contig_tiles_to_tiles;
extern const merge_copy_routine merge_separate_tiles_to_tiles;

// Decodes the whole input image into one buffer with fill, then writes it
// with emit. The buffer holds at most 2^31 - 1 bytes.
int merge_copy_via_buffer(TIFF* input, TIFF* output, merge_fill_routine fill,
                          merge_emit_routine emit, uint32_t length, uint32_t width,
                          uint16_t spp);

int merge_fill_from_contig_tiles(TIFF* input, uint8_t* buffer, uint32_t length, uint32_t width,
                                 uint16_t spp);
int merge_fill_from_separate_tiles(TIFF* input, uint8_t* buffer, uint32_t length,
                                   uint32_t width, uint16_t spp);
int merge_emit_contig_tiles(TIFF* output, uint8_t* buffer, uint32_t length,
                            uint32_t width, uint16_t spp);
int merge_emit_separate_tiles(TIFF* output, uint8_t* buffer, uint32_t length,
                              uint32_t width, uint16_t spp);

// Use only in test suites: puts the page counter where a long session of
// outputs might leave it, to show that the next output starts afresh.
void merge_set_page_counter_for_tests(int32_t page_counter);
// Use only in test suites: the name of the pixel-copy routine that the last
// directory copy chose ("" before the first).
const char* merge_last_routine_for_tests();

#endif
