// The document writer: the whole PDF in one forward pass, then the
// cross-reference table and the trailer.
//
// Objects are numbered from 1 in the order they are written. The offset of
// each object is the running count of bytes written when its object line
// begins; since the file is written strictly in sequence from byte 0, that
// count is the file position, and the file is never read back or sought.
// Stream lengths go into separate objects that follow their streams.
#include "rpx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The cross-reference table holds offsets of ten digits.
constexpr uint64_t kMaxOffset = 9999999999ULL;
uint64_t max_offset = kMaxOffset;

// One document being written: the running offset and the size of the
// offset table that the document scan's object count gave.
class DocumentWriter {
public:
    DocumentWriter(RPX* rpx, TIFF* output, uint32_t capacity)
        : rpx_(rpx), output_(output), capacity_(capacity) {}

    uint64_t offset() const { return offset_; }
    void add(uint64_t count) { offset_ += count; }
    // The PDF as a whole has failed: no page is to blame.
    bool broken() const { return broken_; }

    // False (error set and reported) once the running offset no longer fits
    // the cross-reference table's ten digits.
    bool offset_fits() {
        if (offset_ <= max_offset) return true;
        refuse("Output PDF %s is too large for its cross-reference table",
               "would be larger than its cross-reference table can address (10 GB)");
        return false;
    }

    // Begins the next object: records its offset, numbers it and writes its
    // object line. Returns its number, or 0 (error set and reported) when
    // the offset table is full or the offset does not fit.
    uint32_t begin() {
        if (rpx_->xref_count >= capacity_) {
            refuse("Output PDF %s needs more objects than its pages were counted for",
                   "needs more objects than its pages were counted for");
            return 0;
        }
        if (!offset_fits()) return 0;
        rpx_->xref_offsets[rpx_->xref_count++] = offset_;
        add(rpx_write_pdf_object_begin(rpx_->xref_count, output_));
        return rpx_->xref_count;
    }

    // An object whose whole body one writer gives; body(number) writes it.
    // Returns the object's number, or 0 when the writer stops.
    template <class Body>
    uint32_t object(Body body) {
        uint32_t number = begin();
        if (!number) return 0;
        add(body(number));
        add(rpx_write_pdf_object_end(output_));
        return number;
    }

    // A stream object: dict(number) writes the dictionary's entries, data() the
    // stream's bytes and returns their count, which goes to *length. With
    // test_error the writer stops right after the data when error is set,
    // or when a write to the PDF has failed: with the file system full,
    // nothing more can reach it.
    // Returns the object's number, or 0 when the writer stops.
    template <class Dict, class Data>
    uint32_t stream_object(Dict dict, Data data, uint32_t* length = nullptr,
                           bool test_error = false) {
        uint32_t number = begin();
        if (!number) return 0;
        add(rpx_write_pdf_dict_begin(output_));
        add(dict(number));
        add(rpx_write_pdf_dict_end(output_));
        add(rpx_write_pdf_stream_begin(output_));
        uint32_t count = data();
        add(count);
        if (test_error && !rpx_->error && rpx_output_error(output_))
            fail("Error writing to output PDF %s");
        if (test_error && rpx_->error) return 0;
        add(rpx_write_pdf_stream_end(output_));
        add(rpx_write_pdf_object_end(output_));
        if (length) *length = count;
        return number;
    }

    // The object that holds a stream's length.
    bool length_object(uint32_t length) {
        return object([&](uint32_t) { return rpx_write_pdf_length_value(length, output_); }) != 0;
    }

private:
    void fail(const char* format) {
        TIFFError(RPX_MODULE, format, TIFFFileName(output_));
        rpx_->error = 1;
    }
    // Fails the PDF as a whole, telling the caller why in words.
    void refuse(const char* format, const char* why) {
        fail(format);
        broken_ = true;
        if (rpx_->failure_callback) rpx_->failure_callback(rpx_->callback_data, 0, why);
    }

    RPX* rpx_;
    TIFF* output_;
    uint64_t offset_ = 0;
    uint32_t capacity_;
    bool broken_ = false;
};

