// Conversion context and engine entry.
//
// One call of rpx_convert owns a context, the input handle (the TIFF file)
// and the output handle (the PDF file) and releases all three on every path.
// Every diagnostic of libtiff and of the engine goes to handlers that do
// nothing: the caller sees only the result.
#include "rpx.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

void silent_tiff_error_handler(const char*, const char*, va_list) {}

void silent_tiff_warning_handler(const char*, const char*, va_list) {}

void rpx_install_silent_handlers() {
    TIFFSetErrorHandler(silent_tiff_error_handler);
    TIFFSetWarningHandler(silent_tiff_warning_handler);
}

namespace {

// Puts the silent handlers in place while the program starts, before any
// TIFF file can be opened by the engine or by the merger.
struct SilentHandlersAtStart {
    SilentHandlersAtStart() { rpx_install_silent_handlers(); }
};
const SilentHandlersAtStart silent_handlers_at_start;

}  // namespace

RPX* rpx_init() {
    RPX* rpx = static_cast<RPX*>(_TIFFmalloc(sizeof(RPX)));
    if (!rpx) {
        TIFFError(RPX_MODULE, "Can't allocate %u bytes of memory for rpx_init",
                  static_cast<unsigned>(sizeof(RPX)));
        return nullptr;
    }
    std::memset(rpx, 0, sizeof(RPX));
    rpx->default_xres = 300.0f;
    rpx->default_yres = 300.0f;
    rpx->pdf_major = 1;
    rpx->pdf_minor = 1;
    rpx->default_pagewidth = 612.0f;
    rpx->default_pagelength = 792.0f;
    rpx->xref_count = 3;  // catalog, information dictionary, page tree
    rpx->default_compression = RPX_CODEC_DEFLATE;
    return rpx;
}

// Deflate streams need PDF 1.2; the fixed settings ask for no quality or
// predictor, so there is nothing else to check.
void rpx_check_options(RPX* rpx) {
    if (rpx->default_compression == RPX_CODEC_DEFLATE && rpx->pdf_minor < 2) rpx->pdf_minor = 2;
}

void rpx_free(RPX* rpx) {
    if (!rpx) return;
    _TIFFfree(rpx->xref_offsets);
    rpx_free_directories(&rpx->directories);
    _TIFFfree(rpx->tiff_pages);
    // Tile arrays are only ever given to the grids of pages; the grids
    // beyond page_count stay zero-filled.
    if (rpx->tiff_tiles) {
        for (uint32_t i = 0; i < rpx->page_count; ++i) _TIFFfree(rpx->tiff_tiles[i].tiles);
    }
    _TIFFfree(rpx->tiff_tiles);
    _TIFFfree(rpx->palette);
    _TIFFfree(rpx->file_id);
    _TIFFfree(rpx->date_time);
    _TIFFfree(rpx->creator);
    _TIFFfree(rpx->author);
    _TIFFfree(rpx->title);
    _TIFFfree(rpx->subject);
    _TIFFfree(rpx->keywords);
    rpx_free_jpeg_join(rpx);
    _TIFFfree(rpx);
}

namespace {

// The first steps of every entry: a context with its options checked, and
// the input opened in `mode`. Returns 0, or (reported, nothing left open)
// 1 when the context cannot be had and -3 when the input cannot be opened.
int start(const char* tiff_path, const char* mode, RPX** rpx, TIFF** input) {
    *rpx = rpx_init();
    if (!*rpx) {
        TIFFError(RPX_MODULE, "Can't initialize context");
        return 1;
    }
    rpx_check_options(*rpx);
    *input = TIFFOpen(tiff_path, mode);
    if (!*input) {
        TIFFError(RPX_MODULE, "Can't open input file %s for reading", tiff_path);
        rpx_free(*rpx);
        return -3;
    }
    return 0;
}

}  // namespace

int rpx_convert(const char* pdf_path, const char* tiff_path) {
    return rpx_convert_with_progress(pdf_path, tiff_path, nullptr, nullptr) == 0 ? 0 : 1;
}

void rpx_say_why(RPX* rpx, const char* fmt, ...) {
    if (rpx->refusal[0]) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(rpx->refusal, sizeof rpx->refusal, fmt, ap);
    va_end(ap);
}

void rpx_say_damaged(RPX* rpx, const char* fmt, ...) {
    if (rpx->refusal[0]) return;
    char detail[sizeof rpx->refusal] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(detail, sizeof detail, fmt, ap);
        va_end(ap);
    }
    rpx_say_why(rpx, "is damaged%s%s", detail[0] ? ": " : "", detail);
    rpx->refused_as_damaged = 1;
}

namespace {

// Refuses the current page when its decoded samples would not fit in one
// buffer of RPX_MAX_BUFFER bytes: the merger decodes every page whole, so
// such a page can reach no PDF through a conversion run. The samples are
// counted as the merger decodes them, whole pixels: subsampled YCbCr JPEG
// data decodes to RGB, and a row of separate planes holds every plane's
// row. (YCbCr data of other compressions the merger copies subsampled, as
// stored; the engine then reads it as RGBA, four bytes a pixel.)
void check_decoded_size(RPX* rpx, TIFF* input) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(TIFFRasterScanlineSize64(input)),
                               static_cast<uint64_t>(rpx->tiff_length), &bytes))
        bytes = UINT64_MAX;
    if (bytes <= RPX_MAX_BUFFER) return;
    TIFFError(RPX_MODULE, "No support for %s with %" PRIu64 " bytes of decoded samples",
              TIFFFileName(input), bytes);
    // In tenths of a GiB, the nearest one above the bound, so that the need
    // never reads as the bound itself.
    const uint64_t nearest =
        static_cast<uint64_t>((static_cast<unsigned __int128>(bytes) * 10 + (1u << 29)) >> 30);
    const uint64_t tenths = std::max<uint64_t>(nearest, 21);
    rpx_say_why(rpx, "is too large: it needs %" PRIu64 ".%" PRIu64 " GiB of memory, at most 2 GiB",
                tenths / 10, tenths % 10);
    rpx->error = 1;
}

}  // namespace

