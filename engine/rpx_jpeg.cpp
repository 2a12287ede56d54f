// How the JPEG strips of a page reach the PDF, the coefficient join of
// strips that cannot be spliced, and the Adobe marker of RGB JPEG data.
//
// A page of one JPEG strip is carried as it stands (rpx_passthrough.cpp).
// The strips of other pages are normally spliced byte for byte into one
// stream whose strips are its restart intervals. That is right only while
// every strip decodes with the tables of the stream being built, each strip
// but the last ends on a row of MCUs, its MCUs fit the 16-bit restart
// interval, and no strip has restart markers of its own. Writers such as
// GDAL give each strip Huffman tables of its own, optimized for that strip,
// and one baseline scan cannot switch tables between intervals; copiers and
// scanners write strips of more MCUs than an interval can count. Such
// strips are joined at the coefficient level instead: libjpeg reads each
// strip's DCT coefficients, they are placed into one coefficient image of
// the page's size, and that image is written as one baseline JPEG whose
// Huffman tables are optimized for the whole page. The samples are exactly
// those that the strips hold and the page stays DCT-coded, at about the
// size of its strips.
//
// Strips that cannot be joined so (one that libjpeg cannot read cleanly, one
// that does not end on a row of MCUs before the last, quantization tables
// that differ between strips) are decoded and encoded again instead. The
// decision falls in the page analysis, before the image dictionary names the
// page's filter, so the strips are read there and their coefficients wait in
// the context for the image writer.
//
// libjpeg reports a fatal error through a callback that must not return;
// it jumps back to the setjmp of the calling routine. Those routines hold no
// object with a destructor, so the jump skips nothing that needs running.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "rpx_image_io.h"

