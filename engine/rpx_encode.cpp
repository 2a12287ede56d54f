// Re-encoding through the output handle.
//
// An image that cannot be copied as stored is decoded from the input,
// converted where a PDF cannot take its samples as they are, and handed to
// libtiff's own encoder on the output handle, whose file is the PDF: the
// image's fields are set while writes are discarded, and the encoded bytes
// are appended as strip 0 directly behind the stream keyword line. Every
// image is encoded as one strip holding the whole image or tile. A large
// image or tile bound for Deflate is instead deflated on all cores
// (rpx_deflate.cpp), which is faster and can be stopped. The page callback
// is told between the strips, planes and chunks of rows decoded and
// encoded, so that a large page can be stopped within.
#include <algorithm>
#include <cstring>

#include "rpx_image_io.h"

using rpx_image::Buffer;

namespace {

// libtiff's output block for the Group 4 encoder, which flushes it to the
// file whenever it is full: a modest block keeps the memory of a page near
// its decoded size. Deflate keeps libtiff's own block of a whole strip,
// since only with room for the whole compressed strip does libtiff use its
// fast one-shot Deflate encoder (twice as fast as streaming through zlib).
const tmsize_t kEncoderBlock = 1 << 20;

// Decoded samples of one image or tile and their layout.
struct Samples {
    Buffer data;
    uint64_t capacity = 0;  // bytes in data
    uint64_t size = 0;      // bytes that hold samples
    uint16_t photometric = 0;
    uint16_t samples = 0;   // per pixel, as they stand in data
};

void fail(RPX* rpx, const char* fmt, TIFF* file) {
    TIFFError(RPX_MODULE, fmt, TIFFFileName(file));
    rpx->error = 1;
}

// The page's samples cannot be had from its stored data: reports a message
// whose %u (a strip or tile number) precedes its %s, and says why in words.
void fail_decoding(RPX* rpx, const char* fmt, uint32_t number, TIFF* input) {
    TIFFError(RPX_MODULE, fmt, number, TIFFFileName(input));
    rpx_say_damaged(rpx, "its image data cannot be decoded");
    rpx->error = 1;
}

// Before part `index` (from 0) of a page's work that tells the callback
// every `every` parts; not before the first, which follows the callback's
// call before the page or tile.
bool goes_on_before(RPX* rpx, TIFF* input, uint64_t index, uint64_t every = 1) {
    return index == 0 || index % every != 0 || rpx_page_goes_on(rpx, input);
}

// The rows of `row_size` bytes in one chunk between two calls.
uint64_t rows_per_chunk(uint64_t row_size) {
    return std::max<uint64_t>(1, rpx_image::kProgressChunk / std::max<uint64_t>(row_size, 1));
}

const char kStripMessage[] = "Error on decoding strip %u of %s";
const char kTileMessage[] = "Error on decoding tile %u of %s";

// Reads one strip or tile of decoded data; -1 on failure.
using ReadUnit = tmsize_t (*)(TIFF*, uint32_t, void*, tmsize_t);

// Decodes `units` strips or tiles from `first` one behind the other into
// the buffer, each at most what is left of it. Bytes no unit delivers stay
// zero. A failure reports the failing unit's number.
bool decode_units(RPX* rpx, TIFF* input, ReadUnit read, const char* message, uint32_t first,
                  uint32_t units, Samples* s) {
    uint64_t offset = 0;
    for (uint32_t u = first; u < first + units && offset < s->capacity; ++u) {
        if (!goes_on_before(rpx, input, u - first)) return false;
        const tmsize_t n = read(input, u, s->data.get() + offset,
                                static_cast<tmsize_t>(s->capacity - offset));
        if (n < 0) {
            fail_decoding(rpx, message, u, input);
            return false;
        }
        offset += static_cast<uint64_t>(n);
    }
    s->size = s->capacity;
    return true;
}

// Samples stored separately: for every row of units (strips or tiles), the
// units of each sample (row + j x per_sample) are decoded one behind the
// other, and byte i of sample j goes to pixel byte i x samples + j.
bool interleave_units(RPX* rpx, TIFF* input, ReadUnit read, const char* message,
                      const char* writer, uint32_t first, uint32_t rows, uint32_t per_sample,
                      uint64_t unit_size, Samples* s) {
    const uint32_t spp = std::max<uint16_t>(rpx->tiff_samplesperpixel, 1);
    uint64_t planes_size = 0;
    if (__builtin_mul_overflow(unit_size, spp, &planes_size)) planes_size = UINT64_MAX;
    Buffer planes = rpx_image::allocate(rpx, input, planes_size, writer);
    if (!planes) return false;
    const uint32_t units = TIFFIsTiled(input) ? TIFFNumberOfTiles(input) : TIFFNumberOfStrips(input);
    uint64_t offset = 0;
    for (uint32_t r = first; r < first + rows; ++r) {
        if (!goes_on_before(rpx, input, r - first)) return false;
        uint64_t n = 0;
        for (uint32_t j = 0; j < spp; ++j) {
            const uint64_t unit = r + static_cast<uint64_t>(j) * per_sample;
            const tmsize_t got = unit < units ? read(input, static_cast<uint32_t>(unit),
                                                     planes.get() + n,
                                                     static_cast<tmsize_t>(planes_size - n))
                                              : -1;
            if (got < 0) {
                fail_decoding(rpx, message, static_cast<uint32_t>(unit), input);
                return false;
            }
            n += static_cast<uint64_t>(got);
        }
        const uint64_t k = std::min(n / spp, (s->capacity - offset) / spp);
        unsigned char* dst = s->data.get() + offset;
        for (uint32_t j = 0; j < spp; ++j) {
            const unsigned char* src = planes.get() + j * (n / spp);
            for (uint64_t i = 0; i < k; ++i) dst[i * spp + j] = src[i];
        }
        offset += k * spp;
    }
    s->size = s->capacity;
    return true;
}

// A page of large strips, row by row: the rows of each of `planes` samples
// in turn (planes > 1 when they are stored separately), a pixel's samples
// interleaved byte by byte as interleave_units does. Rows that do not fit
// the buffer are left out (zero).
bool decode_rows(RPX* rpx, TIFF* input, uint32_t planes, Samples* s) {
    const uint64_t row_size = static_cast<uint64_t>(TIFFScanlineSize64(input));
    const uint64_t span = row_size * planes;  // buffer bytes of one row
    Buffer row;
    if (planes > 1 && !(row = rpx_image::allocate(rpx, input, row_size, rpx_image::kImageWriter)))
        return false;
    const uint32_t length = rpx->tiff_length;
    const uint64_t every = rows_per_chunk(row_size);
    for (uint32_t j = 0; j < planes; ++j) {
        for (uint32_t r = 0; r < length && (r + 1ull) * span <= s->capacity; ++r) {
            if (!goes_on_before(rpx, input, static_cast<uint64_t>(j) * length + r, every))
                return false;
            unsigned char* dst = s->data.get() + r * span;
            if (TIFFReadScanline(input, planes > 1 ? row.get() : dst, r,
                                 static_cast<uint16_t>(j)) < 0) {
                fail_decoding(rpx, kStripMessage,
                              TIFFComputeStrip(input, r, static_cast<uint16_t>(j)), input);
                return false;
            }
            if (planes > 1)
                for (uint64_t i = 0; i < row_size; ++i) dst[i * planes + j] = row.get()[i];
        }
    }
    s->size = s->capacity;
    return true;
}

// Alpha composited over white, `colours` colour bytes and an alpha byte a
// pixel in, the colour bytes out, in place (pixel i's output starts at byte
// colours x i, never behind its input). Unassociated alpha weighs the colour
// by a; associated (premultiplied) colour already carries that weight and
// only gains the white share. Samples that the image dictionary shows
// inverted (WhiteIsZero gray) have their white at 0: they are composited as
// the values they show.
void composite_over_white(unsigned char* px, uint64_t pixels, unsigned colours, bool associated,
                          bool inverted) {
    const unsigned flip = inverted ? 0xFF : 0;
    for (uint64_t i = 0; i < pixels; ++i) {
        const unsigned char* in = px + (colours + 1) * i;
        const unsigned a = in[colours];
        unsigned char c[3];
        for (unsigned k = 0; k < colours; ++k) {
            const unsigned v = in[k] ^ flip;
            const unsigned over = associated ? std::min(255u, v + 255u - a)
                                             : (v * a + 255u * (255u - a) + 127u) / 255u;
            c[k] = static_cast<unsigned char>(over ^ flip);
        }
        std::memcpy(px + colours * i, c, colours);
    }
}

// The last of `samples` bytes a pixel left out, in place (a byte never
// moves behind where it stood).
void drop_last_sample(unsigned char* px, uint64_t pixels, unsigned samples) {
    const unsigned kept = samples - 1;
    for (uint64_t i = 0; i < pixels; ++i)
        for (unsigned k = 0; k < kept; ++k) px[kept * i + k] = px[samples * i + k];
}

// Signed a* and b* turned into the offset form a PDF Lab space reads.
void lab_to_unsigned(unsigned char* px, uint64_t pixels) {
    for (uint64_t i = 0; i < pixels; ++i) {
        px[3 * i + 1] ^= 0x80;
        px[3 * i + 2] ^= 0x80;
    }
}

// Applies the extra-sample and Lab conversions to `pixels` contiguous
// pixels. Returns false when the buffer does not hold them.
bool convert_samples(RPX* rpx, uint64_t pixels, Samples* s) {
    const uint32_t fix = rpx->sample_fixups;
    if (fix & RPX_FIX_REMOVES_EXTRA) {
        const unsigned colours = s->samples - 1u;
        if (pixels > s->size / s->samples) return false;
        if (fix & RPX_FIX_DROP_EXTRA)
            drop_last_sample(s->data.get(), pixels, s->samples);
        else
            composite_over_white(s->data.get(), pixels, colours, (fix & RPX_FIX_BLEND_ALPHA) == 0,
                                 rpx->switch_decode != 0);
        s->size = pixels * colours;
        s->samples = static_cast<uint16_t>(colours);
    }
    if (fix & RPX_FIX_LAB_UNSIGNED) {
        if (pixels > s->size / 3) return false;
        lab_to_unsigned(s->data.get(), pixels);
        s->size = pixels * 3;
    }
    return true;
}

// YCbCr samples turned into RGB by libtiff's RGBA reader, over the buffer
// enlarged to one 32-bit raster pixel each. The raster is asked for in the
// page's own orientation, so that its rows stand as they are stored, like
// every other stream's: the page's placement turns them upright, and a
// raster already turned would be turned twice.
bool ycbcr_to_rgb(RPX* rpx, TIFF* input, Samples* s) {
    const uint64_t pixels = static_cast<uint64_t>(rpx->tiff_width) * rpx->tiff_length;
    const uint64_t raster_size = pixels * 4;
    unsigned char* grown = raster_size <= RPX_MAX_BUFFER
                               ? static_cast<unsigned char*>(_TIFFrealloc(
                                     s->data.get(), static_cast<tmsize_t>(raster_size)))
                               : nullptr;
    if (!grown) {
        rpx_image::report_allocation(rpx, input, raster_size, rpx_image::kImageWriter);
        return false;
    }
    (void)s->data.release();
    s->data.reset(grown);
    if (raster_size > s->capacity)  // pixels the reader might leave are zero
        std::memset(grown + s->capacity, 0, static_cast<size_t>(raster_size - s->capacity));
    s->capacity = raster_size;
    uint32_t* raster = reinterpret_cast<uint32_t*>(grown);
    if (!TIFFReadRGBAImageOriented(input, rpx->tiff_width, rpx->tiff_length, raster,
                                   rpx->tiff_orientation, 0)) {
        fail(rpx, "Can't use TIFFReadRGBAImageOriented to extract RGB image from %s", input);
        rpx_say_damaged(rpx, "its image data cannot be decoded");
        return false;
    }
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint32_t p = raster[i];
        grown[3 * i] = static_cast<unsigned char>(TIFFGetR(p));
        grown[3 * i + 1] = static_cast<unsigned char>(TIFFGetG(p));
        grown[3 * i + 2] = static_cast<unsigned char>(TIFFGetB(p));
    }
    s->size = pixels * 3;
    s->photometric = PHOTOMETRIC_RGB;
    s->samples = 3;
    return true;
}

