// PDF text primitives, the information dictionary and the document date.
//
// Every primitive hands each of its pieces to the output handle's write
// procedure in one call and returns the sum of what the writes returned;
// the document writer adds that to its running offset. Lines end with a
// single CR, except the header's comment line and the stream keyword.
#include "rpx.h"

#include <cstring>
#include <ctime>

namespace {

// Writes a number followed by a CR, in one write.
uint32_t write_number_line(uint64_t value, TIFF* output) {
    char buf[32];
    size_t n = rpx_format(buf, sizeof buf, "%llu\r", static_cast<unsigned long long>(value));
    return rpx_write_output(output, buf, n);
}

// The text of an ASCII tag of the current directory, or null when absent.
const char* get_ascii(TIFF* input, uint32_t tag) {
    const char* text = nullptr;
    if (!TIFFGetField(input, tag, &text)) return nullptr;
    return text;
}

// Texts of the information dictionary longer than this are cut.
constexpr size_t kInfoTextMax = 512;

// One entry of the information dictionary: key, the text as a literal
// string (cut to its first 512 characters), CR.
uint32_t write_info_entry(const char* key, const char* text, TIFF* output) {
    char cut[kInfoTextMax + 1];
    size_t n = strnlen(text, kInfoTextMax);
    std::memcpy(cut, text, n);
    cut[n] = '\0';
    uint32_t written = rpx_write_text(key, output);
    written += rpx_write_pdf_string(cut, output);
    written += rpx_write_text("\r", output);
    return written;
}

}  // namespace

uint32_t rpx_write_pdf_header(RPX* rpx, TIFF* output) {
    char version[32];
    size_t n = rpx_format(version, sizeof version, "%%PDF-%u.%u ",
                          static_cast<unsigned>(rpx->pdf_major),
                          static_cast<unsigned>(rpx->pdf_minor));
    // A comment line of bytes above 127 marks the file as binary.
    static const unsigned char binary_line[8] = {0x0D, 0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0D, 0x0A};
    uint32_t written = rpx_write_output(output, version, n);
    written += rpx_write_output(output, binary_line, sizeof binary_line);
    return written;
}

uint32_t rpx_write_pdf_object_begin(uint32_t number, TIFF* output) {
    uint32_t written = rpx_write_uint(number, output);
    written += rpx_write_text(" 0 obj\r", output);
    return written;
}

uint32_t rpx_write_pdf_object_end(TIFF* output) { return rpx_write_text("endobj\r", output); }

uint32_t rpx_write_pdf_dict_begin(TIFF* output) { return rpx_write_text("<< \r", output); }

uint32_t rpx_write_pdf_dict_end(TIFF* output) { return rpx_write_text(" >>\r", output); }

uint32_t rpx_write_pdf_stream_begin(TIFF* output) { return rpx_write_text("stream\r\n", output); }

uint32_t rpx_write_pdf_stream_data(const void* data, uint32_t count, TIFF* output) {
    return rpx_write_output(output, data, count);
}

uint32_t rpx_write_pdf_stream_end(TIFF* output) { return rpx_write_text("\rendstream\r", output); }

// Length 0 selects the reference to the object that will hold the length.
uint32_t rpx_write_pdf_length_entry(uint32_t length, uint32_t number, TIFF* output) {
    uint32_t written = rpx_write_text("/Length ", output);
    if (length != 0) return written + write_number_line(length, output);
    written += rpx_write_uint(number, output);
    written += rpx_write_text(" 0 R \r", output);
    return written;
}

uint32_t rpx_write_pdf_length_value(uint64_t length, TIFF* output) {
    return write_number_line(length, output);
}

uint32_t rpx_write_pdf_catalog(RPX* rpx, TIFF* output) {
    uint32_t written = rpx_write_text("<< \r/Type /Catalog \r/Pages ", output);
    written += rpx_write_uint(rpx->pages_obj, output);
    written += rpx_write_text(" 0 R \r", output);
    written += rpx_write_text(">>\r", output);
    return written;
}

