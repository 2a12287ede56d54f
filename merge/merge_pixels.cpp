// Pixel copy of one image from the input's current directory to the
// output's current directory: decoded by libtiff on the way in, encoded by
// libtiff on the way out, in the input's own layout. Pages in strips are
// copied row by row or strip by strip; tiled pages go through one buffer
// that holds the whole decoded image, pixel-interleaved. Between the
// strips, tiles and chunks of rows the running append's callback is told,
// and may stop the copy.
//
// Every copy stays inside the buffer it writes to and the buffer it reads
// from: the sizes libtiff reports for the two handles are checked against
// each other first, and a routine whose sizes do not fit returns 0 before it
// copies anything.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "merge_internal.h"

namespace {

struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Free>;

// A zero-filled buffer; empty when size is 0, past 2^31 - 1 bytes (the
// bound of the image buffer, which rows, strips and tiles share), or when it
// cannot be had. Zero-filled so that no byte of it is ever
// undefined, also where libtiff decodes fewer bytes than asked. calloc
// leaves a large block untouched until it is written, so a file that
// claims a huge image and then fails its first read costs no memory.
Buffer take_buffer(uint64_t size) {
    if (size == 0 || size > static_cast<uint64_t>(INT32_MAX)) return Buffer();
    return Buffer(static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(size))));
}

uint64_t size_of(tmsize_t size) { return size > 0 ? static_cast<uint64_t>(size) : 0; }

uint64_t scanline_size(TIFF* tif) { return size_of(TIFFScanlineSize(tif)); }
uint64_t raster_row_size(TIFF* tif) { return size_of(TIFFRasterScanlineSize(tif)); }
uint64_t tile_size(TIFF* tif) { return size_of(TIFFTileSize(tif)); }
uint64_t tile_row_size(TIFF* tif) { return size_of(TIFFTileRowSize(tif)); }

// Bytes of one sample for the planar routines, which need whole bytes:
// 0 when the handle's BitsPerSample (1 when absent) is not a multiple of 8.
uint64_t sample_bytes(TIFF* tif) {
    uint16_t bits = 1;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    return bits % 8 == 0 ? bits / 8 : 0;
}

struct TileGeometry {
    uint32_t width = 0;
    uint32_t length = 0;
};
TileGeometry tile_geometry(TIFF* tif) {
    TileGeometry g;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &g.width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &g.length);
    return g;
}

// A handle's tiles, their sizes checked against each other: tile rows
// inside the tile buffer, and what a tile row covers inside a row of the
// image buffer.
struct Tiles {
    uint64_t chunk = 0;     // bytes of one tile (of one plane)
    uint64_t tile_row = 0;  // bytes of one tile row
    uint64_t row_size = 0;  // bytes of one image-buffer row
    uint64_t bytes = 0;     // bytes of one sample (separate planes only)
    TileGeometry tile;
    bool ok = false;
};

Tiles tiles_of(TIFF* tif) {
    Tiles t;
    t.chunk = tile_size(tif);
    t.tile_row = tile_row_size(tif);
    t.tile = tile_geometry(tif);
    return t;
}

// Contiguous tiles: image-buffer rows of the handle's scanline size.
Tiles contig_tiles(TIFF* tif) {
    Tiles t = tiles_of(tif);
    t.row_size = scanline_size(tif);
    t.ok = t.chunk && t.tile_row && t.row_size && t.tile.width && t.tile.length &&
           t.row_size <= raster_row_size(tif) && t.tile_row * t.tile.length <= t.chunk;
    return t;
}

// Separate tiles of whole-byte samples: image-buffer rows of the raster row
// size, spp samples a pixel.
Tiles separate_tiles(TIFF* tif, uint32_t width, uint16_t spp) {
    Tiles t = tiles_of(tif);
    t.bytes = sample_bytes(tif);
    t.row_size = raster_row_size(tif);
    t.ok = t.bytes && t.chunk && t.tile.width && t.tile.length &&
           t.tile.width * t.bytes <= t.tile_row && t.tile_row * t.tile.length <= t.chunk &&
           width * spp * t.bytes <= t.row_size;
    return t;
}

uint16_t compression_of(TIFF* input) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(input, TIFFTAG_COMPRESSION, &compression);
    return compression;
}

bool is_jpeg(TIFF* input) { return compression_of(input) == COMPRESSION_JPEG; }

