// Number and text pieces of PDF syntax, written through the output handle.
//
// PDF numbers must not depend on the process locale: a GUI toolkit may set
// LC_NUMERIC to the user's locale, and "%.4f" would then print a comma.
// Reals go through std::to_chars, which always uses a point.
#include "rpx.h"

#include <charconv>
#include <cstdio>
#include <cstring>

uint32_t rpx_write_text(const char* text, TIFF* output) {
    return rpx_write_output(output, text, std::strlen(text));
}

uint32_t rpx_write_uint(uint64_t value, TIFF* output) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return rpx_write_output(output, buf, static_cast<size_t>(r.ptr - buf));
}

uint32_t rpx_write_int(int64_t value, TIFF* output) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return rpx_write_output(output, buf, static_cast<size_t>(r.ptr - buf));
}

size_t rpx_format_real(double value, char* buf, size_t size) {
    if (size == 0) return 0;
    auto r = std::to_chars(buf, buf + size - 1, value, std::chars_format::fixed, 4);
    if (r.ec != std::errc()) {
        // Only a value too large for the buffer gets here; the engine's
        // reals are page sizes and matrix entries far below that.
        buf[0] = '\0';
        return 0;
    }
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - buf);
}

size_t rpx_format(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t used = 0;
    auto append = [&](const char* text, size_t n) {
        for (size_t i = 0; i < n && used + 1 < size; ++i) buf[used++] = text[i];
    };
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            append(p, 1);
            continue;
        }
        // One conversion: copy its spec and format that alone.
        const char* start = p++;
        while (*p && std::strchr("0123456789.-+ #l", *p)) ++p;
        if (!*p) break;
        char spec[16];
        size_t len = static_cast<size_t>(p - start + 1);
        if (len >= sizeof spec) len = sizeof spec - 1;
        std::memcpy(spec, start, len);
        spec[len] = '\0';
        char piece[64];
        int n = 0;
        switch (*p) {
            case '%':
                append("%", 1);
                continue;
            case 'f': {
                size_t k = rpx_format_real(va_arg(ap, double), piece, sizeof piece);
                append(piece, k);
                continue;
            }
            case 's': {
                const char* s = va_arg(ap, const char*);
                append(s, std::strlen(s));
                continue;
            }
            case 'd':
            case 'i':
                if (std::strstr(spec, "ll")) n = std::snprintf(piece, sizeof piece, spec, va_arg(ap, long long));
                else if (std::strchr(spec, 'l')) n = std::snprintf(piece, sizeof piece, spec, va_arg(ap, long));
                else n = std::snprintf(piece, sizeof piece, spec, va_arg(ap, int));
                break;
            case 'u':
            case 'x':
            case 'X':
                if (std::strstr(spec, "ll")) n = std::snprintf(piece, sizeof piece, spec, va_arg(ap, unsigned long long));
                else if (std::strchr(spec, 'l')) n = std::snprintf(piece, sizeof piece, spec, va_arg(ap, unsigned long));
                else n = std::snprintf(piece, sizeof piece, spec, va_arg(ap, unsigned));
                break;
            default:
                break;
        }
        if (n > 0) append(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
    }
    va_end(ap);
    if (size) buf[used] = '\0';
    return used;
}
