/*
 * Writes JPEG-in-TIFF pages and reads them back for tests. write_jpeg_strips_tiff() takes the
 * page's pixels, has encode() compress each strip as its own JPEG stream into memory, copies those
 * streams into a RawJpegPage and hands it to write_raw_jpeg_tiff(), which stores them through
 * libtiff's raw calls. On the reading side, raw_strips() and jpeg_tables_of() fetch the stored
 * bytes, and decode_into() runs the tables and then each stream through libjpeg, stacking rows
 * into one JpegSamples. libjpeg errors longjmp back to the setjmp in encode() or decode_into(),
 * with the message left in Errors::text.
 */
#include "jpeg_fixture.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <tiffio.h>

#include "tiff_fixture.h"

namespace rpxtest {

namespace {

// pub must stay the first member: libjpeg holds only a pointer to it, and jump_on_error() casts
// that pointer back to the whole Errors.
struct Errors {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit, which must not return. The message is formatted before the jump
// so the caller can read it after setjmp returns 1.
[[noreturn]] void jump_on_error(j_common_ptr info) {
    Errors* e = reinterpret_cast<Errors*>(info->err);
    info->err->format_message(info, e->text);
    std::longjmp(e->jump, 1);
}

// One JPEG stream in memory, as libjpeg's memory destination leaves it.
struct Stream {
    // jpeg_mem_dest() fills both fields with a malloc'd buffer and its length; the caller frees
    // data with std::free.
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

// Encodes every strip of the page, and the quantization tables alone when
// they go to JPEGTables, into streams[0..strips) and *tables. Holds nothing
// with a destructor, so that libjpeg may jump back here.
bool encode(const JpegStripsPage& page, const uint8_t* px, Stream* streams, uint32_t strips,
            Stream* tables, Errors* errors) {
    jpeg_compress_struct c;
    std::memset(&c, 0, sizeof c);
    c.err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = jump_on_error;
    // Returns 0 on the first pass and 1 when any later libjpeg call in this function fails and
    // jumps back.
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    c.image_width = page.width;
    c.input_components = page.samples();
    c.in_color_space = page.color == JpegColor::kGray ? JCS_GRAYSCALE : JCS_RGB;
    // Called after in_color_space is set, because it bases its defaults on it; the settings below
    // then override those defaults.
    jpeg_set_defaults(&c);
    // Gray and YCbCr 2x2 are libjpeg's defaults; RGB keeps its components.
    if (page.color == JpegColor::kRgb) jpeg_set_colorspace(&c, JCS_RGB);
    // Only component 0 (luma) changes: a factor of 2 against chroma's 1 gives 2x2 subsampling, and
    // 1 gives none.
    if (page.color == JpegColor::kYCbCr)
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = page.ycbcr_sampling;
    // Ids beyond the component count are ignored, and missing ones keep libjpeg's ids.
    for (size_t i = 0; i < page.component_ids.size() && i < static_cast<size_t>(c.num_components); ++i)
        c.comp_info[i].component_id = page.component_ids[i];
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    // Makes libjpeg build Huffman tables from each stream's own data, so every strip gets tables
    // fitted to it.
    c.optimize_coding = TRUE;
    jpeg_set_quality(&c, page.quality, TRUE);
    const bool quant_apart = page.tables == JpegTables::kQuantInJpegTables;
    if (quant_apart) {
        // The tables-only stream holds the quantization tables: the Huffman
        // tables count as sent and are left out.
        for (JHUFF_TBL* t : {c.dc_huff_tbl_ptrs[0], c.dc_huff_tbl_ptrs[1], c.ac_huff_tbl_ptrs[0],
                             c.ac_huff_tbl_ptrs[1]})
            if (t) t->sent_table = TRUE;
        // The tables-only stream is written once, before any strip, from the same compress object,
        // so every strip is quantized with the tables it holds.
        jpeg_mem_dest(&c, &tables->data, &tables->size);
        jpeg_write_tables(&c);
    }
    const size_t row_bytes = static_cast<size_t>(page.width) * page.samples();
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t top = s * page.rows_per_strip;
        // The last strip takes whatever rows remain: a 70-row page in 16-row strips ends with a
        // strip of 70 - 64 = 6 rows.
        c.image_height = std::min(page.rows_per_strip, page.length - top);
        // Skipped when the quantization tables are in JPEGTables, since the strips must keep the
        // tables already written there.
        if (!quant_apart && s < page.strip_quality.size())
            jpeg_set_quality(&c, page.strip_quality[s], TRUE);
        jpeg_mem_dest(&c, &streams[s].data, &streams[s].size);
        // With the quantization tables in JPEGTables only the strip's own
        // (optimized) Huffman tables are written.
        jpeg_start_compress(&c, quant_apart ? FALSE : TRUE);
        while (c.next_scanline < c.image_height) {
            // Row addresses are counted from the page's top, so strip s starts at row s *
            // rows_per_strip.
            JSAMPROW row = const_cast<JSAMPROW>(px + (top + c.next_scanline) * row_bytes);
            jpeg_write_scanlines(&c, &row, 1);
        }
        // Only the destination and height change between strips, so the same compress object is
        // reused for the next strip.
        jpeg_finish_compress(&c);
    }
    jpeg_destroy_compress(&c);
    return true;
}

// Always false, so callers can write `return fail(...)` or `ok || fail(...)`.
bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

}  // namespace

std::vector<uint8_t> jpeg_page_pixels(const JpegStripsPage& page) {
    if (!page.pixels.empty()) return page.pixels;
    TiffPage shape;
    shape.width = page.width;
    shape.length = page.length;
    shape.samples = page.samples();
    // The pattern is made for a page of the same width, length and sample count.
    return pattern_pixels(shape);
}

bool write_jpeg_strips_tiff(const std::string& path, const JpegStripsPage& page, std::string* why) {
    const std::vector<uint8_t> px = jpeg_page_pixels(page);
    // A zero rows-per-strip would divide by zero below. Surplus pixels are allowed, but too few
    // are not.
    if (page.rows_per_strip == 0 || px.size() < static_cast<size_t>(page.width) * page.length * page.samples())
        return fail(why, "bad page");
    // Rounds up: 70 rows in 16-row strips gives (70 + 15) / 16 = 5 strips.
    const uint32_t strips = (page.length + page.rows_per_strip - 1) / page.rows_per_strip;
    std::vector<Stream> streams(strips);
    Stream tables;
    Errors errors;
    // The result is checked only after the buffers are copied and freed, so streams made before a
    // failure are still released.
    const bool encoded = encode(page, px.data(), streams.data(), strips, &tables, &errors);

    RawJpegPage raw;
    raw.width = page.width;
    raw.length = page.length;
    raw.rows_per_strip = page.rows_per_strip;
    raw.samples = page.samples();
    raw.photometric = page.color == JpegColor::kGray    ? PHOTOMETRIC_MINISBLACK
                      : page.color == JpegColor::kYCbCr ? PHOTOMETRIC_YCBCR
                                                        : PHOTOMETRIC_RGB;
    raw.ycbcr_sampling = page.ycbcr_sampling;
    raw.subfile_type = page.subfile_type;
    // tables.data stays null unless the quantization tables went to JPEGTables, and then the tag
    // is left out.
    if (tables.data) raw.tables.assign(tables.data, tables.data + tables.size);
    for (const Stream& s : streams) raw.strips.emplace_back(s.data, s.data + s.size);
    for (Stream& s : streams) std::free(s.data);
    std::free(tables.data);
    if (!encoded) return fail(why, std::string("libjpeg: ") + errors.text);
    return write_raw_jpeg_tiff(path, raw, why);
}

bool write_raw_jpeg_tiff(const std::string& path, const RawJpegPage& page, std::string* why) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return fail(why, "cannot create " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    if (page.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, page.ycbcr_sampling, page.ycbcr_sampling);
    if (page.subfile_type) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.subfile_type);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    // A non-zero tile_size writes tiles instead of strips, and `strips` then holds the tiles.
    if (page.tile_size) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tile_size);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tile_size);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rows_per_strip);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (!page.tables.empty())
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(page.tables.size()), page.tables.data());
    bool ok = true;
    // Stops at the first write that stores fewer bytes than given.
    for (uint32_t s = 0; s < page.strips.size() && ok; ++s) {
        const tmsize_t size = static_cast<tmsize_t>(page.strips[s].size());
        uint8_t* data = const_cast<uint8_t*>(page.strips[s].data());
        ok = (page.tile_size ? TIFFWriteRawTile(tif, s, data, size) : TIFFWriteRawStrip(tif, s, data, size)) == size;
    }
    // The directory is written only when every strip went through; the file is closed in either
    // case.
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok || fail(why, "libtiff refused the strips of " + path);
}