// Makes a strip or tile buffer ready for the next read. Where a JPEG
// strip's or tile's frame holds fewer rows than it should, libtiff decodes
// the rows it holds and only warns: the rest of the buffer would keep the
// previous strip's or tile's rows. They are grey instead, as libjpeg makes
// the rest of a picture whose data ends early.
void clear_for_read(TIFF* input, uint8_t* buffer, uint64_t size) {
    if (is_jpeg(input)) std::memset(buffer, 0x80, static_cast<size_t>(size));
}

uint32_t rows_per_strip(TIFF* tif) {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return rows;
}

// Copies count samples of `bytes` bytes each, stepping src_step bytes in
// the source and dst_step bytes in the destination.
template <size_t kBytes>
void copy_fixed_samples(uint8_t* dst, size_t dst_step, const uint8_t* src, size_t src_step,
                        size_t count) {
    for (size_t i = 0; i < count; ++i, dst += dst_step, src += src_step)
        std::memcpy(dst, src, kBytes);
}

void copy_samples(uint8_t* dst, size_t dst_step, const uint8_t* src, size_t src_step,
                  size_t count, size_t bytes) {
    switch (bytes) {
        case 1: copy_fixed_samples<1>(dst, dst_step, src, src_step, count); break;
        case 2: copy_fixed_samples<2>(dst, dst_step, src, src_step, count); break;
        case 4: copy_fixed_samples<4>(dst, dst_step, src, src_step, count); break;
        case 8: copy_fixed_samples<8>(dst, dst_step, src, src_step, count); break;
        default:
            for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * dst_step, src + i * src_step, bytes);
    }
}

// Between two parts of a page's copy (strips, tiles, chunks of rows):
// tells the running append's callback. False when it asks to stop; the
// copy then fails, and the append drops the directory and ends, knowing
// from merge_state.stop_asked that no damage made the copy fail.
bool go_on() {
    if (!merge_state.progress || merge_state.progress(merge_state.progress_data)) return true;
    merge_state.stop_asked = true;
    return false;
}

// Before part `index` (from 0) of a copy that tells the callback every
// `every` parts. Not before the first part: the callback has just been
// told of the directory.
bool go_on_before(uint64_t index, uint64_t every = 1) {
    return index == 0 || index % every != 0 || go_on();
}

// The rows of `row_size` bytes in one chunk between two calls.
uint64_t rows_per_chunk(uint64_t row_size) {
    return std::max<uint64_t>(1, MergeState::progress_chunk / std::max<uint64_t>(row_size, 1));
}

// Writes to the output. A write has failed when libtiff returns no positive
// count, and also when it reported an error on the merge output meanwhile:
// a codec that only decodes (ThunderScan, NeXT) reports its missing encoder
// while libtiff's strip and tile writes still return success.
bool wrote(tmsize_t result, uint64_t errors_before) {
    return result > 0 && merge_state.output_errors == errors_before;
}

bool write_scanline(TIFF* output, uint8_t* row, uint32_t r, uint16_t sample) {
    const uint64_t errors = merge_state.output_errors;
    return wrote(TIFFWriteScanline(output, row, r, sample), errors);
}

bool write_strip(TIFF* output, uint32_t strip, uint8_t* data, uint64_t size) {
    const uint64_t errors = merge_state.output_errors;
    return wrote(TIFFWriteEncodedStrip(output, strip, data, static_cast<tmsize_t>(size)), errors);
}

bool write_tile(TIFF* output, uint8_t* data, uint64_t col, uint64_t row, uint16_t sample) {
    const uint64_t errors = merge_state.output_errors;
    return wrote(TIFFWriteTile(output, data, static_cast<uint32_t>(col), static_cast<uint32_t>(row),
                               0, sample),
                 errors);
}

bool read_failed(TIFF* input, const char* what, uint64_t number) {
    TIFFError(TIFFFileName(input), what, static_cast<unsigned long>(number));
    return false;
}

// Decodes strip k, `count` bytes, into buffer (see clear_for_read).
bool read_strip(TIFF* input, uint32_t k, uint8_t* buffer, uint64_t count) {
    clear_for_read(input, buffer, count);
    if (TIFFReadEncodedStrip(input, k, buffer, static_cast<tmsize_t>(count)) > 0) return true;
    return read_failed(input, "Error, can't read strip %lu", k);
}

bool write_row(TIFF* output, uint8_t* row, uint64_t r, uint16_t sample) {
    if (write_scanline(output, row, static_cast<uint32_t>(r), sample)) return true;
    TIFFError(TIFFFileName(output), "Error, can't write scanline %lu", static_cast<unsigned long>(r));
    return false;
}