namespace rpx_image {

const unsigned char kAdobeRgbMarker[kAdobeMarkerSize] = {
    0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace rpx_image

namespace {

// ---- marker segments ------------------------------------------------------------

// One marker segment of a JPEG header.
struct Segment {
    unsigned char code;
    const unsigned char* body;  // the bytes after the length field
    uint32_t size;              // their count
};

enum class Walk {
    kSegment,  // *seg holds the next segment
    kScan,     // *seg holds the scan header: the header ends here
    kEnd,      // EOI, or the end of the data
    kBroken,   // a segment runs past the data, or a byte is no marker
};

// The next marker segment of a JPEG header from *pos on. Markers without a
// length (SOI, RSTn, TEM) and fill bytes are passed over.
Walk next_segment(const unsigned char* data, uint64_t size, uint64_t* pos, Segment* seg) {
    uint64_t p = *pos;
    for (;;) {
        if (p >= size) return Walk::kEnd;
        if (p + 2 > size || data[p] != 0xFF) return Walk::kBroken;
        const unsigned char code = data[p + 1];
        if (code == 0xFF) {
            ++p;
            continue;
        }
        if (code == 0xD9) return Walk::kEnd;
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            p += 2;
            continue;
        }
        if (p + 4 > size) return Walk::kBroken;
        const uint32_t length = static_cast<uint32_t>(data[p + 2]) << 8 | data[p + 3];
        if (length < 2 || length > size - p - 2) return Walk::kBroken;
        *seg = Segment{code, data + p + 4, length - 2};
        *pos = p + 2 + length;
        return code == 0xDA ? Walk::kScan : Walk::kSegment;
    }
}

// The quantization and Huffman tables that a header defines, by slot: the
// bytes that define each, empty where a slot is not defined.
struct TableSet {
    std::string quant[4];
    std::string huffman[2][4];  // DC, AC

    // Takes over every slot that `later` defines, as a decoder does when
    // it reads `later`'s header after this one.
    void overlay(const TableSet& later) {
        for (int i = 0; i < 4; ++i) {
            if (!later.quant[i].empty()) quant[i] = later.quant[i];
            for (int k = 0; k < 2; ++k)
                if (!later.huffman[k][i].empty()) huffman[k][i] = later.huffman[k][i];
        }
    }

    // Whether every slot that `own` defines holds the same table here.
    bool agrees_with(const TableSet& own) const {
        for (int i = 0; i < 4; ++i) {
            if (!own.quant[i].empty() && own.quant[i] != quant[i]) return false;
            for (int k = 0; k < 2; ++k)
                if (!own.huffman[k][i].empty() && own.huffman[k][i] != huffman[k][i]) return false;
        }
        return true;
    }
};

// Records the tables that one DQT or DHT segment defines; false when the
// segment is malformed.
bool record_tables(const Segment& seg, TableSet* set) {
    for (uint32_t p = 0; p < seg.size;) {
        const unsigned char kind = seg.body[p] >> 4, slot = seg.body[p] & 0x0F;
        if (kind > 1 || slot > 3) return false;
        uint32_t length = 0;
        std::string* table = nullptr;
        if (seg.code == 0xDB) {
            length = 1 + 64 * (kind + 1u);  // 8- or 16-bit values
            table = &set->quant[slot];
        } else {
            if (seg.size - p < 17) return false;
            length = 17;
            for (int i = 1; i <= 16; ++i) length += seg.body[p + i];
            table = &set->huffman[kind][slot];
        }
        if (length > seg.size - p) return false;
        table->assign(reinterpret_cast<const char*>(seg.body + p), length);
        p += length;
    }
    return true;
}

// Whether a marker code starts a frame header (SOF0 to SOF15; C4, C8 and CC
// are other segments).
bool is_frame(unsigned char code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// What the plan needs of a JPEG header up to its scan: the tables it
// defines, its frame header, whether it sets a restart interval of its own,
// and whether a scan follows.
struct Header {
    TableSet tables;
    unsigned char frame_code = 0;  // 0: no frame header
    std::string frame;             // the frame header's bytes after its length
    bool restarts = false;         // a DRI with a non-zero interval
    bool scan = false;

    // Frame fields, valid once sound_frame() holds.
    uint32_t height() const { return byte(1) << 8 | byte(2); }
    uint32_t width() const { return byte(3) << 8 | byte(4); }
    uint32_t components() const { return byte(5); }
    // Rows and columns of one MCU: 8 times the largest sampling factors.
    uint32_t mcu_size(bool vertical) const {
        uint32_t largest = 1;
        for (uint32_t k = 0; k < components(); ++k) {
            const uint32_t sampling = byte(6 + 3 * k + 1);
            largest = std::max(largest, vertical ? sampling & 0x0F : sampling >> 4);
        }
        return 8 * largest;
    }
    bool sound_frame() const { return frame.size() >= 6 && frame.size() >= 6 + 3 * components(); }
    // Whether `other` is coded alike: same frame type, precision, width and
    // components, whatever its height.
    bool codes_like(const Header& other) const {
        return frame_code == other.frame_code && frame[0] == other.frame[0] &&
               frame.compare(3, std::string::npos, other.frame, 3) == 0;
    }
    uint32_t byte(size_t i) const { return static_cast<unsigned char>(frame[i]); }
};

enum class HeaderRead { kComplete, kTruncated, kBroken };

// Reads a JPEG header up to its scan. kTruncated when the data ends before
// the scan (or the EOI of a tables-only stream), which for a prefix of a
// strip means more must be read.
HeaderRead read_header(const unsigned char* data, uint64_t size, Header* header) {
    uint64_t pos = 0;
    Segment seg{};
    for (;;) {
        switch (next_segment(data, size, &pos, &seg)) {
            case Walk::kScan:
                header->scan = true;
                return HeaderRead::kComplete;
            case Walk::kEnd:
                return pos >= size ? HeaderRead::kTruncated : HeaderRead::kComplete;
            case Walk::kBroken:
                return HeaderRead::kTruncated;
            case Walk::kSegment:
                if ((seg.code == 0xDB || seg.code == 0xC4) && !record_tables(seg, &header->tables))
                    return HeaderRead::kBroken;
                if (is_frame(seg.code) && !header->frame_code) {
                    header->frame_code = seg.code;
                    header->frame.assign(reinterpret_cast<const char*>(seg.body), seg.size);
                    if (!header->sound_frame()) return HeaderRead::kBroken;
                }
                if (seg.code == 0xDD)
                    header->restarts = seg.size >= 2 && (seg.body[0] != 0 || seg.body[1] != 0);
                break;
        }
    }
}

// Reads the header of strip s, or of tile s of a tiled page, from its first
// bytes, reading all of its bytes only when the header runs past them.
// False unless they hold a sound header with a frame and a scan.
bool read_part_header(TIFF* input, uint32_t s, uint64_t file_size, std::vector<unsigned char>* buffer,
                      Header* header) {
    constexpr uint64_t kHead = 1024;
    const uint64_t stored = rpx_image::stored_bytes(input, s, file_size);
    const bool tiled = TIFFIsTiled(input);
    for (uint64_t want = std::min(stored, kHead);; want = stored) {
        if (want > RPX_MAX_BUFFER) return false;
        buffer->resize(static_cast<size_t>(std::max<uint64_t>(want, 1)));
        const tmsize_t got = tiled ? TIFFReadRawTile(input, s, buffer->data(), static_cast<tmsize_t>(want))
                                   : TIFFReadRawStrip(input, s, buffer->data(), static_cast<tmsize_t>(want));
        if (got < 0) return false;
        *header = Header();
        const HeaderRead r = read_header(buffer->data(), static_cast<uint64_t>(got), header);
        if (r == HeaderRead::kComplete) return header->scan && header->frame_code;
        if (r == HeaderRead::kBroken || want == stored) return false;
    }
}

// ---- libjpeg --------------------------------------------------------------------

struct JpegErrors {
    jpeg_error_mgr pub;  // first: libjpeg hands back a pointer to it
    jmp_buf jump;
};

[[noreturn]] void jump_on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// libjpeg's messages stay silent like every other message of the engine;
// its warnings are still counted in num_warnings.
void silent_message(j_common_ptr) {}

// The destination of the joined stream: the PDF, through the output handle.
struct PdfDestination {
    jpeg_destination_mgr pub;  // first: libjpeg hands back a pointer to it
    TIFF* output;
    uint64_t written;
    JOCTET buffer[64 * 1024];
};

PdfDestination* destination_of(j_compress_ptr cinfo) {
    return reinterpret_cast<PdfDestination*>(cinfo->dest);
}

void start_destination(j_compress_ptr cinfo) {
    PdfDestination* d = destination_of(cinfo);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}

// Writes the buffer's first `count` bytes and makes it empty again.
void flush(j_compress_ptr cinfo, size_t count) {
    PdfDestination* d = destination_of(cinfo);
    d->written += rpx_write_output(d->output, d->buffer, count);
    start_destination(cinfo);
}

boolean empty_destination(j_compress_ptr cinfo) {
    flush(cinfo, sizeof destination_of(cinfo)->buffer);
    return TRUE;
}

void end_destination(j_compress_ptr cinfo) {
    flush(cinfo, sizeof destination_of(cinfo)->buffer - cinfo->dest->free_in_buffer);
}

// The page's strip layout.
struct StripLayout {
    uint32_t width;
    uint32_t length;
    uint32_t rows_per_strip;      // at most the length
    uint32_t strips;
    const unsigned char* tables;  // JPEGTables, or null
    uint32_t table_count;
    uint64_t file_size;
};

// Tells the page callback while libjpeg works through a page, at every row
// of MCUs; a stop jumps back to the routine that called libjpeg.
struct JoinProgress {
    jpeg_progress_mgr pub;  // first: libjpeg hands back a pointer to it
    RPX* rpx;
    TIFF* input;
    jmp_buf* jump;
};

void tell_progress(j_common_ptr info) {
    JoinProgress* p = reinterpret_cast<JoinProgress*>(info->progress);
    if (!rpx_page_goes_on(p->rpx, p->input)) std::longjmp(*p->jump, 1);
}

}  // namespace

// The strips' coefficients as one image, owned by a compression object that
// will write them. A plain C record: it is allocated with calloc and may be
// jumped across.
struct RPX_JPEG_JOIN {
    JpegErrors errors;
    JoinProgress progress;
    jpeg_compress_struct cinfo;
    jvirt_barray_ptr coefficients[MAX_COMPONENTS];
    JDIMENSION blocks_across[MAX_COMPONENTS];  // of each component, in the page
    JDIMENSION blocks_down[MAX_COMPONENTS];
    PdfDestination destination;
};

namespace {

RPX_JPEG_JOIN* new_join() {
    RPX_JPEG_JOIN* join = static_cast<RPX_JPEG_JOIN*>(std::calloc(1, sizeof(RPX_JPEG_JOIN)));
    if (!join) return nullptr;
    jpeg_std_error(&join->errors.pub);
    join->errors.pub.error_exit = jump_on_error;
    join->errors.pub.output_message = silent_message;
    join->cinfo.err = &join->errors.pub;
    return join;
}

void free_join(RPX_JPEG_JOIN* join) {
    if (!join) return;
    jpeg_destroy_compress(&join->cinfo);  // harmless when never created
    std::free(join);
}

JDIMENSION round_up(JDIMENSION value, JDIMENSION unit) { return (value + unit - 1) / unit * unit; }

// The size of each component of the page in blocks, taken from the first
// strip's sampling. False when the page's coefficients would pass the
// engine's buffer bound.
bool measure_page(RPX_JPEG_JOIN* join, j_decompress_ptr strip, const StripLayout& page) {
    uint64_t total = 0;
    for (int c = 0; c < strip->num_components; ++c) {
        const uint64_t h = static_cast<uint64_t>(strip->comp_info[c].h_samp_factor);
        const uint64_t v = static_cast<uint64_t>(strip->comp_info[c].v_samp_factor);
        const uint64_t across_unit = 8u * static_cast<uint64_t>(strip->max_h_samp_factor);
        const uint64_t down_unit = 8u * static_cast<uint64_t>(strip->max_v_samp_factor);
        const uint64_t across = (page.width * h + across_unit - 1) / across_unit;
        const uint64_t down = (page.length * v + down_unit - 1) / down_unit;
        join->blocks_across[c] = static_cast<JDIMENSION>(across);
        join->blocks_down[c] = static_cast<JDIMENSION>(down);
        // The arrays hold whole MCUs.
        total += (across + h - 1) / h * h * ((down + v - 1) / v * v) * sizeof(JBLOCK);
        if (total > RPX_MAX_BUFFER) return false;
    }
    return true;
}

// The first strip, read, sets up the page: its quantization tables and
// sampling become the output's, and an array of the page's size is made for
// each component. The rows are written once, top to bottom, a row of MCUs
// at a time, so the arrays need no zeroing.
void start_page(RPX_JPEG_JOIN* join, j_decompress_ptr strip, const StripLayout& page) {
    jpeg_compress_struct& cinfo = join->cinfo;
    jpeg_copy_critical_parameters(strip, &cinfo);
    cinfo.image_height = page.length;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const JDIMENSION h = static_cast<JDIMENSION>(cinfo.comp_info[c].h_samp_factor);
        const JDIMENSION v = static_cast<JDIMENSION>(cinfo.comp_info[c].v_samp_factor);
        join->coefficients[c] = cinfo.mem->request_virt_barray(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE,
            round_up(join->blocks_across[c], h), round_up(join->blocks_down[c], v), v);
    }
    cinfo.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&cinfo));
}