// Reads directory 0 only, each strip sized by its stored byte count. It returns nothing when the
// file cannot be opened.
std::vector<std::vector<uint8_t>> raw_strips(const std::string& path) {
    std::vector<std::vector<uint8_t>> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        strips.emplace_back(TIFFGetStrileByteCount(tif, s));
        TIFFReadRawStrip(tif, s, strips.back().data(), static_cast<tmsize_t>(strips.back().size()));
    }
    TIFFClose(tif);
    return strips;
}

std::vector<uint8_t> jpeg_tables_of(const std::string& path) {
    std::vector<uint8_t> tables;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return tables;
    uint32_t count = 0;
    const uint8_t* data = nullptr;
    // The pointer refers to libtiff's own copy, so the bytes are copied before TIFFClose().
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &data) && data) tables.assign(data, data + count);
    TIFFClose(tif);
    return tables;
}

namespace {

// Decodes one stream after the tables-only stream `tables` (when given)
// and appends its rows, up to `rows` of them, to *out. Holds nothing with
// a destructor, so that libjpeg may jump back here.
bool decode_into(const uint8_t* tables, size_t table_count, const uint8_t* data, size_t size, uint32_t rows,
                 JpegSamples* out, Errors* errors) {
    jpeg_decompress_struct d;
    std::memset(&d, 0, sizeof d);
    d.err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = jump_on_error;
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    // FALSE lets a tables-only stream pass. The tables it defines stay in d for the strip's header
    // that follows.
    if (table_count) {
        jpeg_mem_src(&d, tables, static_cast<unsigned long>(table_count));
        jpeg_read_header(&d, FALSE);
    }
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    // Asks for no colour conversion, so YCbCr samples come out as YCbCr.
    d.out_color_space = d.jpeg_color_space;  // the samples as coded
    jpeg_start_decompress(&d);
    // The first stream fixes width and components, and every later stream must match them.
    if (out->components == 0) {
        out->width = d.output_width;
        out->components = d.output_components;
    }
    const bool alike = out->width == d.output_width && out->components == d.output_components;
    std::vector<uint8_t>& px = out->samples;
    const size_t row = static_cast<size_t>(d.output_width) * static_cast<size_t>(d.output_components);
    // The row cap drops rows past the image length: for a 70-row image, after four 16-row strips
    // only 6 more rows are taken.
    while (alike && d.output_scanline < d.output_height && out->height < rows) {
        // The row's address is taken after the resize, because resizing may move the buffer.
        px.resize(px.size() + row);
        JSAMPROW at = px.data() + px.size() - row;
        jpeg_read_scanlines(&d, &at, 1);
        ++out->height;
    }
    // Aborts rather than finishing, since the cap or a mismatch can leave rows unread.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
    // The mismatch message goes into the same buffer as libjpeg's messages, so callers report both
    // the same way.
    if (!alike) std::snprintf(errors->text, sizeof errors->text, "strips of different widths or components");
    return alike;
}

}  // namespace

