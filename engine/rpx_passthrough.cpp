// Image data sizing and pass-through.
//
// Before an image stream is written its buffer is measured; the image
// writers then either copy the page's compressed data into the PDF as it is
// stored (CCITT Group 4 and Deflate data of one strip or of inner tiles, JPEG
// tiles, a page's only JPEG strip, and JPEG strips joined into one stream)
// or hand the page to the
// decode and re-encode path in rpx_encode.cpp.
//
// Every count taken from the file is limited to what the file really holds,
// so a damaged count can never ask for a giant block, and every byte placed
// in a buffer is checked against the buffer's end.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "rpx_image_io.h"

using rpx_image::Buffer;

namespace rpx_image {

const char* const kImageWriter = "rpx_readwrite_pdf_image";
const char* const kTileWriter = "rpx_readwrite_pdf_image_tile";

void report_allocation(RPX* rpx, TIFF* input, uint64_t size, const char* writer) {
    TIFFError(RPX_MODULE, "Can't allocate %" PRIu64 " bytes of memory for %s, %s", size, writer,
              TIFFFileName(input));
    rpx_say_why(rpx, "is too large for the memory at hand");
    rpx->error = 1;
}

Buffer allocate(RPX* rpx, TIFF* input, uint64_t size, const char* writer) {
    // libtiff's allocator is the C library's, and libtiff exports no
    // zeroing allocation, so calloc stands in for it; _TIFFfree frees it.
    Buffer block;
    if (size <= RPX_MAX_BUFFER)
        block.reset(static_cast<unsigned char*>(std::calloc(std::max<uint64_t>(size, 1), 1)));
    if (!block) report_allocation(rpx, input, size, writer);
    return block;
}

bool splice_takes_frame(unsigned char code) {
    return code == 0xC0 || code == 0xC1 || code == 0xC3 || code == 0xC9 || code == 0xCA;
}

uint64_t input_file_size(TIFF* input) { return TIFFGetSizeProc(input)(TIFFClientdata(input)); }

uint64_t stored_bytes(TIFF* input, uint32_t index, uint64_t file_size) {
    const uint64_t offset = TIFFGetStrileOffset(input, index);
    if (offset >= file_size) return 0;
    return std::min(TIFFGetStrileByteCount(input, index), file_size - offset);
}

uint64_t stored_bytes(TIFF* input, uint32_t index) {
    return stored_bytes(input, index, input_file_size(input));
}

uint32_t jpeg_tables(TIFF* input, const unsigned char** tables) {
    uint32_t count = 0;
    const void* data = nullptr;
    if (!TIFFGetField(input, TIFFTAG_JPEGTABLES, &count, &data) || !data || count <= 4) return 0;
    *tables = static_cast<const unsigned char*>(data);
    return count;
}

}  // namespace rpx_image

namespace {

using rpx_image::jpeg_tables;
using rpx_image::kAdobeMarkerSize;
using rpx_image::stored_bytes;

const unsigned char kSoi[2] = {0xFF, 0xD8};
const unsigned char kEoi[2] = {0xFF, 0xD9};

// Room for the Adobe marker in the streams of a page that needs one.
uint32_t marker_room(const RPX* rpx) {
    return rpx_image::wants_adobe_marker(rpx) ? kAdobeMarkerSize : 0;
}

void report_jpeg_failure(RPX* rpx, TIFF* input) {
    TIFFError(RPX_MODULE, "Can't process JPEG data in input file %s", TIFFFileName(input));
    rpx_say_damaged(rpx, "its JPEG data cannot be read");
    rpx->error = 1;
}

// Sets image_datasize, refusing sizes past the engine's buffer bound with
// the allocation message of the writer that would need the block.
void set_datasize(RPX* rpx, TIFF* input, uint64_t size, bool overflow, const char* writer) {
    if (overflow || size > RPX_MAX_BUFFER) {
        rpx_image::report_allocation(rpx, input, overflow ? UINT64_MAX : size, writer);
        rpx->image_datasize = 0;
        return;
    }
    rpx->image_datasize = static_cast<uint32_t>(size);
}

// Appends to the assembly buffer, never past its end.
struct Appender {
    unsigned char* buffer;
    uint32_t size;
    uint32_t offset;

