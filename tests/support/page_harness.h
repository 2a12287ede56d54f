// Header-only (the tests link the engine; the support library does not).
// Helpers for tests of the engine's page routines: a conversion context
// with the engine's defaults, the bytes a writer sends to an output handle,
// and fixture files patched past what libtiff will write.
#ifndef RAVELPAX_TESTS_PAGE_HARNESS_H
#define RAVELPAX_TESTS_PAGE_HARNESS_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pdf_tools.h"
#include "rpx.h"

namespace rpxtest {

// A context as the engine's entry constructs it (rpx_init, then the option
// check), released with rpx_free and everything it owns.
class PageContext {
public:
    PageContext() : rpx_(rpx_init()) {
        if (rpx_) rpx_check_options(rpx_);
    }
    ~PageContext() { rpx_free(rpx_); }
    PageContext(const PageContext&) = delete;
    PageContext& operator=(const PageContext&) = delete;
    RPX* get() { return rpx_; }
    RPX* operator->() { return rpx_; }

private:
    RPX* rpx_;
};

// Runs `writer` on a fresh output handle and returns the bytes that reached
// the file; *count receives the writer's result.
std::string capture_output(const std::function<uint32_t(TIFF*)>& writer, uint32_t* count);

// The /Length entry that rpx_write_pdf_length_entry(length, number) writes:
// `text` once the PDF primitives are built, nothing while the tree has
// only their placeholder.
std::string length_entry(uint32_t length, uint32_t number, const std::string& text);

// Rewrites, in place, the entry for `tag` of directory `directory` (from 0)
// of a classic TIFF file: it becomes tag `new_tag` of type `type` with one
// value `value`. For fixtures libtiff will not write: tags it ignores on
// writing (OldSubfileType) and values it refuses. False when not found.
bool patch_tiff_entry(const std::string& path, int directory, uint16_t tag, uint16_t new_tag,
                      uint16_t type, uint32_t value);

// ---- implementation ----------------------------------------------------


inline std::string capture_output(const std::function<uint32_t(TIFF*)>& writer, uint32_t* count) {
    ScratchDir dir;
    const std::string path = dir.file("out.pdf");
    TIFF* out = rpx_open_output(path.c_str());
    if (!out) return "<no output>";
    *count = writer(out);
    rpx_set_write_mode(out, RPX_PROC_DISCARD);
    TIFFClose(out);
    return read_file(path);
}

inline std::string length_entry(uint32_t length, uint32_t number, const std::string& text) {
    uint32_t count = 0;
    capture_output([&](TIFF* out) { return rpx_write_pdf_length_entry(length, number, out); },
                   &count);
    return count ? text : std::string();
}

namespace detail {

inline uint32_t get(const std::vector<unsigned char>& b, size_t at, int n, bool be) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + (be ? i : n - 1 - i));
    return v;
}

inline void put(std::vector<unsigned char>& b, size_t at, int n, bool be, uint32_t v) {
    for (int i = 0; i < n; ++i)
        b.at(at + (be ? n - 1 - i : i)) = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace detail

inline bool patch_tiff_entry(const std::string& path, int directory, uint16_t tag, uint16_t new_tag,
                      uint16_t type, uint32_t value) {
    std::vector<unsigned char> b;
    {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (b.size() < 8 || (b[0] != 'I' && b[0] != 'M')) return false;
    const bool be = b[0] == 'M';
    if (detail::get(b, 2, 2, be) != 42) return false;
    uint32_t dir = detail::get(b, 4, 4, be);
    for (int d = 0; d < directory; ++d) dir = detail::get(b, dir + 2 + 12 * detail::get(b, dir, 2, be), 4, be);
    const uint32_t count = detail::get(b, dir, 2, be);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = dir + 2 + 12 * i;
        if (detail::get(b, e, 2, be) != tag) continue;
        detail::put(b, e, 2, be, new_tag);
        detail::put(b, e + 2, 2, be, type);
        detail::put(b, e + 4, 4, be, 1);
        detail::put(b, e + 8, 4, be, 0);
        detail::put(b, e + 8, type == TIFF_SHORT ? 2 : 4, be, value);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return static_cast<bool>(out);
    }
    return false;
}

}  // namespace rpxtest

#endif