bool decode_jpeg(const std::vector<uint8_t>& stream, JpegSamples* out, std::string* why) {
    *out = JpegSamples();
    Errors errors;
    // A lone stream with no tables and no row cap.
    if (!decode_into(nullptr, 0, stream.data(), stream.size(), UINT32_MAX, out, &errors))
        return fail(why, std::string("libjpeg: ") + errors.text);
    return true;
}

bool decode_jpeg_strips(const std::string& path, JpegSamples* out, std::string* why) {
    *out = JpegSamples();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return fail(why, "cannot open " + path);
    uint32_t length = 0;
    // Only the length is read here; raw_strips() and jpeg_tables_of() each open the file again.
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFClose(tif);
    const std::vector<uint8_t> tables = jpeg_tables_of(path);
    Errors errors;
    for (const std::vector<uint8_t>& strip : raw_strips(path))
        if (!decode_into(tables.data(), tables.size(), strip.data(), strip.size(), length, out, &errors))
            return fail(why, std::string("libjpeg: ") + errors.text);
    // Too many rows cannot occur because of the cap, so only a shortfall fails.
    return out->height == length || fail(why, "the strips hold fewer rows than the image");
}

namespace {

using Bytes = std::vector<uint8_t>;

// A Huffman table segment (DHT) of one one-bit code.
const Bytes kHuffmanTable = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

std::vector<uint8_t> hand_made_jpeg(uint8_t frame, bool with_table) {
    // The marker code `frame` fills the frame segment's second byte, so one layout serves every
    // frame type.
    const Bytes frame_and_scan = {0xFF, frame, 0x00, 0x0B, 8, 0x00, 16, 0x00, 16, 1, 1, 0x11, 0,  // frame
                                  0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 0, 0,                   // scan
                                  0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9};
    // Without the table, SOI is followed directly by the frame header, and a decoder must take the
    // Huffman table from JPEG tables such as hand_made_jpeg_tables().
    return joined({{0xFF, 0xD8}, with_table ? kHuffmanTable : Bytes(), frame_and_scan});
}

// SOI, the same Huffman table segment and EOI, the shape of a tables-only stream.
std::vector<uint8_t> hand_made_jpeg_tables() { return joined({{0xFF, 0xD8}, kHuffmanTable, {0xFF, 0xD9}}); }

}  // namespace rpxtest
