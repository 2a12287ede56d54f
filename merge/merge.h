// The TIFF page merger: appends every directory of any number of TIFF files
// to one output TIFF file, decoding and re-encoding the pixel data.
#ifndef RAVELPAX_MERGE_MERGE_H
#define RAVELPAX_MERGE_MERGE_H

#include <cstdint>

// Creates the output file as BigTIFF (replacing one of that name), its page
// numbers counting from 0. The path may be as long as the system takes.
// 0, or -2 when the file cannot be created, with the system's reason in
// errno: that of the open, or that of the first write that fell short
// (the file's header, when its file system is full).
int merge_open_output(const char* path);
// Appends every directory of the TIFF file at path. 0 when all were copied,
// 1 when one was left out (it cannot be read or its copy failed: the
// directory is dropped and the append goes on with the next) or no output
// is open, -3 when the input cannot be opened or holds no directory, 2
// (with the system's reason in errno) when writing the output failed: with
// its file system full nothing more can be appended, whatever the input.
int merge_append_file(const char* path);

// Told before each directory that an append copies, and again within a
// directory's pixel copy, between its strips, tiles and chunks of rows (at
// most some 4 MiB of decoded rows apart). Returning 0 stops the append
// there; a directory whose copy is stopped is dropped, no later directory
// is copied, and the append returns 1.
typedef int (*merge_directory_callback)(void* data);
// Why an append tells of a directory.
enum merge_page_report {
    // Copied: the next directory of the output holds it.
    MERGE_COPIED = 0,
    // Left out: its tags or its data cannot be read or decoded: the page
    // is damaged.
    MERGE_LEFT_OUT_DAMAGED = 1,
    // Left out: it reads, but libtiff cannot write it again as it is
    // stored: its compression only decodes (ThunderScan, NeXT), or the
    // encoder refuses its samples.
    MERGE_LEFT_OUT_NOT_WRITABLE = 2,
    // Copied, but its JPEG data is damaged: libjpeg decoded it as far as
    // it could and filled the rest of the page with grey.
    MERGE_COPIED_DAMAGED = 3,
};
// Told of each directory that an append copies, or leaves out because its
// copy failed, and how (a merge_page_report): `directory` counts from 1
// among the `directories` of the input file, as the page check counts
// them (RPX_DIRECTORIES). The library's reasons for a directory left
// out or copied from damaged data have gone to TIFFError or TIFFWarning
// just before. A directory whose copy the directory callback stopped, or
// that the caller skips, is not told.
typedef void (*merge_page_callback)(void* data, uint32_t directory, uint32_t directories,
                                    int report);
// merge_append_file, telling `callback` of each directory, so that a caller
// can show progress and stop, and `pages` of each directory copied or left
// out; either may be null, and both are given `data`.
// The `skip_count` directories in `skip` (counted from 1, in ascending
// order), which the caller has found damaged, are left out without a
// word and without a try.
int merge_append_file_with_progress(const char* path, merge_directory_callback callback,
                                    merge_page_callback pages, void* data,
                                    const uint32_t* skip = nullptr, uint32_t skip_count = 0);
// Closes the output. Returns 0, or 2 (with the system's reason in errno)
// when any write to it failed since it was opened: it is then incomplete.
int merge_close_output();

#endif
