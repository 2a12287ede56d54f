// Cost of carrying one page into a PDF, measured against three floors:
// - a page whose data is copied as stored, against copying its stored bytes
//   with cp;
// - a re-encoded page, against libtiff's own decode of the page and encode
//   of the same samples into one strip (the codec floor);
// - JPEG strips joined through their coefficients, against libjpeg's own
//   decode of the page into one buffer, through libtiff;
// and the peak heap of a conversion against the page's decoded size plus
// one decoded strip. Every page is an A4 page at 300 dpi but two larger
// pages of one uncompressed strip (about A4 at 600 dpi, and 12000 x 12000
// pixels). Last, how soon a stop answered by the page callback ends the
// conversion of the largest page.
//
// Usage: engine_image_bench [runs]   (best of `runs`, default 5)
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pdf_tools.h"
#include "rpx.h"
#include "tiff_fixture.h"

using namespace rpxtest;

// ---- heap accounting --------------------------------------------------------
// Every allocation of the process (libtiff, zlib and libjpeg included) goes
// through these, which keep the bytes in use and their peak. Sanitizer
// builds bring their own allocator and are left alone.
namespace {
std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};
}  // namespace
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}
namespace {
void account(int64_t delta) {
    const int64_t now = g_in_use += delta;
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace
extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    if (p) account(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    if (p) account(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* realloc(void* old, size_t n) {
    const int64_t before = old ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    if (p) account(static_cast<int64_t>(malloc_usable_size(p)) - before);
    else if (n == 0) account(-before);
    return p;
}
void free(void* p) {
    if (p) account(-static_cast<int64_t>(malloc_usable_size(p)));
    __libc_free(p);
}
}
#endif

namespace {

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double best_seconds(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point t0 = Clock::now();
        work();
        best = std::min(best, seconds(Clock::now() - t0));
    }
    return best;
}

// Bilevel text-like content: lines of glyph-sized marks on white.
std::vector<uint8_t> document_pixels(const TiffPage& page) {
    std::vector<uint8_t> px(page.row_bytes() * page.length, 0);
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (uint32_t line = 200; line + 40 < page.length - 200; line += 50) {
        for (uint32_t x = 200; x + 30 < page.width - 200;) {
            const uint32_t w = 10 + next() % 16;
            const uint32_t strokes = next();
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t dx = 0; dx < w; ++dx)
                    if ((strokes >> ((dx / 3 + y / 6) % 16)) & 1 || dx < 2 || y > 29) {
                        const size_t bit = static_cast<size_t>(x + dx);
                        px[(line + y) * page.row_bytes() + bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
                    }
            x += w + 4 + (next() % 8 == 0 ? 20 : 0);
        }
    }
    return px;
}

uint64_t stored_bytes(const std::string& tiff) {
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    uint64_t sum = 0;
    const uint32_t units = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t u = 0; u < units; ++u) sum += TIFFGetStrileByteCount(tif, u);
    TIFFClose(tif);
    return sum;
}

struct Decoded {
    uint64_t size = 0;   // the whole page
    uint64_t strip = 0;  // one strip
};

Decoded decoded_size(const std::string& tiff) {
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    Decoded d{static_cast<uint64_t>(TIFFScanlineSize64(tif)) * length,
              static_cast<uint64_t>(TIFFStripSize64(tif))};
    TIFFClose(tif);
    return d;
}

// The page's samples, decoded strip by strip by libtiff into one buffer;
// JPEG data is decoded to RGB, as a reader shows it.
struct DecodedPage {
    uint32_t width = 0, length = 0;
    uint16_t bits = 1, samples = 1, photometric = 0;
    std::vector<uint8_t> samples_buffer;
};

DecodedPage decode_page(const std::string& tiff) {
    DecodedPage p;
    TIFF* in = TIFFOpen(tiff.c_str(), "r");
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &p.length);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &p.photometric);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        p.photometric = PHOTOMETRIC_RGB;
    }
    const tmsize_t size = TIFFScanlineSize(in) * static_cast<tmsize_t>(p.length);
    p.samples_buffer.resize(static_cast<size_t>(size));
    tmsize_t offset = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(in); ++s)
        offset += TIFFReadEncodedStrip(in, s, p.samples_buffer.data() + offset, size - offset);
    TIFFClose(in);
    return p;
}