bool rpx_refuse_page(RPX* rpx, uint32_t directory) {
    RPX_CHECK* check = rpx->check;
    const auto told = check ? (rpx->refused_as_damaged ? check->damaged : check->refused) : nullptr;
    if (told) {
        told(check->data, directory + 1, check->directories, rpx->refusal);
    } else if (!check && rpx->failure_callback) {
        rpx->failure_callback(rpx->callback_data, directory + 1, rpx->refusal);
        ++rpx->failed_pages;
    } else {
        rpx->error = 1;
        if (check) check->page = directory + 1;
        return true;
    }
    rpx->error = 0;
    rpx->refusal[0] = '\0';
    rpx->refused_as_damaged = 0;
    return false;
}

bool rpx_check_goes_on(RPX* rpx) {
    const RPX_CHECK* check = rpx->check;
    if (!check || !check->progress || check->progress(check->data)) return true;
    rpx->stopped = 1;
    rpx->error = 1;
    return false;
}

int rpx_check_pages(const char* tiff_path, RPX_CHECK* check) {
    check->directories = 0;
    check->page = 0;
    check->why[0] = '\0';
    RPX* rpx = nullptr;
    TIFF* input = nullptr;
    // Only the header is read on opening, so that a first directory that
    // cannot be read costs only itself.
    if (const int failed = start(tiff_path, "rh", &rpx, &input)) {
        if (failed == 1) std::snprintf(check->why, sizeof check->why, "cannot be checked: out of memory");
        return failed;
    }
    rpx->check = check;
    rpx_read_tiff_init(rpx, input);
    if (check->directories == 0 && !rpx->stopped) {
        // Not one directory can be read: the file cannot be opened as a
        // TIFF file, as a conversion would find.
        TIFFError(RPX_MODULE, "Can't open input file %s for reading", tiff_path);
        TIFFClose(input);
        rpx_free(rpx);
        return -3;
    }
    // The pages in the file's order, so that a refusal names the first
    // refused page as a viewer counts pages.
    std::vector<uint16_t> order(rpx->error ? 0 : rpx->page_count);
    for (uint16_t j = 0; j < order.size(); ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [rpx](uint16_t a, uint16_t b) {
        return rpx->tiff_pages[a].directory < rpx->tiff_pages[b].directory;
    });
    for (const uint16_t j : order) {
        if (!rpx_check_goes_on(rpx)) break;
        rpx->current_page = j;
        rpx_read_tiff_image(rpx, input);
        rpx_free_jpeg_join(rpx);
        if (!rpx->error) check_decoded_size(rpx, input);
        if (rpx->error && rpx_refuse_page(rpx, rpx->tiff_pages[j].directory)) break;
    }
    const int result = rpx->stopped ? 2 : rpx->error ? 1 : 0;
    if (result == 1)
        std::snprintf(check->why, sizeof check->why, "%s",
                      rpx->refusal[0] ? rpx->refusal : "cannot be converted");
    TIFFClose(input);
    rpx_free(rpx);
    return result;
}

int rpx_check_pages(const char* tiff_path, uint32_t* page, char* why, size_t why_size) {
    RPX_CHECK check = {};
    const int result = rpx_check_pages(tiff_path, &check);
    *page = check.page;
    if (why && why_size) std::snprintf(why, why_size, "%s", check.why);
    return result;
}

int rpx_convert_with_progress(const char* pdf_path, const char* tiff_path,
                              rpx_page_callback callback, void* data, const uint32_t* leave_out,
                              uint32_t leave_out_count, rpx_failure_callback failed) {
    RPX* rpx = nullptr;
    TIFF* input = nullptr;
    // Not memory-mapped: libtiff reads a strip that needs no bit reversal
    // straight from the mapping and then holds a read buffer of that
    // strip's size that it does not own, so that a later, larger strip
    // stored lowest bit first (FillOrder 2) cannot be read at all.
    if (start(tiff_path, "rm", &rpx, &input) != 0) return 1;
    rpx->page_callback = callback;
    rpx->callback_data = data;
    rpx->leave_out = leave_out;
    rpx->leave_out_count = leave_out_count;
    rpx->failure_callback = failed;
    TIFF* output = rpx_open_output(pdf_path);
    if (!output) {
        const int reason = errno;
        TIFFError(RPX_MODULE, "Can't open output file %s for writing", pdf_path);
        TIFFClose(input);
        rpx_free(rpx);
        errno = reason;
        return reason ? 2 : 1;
    }
    rpx_write_pdf(rpx, input, output);

    // A short write (disk full, I/O error) leaves the PDF incomplete even
    // though every byte count added up.
    const int write_error = rpx_output_error(output);
    if (!rpx->error && write_error) {
        TIFFError(RPX_MODULE, "Error writing to output PDF %s", TIFFFileName(output));
        rpx->error = 1;
    }
    const int result = write_error ? 2 : rpx->error ? 1 : 0;
    if (result) {
        TIFFError(RPX_MODULE, "An error occurred in converting TIFF %s to PDF %s",
                  TIFFFileName(input), TIFFFileName(output));
        // Whatever libtiff writes while closing must not reach the PDF.
        rpx->saved_writeproc = rpx_set_write_mode(output, RPX_PROC_DISCARD);
    }
    TIFFClose(input);
    TIFFClose(output);
    rpx_free(rpx);
    errno = write_error;
    return result;
}