    bool append(const unsigned char* data, uint64_t count) {
        if (count > size - offset) return false;
        if (count) std::memcpy(buffer + offset, data, static_cast<size_t>(count));
        offset += static_cast<uint32_t>(count);
        return true;
    }
};

// Copies the first strip's frame header with the image's full height and
// appends the restart-interval segment that makes each strip one interval.
bool copy_frame_header(const unsigned char* seg, uint32_t seg_len, uint32_t image_length,
                       Appender* out) {
    if (seg_len < 10) return false;
    const uint32_t components = seg[9];
    if (seg_len < 10 + 3 * components) return false;
    uint32_t hmax = 1, vmax = 1;
    for (uint32_t k = 0; k < components; ++k) {
        const unsigned char sampling = seg[10 + 3 * k + 1];
        hmax = std::max<uint32_t>(hmax, sampling >> 4);
        vmax = std::max<uint32_t>(vmax, sampling & 0x0F);
    }
    const uint32_t height = static_cast<uint32_t>(seg[5]) << 8 | seg[6];
    const uint32_t width = static_cast<uint32_t>(seg[7]) << 8 | seg[8];
    const uint64_t interval = static_cast<uint64_t>((width + 8 * hmax - 1) / (8 * hmax)) *
                              ((height + 8 * vmax - 1) / (8 * vmax));
    // One frame cannot be taller than 16 bits allow, the interval must fit
    // its 16-bit field, and a strip that is followed by others must end on a
    // row of MCUs, or the joined stream would decode to garbage.
    if (image_length > 0xFFFF || interval == 0 || interval > 0xFFFF) return false;
    if (height < image_length && height % (8 * vmax) != 0) return false;

    const uint32_t start = out->offset;
    if (!out->append(seg, seg_len)) return false;
    out->buffer[start + 5] = static_cast<unsigned char>(image_length >> 8);
    out->buffer[start + 6] = static_cast<unsigned char>(image_length);
    const unsigned char restart[6] = {0xFF, 0xDD, 0x00, 0x04,
                                      static_cast<unsigned char>(interval >> 8),
                                      static_cast<unsigned char>(interval)};
    return out->append(restart, sizeof restart);
}

// Reads strip or tile 0 raw into a block of image_datasize bytes, bit-reversed
// for FillOrder 2, and writes it. Bytes the read does not deliver stay zero.
uint32_t copy_raw(RPX* rpx, TIFF* input, TIFF* output, uint32_t index, bool tile) {
    const char* writer = tile ? rpx_image::kTileWriter : rpx_image::kImageWriter;
    Buffer buf = rpx_image::allocate(rpx, input, rpx->image_datasize, writer);
    if (!buf) return 0;
    const tmsize_t size = rpx->image_datasize;
    if (tile)
        TIFFReadRawTile(input, index, buf.get(), size);
    else
        TIFFReadRawStrip(input, index, buf.get(), size);
    if (rpx->tiff_fillorder == FILLORDER_LSB2MSB) TIFFReverseBits(buf.get(), size);
    // In chunks, the page callback told between them.
    uint32_t written = 0;
    for (uint64_t at = 0; at < rpx->image_datasize; at += rpx_image::kProgressChunk) {
        if (at > 0 && !rpx_page_goes_on(rpx, input)) return written;
        const uint64_t n = std::min<uint64_t>(rpx_image::kProgressChunk, rpx->image_datasize - at);
        written += rpx_write_output(output, buf.get() + at, static_cast<size_t>(n));
    }
    return written;
}

// The bytes of a JPEG tile's stream, or of the stream of a page's only
// strip: the tile or strip as stored, behind the page's tables without their
// SOI and EOI, and the Adobe marker where the page needs one.
uint64_t whole_jpeg_size(const RPX* rpx, TIFF* input, uint32_t index) {
    const unsigned char* tables = nullptr;
    const uint32_t table_count = jpeg_tables(input, &tables);
    return stored_bytes(input, index) + (table_count ? table_count - 4 : 0) + marker_room(rpx);
}

// A JPEG tile, or the only strip of a page: the page's tables without their
// EOI, then the tile's or strip's data without its SOI; or the data whole
// when the page has no tables. RGB data gets the Adobe marker right after
// the SOI, unless the tables or the data carry one. A strip's frame says
// the image's length, as the frame of spliced strips does.
uint32_t copy_jpeg_whole(RPX* rpx, TIFF* input, TIFF* output, uint32_t index, bool tile) {
    const char* writer = tile ? rpx_image::kTileWriter : rpx_image::kImageWriter;
    const unsigned char* tables = nullptr;
    const uint32_t table_count = jpeg_tables(input, &tables);
    const uint32_t size = rpx->image_datasize;
    // The tables between SOI and EOI, and room for the marker where the page
    // needs one, go before the data. The data is read so that its SOI lands
    // on the last two bytes of that room, which the header then overwrites.
    const uint32_t middle = table_count ? table_count - 4 : 0;
    const uint32_t room = marker_room(rpx);
    const uint32_t at = room + middle;
    // Anything shorter than the room and an SOI is no JPEG data.
    if ((table_count || room) && size < at + 2) {
        report_jpeg_failure(rpx, input);
        return 0;
    }
    Buffer buf = rpx_image::allocate(rpx, input, size, writer);
    if (!buf) return 0;
    if (tile)
        TIFFReadRawTile(input, index, buf.get() + at, static_cast<tmsize_t>(size - at));
    else
        TIFFReadRawStrip(input, index, buf.get() + at, static_cast<tmsize_t>(size - at));
    const bool marker = room && !rpx_image::has_adobe_marker(tables, table_count) &&
                        !rpx_image::has_adobe_marker(buf.get() + at, size - at);
    unsigned char* start = buf.get() + at;
    if (table_count || marker) {
        start -= middle + (marker ? kAdobeMarkerSize : 0);
        std::memcpy(start, table_count ? tables : kSoi, 2);
        if (marker) std::memcpy(start + 2, rpx_image::kAdobeRgbMarker, kAdobeMarkerSize);
        if (table_count) std::memcpy(start + 2 + (marker ? kAdobeMarkerSize : 0), tables + 2, middle);
    }
    const size_t length = static_cast<size_t>(buf.get() + size - start);
    if (!tile && !rpx_image::set_frame_height(start, length, rpx->tiff_length)) {
        report_jpeg_failure(rpx, input);
        return 0;
    }
    return rpx_write_output(output, start, length);
}

// The JPEG strips of an untiled page joined into one JPEG stream whose
// strips are its restart intervals.
uint32_t join_jpeg_strips(RPX* rpx, TIFF* input, TIFF* output) {
    Buffer joined = rpx_image::allocate(rpx, input, rpx->image_datasize, rpx_image::kImageWriter);
    if (!joined) return 0;
    const uint32_t strips = TIFFNumberOfStrips(input);
    const uint64_t file_size = rpx_image::input_file_size(input);
    uint64_t largest = 0;
    for (uint32_t s = 0; s < strips; ++s) largest = std::max(largest, stored_bytes(input, s, file_size));
    if (largest > RPX_MAX_BUFFER) {
        report_jpeg_failure(rpx, input);
        return 0;
    }
    Buffer strip = rpx_image::allocate(rpx, input, largest, rpx_image::kImageWriter);
    if (!strip) return 0;

    const unsigned char* tables = nullptr;
    const uint32_t table_count = jpeg_tables(input, &tables);
    Appender out{joined.get(), rpx->image_datasize, 0};
    // SOI, the Adobe marker for RGB data unless the tables carry one, and
    // the tables without their SOI and EOI. The splice copies no APP
    // segment of the strips, so only the tables can carry one.
    bool ok = out.append(table_count ? tables : kSoi, 2);
    if (marker_room(rpx) && !rpx_image::has_adobe_marker(tables, table_count))
        ok = ok && out.append(rpx_image::kAdobeRgbMarker, kAdobeMarkerSize);
    if (table_count) ok = ok && out.append(tables + 2, table_count - 4);
    for (uint32_t s = 0; ok && s < strips; ++s) {
        if (s > 0 && !rpx_page_goes_on(rpx, input)) return 0;
        const tmsize_t length = TIFFReadRawStrip(input, s, strip.get(),
                                                 static_cast<tmsize_t>(stored_bytes(input, s, file_size)));
        ok = length > 1 &&
             rpx_splice_jpeg_strip(strip.get(), static_cast<int32_t>(length), out.buffer,
                                   out.size, &out.offset, s, rpx->tiff_length) == 1;
    }
    if (!ok || !out.append(kEoi, 2)) {
        report_jpeg_failure(rpx, input);
        return 0;
    }
    return rpx_write_output(output, out.buffer, out.offset);
}

const RPX_TILE_GRID* current_grid(const RPX* rpx) {
    if (!rpx->tiff_tiles || rpx->current_page >= rpx->page_count) return nullptr;
    return &rpx->tiff_tiles[rpx->current_page];
}

// The buffer that the encode path decodes a tile into: one tile of every
// sample when the samples are stored separately.
void measure_decoded_tile(RPX* rpx, TIFF* input) {
    uint64_t size = 0;
    const uint64_t planes = rpx->tiff_planar == PLANARCONFIG_SEPARATE ? rpx->tiff_samplesperpixel : 1;
    const bool overflow = __builtin_mul_overflow(TIFFTileSize64(input), planes, &size);
    set_datasize(rpx, input, size, overflow, rpx_image::kTileWriter);
}

}  // namespace