// Whether the strip's data can code the blocks its frame claims. Every
// block takes at least one bit of Huffman-coded data, so a frame of more
// blocks than eight times the strip's bytes cannot be complete; libjpeg
// would fill it with zero blocks at the cost of memory the data never
// paid for. Arithmetic coding (rare in TIFF) has no such floor and is
// left to the re-encode path.
bool data_covers_frame(j_decompress_ptr strip, uint64_t bytes) {
    if (strip->arith_code) return false;
    uint64_t blocks = 0;
    for (int c = 0; c < strip->num_components; ++c)
        blocks += static_cast<uint64_t>(strip->comp_info[c].width_in_blocks) * strip->comp_info[c].height_in_blocks;
    return blocks <= 8 * bytes;
}

// Whether a later strip is coded like the first: same components, sampling
// and quantization tables. Only then are its coefficients the page's.
bool coded_like_page(const RPX_JPEG_JOIN* join, j_decompress_ptr strip) {
    const jpeg_compress_struct& cinfo = join->cinfo;
    if (strip->num_components != cinfo.num_components ||
        strip->jpeg_color_space != cinfo.jpeg_color_space)
        return false;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& mine = strip->comp_info[c];
        const jpeg_component_info& page = cinfo.comp_info[c];
        const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[page.quant_tbl_no];
        if (mine.h_samp_factor != page.h_samp_factor || mine.v_samp_factor != page.v_samp_factor ||
            !mine.quant_table || !table ||
            std::memcmp(mine.quant_table->quantval, table->quantval, sizeof table->quantval) != 0)
            return false;
    }
    return true;
}