// The objects of the current page, from its page object to the length
// object of its last image. False when the writer stops.
bool write_page(DocumentWriter& w, RPX* rpx, TIFF* input, TIFF* output) {
    if (!w.object([&](uint32_t n) { return rpx_write_pdf_page(n, rpx, output); })) return false;

    // The content stream's length goes into the object right after it.
    uint32_t length = 0;
    if (!w.stream_object([&](uint32_t n) { return rpx_write_pdf_length_entry(0, n + 1, output); },
                         [&] { return rpx_write_pdf_contents(rpx, output); }, &length) ||
        !w.length_object(length))
        return false;

    if (rpx->transfer_count) {
        if (!w.object([&](uint32_t) { return rpx_write_pdf_extgstate(rpx, output); }))
            return false;
        for (int table = 0; table < rpx->transfer_count; ++table) {
            if (!w.stream_object([&](uint32_t) { return rpx_write_pdf_transfer_dict(rpx, output); },
                                 [&] { return rpx_write_pdf_transfer_data(rpx, output, table); }))
                return false;
        }
    }
    if (rpx->colorspace & RPX_COLOR_PALETTE) {
        auto dict = [&](uint32_t n) {
            rpx->palette_obj = n;
            return rpx_write_pdf_length_entry(rpx->palette_size, 0, output);
        };
        if (!w.stream_object(dict, [&] { return rpx_write_pdf_palette_data(rpx, output); }))
            return false;
    }
    if (rpx->colorspace & RPX_COLOR_ICC) {
        auto dict = [&](uint32_t n) {
            rpx->icc_obj = n;
            return rpx_write_pdf_icc_dict(rpx, output);
        };
        if (!w.stream_object(dict, [&] { return rpx_write_pdf_icc_data(rpx, output); }))
            return false;
    }

    // One image for an untiled page (tile number 0), else tiles 1 to T;
    // each image stream is followed by the object holding its length.
    const uint32_t tiles = rpx->tiff_tiles ? rpx->tiff_tiles[rpx->current_page].tile_count : 0;
    for (uint64_t t = tiles ? 1 : 0; t <= tiles; ++t) {
        if (t > 1 && !rpx_page_goes_on(rpx, input)) return false;
        const uint32_t tile = static_cast<uint32_t>(t);
        auto data = [&] {
            uint32_t count;
            if (tile == 0) {
                rpx_measure_image(rpx, input);
                count = rpx_readwrite_pdf_image(rpx, input, output);
            } else {
                rpx_measure_tile(rpx, input, tile - 1);
                count = rpx_readwrite_pdf_image_tile(rpx, input, output, tile - 1);
            }
            rpx_reset_output_directory(rpx, output);
            return count;
        };
        if (!w.stream_object([&](uint32_t) { return rpx_write_pdf_image_dict(tile, rpx, output); },
                             data, &length, true) ||
            !w.length_object(length))
            return false;
    }
    return true;
}

}  // namespace

uint64_t rpx_write_pdf(RPX* rpx, TIFF* input, TIFF* output) {
    rpx_read_tiff_init(rpx, input);
    if (rpx->error) return 0;

    const size_t bytes = static_cast<size_t>(rpx->xref_count) * sizeof(uint64_t);
    if (bytes <= RPX_MAX_BUFFER)
        rpx->xref_offsets = static_cast<uint64_t*>(_TIFFmalloc(static_cast<tmsize_t>(bytes ? bytes : 1)));
    if (!rpx->xref_offsets) {
        TIFFError(RPX_MODULE, "Can't allocate %lu bytes of memory for rpx_write_pdf",
                  static_cast<unsigned long>(bytes));
        rpx->error = 1;
        return 0;
    }
    DocumentWriter w(rpx, output, rpx->xref_count);
    rpx->xref_count = 0;
    rpx->catalog_obj = 1;
    rpx->info_obj = 2;
    rpx->pages_obj = 3;

    w.add(rpx_write_pdf_header(rpx, output));
    if (!w.object([&](uint32_t) { return rpx_write_pdf_catalog(rpx, output); })) return 0;
    if (!w.object([&](uint32_t) { return rpx_write_pdf_info(rpx, input, output); })) return 0;
    if (!w.object([&](uint32_t) { return rpx_write_pdf_pages(rpx, output); })) return 0;

    for (rpx->current_page = 0; rpx->current_page < rpx->page_count; ++rpx->current_page) {
        if (rpx->page_callback &&
            !rpx->page_callback(rpx->callback_data, rpx->current_page, rpx->page_count)) {
            TIFFError(RPX_MODULE, "Conversion of %s stopped before page %u", TIFFFileName(input),
                      static_cast<unsigned>(rpx->current_page) + 1u);
            rpx->error = 1;
            rpx->stopped = 1;
            return 0;
        }
        rpx_read_tiff_image(rpx, input);
        if (!rpx->error && write_page(w, rpx, input, output)) continue;
        if (rpx->stopped || w.broken() || rpx_output_error(output) ||
            rpx_refuse_page(rpx, rpx->tiff_pages[rpx->current_page].directory))
            return 0;
        // The page was told to the caller, who converts again without it.
        // The PDF is lost already: the pages after it are converted with
        // nothing written, only to find every other page that fails.
        rpx->saved_writeproc = rpx_set_write_mode(output, RPX_PROC_DISCARD);
        rpx_free_jpeg_join(rpx);
    }
    if (rpx->failed_pages) {
        rpx->error = 1;
        return 0;
    }

    if (!w.offset_fits()) return 0;
    rpx->startxref = w.offset();
    w.add(rpx_write_pdf_xref(rpx, output));
    w.add(rpx_write_pdf_trailer(rpx, output));

    // Nothing more reaches the file, whatever libtiff writes when the
    // handle is closed.
    rpx->saved_writeproc = rpx_set_write_mode(output, RPX_PROC_DISCARD);
    return w.offset();
}