bool rpx_tile_on_right_edge(const RPX_TILE_GRID* grid, uint32_t tile) {
    return grid->tiles_across != 0 && (static_cast<uint64_t>(tile) + 1) % grid->tiles_across == 0 &&
           grid->edge_width != 0;
}

bool rpx_tile_on_bottom_edge(const RPX_TILE_GRID* grid, uint32_t tile) {
    // tile + 1 > tile_count - tiles_across, without going below zero.
    return static_cast<uint64_t>(tile) + 1 + grid->tiles_across > grid->tile_count &&
           grid->edge_length != 0;
}

bool rpx_tile_on_edge(const RPX_TILE_GRID* grid, uint32_t tile) {
    return rpx_tile_on_right_edge(grid, tile) || rpx_tile_on_bottom_edge(grid, tile);
}

bool rpx_tile_on_corner(const RPX_TILE_GRID* grid, uint32_t tile) {
    return rpx_tile_on_right_edge(grid, tile) && rpx_tile_on_bottom_edge(grid, tile);
}

void rpx_measure_image(RPX* rpx, TIFF* input) {
    rpx->image_datasize = 0;
    if (rpx->transcode == RPX_PASS_RAW &&
        (rpx->compression == RPX_CODEC_G4 || rpx->compression == RPX_CODEC_DEFLATE)) {
        set_datasize(rpx, input, stored_bytes(input, 0), false, rpx_image::kImageWriter);
        return;
    }
    if (rpx->transcode == RPX_PASS_RAW && rpx->tiff_compression == COMPRESSION_JPEG) {
        uint64_t* counts = nullptr;
        if (!TIFFGetField(input, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
            TIFFError(RPX_MODULE, "Input file %s missing field: TIFFTAG_STRIPBYTECOUNTS",
                      TIFFFileName(input));
            rpx->error = 1;
            return;
        }
        const uint32_t strips = TIFFNumberOfStrips(input);
        if (strips == 1 && !rpx->jpeg_join) {
            set_datasize(rpx, input, whole_jpeg_size(rpx, input, 0), false, rpx_image::kImageWriter);
            return;
        }
        // Tables (or the SOI that stands for them), the Adobe marker of RGB
        // data, every strip, the restart-interval segment and the EOI.
        const unsigned char* tables = nullptr;
        const uint32_t table_count = jpeg_tables(input, &tables);
        uint64_t size = std::max<uint32_t>(table_count, 2) + marker_room(rpx) + 8;
        const uint64_t file_size = rpx_image::input_file_size(input);
        for (uint32_t s = 0; s < strips && size <= RPX_MAX_BUFFER; ++s)
            size += stored_bytes(input, s, file_size);
        set_datasize(rpx, input, size, false, rpx_image::kImageWriter);
        return;
    }
    uint64_t size = 0;
    const uint64_t planes = rpx->tiff_planar == PLANARCONFIG_SEPARATE ? rpx->tiff_samplesperpixel : 1;
    const bool overflow =
        __builtin_mul_overflow(TIFFScanlineSize64(input), rpx->tiff_length, &size) ||
        __builtin_mul_overflow(size, planes, &size);
    set_datasize(rpx, input, size, overflow, rpx_image::kImageWriter);
}

void rpx_measure_tile(RPX* rpx, TIFF* input, uint32_t tile) {
    rpx->image_datasize = 0;
    const RPX_TILE_GRID* grid = current_grid(rpx);
    const bool raw = rpx->transcode == RPX_PASS_RAW &&
                     (rpx->compression == RPX_CODEC_JPEG || !grid || !rpx_tile_on_edge(grid, tile));
    if (!raw) {
        measure_decoded_tile(rpx, input);
        return;
    }
    const uint64_t size = rpx->tiff_compression == COMPRESSION_JPEG ? whole_jpeg_size(rpx, input, tile)
                                                                     : stored_bytes(input, tile);
    set_datasize(rpx, input, size, false, rpx_image::kTileWriter);
}

int rpx_splice_jpeg_strip(const unsigned char* strip, int32_t length, unsigned char* buffer,
                          uint32_t buffer_size, uint32_t* offset, uint32_t strip_index,
                          uint32_t image_length) {
    if (length <= 1 || *offset > buffer_size) return 0;
    const uint32_t end = static_cast<uint32_t>(length);
    Appender out{buffer, buffer_size, *offset};
    // p indexes a marker code; the byte before it is the marker's 0xFF.
    uint32_t p = 1;
    while (p < end) {
        if (strip[p - 1] != 0xFF) return 0;
        const unsigned char code = strip[p];
        if (code == 0xD8) {
            p += 2;
            continue;
        }
        if (end - p <= 2) return 0;
        const uint32_t seg_len_field = static_cast<uint32_t>(strip[p + 1]) << 8 | strip[p + 2];
        // The segment is the bytes p - 1 to p + length inclusive.
        if (seg_len_field < 2 || seg_len_field + 1 > end - p) return 0;
        const unsigned char* seg = strip + p - 1;
        const uint32_t seg_len = seg_len_field + 2;
        const uint32_t after = p + seg_len_field + 1;  // first byte behind the segment
        if (rpx_image::splice_takes_frame(code)) {
            if (strip_index == 0 && !copy_frame_header(seg, seg_len, image_length, &out)) return 0;
        } else if (code == 0xC4 || code == 0xDB) {
            // Later strips' tables would stand between two restart
            // intervals, where no marker segment is allowed; the first
            // strip's tables serve the whole stream.
            if (strip_index == 0 && !out.append(seg, seg_len)) return 0;
        } else if (code == 0xDA) {
            const unsigned char restart[2] = {
                0xFF, static_cast<unsigned char>(0xD0 + (strip_index - 1) % 8)};
            if (!(strip_index == 0 ? out.append(seg, seg_len) : out.append(restart, 2))) return 0;
            // The entropy-coded data, up to the strip's EOI.
            if (end - 2 > after && !out.append(strip + after, end - 2 - after)) return 0;
            *offset = out.offset;
            return 1;
        }
        p = after + 1;
    }
    return 0;
}

uint32_t rpx_readwrite_pdf_image(RPX* rpx, TIFF* input, TIFF* output) {
    if (rpx->image_datasize == 0) return 0;  // nothing measured: nothing to write
    if (rpx->transcode == RPX_PASS_RAW) {
        if (rpx->compression == RPX_CODEC_G4 || rpx->compression == RPX_CODEC_DEFLATE)
            return copy_raw(rpx, input, output, 0, false);
        // The page analysis planned the page: a coefficient join waits in
        // the context, a page of one strip is copied, other strips spliced.
        if (rpx->tiff_compression == COMPRESSION_JPEG) {
            if (rpx->jpeg_join) return rpx_write_jpeg_join(rpx, input, output);
            if (TIFFNumberOfStrips(input) == 1) return copy_jpeg_whole(rpx, input, output, 0, false);
            return join_jpeg_strips(rpx, input, output);
        }
    }
    return rpx_image::encode_image(rpx, input, output);
}

uint32_t rpx_readwrite_pdf_image_tile(RPX* rpx, TIFF* input, TIFF* output, uint32_t tile) {
    if (rpx->image_datasize == 0) return 0;
    const RPX_TILE_GRID* grid = current_grid(rpx);
    if (!grid || grid->tile_count == 0) {
        TIFFError(RPX_MODULE, "Error on decoding tile %u of %s", tile, TIFFFileName(input));
        rpx->error = 1;
        return 0;
    }
    if (rpx->transcode == RPX_PASS_RAW &&
        (rpx->compression == RPX_CODEC_JPEG || !rpx_tile_on_edge(grid, tile))) {
        if (rpx->compression == RPX_CODEC_G4 || rpx->compression == RPX_CODEC_DEFLATE)
            return copy_raw(rpx, input, output, tile, true);
        if (rpx->tiff_compression == COMPRESSION_JPEG) return copy_jpeg_whole(rpx, input, output, tile, true);
    }
    return rpx_image::encode_tile(rpx, input, output, tile, *grid);
}