// Whether libtiff decodes the input's strips right only whole, as the
// engine and other readers read them: PackBits runs may pass the end of a
// row, which a read of one row cuts short, losing the rest of the strip;
// PixarLog gives other samples for a page of one or two samples read a
// row at a time; JBIG decodes whole strips only. Other codecs decode a
// row at a time as they do whole, and cheaper, into one row's memory.
bool decodes_whole_strips_only(TIFF* input) {
    const uint16_t compression = compression_of(input);
    return compression == COMPRESSION_PACKBITS || compression == COMPRESSION_PIXARLOG ||
           compression == COMPRESSION_JBIG;
}

// The rows of each plane's strips, each strip decoded whole and its rows
// written from it.
bool copy_whole_strips_as_rows(TIFF* input, TIFF* output, uint32_t length, uint16_t planes,
                               uint64_t row_size, uint64_t strip_rows, uint64_t strip_size) {
    Buffer strip = take_buffer(strip_size);
    if (!strip) return false;
    uint64_t part = 0;
    for (uint16_t s = 0; s < planes; ++s) {
        for (uint64_t first = 0; first < length; first += strip_rows) {
            const uint64_t rows = std::min<uint64_t>(strip_rows, length - first);
            const uint64_t count = size_of(TIFFVStripSize(input, static_cast<uint32_t>(rows)));
            if (count == 0 || count > strip_size || rows * row_size > count) return false;
            if (!go_on_before(part++)) return false;
            if (!read_strip(input, TIFFComputeStrip(input, static_cast<uint32_t>(first), s), strip.get(), count))
                return false;
            for (uint64_t i = 0; i < rows; ++i)
                if (!write_row(output, strip.get() + i * row_size, first + i, s)) return false;
        }
    }
    return true;
}

// The rows of each plane one by one, one row buffer, the callback told
// between chunks of rows. Where a JPEG strip's frame holds fewer rows
// than it should, libtiff decodes the rows it holds, warns, and then fails
// the next row: the strip's remaining rows are grey, as a strip decoded
// whole leaves them, and the copy goes on with the next strip.
bool copy_rows_one_by_one(TIFF* input, TIFF* output, uint32_t length, uint16_t planes,
                          uint64_t row_size, uint64_t strip_rows) {
    Buffer row = take_buffer(row_size);
    if (!row) return false;
    const uint64_t every = rows_per_chunk(row_size);
    const bool jpeg = is_jpeg(input);
    for (uint16_t s = 0; s < planes; ++s) {
        uint64_t damage = merge_state.jpeg_damage;
        uint64_t grey_until = 0;  // rows of a short strip left to fill
        for (uint32_t r = 0; r < length; ++r) {
            if (!go_on_before(static_cast<uint64_t>(s) * length + r, every)) return false;
            if (r % strip_rows == 0) damage = merge_state.jpeg_damage;
            if (r >= grey_until && TIFFReadScanline(input, row.get(), r, s) <= 0) {
                if (!jpeg || merge_state.jpeg_damage == damage)
                    return read_failed(input, "Error, can't read scanline %lu", r);
                grey_until = (r / strip_rows + 1) * strip_rows;
            }
            if (r < grey_until) std::memset(row.get(), 0x80, static_cast<size_t>(row_size));
            if (!write_row(output, row.get(), r, s)) return false;
        }
    }
    return true;
}

// Rows (of each plane in turn) from input to output, whose strips hold
// other numbers of rows. A strip too large to decode in one call, which
// cannot be stopped, goes a row at a time whatever its codec.
int copy_rows_of_planes(TIFF* input, TIFF* output, uint32_t length, uint16_t planes) {
    if (length == 0) return 1;
    const uint64_t row_size = scanline_size(input);
    // TIFFWriteScanline takes the output's row size from the row buffer.
    if (row_size == 0 || scanline_size(output) > row_size) return 0;
    const uint64_t strip_rows = std::max<uint64_t>(rows_per_strip(input), 1);
    const uint64_t strip_size = size_of(TIFFStripSize(input));
    if (decodes_whole_strips_only(input) && strip_size != 0 && strip_size <= MergeState::large_strip)
        return copy_whole_strips_as_rows(input, output, length, planes, row_size, strip_rows, strip_size);
    return copy_rows_one_by_one(input, output, length, planes, row_size, strip_rows);
}

}  // namespace

int merge_copy_rows(TIFF* input, TIFF* output, uint32_t length, uint32_t, uint16_t) {
    return copy_rows_of_planes(input, output, length, 1);
}

int merge_copy_separate_rows(TIFF* input, TIFF* output, uint32_t length, uint32_t,
                             uint16_t spp) {
    return copy_rows_of_planes(input, output, length, spp);
}