// Copies strip s's block rows to their place in the page's arrays. Every
// strip but the last must end on a row of MCUs; the last fills the page to
// its end, the rows that only pad the last row of MCUs made zero.
bool place_strip(RPX_JPEG_JOIN* join, j_decompress_ptr strip, jvirt_barray_ptr* blocks, uint32_t s,
                 const StripLayout& page) {
    jpeg_compress_struct& cinfo = join->cinfo;
    const uint32_t mcu_rows = 8u * static_cast<uint32_t>(strip->max_v_samp_factor);
    const uint64_t top = static_cast<uint64_t>(s) * page.rows_per_strip;
    if (top % mcu_rows != 0) return false;
    const bool last = s + 1 == page.strips;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const JDIMENSION v = static_cast<JDIMENSION>(cinfo.comp_info[c].v_samp_factor);
        const JDIMENSION across = join->blocks_across[c];
        const JDIMENSION stored_across = round_up(across, static_cast<JDIMENSION>(cinfo.comp_info[c].h_samp_factor));
        if (strip->comp_info[c].width_in_blocks != across) return false;
        const JDIMENSION first = static_cast<JDIMENSION>(top / mcu_rows * v);
        const JDIMENSION end = last ? round_up(join->blocks_down[c], v)
                                    : first + page.rows_per_strip / mcu_rows * v;
        for (JDIMENSION row = first; row < end; row += v) {
            JBLOCKARRAY out = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo),
                                                            join->coefficients[c], row, v, TRUE);
            for (JDIMENSION k = 0; k < v; ++k) {
                const JDIMENSION from = row + k - first;
                size_t copied = 0;
                if (row + k < join->blocks_down[c]) {
                    if (from >= strip->comp_info[c].height_in_blocks) return false;
                    JBLOCKARRAY in = strip->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(strip),
                                                                    blocks[c], from, 1, FALSE);
                    copied = across;
                    std::memcpy(out[k], in[0], copied * sizeof(JBLOCK));
                }
                std::memset(out[k] + copied, 0, (stored_across - copied) * sizeof(JBLOCK));
            }
        }
    }
    return true;
}

