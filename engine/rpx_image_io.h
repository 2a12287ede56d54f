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

// The encode paths of the two image writers; same contract as the writers.
uint32_t encode_image(RPX* rpx, TIFF* input, TIFF* output);
uint32_t encode_tile(RPX* rpx, TIFF* input, TIFF* output, uint32_t tile,
                     const RPX_TILE_GRID& grid);

extern const char* const kImageWriter;  // "rpx_readwrite_pdf_image"
extern const char* const kTileWriter;   // "rpx_readwrite_pdf_image_tile"

}  // namespace rpx_image

#endif
