// Cost of appending one page with the merger, against libtiff's own decode
// and encode of the same page, and the merger's peak memory.
//
//   merge_bench [folder for the scratch files, default /tmp] [part of a page name]
//
// For each kind of page (those whose name holds the given text, when one is
// given): the best of several runs of each side, their ratio, and the peak
// resident memory that a fresh process adds while it merges the page (and
// while libtiff alone copies it), next to the bound for that pairing: the
// decoded page plus one strip or tile plus 16 MiB when a side is tiled, one
// strip plus 16 MiB for the direct copies. The peaks of libtiff alone
// include the input file, which libtiff maps into memory when it opens a
// file for reading (the merger reads it without mapping); its size is
// listed.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <tiffio.h>

#include "merge.h"
#include "merge_internal.h"

namespace {

struct PageKind {
    const char* name;
    uint16_t bits, samples, photometric, compression;
    uint32_t rows_per_strip;  // 0: tiled
    uint32_t tile;            // tile width and length when tiled
    uint32_t width, length;
};

constexpr uint32_t kWidth = 2480, kLength = 3508;  // A4 at 300 dpi
constexpr uint32_t kSmallWidth = 400, kSmallLength = 300;

void set_tags(TIFF* tif, const PageKind& k, bool tiled, uint32_t rows, uint32_t tile) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, k.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, k.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, k.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    }
}

// A scanned-looking page: smooth shading with text-like dark blocks.
std::vector<uint8_t> page_pixels(const PageKind& k) {
    const size_t row = (static_cast<size_t>(k.width) * k.samples * k.bits + 7) / 8;
    std::vector<uint8_t> px(row * k.length);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < k.length; ++y)
        for (size_t x = 0; x < row; ++x) {
            noise = noise * 1103515245u + 12345u;
            const bool ink = (y / 40) % 3 == 0 && (x / 25) % 4 != 3;
            uint8_t v = static_cast<uint8_t>(ink ? 20 + (noise >> 28) : 200 + x % 40 + (noise >> 29));
            if (k.bits == 1) v = ink && (noise >> 30) ? 0xFF : 0x00;
            px[y * row + x] = v;
        }
    return px;
}

// Writes the page through libtiff in the input layout of its kind.
bool write_input(const std::string& path, const PageKind& k) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    set_tags(tif, k, k.rows_per_strip == 0, k.rows_per_strip, k.tile);
    const std::vector<uint8_t> px = page_pixels(k);
    bool ok = true;
    if (k.rows_per_strip) {
        const size_t strip = static_cast<size_t>(TIFFStripSize(tif));
        for (uint32_t s = 0; ok && s < TIFFNumberOfStrips(tif); ++s) {
            const size_t offset = s * strip;
            ok = TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(&px[offset]),
                                       static_cast<tmsize_t>(std::min(strip, px.size() - offset))) > 0;
        }
    } else {
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        const size_t row = px.size() / k.length, tile_row = static_cast<size_t>(TIFFTileRowSize(tif));
        for (uint32_t y = 0; ok && y < k.length; y += k.tile)
            for (uint32_t x = 0; ok && x < k.width; x += k.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                const size_t from = x * tile_row / k.tile;
                for (uint32_t i = 0; i < k.tile && y + i < k.length; ++i)
                    std::copy_n(&px[(y + i) * row + from], std::min(tile_row, row - from), &tile[i * tile_row]);
                ok = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) > 0;
            }
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// libtiff's own decode and encode of the page in its own layout, as the
// merger keeps it: strip for strip, or every tile decoded into one image
// and every tile encoded from it.
bool libtiff_copy(const std::string& in_path, const std::string& out_path, const PageKind& k) {
    TIFF* in = TIFFOpen(in_path.c_str(), "r");
    TIFF* out = TIFFOpen(out_path.c_str(), "w");
    if (!in || !out) return false;
    const bool tiled = TIFFIsTiled(in);
    uint32_t tile = 256;
    if (tiled) TIFFGetField(in, TIFFTAG_TILEWIDTH, &tile);
    set_tags(out, k, tiled, std::min(k.rows_per_strip, k.length), tile);
    bool ok = true;
    if (!tiled) {
        std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(in)));
        for (uint32_t s = 0; ok && s < TIFFNumberOfStrips(in); ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(in, s, strip.data(), -1);
            ok = n > 0 && TIFFWriteEncodedStrip(out, s, strip.data(), n) > 0;
        }
    } else {
        const size_t row = static_cast<size_t>(TIFFScanlineSize(in));
        std::vector<uint8_t> image(row * k.length);
        std::vector<uint8_t> t(static_cast<size_t>(TIFFTileSize(in)));
        const size_t tile_row = static_cast<size_t>(TIFFTileRowSize(in));
        for (uint32_t y = 0; ok && y < k.length; y += tile)
            for (uint32_t x = 0, c = 0; ok && x < k.width; x += tile, c += tile_row) {
                ok = TIFFReadTile(in, t.data(), x, y, 0, 0) > 0;
                for (uint32_t i = 0; i < tile && y + i < k.length; ++i)
                    std::copy_n(&t[i * tile_row], std::min<size_t>(tile_row, row - c), &image[(y + i) * row + c]);
            }
        for (uint32_t y = 0; ok && y < k.length; y += tile)
            for (uint32_t x = 0, c = 0; ok && x < k.width; x += tile, c += tile_row) {
                for (uint32_t i = 0; i < tile && y + i < k.length; ++i)
                    std::copy_n(&image[(y + i) * row + c], std::min<size_t>(tile_row, row - c), &t[i * tile_row]);
                ok = TIFFWriteTile(out, t.data(), x, y, 0, 0) > 0;
            }
    }
    ok = ok && TIFFWriteDirectory(out);
    TIFFClose(out);
    TIFFClose(in);
    return ok;
}

