// Shared by the two halves of the image writers: the raw copy of stored
// data (rpx_passthrough.cpp) and the decode and re-encode path
// (rpx_encode.cpp). Not part of the engine's interface.
#ifndef RAVELPAX_ENGINE_RPX_IMAGE_IO_H
#define RAVELPAX_ENGINE_RPX_IMAGE_IO_H

#include <cstdint>
#include <memory>

#include "rpx.h"

namespace rpx_image {

struct TiffFree {
    void operator()(unsigned char* p) const { _TIFFfree(p); }
};
// A block that libtiff's allocator frees, freed when the owner goes.
using Buffer = std::unique_ptr<unsigned char, TiffFree>;

// Reports that `size` bytes for the routine `writer` cannot be had and sets
// `rpx->error`.
void report_allocation(RPX* rpx, TIFF* input, uint64_t size, const char* writer);

// A zero-filled block of `size` bytes, or null (reported) when the size is
// past RPX_MAX_BUFFER or the memory cannot be had. Large
// blocks come as untouched zero pages, so a page whose claimed size its data
// never fills costs no memory for the part it does not fill.
Buffer allocate(RPX* rpx, TIFF* input, uint64_t size, const char* writer);

// An image or tile of more decoded bytes than this is decoded row by row,
// the page callback told between chunks of rows, instead of in one call,
// which cannot be stopped: 32 MiB keeps that call near half a second. Such
// an image or tile is encoded to Deflate by deflate_in_parallel, to Group 4
// row by row.
constexpr uint64_t kStreamAbove = 32u << 20;
// Bytes of rows, or of stored data copied as it is, between two calls of
// the page callback: some tens of milliseconds of work.
constexpr uint64_t kProgressChunk = 4u << 20;

// Whether an image or tile of `size` decoded bytes is Deflate-encoded by
// deflate_in_parallel rather than by libtiff: always when it is too large
// for libtiff's one call, and from a few MiB on when enough cores beat that
// call.
bool parallel_deflate_takes(uint64_t size);

// Encodes `size` bytes at `data` as one zlib stream (the default level, no
// predictor), deflated in chunks on worker threads, and writes it through
// the output handle in its current (pass) mode, telling the page callback
// between chunks; libtiff's encoder and its fields are left untouched.
// Returns the bytes written, or -1 when the callback stopped the
// conversion (error set), a write fell short or the memory or threads
// could not be had (error not set). Reads `data`, owned by the caller.
int64_t deflate_in_parallel(RPX* rpx, TIFF* input, TIFF* output, const unsigned char* data,
                            uint64_t size);

// How deflate_in_parallel works: images of more than `above` bytes take it,
// in chunks of `chunk` bytes deflated by `workers` threads. The engine's own
// plan is chosen for the machine's cores.
struct ParallelDeflate {
    uint64_t above;
    uint64_t chunk;
    unsigned workers;
};
// Use only in test suites: replaces the plan, so that small images can take
// the parallel path in small chunks on a chosen number of threads; null
// puts the default back.
void set_parallel_deflate_for_tests(const ParallelDeflate* plan);

// The encode paths of the two image writers; same contract as the writers.
uint32_t encode_image(RPX* rpx, TIFF* input, TIFF* output);
uint32_t encode_tile(RPX* rpx, TIFF* input, TIFF* output, uint32_t tile,
                     const RPX_TILE_GRID& grid);

extern const char* const kImageWriter;  // "rpx_readwrite_pdf_image"
extern const char* const kTileWriter;   // "rpx_readwrite_pdf_image_tile"

// Bytes of strip or tile `index` that the file really holds: its byte
// count, cut to the end of the file. Loops over many strips ask the file
// its size once (a system call) and pass it in.
uint64_t input_file_size(TIFF* input);
uint64_t stored_bytes(TIFF* input, uint32_t index, uint64_t file_size);
uint64_t stored_bytes(TIFF* input, uint32_t index);

// The page's JPEG tables and their byte count; tables of 4 bytes or fewer
// (no more than SOI and EOI) count as absent and give 0.
uint32_t jpeg_tables(TIFF* input, const unsigned char** tables);

// The APP14 segment with which Adobe marks JPEG data whose components are
// stored as RGB (transform 0). Every common PDF reader honours it, while
// some ignore the image dictionary's /ColorTransform 0 and would take the
// samples for YCbCr.
constexpr uint32_t kAdobeMarkerSize = 16;
extern const unsigned char kAdobeRgbMarker[kAdobeMarkerSize];

// Whether the page's JPEG data is stored as RGB and so needs that segment.
bool wants_adobe_marker(const RPX* rpx);

// Whether the header of a JPEG stream (up to its scan) holds an APP14
// segment. Reads at most `size` bytes.
bool has_adobe_marker(const unsigned char* data, uint64_t size);

// Sets the frame height of a JPEG stream's frame header to `height`. False
// when no frame header precedes the scan or the height does not fit.
bool set_frame_height(unsigned char* data, uint64_t size, uint32_t height);

// Whether the strip splice takes a frame header of this marker code.
bool splice_takes_frame(unsigned char code);

}  // namespace rpx_image

#endif