// Reads every strip through `strip`, the JPEG tables first, and places its
// coefficients in the page. False when a strip cannot be read cleanly or
// placed. libjpeg's fatal errors jump to the caller's setjmp.
bool read_strips(RPX_JPEG_JOIN* join, j_decompress_ptr strip, TIFF* input, const StripLayout& page,
                 unsigned char* buffer) {
    if (page.table_count) {
        jpeg_mem_src(strip, page.tables, page.table_count);
        if (jpeg_read_header(strip, FALSE) != JPEG_HEADER_TABLES_ONLY) return false;
    }
    for (uint32_t s = 0; s < page.strips; ++s) {
        const tmsize_t length = TIFFReadRawStrip(input, s, buffer,
                                                 static_cast<tmsize_t>(rpx_image::stored_bytes(input, s, page.file_size)));
        if (length < 2) return false;
        jpeg_mem_src(strip, buffer, static_cast<unsigned long>(length));
        if (jpeg_read_header(strip, TRUE) != JPEG_HEADER_OK) return false;
        // The frame must be the page's width and hold the strip's rows, and
        // be no taller than a strip of whole MCUs, which bounds the memory
        // that libjpeg takes for it.
        const uint64_t top = static_cast<uint64_t>(s) * page.rows_per_strip;
        const uint64_t rows = top < page.length ? std::min<uint64_t>(page.rows_per_strip, page.length - top) : 0;
        const uint32_t mcu_rows = 8u * static_cast<uint32_t>(strip->max_v_samp_factor);
        if (rows == 0 || strip->image_width != page.width || strip->image_height < rows ||
            strip->image_height > round_up(page.rows_per_strip, mcu_rows) || strip->data_precision != 8 ||
            !data_covers_frame(strip, static_cast<uint64_t>(length)))
            return false;
        if (s == 0 && !measure_page(join, strip, page)) return false;
        jvirt_barray_ptr* blocks = jpeg_read_coefficients(strip);
        if (s == 0)
            start_page(join, strip, page);
        else if (!coded_like_page(join, strip))
            return false;
        if (!place_strip(join, strip, blocks, s, page)) return false;
        jpeg_finish_decompress(strip);
        // A warning means data libjpeg had to guess at (a damaged or cut
        // strip); such a strip is not carried over as it stands.
        if (join->errors.pub.num_warnings != 0) return false;
    }
    return true;
}