int merge_copy_strips(TIFF* input, TIFF* output, uint32_t length, uint32_t, uint16_t) {
    if (length == 0) return 1;
    const uint64_t strip_size = size_of(TIFFStripSize(input));
    Buffer strip = take_buffer(strip_size);
    if (!strip) {
        TIFFError(TIFFFileName(input),
                  "Error, can't allocate memory buffer of size %lu to read strips",
                  static_cast<unsigned long>(strip_size));
        return 0;
    }
    // The directory copy gave the output the input's rows per strip, so
    // strip k of the input is strip k of the output.
    const uint64_t rows = rows_per_strip(output);
    if (rows == 0) return 0;
    const uint32_t strips = TIFFNumberOfStrips(input);
    for (uint32_t k = 0; k < strips; ++k) {
        const uint64_t first = k * rows;
        if (first >= length) break;
        if (!go_on_before(k)) return 0;
        const uint64_t count =
            first + rows > length
                ? size_of(TIFFVStripSize(input, static_cast<uint32_t>(length - first)))
                : strip_size;
        if (count == 0 || count > strip_size) return 0;
        if (!read_strip(input, k, strip.get(), count)) return 0;
        if (!write_strip(output, k, strip.get(), count)) {
            TIFFError(TIFFFileName(output), "Error, can't write strip %lu",
                      static_cast<unsigned long>(k));
            return 0;
        }
    }
    return 1;
}

int merge_copy_via_buffer(TIFF* input, TIFF* output, merge_fill_routine fill,
                          merge_emit_routine emit, uint32_t length, uint32_t width,
                          uint16_t spp) {
    const uint64_t row_size = raster_row_size(input);
    const uint64_t size = row_size * length;
    if (row_size == 0 || length == 0 || size > static_cast<uint64_t>(INT32_MAX)) {
        TIFFError(TIFFFileName(input), "Error, no space for image buffer");
        return 0;
    }
    // The emit routine addresses the buffer by the output's row size.
    if (raster_row_size(output) > row_size) return 0;
    Buffer image = take_buffer(size);
    if (!image) {
        TIFFError(TIFFFileName(input), "Error, can't allocate space for image buffer");
        return 0;
    }
    if (!fill(input, image.get(), length, width, spp) || !go_on()) return 0;
    return emit(output, image.get(), length, width, spp);
}

namespace {
// The copies of tiled pages: merge_copy_via_buffer with one fill and one
// emit routine.
template <merge_fill_routine Fill, merge_emit_routine Emit>
int copy_via_buffer(TIFF* input, TIFF* output, uint32_t length, uint32_t width, uint16_t spp) {
    return merge_copy_via_buffer(input, output, Fill, Emit, length, width, spp);
}
}  // namespace

int merge_fill_from_contig_tiles(TIFF* input, uint8_t* buffer, uint32_t length, uint32_t width,
                                 uint16_t) {
    const Tiles t = contig_tiles(input);
    if (!t.ok) return 0;
    Buffer buf = take_buffer(t.chunk);
    if (!buf) return 0;
    uint64_t part = 0;
    for (uint64_t r = 0; r < length; r += t.tile.length) {
        const uint64_t rows = std::min<uint64_t>(t.tile.length, length - r);
        uint64_t offset = 0;
        for (uint64_t col = 0; col < width; col += t.tile.width, offset += t.tile_row) {
            if (!go_on_before(part++)) return 0;
            clear_for_read(input, buf.get(), t.chunk);
            if (TIFFReadTile(input, buf.get(), static_cast<uint32_t>(col),
                             static_cast<uint32_t>(r), 0, 0) <= 0) {
                TIFFError(TIFFFileName(input), "Error, can't read tile at %lu %lu",
                          static_cast<unsigned long>(col), static_cast<unsigned long>(r));
                return 0;
            }
            // The right-most tile passes the image's right edge.
            const uint64_t take = offset < t.row_size ? std::min(t.tile_row, t.row_size - offset) : 0;
            for (uint64_t i = 0; i < rows; ++i)
                std::memcpy(buffer + (r + i) * t.row_size + offset, buf.get() + i * t.tile_row, take);
        }
    }
    return 1;
}