// libtiff decodes every strip of the page and encodes the samples again as
// one strip with `compression`, into a TIFF file.
void codec_floor(const std::string& tiff, const std::string& out_path, uint16_t compression) {
    DecodedPage p = decode_page(tiff);
    TIFF* out = TIFFOpen(out_path.c_str(), "w");
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, p.length);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, p.length);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFWriteEncodedStrip(out, 0, p.samples_buffer.data(), static_cast<tmsize_t>(p.samples_buffer.size()));
    TIFFClose(out);
}

// The times of the page callback's calls in one conversion; answers 0 at
// call `stop_at` (from 1; 0: never).
struct CallClock {
    size_t stop_at = 0;
    std::vector<Clock::time_point> calls;
    static int Tell(void* data, uint32_t, uint32_t) {
        auto* c = static_cast<CallClock*>(data);
        c->calls.push_back(Clock::now());
        return c->calls.size() == c->stop_at ? 0 : 1;
    }
};

// How soon a stop ends the conversion of a page: the longest time in which
// the callback is not told (a stop waits that long for the next call at
// worst), and the longest time from a stopping answer to the return, over
// stops at each tenth of the conversion's time. Returns their sum.
double time_stops(const std::string& tiff, const std::string& pdf) {
    CallClock whole;
    const Clock::time_point start = Clock::now();
    rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), CallClock::Tell, &whole);
    const Clock::time_point end = Clock::now();
    double gap = 0;
    Clock::time_point before = start;
    for (const Clock::time_point& t : whole.calls) {
        gap = std::max(gap, seconds(t - before));
        before = t;
    }
    gap = std::max(gap, seconds(end - before));
    double back = 0;
    for (int tenth = 1; tenth <= 9; ++tenth) {
        const Clock::time_point moment = start + (end - start) * tenth / 10;
        CallClock stopped;
        const auto next = std::lower_bound(whole.calls.begin(), whole.calls.end(), moment);
        stopped.stop_at = std::min<size_t>(next - whole.calls.begin() + 1, whole.calls.size());
        rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), CallClock::Tell, &stopped);
        back = std::max(back, seconds(Clock::now() - stopped.calls.back()));
    }
    std::printf("%zu calls in %.1f s; longest time without a call %.0f ms; longest time from a\n"
                "stop to the return %.0f ms (stops at each tenth of the conversion)\n",
                whole.calls.size(), seconds(end - start), gap * 1e3, back * 1e3);
    return gap + back;
}

enum class Floor {
    kCopy,    // cp of the stored bytes
    kCodec,   // libtiff's decode and encode, into `reencode`
    kDecode,  // libjpeg's decode
};

struct Case {
    const char* name;
    TiffPage page;
    Floor floor;
    uint16_t reencode = 0;  // output compression of a re-encoded page
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    ScratchDir dir;
    TiffPage a4;
    a4.width = 2480;
    a4.length = 3508;
    a4.xres = a4.yres = 300;
    a4.resunit = RESUNIT_INCH;