// Makes join's compression object and fills its arrays from the strips.
// Holds no object with a destructor, so that libjpeg may jump back here.
bool join_strips(RPX_JPEG_JOIN* join, TIFF* input, const StripLayout& page, unsigned char* buffer) {
    jpeg_decompress_struct strip;
    std::memset(&strip, 0, sizeof strip);
    strip.err = &join->errors.pub;
    if (setjmp(join->errors.jump)) {
        jpeg_destroy_decompress(&strip);
        return false;
    }
    jpeg_create_compress(&join->cinfo);
    jpeg_create_decompress(&strip);
    strip.progress = &join->progress.pub;
    const bool joined = read_strips(join, &strip, input, page, buffer);
    jpeg_destroy_decompress(&strip);
    return joined;
}

// Writes the joined image through the output handle. RGB data gets the
// Adobe marker with transform 0, as every spliced RGB stream does.
bool write_join(RPX_JPEG_JOIN* join, TIFF* output, bool rgb) {
    jpeg_compress_struct& cinfo = join->cinfo;
    PdfDestination& d = join->destination;
    d.output = output;
    d.written = 0;
    d.pub.init_destination = start_destination;
    d.pub.empty_output_buffer = empty_destination;
    d.pub.term_destination = end_destination;
    if (setjmp(join->errors.jump)) return false;
    cinfo.dest = &d.pub;
    cinfo.progress = &join->progress.pub;
    cinfo.optimize_coding = TRUE;
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = rgb ? TRUE : FALSE;
    if (rgb) cinfo.jpeg_color_space = JCS_RGB;
    jpeg_write_coefficients(&cinfo, join->coefficients);
    jpeg_finish_compress(&cinfo);
    return d.written <= UINT32_MAX;
}

}  // namespace

namespace rpx_image {

bool wants_adobe_marker(const RPX* rpx) {
    return rpx->tiff_photometric == PHOTOMETRIC_RGB && rpx->tiff_samplesperpixel == 3;
}

bool has_adobe_marker(const unsigned char* data, uint64_t size) {
    uint64_t pos = 0;
    Segment seg{};
    for (;;) {
        const Walk walk = data ? next_segment(data, size, &pos, &seg) : Walk::kEnd;
        if (walk != Walk::kSegment) return false;
        if (seg.code == 0xEE) return true;
    }
}

bool set_frame_height(unsigned char* data, uint64_t size, uint32_t height) {
    uint64_t pos = 0;
    Segment seg{};
    if (height > 0xFFFF) return false;
    while (next_segment(data, size, &pos, &seg) == Walk::kSegment) {
        if (!is_frame(seg.code)) continue;
        if (seg.size < 3) return false;
        unsigned char* field = data + (seg.body - data) + 1;
        field[0] = static_cast<unsigned char>(height >> 8);
        field[1] = static_cast<unsigned char>(height);
        return true;
    }
    return false;
}

}  // namespace rpx_image