uint16_t output_compression(uint32_t codec) {
    switch (codec) {
        case RPX_CODEC_G4: return COMPRESSION_CCITTFAX4;
        case RPX_CODEC_DEFLATE: return COMPRESSION_DEFLATE;
        case RPX_CODEC_NONE: return COMPRESSION_NONE;
        default: return 0;  // not a codec of this path; the write then fails
    }
}

// Encodes `length` rows of `row_size` bytes one by one into strip 0,
// telling the page callback between chunks of rows. False on failure or
// when the callback stops the conversion (error then set).
bool encode_rows(RPX* rpx, TIFF* input, TIFF* output, unsigned char* data, uint32_t length,
                 uint64_t row_size) {
    const uint64_t every = rows_per_chunk(row_size);
    for (uint32_t r = 0; r < length; ++r) {
        if (!goes_on_before(rpx, input, r, every)) return false;
        if (TIFFWriteScanline(output, data + r * row_size, r, 0) < 0) return false;
    }
    return TIFFFlushData(output) == 1;
}

// Encodes `size` bytes of an image or tile as its stream. Deflate of a
// large one goes to all cores (deflate_in_parallel), without libtiff's
// encoder. Otherwise sets the image's fields on the output while writes
// are discarded, then encodes the bytes as strip 0 with the pass write
// procedure back: in one call, or row by row when they are more than
// kStreamAbove. Returns the bytes written, or -1.
int64_t encode_strip(RPX* rpx, TIFF* input, TIFF* output, const Samples& s, uint32_t width,
                     uint32_t length, uint64_t size) {
    if (size > static_cast<uint64_t>(s.size)) return -1;
    if (rpx->compression == RPX_CODEC_DEFLATE && rpx_image::parallel_deflate_takes(size))
        return rpx_image::deflate_in_parallel(rpx, input, output, s.data.get(), size);
    const uint16_t compression = output_compression(rpx->compression);
    rpx->saved_writeproc = rpx_set_write_mode(output, RPX_PROC_DISCARD);
    // The photometric and sample count describe the samples handed to the
    // encoder (one fewer after an alpha conversion, three after a YCbCr
    // one); the PDF never sees these fields, but the encoder's strip sizes
    // follow from them.
    TIFFSetField(output, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(output, TIFFTAG_BITSPERSAMPLE, rpx->tiff_bitspersample);
    TIFFSetField(output, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(output, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(output, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(output, TIFFTAG_ROWSPERSTRIP, length);
    TIFFSetField(output, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(output, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    const bool known = compression != 0 && TIFFSetField(output, TIFFTAG_COMPRESSION, compression);
    const bool ready = known && (compression == COMPRESSION_DEFLATE ||
                                 TIFFWriteBufferSetup(output, nullptr, kEncoderBlock));
    const uint64_t row_size = static_cast<uint64_t>(TIFFScanlineSize64(output));
    rpx_set_write_mode(output, rpx->saved_writeproc);
    if (!ready) return -1;
    if (size > rpx_image::kStreamAbove) {
        if (row_size == 0 || row_size * length > size ||
            !encode_rows(rpx, input, output, s.data.get(), length, row_size))
            return -1;
    } else if (TIFFWriteEncodedStrip(output, 0, s.data.get(), static_cast<tmsize_t>(size)) < 0) {
        return -1;
    }
    return static_cast<int64_t>(std::min<uint64_t>(TIFFGetStrileByteCount(output, 0), UINT32_MAX));
}

Samples new_samples(RPX* rpx, TIFF* input, const char* writer) {
    Samples s;
    s.data = rpx_image::allocate(rpx, input, rpx->image_datasize, writer);
    s.capacity = rpx->image_datasize;
    s.photometric = rpx->tiff_photometric;
    s.samples = rpx->tiff_samplesperpixel;
    return s;
}

tmsize_t read_strip(TIFF* t, uint32_t u, void* b, tmsize_t n) { return TIFFReadEncodedStrip(t, u, b, n); }
tmsize_t read_tile(TIFF* t, uint32_t u, void* b, tmsize_t n) { return TIFFReadEncodedTile(t, u, b, n); }


}  // namespace

namespace rpx_image {

uint32_t encode_image(RPX* rpx, TIFF* input, TIFF* output) {
    Samples s = new_samples(rpx, input, kImageWriter);
    if (!s.data) return 0;
    const uint32_t fix = rpx->sample_fixups;
    const uint32_t strips = TIFFNumberOfStrips(input);
    const uint32_t spp = std::max<uint16_t>(rpx->tiff_samplesperpixel, 1);
    // Strips too large to decode in one call go row by row; YCbCr samples
    // are read again as RGB below, whole.
    if (static_cast<uint64_t>(TIFFStripSize64(input)) > kStreamAbove && !(fix & RPX_FIX_YCBCR)) {
        if (!decode_rows(rpx, input, (fix & RPX_FIX_INTERLEAVE) ? spp : 1, &s)) return 0;
    } else if (fix & RPX_FIX_INTERLEAVE) {
        if (!interleave_units(rpx, input, read_strip, kStripMessage, kImageWriter, 0, strips / spp,
                              strips / spp, static_cast<uint64_t>(TIFFStripSize64(input)), &s))
            return 0;
    } else if (!decode_units(rpx, input, read_strip, kStripMessage, 0, strips, &s)) {
        return 0;
    }
    const uint64_t pixels = static_cast<uint64_t>(rpx->tiff_width) * rpx->tiff_length;
    if (!convert_samples(rpx, pixels, &s)) {
        fail_decoding(rpx, kStripMessage, 0, input);
        return 0;
    }
    if ((fix & RPX_FIX_YCBCR) && !ycbcr_to_rgb(rpx, input, &s)) return 0;
    rpx->image_datasize = static_cast<uint32_t>(s.size);
    const int64_t written =
        encode_strip(rpx, input, output, s, rpx->tiff_width, rpx->tiff_length, s.size);
    if (written < 0) {
        if (!rpx->error) fail(rpx, "Error writing encoded strip to output PDF %s", output);
        return 0;
    }
    return static_cast<uint32_t>(written);
}

uint32_t encode_tile(RPX* rpx, TIFF* input, TIFF* output, uint32_t tile,
                     const RPX_TILE_GRID& grid) {
    Samples s = new_samples(rpx, input, kTileWriter);
    if (!s.data) return 0;
    const uint32_t fix = rpx->sample_fixups;
    uint64_t row_size = static_cast<uint64_t>(TIFFTileRowSize64(input));
    if (fix & RPX_FIX_INTERLEAVE) {
        const uint32_t spp = std::max<uint16_t>(rpx->tiff_samplesperpixel, 1);
        if (!interleave_units(rpx, input, read_tile, kTileMessage, kTileWriter, tile, 1,
                              TIFFNumberOfTiles(input) / spp,
                              static_cast<uint64_t>(TIFFTileSize64(input)), &s))
            return 0;
        row_size *= spp;
    } else if (!decode_units(rpx, input, read_tile, kTileMessage, tile, 1, &s)) {
        return 0;
    }
    const uint64_t pixels = static_cast<uint64_t>(grid.tile_width) * grid.tile_length;
    if (!convert_samples(rpx, pixels, &s)) {
        fail_decoding(rpx, kTileMessage, tile, input);
        return 0;
    }
    if (fix & RPX_FIX_REMOVES_EXTRA)
        row_size = static_cast<uint64_t>(grid.tile_width) * s.samples;

    // An edge tile keeps only its part of the image: the rows above the
    // bottom edge, each cut to the pixels left of the right edge. Rows are
    // packed front to back (a row never moves behind where it stood).
    const uint32_t width = rpx_tile_on_right_edge(&grid, tile) ? grid.edge_width : grid.tile_width;
    const uint32_t rows = rpx_tile_on_bottom_edge(&grid, tile) ? grid.edge_length : grid.tile_length;
    const uint64_t packed = (static_cast<uint64_t>(width) * rpx->tiff_bitspersample * s.samples + 7) / 8;
    const uint64_t bytes = packed * rows;
    if (packed > row_size || rows == 0 || (rows - 1) * row_size + packed > s.size) {
        fail_decoding(rpx, kTileMessage, tile, input);
        return 0;
    }
    if (packed < row_size)
        for (uint32_t r = 1; r < rows; ++r)
            std::memmove(s.data.get() + r * packed, s.data.get() + r * row_size,
                         static_cast<size_t>(packed));
    rpx->image_datasize = static_cast<uint32_t>(s.size);
    const int64_t written = encode_strip(rpx, input, output, s, width, rows, bytes);
    if (written < 0) {
        if (!rpx->error) fail(rpx, "Error writing encoded tile to output PDF %s", output);
        return 0;
    }
    return static_cast<uint32_t>(written);
}

}  // namespace rpx_image