int merge_fill_from_separate_tiles(TIFF* input, uint8_t* buffer, uint32_t length,
                                   uint32_t width, uint16_t spp) {
    const Tiles t = separate_tiles(input, width, spp);
    if (!t.ok) return 0;
    Buffer buf = take_buffer(t.chunk);
    if (!buf) return 0;
    uint64_t part = 0;
    for (uint64_t r = 0; r < length; r += t.tile.length) {
        const uint64_t rows = std::min<uint64_t>(t.tile.length, length - r);
        for (uint64_t col = 0; col < width; col += t.tile.width) {
            const uint64_t pixels = std::min<uint64_t>(t.tile.width, width - col);
            for (uint16_t s = 0; s < spp; ++s) {
                if (!go_on_before(part++)) return 0;
                clear_for_read(input, buf.get(), t.chunk);
                if (TIFFReadTile(input, buf.get(), static_cast<uint32_t>(col),
                                 static_cast<uint32_t>(r), 0, s) <= 0) {
                    TIFFError(TIFFFileName(input), "Error, can't read tile at %lu %lu, sample %lu",
                              static_cast<unsigned long>(col), static_cast<unsigned long>(r),
                              static_cast<unsigned long>(s));
                    return 0;
                }
                for (uint64_t i = 0; i < rows; ++i)
                    copy_samples(buffer + (r + i) * t.row_size + (col * spp + s) * t.bytes,
                                 spp * t.bytes, buf.get() + i * t.tile_row, t.bytes, pixels, t.bytes);
            }
        }
    }
    return 1;
}

int merge_emit_contig_tiles(TIFF* output, uint8_t* buffer, uint32_t length, uint32_t width,
                            uint16_t) {
    const Tiles t = contig_tiles(output);
    if (!t.ok) return 0;
    Buffer buf = take_buffer(t.chunk);
    if (!buf) return 0;
    uint64_t part = 0;
    for (uint64_t r = 0; r < length; r += t.tile.length) {
        const uint64_t rows = std::min<uint64_t>(t.tile.length, length - r);
        uint64_t offset = 0;
        for (uint64_t col = 0; col < width; col += t.tile.width, offset += t.tile_row) {
            if (!go_on_before(part++)) return 0;
            const uint64_t take = offset < t.row_size ? std::min(t.tile_row, t.row_size - offset) : 0;
            // The parts of an edge tile outside the image are written as zeros.
            if (take < t.tile_row || rows < t.tile.length) std::memset(buf.get(), 0, t.chunk);
            for (uint64_t i = 0; i < rows; ++i)
                std::memcpy(buf.get() + i * t.tile_row, buffer + (r + i) * t.row_size + offset, take);
            if (!write_tile(output, buf.get(), col, r, 0)) {
                TIFFError(TIFFFileName(output), "Error, can't write tile at %lu %lu",
                          static_cast<unsigned long>(col), static_cast<unsigned long>(r));
                return 0;
            }
        }
    }
    return 1;
}

int merge_emit_separate_tiles(TIFF* output, uint8_t* buffer, uint32_t length, uint32_t width,
                              uint16_t spp) {
    const Tiles t = separate_tiles(output, width, spp);
    if (!t.ok) return 0;
    Buffer buf = take_buffer(t.chunk);
    if (!buf) return 0;
    uint64_t part = 0;
    for (uint64_t r = 0; r < length; r += t.tile.length) {
        const uint64_t rows = std::min<uint64_t>(t.tile.length, length - r);
        for (uint64_t col = 0; col < width; col += t.tile.width) {
            const uint64_t pixels = std::min<uint64_t>(t.tile.width, width - col);
            for (uint16_t s = 0; s < spp; ++s) {
                if (!go_on_before(part++)) return 0;
                // The parts of an edge tile outside the image are written as zeros.
                if (pixels < t.tile.width || rows < t.tile.length) std::memset(buf.get(), 0, t.chunk);
                for (uint64_t i = 0; i < rows; ++i)
                    copy_samples(buf.get() + i * t.tile_row, t.bytes,
                                 buffer + (r + i) * t.row_size + (col * spp + s) * t.bytes,
                                 spp * t.bytes, pixels, t.bytes);
                if (!write_tile(output, buf.get(), col, r, s)) {
                    TIFFError(TIFFFileName(output), "Error, can't write tile at %lu %lu sample %lu",
                              static_cast<unsigned long>(col), static_cast<unsigned long>(r),
                              static_cast<unsigned long>(s));
                    return 0;
                }
            }
        }
    }
    return 1;
}

const merge_copy_routine merge_contig_tiles_to_tiles =
    copy_via_buffer<merge_fill_from_contig_tiles, merge_emit_contig_tiles>;
const merge_copy_routine merge_separate_tiles_to_tiles =
    copy_via_buffer<merge_fill_from_separate_tiles, merge_emit_separate_tiles>;