RPX_JPEG_PLAN rpx_plan_jpeg_strips(RPX* rpx, TIFF* input) {
    rpx_free_jpeg_join(rpx);
    StripLayout page{rpx->tiff_width, rpx->tiff_length, rpx->tiff_length, TIFFNumberOfStrips(input),
                     nullptr, 0, rpx_image::input_file_size(input)};
    TIFFGetFieldDefaulted(input, TIFFTAG_ROWSPERSTRIP, &page.rows_per_strip);
    page.rows_per_strip = std::min(page.rows_per_strip, page.length);
    page.table_count = rpx_image::jpeg_tables(input, &page.tables);

    // Every strip must hold a sound header up to its scan, or no path can
    // carry the page. While reading them, the splice stands as long as every
    // later strip decodes with the tables in force after the JPEG tables and
    // the first strip, each strip but the last is one restart interval of
    // whole rows of MCUs that the 16-bit interval field can count, and no
    // strip has restart markers of its own that would clash with the
    // splice's.
    Header in_force, first, own;
    std::vector<unsigned char> head;
    if (page.table_count &&
        read_header(page.tables, page.table_count, &in_force) == HeaderRead::kBroken)
        return RPX_JPEG_UNREADABLE;
    if (page.strips == 0) return RPX_JPEG_UNREADABLE;
    bool splice = page.length <= 0xFFFF && page.rows_per_strip != 0 && !in_force.restarts;
    for (uint32_t s = 0; s < page.strips; ++s) {
        Header& strip = s == 0 ? first : own;
        if (!read_part_header(input, s, page.file_size, &head, &strip)) return RPX_JPEG_UNREADABLE;
        if (s == 0) {
            in_force.tables.overlay(first.tables);
            const uint64_t mcus = static_cast<uint64_t>((first.width() + first.mcu_size(false) - 1) /
                                                        first.mcu_size(false)) *
                                  ((first.height() + first.mcu_size(true) - 1) / first.mcu_size(true));
            splice = splice && rpx_image::splice_takes_frame(first.frame_code) && mcus != 0 && mcus <= 0xFFFF;
        } else {
            splice = splice && in_force.tables.agrees_with(own.tables) && own.codes_like(first);
        }
        if (s + 1 < page.strips)
            splice = splice && strip.height() == page.rows_per_strip &&
                     page.rows_per_strip % first.mcu_size(true) == 0;
        splice = splice && !strip.restarts;
    }
    // A page of one strip is its own stream and needs no restart interval;
    // only its frame height must say the image's length.
    if (page.strips == 1 && page.length <= 0xFFFF) return RPX_JPEG_COPY;
    if (splice) return RPX_JPEG_SPLICE;

    // One frame holds at most 65500 rows and columns.
    if (page.width > JPEG_MAX_DIMENSION || page.length > JPEG_MAX_DIMENSION) return RPX_JPEG_REENCODE;
    uint64_t largest = 0;
    for (uint32_t s = 0; s < page.strips; ++s)
        largest = std::max(largest, rpx_image::stored_bytes(input, s, page.file_size));
    if (largest > RPX_MAX_BUFFER) return RPX_JPEG_REENCODE;
    rpx_image::Buffer buffer(static_cast<unsigned char*>(_TIFFmalloc(static_cast<tmsize_t>(std::max<uint64_t>(largest, 1)))));
    RPX_JPEG_JOIN* join = buffer ? new_join() : nullptr;
    if (join) join->progress = {{tell_progress, 0, 0, 0, 0}, rpx, input, &join->errors.jump};
    if (!join || !join_strips(join, input, page, buffer.get())) {
        free_join(join);
        return RPX_JPEG_REENCODE;
    }
    rpx->jpeg_join = join;
    return RPX_JPEG_COEFFICIENTS;
}

const char* rpx_jpeg_unreadable_process(TIFF* input, unsigned* frame) {
    *frame = 0;
    Header header;
    std::vector<unsigned char> head;
    if (!read_part_header(input, 0, rpx_image::input_file_size(input), &head, &header)) return nullptr;
    *frame = header.frame_code;
    // libjpeg reads the sequential and progressive processes, Huffman or
    // arithmetic coded (SOF0 to SOF2, SOF9 and SOF10), and refuses the rest.
    switch (header.frame_code) {
        case 0xC3:
        case 0xCB:
            return "lossless";
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return "hierarchical";
        default:
            return nullptr;
    }
}

uint32_t rpx_write_jpeg_join(RPX* rpx, TIFF* input, TIFF* output) {
    const bool written = rpx->jpeg_join && write_join(rpx->jpeg_join, output, rpx_image::wants_adobe_marker(rpx));
    const uint64_t count = written ? rpx->jpeg_join->destination.written : 0;
    rpx_free_jpeg_join(rpx);
    if (!written) {
        // A stop of the page callback was reported already.
        if (!rpx->error) {
            TIFFError(RPX_MODULE, "Can't process JPEG data in input file %s", TIFFFileName(input));
            rpx_say_damaged(rpx, "its JPEG data cannot be read");
        }
        rpx->error = 1;
        return 0;
    }
    return static_cast<uint32_t>(count);
}

void rpx_free_jpeg_join(RPX* rpx) {
    free_join(rpx->jpeg_join);
    rpx->jpeg_join = nullptr;
}