// A literal string: parentheses and backslash escaped with a backslash,
// control bytes and bytes above 126 as three octal digits.
uint32_t rpx_write_pdf_string(const char* text, TIFF* output) {
    uint32_t written = rpx_write_text("(", output);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[4];
        size_t n;
        if (*p < 32 || *p > 126) {
            piece[0] = '\\';
            piece[1] = static_cast<char>('0' + (*p >> 6));
            piece[2] = static_cast<char>('0' + ((*p >> 3) & 7));
            piece[3] = static_cast<char>('0' + (*p & 7));
            n = 4;
        } else if (*p == '(' || *p == ')' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(*p);
            n = 2;
        } else {
            piece[0] = static_cast<char>(*p);
            n = 1;
        }
        written += rpx_write_output(output, piece, n);
    }
    written += rpx_write_text(")", output);
    return written;
}

// The document date "D:YYYYMMDDhhmmss": from the DateTime tag
// ("YYYY:MM:DD hh:mm:ss") when it has at least 19 characters, else the
// current local time.
void rpx_pdf_tiff_time(RPX* rpx, TIFF* input) {
    constexpr size_t kSize = 19;
    char* date = static_cast<char*>(_TIFFmalloc(kSize));
    if (!date) {
        TIFFError(RPX_MODULE, "Can't allocate %u bytes of memory for rpx_pdf_tiff_time",
                  static_cast<unsigned>(kSize));
        rpx->error = 1;
        return;
    }
    std::memset(date, 0, kSize);
    const char* tag = get_ascii(input, TIFFTAG_DATETIME);
    if (tag && std::strlen(tag) >= 19) {
        static const int from[14] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
        date[0] = 'D';
        date[1] = ':';
        for (int i = 0; i < 14; ++i) date[2 + i] = tag[from[i]];
    } else {
        time_t now = time(nullptr);
        struct tm local;
        if (!localtime_r(&now, &local)) {
            std::memset(&local, 0, sizeof local);
            local.tm_mday = 1;
        }
        // Bounded by the buffer: a year beyond 9999 is cut, never overrun.
        rpx_format(date, kSize, "D:%.4d%.2d%.2d%.2d%.2d%.2d", local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    }
    rpx->date_time = date;
}

uint32_t rpx_write_pdf_info(RPX* rpx, TIFF* input, TIFF* output) {
    if (!rpx->date_time) rpx_pdf_tiff_time(rpx, input);
    uint32_t written;
    if (rpx->date_time) {
        written = rpx_write_text("<< \r/CreationDate ", output);
        written += rpx_write_pdf_string(rpx->date_time, output);
        written += rpx_write_text("\r/ModDate ", output);
        written += rpx_write_pdf_string(rpx->date_time, output);
    } else {
        // Without a date buffer the conversion has failed already; the
        // dictionary is still written whole.
        written = rpx_write_text("<< \r", output);
    }
    char producer[512];
    std::memset(producer, 0, sizeof producer);
    rpx_format(producer, sizeof producer, "libtiff / ravelpax - %d / %s", 20060323, "d");
    written += rpx_write_text("\r/Producer ", output);
    written += rpx_write_pdf_string(producer, output);
    written += rpx_write_text("\r", output);

    const char* author = get_ascii(input, TIFFTAG_ARTIST);
    if (!author) author = get_ascii(input, TIFFTAG_COPYRIGHT);
    const struct {
        const char* key;
        const char* text;
    } entries[] = {
        {"/Creator ", get_ascii(input, TIFFTAG_SOFTWARE)},
        {"/Author ", author},
        {"/Title ", get_ascii(input, TIFFTAG_DOCUMENTNAME)},
        {"/Subject ", get_ascii(input, TIFFTAG_IMAGEDESCRIPTION)},
    };
    for (const auto& e : entries) {
        if (e.text) written += write_info_entry(e.key, e.text, output);
    }
    written += rpx_write_text(">> \r", output);
    return written;
}