bool merger_copy(const std::string& in_path, const std::string& out_path) {
    if (merge_open_output(out_path.c_str()) != 0) return false;
    const int result = merge_append_file(in_path.c_str());
    merge_close_output();
    return result == 0;
}

// The best time of at least five runs and of as many as fit in two seconds.
template <typename F>
double best_seconds(F f) {
    double best = 1e9, total = 0;
    for (int i = 0; i < 5 || total < 2.0; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!f()) return -1;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, t);
        total += t;
    }
    return best;
}

// The peak resident memory (KiB) of this process, from VmHWM.
long own_peak_kib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// The peak resident memory (KiB) of a fresh process of this program run
// with the given arguments, which reports it on its output.
long peak_kib(const std::string& self, const std::vector<std::string>& args) {
    std::string command = "'" + self + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    long kib = -1;
    if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    return pclose(p) == 0 ? kib : -1;
}

const PageKind kKinds[] = {
    {"rgb8 LZW strips", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, 0, kWidth, kLength},
    {"rgb8 Deflate tiles", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 0, 256, kWidth, kLength},
    {"G4 bilevel strip", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, kLength, 0, kWidth, kLength},
    {"gray8 JPEG strips", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, 16, 0, kWidth, kLength},
    // The compressions that the merger writes in another, lossless one: a
    // small page, a large page in one strip, a large tiled page.
    {"rgb8 WebP small strip", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_WEBP, kSmallLength, 0, kSmallWidth,
     kSmallLength},
    {"rgb8 WebP strip", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_WEBP, kLength, 0, kWidth, kLength},
    {"rgb8 WebP tiles", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_WEBP, 0, 256, kWidth, kLength},
    {"rgb8 PixarLog small strip", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PIXARLOG, kSmallLength, 0,
     kSmallWidth, kSmallLength},
    {"rgb8 PixarLog strip", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PIXARLOG, kLength, 0, kWidth, kLength},
    {"RLEW bilevel small strip", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLEW, kSmallLength, 0,
     kSmallWidth, kSmallLength},
    {"RLEW bilevel strip", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLEW, kLength, 0, kWidth,
     kLength},
    {"RLEW bilevel tiles", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLEW, 0, 256, kWidth, kLength},
};

}  // namespace

int main(int argc, char** argv) {
    TIFFSetWarningHandler(nullptr);
    // Child mode: merge_bench --one KIND merger|libtiff|idle IN OUT
    if (argc == 6 && std::string(argv[1]) == "--one") {
        const PageKind& k = kKinds[std::stoi(argv[2])];
        const std::string side = argv[3];
        const bool ok = side == "idle" || (side == "merger" ? merger_copy(argv[4], argv[5])
                                                            : libtiff_copy(argv[4], argv[5], k));
        std::printf("%ld\n", own_peak_kib());
        return ok ? 0 : 1;
    }
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string in = folder + "/merge_bench_in.tif";
    const std::string out = folder + "/merge_bench_out.tif";
    std::printf("%-36s %9s %9s %6s %9s %9s %9s %9s\n", "page", "libtiff s", "merger s", "ratio",
                "file KiB", "peak KiB", "base KiB", "bound KiB");
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        const PageKind& k = kKinds[i];
        if (std::string(k.name).find(only) == std::string::npos) continue;
        if (!write_input(in, k)) {
            std::printf("%-36s cannot write the input\n", k.name);
            continue;
        }
        const double base = best_seconds([&] { return libtiff_copy(in, out, k); });
        const double merged = best_seconds([&] { return merger_copy(in, out); });
        auto peak = [&](const char* side) {
            return peak_kib(argv[0], {"--one", std::to_string(i), side, in, out});
        };
        const long idle = peak("idle");
        const long merger_peak = peak("merger") - idle, libtiff_peak = peak("libtiff") - idle;
        TIFF* tif = TIFFOpen(in.c_str(), "r");
        const long page = TIFFRasterScanlineSize(tif) * k.length / 1024;
        const long chunk = (TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif)) / 1024;
        TIFFClose(tif);
        struct stat st {};
        const long file = stat(in.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 1024) : -1;
        const long bound = (k.rows_per_strip == 0 ? page : 0) + chunk + 16 * 1024;
        std::printf("%-36s %9.3f %9.3f %6.3f %9ld %9ld %9ld %9ld\n", k.name, base, merged,
                    merged / base, file, merger_peak, libtiff_peak, bound);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