void rpx_set_offset_bound_for_tests(uint64_t bound) { max_offset = bound ? bound : kMaxOffset; }

bool rpx_page_goes_on(RPX* rpx, TIFF* input) {
    if (!rpx->page_callback ||
        rpx->page_callback(rpx->callback_data, rpx->current_page, rpx->page_count))
        return true;
    TIFFError(RPX_MODULE, "Conversion of %s stopped in page %u", TIFFFileName(input),
              static_cast<unsigned>(rpx->current_page) + 1u);
    rpx->error = 1;
    rpx->stopped = 1;
    return false;
}

uint64_t rpx_write_pdf_xref(RPX* rpx, TIFF* output) {
    uint64_t written = rpx_write_text("xref\r0 ", output);
    written += rpx_write_uint(static_cast<uint64_t>(rpx->xref_count) + 1, output);
    written += rpx_write_text(" \r0000000000 65535 f\r\n", output);
    for (uint32_t i = 0; i < rpx->xref_count; ++i) {
        char entry[32];
        int n = std::snprintf(entry, sizeof entry, "%.10llu 00000 n\r\n",
                              static_cast<unsigned long long>(rpx->xref_offsets[i]));
        written += rpx_write_output(output, entry, static_cast<size_t>(n));
    }
    return written;
}

// The file identifier: 16 bytes from four values of the unseeded
// pseudo-random generator, least significant byte first, as 32 upper-case
// hexadecimal digits.
uint32_t rpx_write_pdf_trailer(RPX* rpx, TIFF* output) {
    int values[4];
    for (int& v : values) v = rand();
    constexpr unsigned kIdSize = 33;
    rpx->file_id = static_cast<char*>(_TIFFmalloc(kIdSize));
    if (!rpx->file_id) {
        TIFFError(RPX_MODULE, "Can't allocate %u bytes of memory for rpx_write_pdf_trailer",
                  kIdSize);
        rpx->error = 1;
        return 0;
    }
    std::memset(rpx->file_id, 0, kIdSize);
    for (int i = 0; i < 16; ++i) {
        const unsigned char byte =
            static_cast<unsigned char>(static_cast<unsigned>(values[i / 4]) >> (8 * (i % 4)));
        std::snprintf(rpx->file_id + 2 * i, 3, "%.2hhX", byte);
    }
    uint32_t written = rpx_write_text("trailer\r<<\r/Size ", output);
    written += rpx_write_uint(static_cast<uint64_t>(rpx->xref_count) + 1, output);
    written += rpx_write_text("\r/Root ", output);
    written += rpx_write_uint(rpx->catalog_obj, output);
    written += rpx_write_text(" 0 R \r/Info ", output);
    written += rpx_write_uint(rpx->info_obj, output);
    written += rpx_write_text(" 0 R \r/ID[<", output);
    written += rpx_write_text(rpx->file_id, output);
    written += rpx_write_text("><", output);
    written += rpx_write_text(rpx->file_id, output);
    written += rpx_write_text(">]\r>>\rstartxref\r", output);
    written += rpx_write_uint(rpx->startxref, output);
    written += rpx_write_text("\r%%EOF\r", output);
    return written;
}