    TiffPage g4 = a4;
    g4.bits = 1;
    g4.photometric = PHOTOMETRIC_MINISWHITE;
    g4.compression = COMPRESSION_CCITTFAX4;
    g4.pixels = document_pixels(g4);
    TiffPage g4_strips = g4;
    g4_strips.rows_per_strip = 64;
    TiffPage rgb = a4;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_LZW;
    rgb.rows_per_strip = 16;
    TiffPage rgb_deflate = rgb;
    rgb_deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    rgb_deflate.rows_per_strip = 0;
    TiffPage jpeg = rgb;
    jpeg.photometric = PHOTOMETRIC_YCBCR;
    jpeg.compression = COMPRESSION_JPEG;
    jpeg.jpeg_quality = 75;
    // Each strip with Huffman tables of its own, as GDAL writes by default.
    TiffPage jpeg_own_tables = jpeg;
    jpeg_own_tables.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, JPEGTABLESMODE_QUANT); };
    // One uncompressed strip: 26 MB of samples (under the 32 MiB above
    // which a page is decoded row by row), then 104 MB and 432 MB.
    TiffPage rgb_strip = rgb;
    rgb_strip.compression = COMPRESSION_NONE;
    rgb_strip.rows_per_strip = 0;
    TiffPage rgb_strip_600 = rgb_strip;
    rgb_strip_600.width = 4958;
    rgb_strip_600.length = 7017;
    TiffPage rgb_strip_huge = rgb_strip;
    rgb_strip_huge.width = rgb_strip_huge.length = 12000;

    const Case cases[] = {
        {"G4 bilevel, one strip (copied)", g4, Floor::kCopy},
        {"RGB Deflate, one strip (copied)", rgb_deflate, Floor::kCopy},
        {"RGB JPEG, 16-row strips (spliced)", jpeg, Floor::kCopy},
        {"RGB JPEG, strips' own tables (coefficients)", jpeg_own_tables, Floor::kDecode},
        {"G4 bilevel, 64-row strips (re-encoded G4)", g4_strips, Floor::kCodec, COMPRESSION_CCITTFAX4},
        {"RGB LZW, 16-row strips (re-encoded Deflate)", rgb, Floor::kCodec, COMPRESSION_ADOBE_DEFLATE},
        {"RGB, one strip (re-encoded Deflate)", rgb_strip, Floor::kCodec, COMPRESSION_ADOBE_DEFLATE},
        {"RGB 4958 x 7017, one strip (re-encoded)", rgb_strip_600, Floor::kCodec,
         COMPRESSION_ADOBE_DEFLATE},
        {"RGB 12000 x 12000, one strip (re-encoded)", rgb_strip_huge, Floor::kCodec,
         COMPRESSION_ADOBE_DEFLATE},
    };
    std::printf("A4 pages at 300 dpi (2480 x 3508) unless named, best of %d runs\n\n", runs);
    std::printf("%-45s %10s %10s %10s %7s %10s %10s\n", "page", "stored MiB", "page ms", "floor ms",
                "ratio", "heap MiB", "budget MiB");
    bool within = true;
    for (const Case& c : cases) {
        const std::string tiff = dir.file("page.tif"), pdf = dir.file("page.pdf");
        std::string why;
        if (!write_tiff(tiff, {c.page}, &why)) {
            std::fprintf(stderr, "%s: %s\n", c.name, why.c_str());
            return 1;
        }
        const uint64_t stored = stored_bytes(tiff);
        int status = 0;
        const double page = best_seconds(runs, [&] { status |= rpx_convert(pdf.c_str(), tiff.c_str()); });
        if (status != 0) {
            std::fprintf(stderr, "%s: the conversion failed\n", c.name);
            return 1;
        }
        double floor = 0;
        if (c.floor == Floor::kCodec) {
            const std::string out = dir.file("floor.tif");
            floor = best_seconds(runs, [&] { codec_floor(tiff, out, c.reencode); });
        } else if (c.floor == Floor::kDecode) {
            floor = best_seconds(runs, [&] { decode_page(tiff); });
        } else {
            // cp of a file of the page's stored size.
            const std::string src = dir.file("stored.bin"), dst = dir.file("copy.bin");
            write_file(src, std::string(static_cast<size_t>(stored), '\x5A'));
            floor = best_seconds(runs, [&] { run_command({"cp", src, dst}); });
        }
        g_peak = g_in_use.load();
        const int64_t base = g_in_use.load();
        rpx_convert(pdf.c_str(), tiff.c_str());
        const double heap = static_cast<double>(g_peak.load() - base);
        const Decoded d = decoded_size(tiff);
        const double budget = static_cast<double>(d.size + d.strip) + 16.0 * 1024 * 1024;
        const double ratio = page / floor;
        // The join reads every strip's coefficients, then libjpeg passes
        // over the page twice: once for the statistics of its optimized
        // Huffman tables, once to encode.
        const double limit = c.floor == Floor::kCodec ? 1.15 : c.floor == Floor::kDecode ? 3.0 : 1.5;
        within = within && ratio <= limit && heap <= budget;
        std::printf("%-45s %10.2f %10.1f %10.1f %7.2f %10.1f %10.1f%s\n", c.name, mib(stored), page * 1e3,
                    floor * 1e3, ratio, mib(heap), mib(budget), ratio <= limit && heap <= budget ? "" : "  over");
    }
    std::printf("\nfloor: cp of the stored bytes for copied pages (limit 1.5), libtiff decode +\n"
                "encode for re-encoded pages (limit 1.15), libjpeg's decode of the page for\n"
                "joined coefficients (limit 3); heap budget: decoded page + one decoded\n"
                "strip + 16 MiB.\n");

    std::printf("\nStops within the 12000 x 12000 page (limit 1.5 s in all):\n");
    const std::string tiff = dir.file("stop.tif"), pdf = dir.file("stop.pdf");
    if (!write_tiff(tiff, {rgb_strip_huge})) return 1;
    const double stop = time_stops(tiff, pdf);
    std::printf("worst case %.0f ms%s\n", stop * 1e3, stop <= 1.5 ? "" : "  over");
    return within && stop <= 1.5 ? 0 : 2;
}
