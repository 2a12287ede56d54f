/*
 * Builds damaged TIFF fixtures for tests. locate_strip asks libtiff where a strip or tile lies,
 * and edit_strip reads those bytes, hands them to an editing function and writes them back in
 * place at the same length; the overwrite and JPEG frame helpers are such edits. ChainEditor holds
 * a whole file in memory, rewrites its directory chain and entries, then saves it. write_raw_chain
 * builds files byte by byte, in layouts chosen by its RawChain argument. damage_cases and
 * write_damage_case pair an intact file with a copy damaged in named strips.
 */
#include "tiff_damage.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <tiffio.h>

#include "pdf_tools.h"

namespace rpxtest {

namespace {

// Records the reason when the caller asked for one and returns false, so each error path can end
// in return fail(...).
bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Where strip `strip` of the directory lies in the file: its offset and
// byte count as the directory gives them.
bool locate_strip(const std::string& path, int directory, uint32_t strip, uint64_t* offset,
                  uint64_t* count, std::string* why) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return fail(why, "cannot open " + path);
    bool found = false;
    // The directory index counts from 0. In a tiled directory `strip` counts tiles, and either
    // lookup failing sets why and leaves found false.
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
        fail(why, "no directory " + std::to_string(directory));
    } else if (strip >= (TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif))) {
        fail(why, "no strip or tile " + std::to_string(strip));
    } else {
        int error = 0;
        *offset = TIFFGetStrileOffsetWithErr(tif, strip, &error);
        *count = TIFFGetStrileByteCountWithErr(tif, strip, &error);
        // Both lookups add to one error flag, and a set flag turns into false with a reason.
        found = !error || fail(why, "cannot read where strip " + std::to_string(strip) + " lies");
    }
    TIFFClose(tif);
    return found;
}

}  // namespace

bool edit_strip(const std::string& path, int directory, uint32_t strip,
                const std::function<void(std::vector<uint8_t>& bytes)>& edit, std::string* why) {
    uint64_t offset = 0, count = 0;
    // libtiff locates the strip and closes the file before the same file is opened here for
    // reading and writing.
    if (!locate_strip(path, directory, strip, &offset, &count, why)) return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.seekg(0, std::ios::end)) return fail(why, "cannot open " + path);
    const uint64_t size = static_cast<uint64_t>(file.tellg());
    // Written so the sum cannot overflow: a count larger than the bytes after the offset is
    // refused before any read.
    if (offset > size || count > size - offset)
        return fail(why, "strip " + std::to_string(strip) + " passes the end of the file");
    std::vector<uint8_t> bytes(count);
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count)))
        return fail(why, "cannot read strip " + std::to_string(strip));
    edit(bytes);
    // The edit must keep the length, because the bytes go back over the same span and a longer
    // strip would overwrite what follows it.
    if (bytes.size() != count) return fail(why, "the edit changed the strip's length");
    file.seekp(static_cast<std::streamoff>(offset));
    if (!file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count)) ||
        !file.flush())
        return fail(why, "cannot write strip " + std::to_string(strip));
    return true;
}

bool overwrite_strips(const std::string& path, int directory, const std::vector<uint32_t>& strips,
                      uint8_t byte, std::string* why) {
    for (uint32_t strip : strips) {
        const auto fill = [byte](std::vector<uint8_t>& bytes) { bytes.assign(bytes.size(), byte); };
        // Stops at the first strip that fails, and strips already overwritten stay that way in the
        // file.
        if (!edit_strip(path, directory, strip, fill, why)) return false;
    }
    return true;
}

bool overwrite_middle(const std::string& path, int directory, uint32_t strip, size_t count,
                      uint8_t byte, std::string* why) {
    bool room = false;
    const auto overwrite = [&](std::vector<uint8_t>& bytes) {
        // The run starts at the midpoint, so a strip of at least 2×count bytes holds it: a
        // 100-byte strip with count 10 gets bytes 50 to 59. A shorter strip is written back
        // unchanged and the call fails.
        room = bytes.size() >= 2 * count;
        if (room) std::fill_n(bytes.begin() + bytes.size() / 2, count, byte);
    };
    if (!edit_strip(path, directory, strip, overwrite, why)) return false;
    return room || fail(why, "strip " + std::to_string(strip) + " is too short");
}

bool edit_jpeg_frame(std::vector<uint8_t>& strip, int columns, int rows) {
    // Walks the marker segments after the two-byte start-of-image marker, reading each length
    // big-endian from the two bytes after its marker. The walk ends at a byte that is not 0xFF or
    // when fewer than nine bytes remain from pos.
    for (size_t pos = 2; pos + 9 <= strip.size() && strip[pos] == 0xFF;
         pos += 2 + (strip[pos + 2] << 8 | strip[pos + 3])) {
        // 0xC0 is the baseline frame header: a length, a precision byte, then height and width as
        // big-endian 16-bit numbers.
        if (strip[pos + 1] == 0xC0) {
            // The new size is the old size plus the arguments, cut to 16 bits when stored. A frame
            // of 96 rows and 120 columns, given rows 0 and columns 8, becomes 96 by 128.
            const unsigned height = (strip[pos + 5] << 8 | strip[pos + 6]) + rows;
            const unsigned width = (strip[pos + 7] << 8 | strip[pos + 8]) + columns;
            strip[pos + 5] = static_cast<uint8_t>(height >> 8);
            strip[pos + 6] = static_cast<uint8_t>(height);
            strip[pos + 7] = static_cast<uint8_t>(width >> 8);
            strip[pos + 8] = static_cast<uint8_t>(width);
            return true;
        }
    }
    // The segments walked before the first non-marker byte hold no baseline frame header.
    return false;
}

// The whole file is read at once, and an unreadable file leaves bytes empty, so any later read
// through at() throws.
ChainEditor::ChainEditor(const std::string& p) : path(p), bytes(read_file(p)) {}

// Values are read and written least significant byte first, as in an "II" file, with 12-byte
// entries and 4-byte values, the classic layout.
uint16_t ChainEditor::u16(uint64_t at) const {
    return static_cast<uint16_t>(uint8_t(bytes.at(at)) | uint8_t(bytes.at(at + 1)) << 8);
}
uint32_t ChainEditor::u32(uint64_t at) const { return u16(at) | uint32_t(u16(at + 2)) << 16; }
void ChainEditor::set_u16(uint64_t at, uint16_t v) {
    bytes.at(at) = static_cast<char>(v);
    bytes.at(at + 1) = static_cast<char>(v >> 8);
}
void ChainEditor::set_u32(uint64_t at, uint32_t v) {
    set_u16(at, static_cast<uint16_t>(v));
    set_u16(at + 2, static_cast<uint16_t>(v >> 16));
}

// Reaches directory d by following the chain from the first offset at byte 4. Each directory's
// link sits after its two-byte count and its 12-byte entries.
uint64_t ChainEditor::offset(int d) const {
    uint64_t at = u32(4);
    for (int i = 0; i < d; ++i) at = u32(at + 2 + 12 * uint64_t(u16(at)));
    return at;
}
uint16_t ChainEditor::entries(int d) const { return u16(offset(d)); }
// Replaces the link of directory d, so `to` becomes its next directory, and 0 ends the chain
// there.
void ChainEditor::link(int d, uint32_t to) { set_u32(offset(d) + 2 + 12 * uint64_t(entries(d)), to); }

// Splices n directories with no entries in after directory d: d links to the first of them, and
// the last links to where d linked before.
void ChainEditor::follow_with_empty(int d, int n) {
    if (n <= 0) return;
    const uint64_t after = offset(d) + 2 + 12 * uint64_t(entries(d));
    const uint32_t next = u32(after);
    // Six bytes each, one after the other: a count of 0 and the link.
    const uint64_t first = bytes.size() + (bytes.size() & 1);
    // New directories are appended at the end, starting at an even offset. With 1001 bytes and n
    // of 2 they stand at 1002 and 1008: d links to 1002, 1002 to 1008, and 1008 to d's old next.
    bytes.resize(first + 6 * uint64_t(n));
    for (int i = 0; i < n; ++i) {
        const uint64_t at = first + 6 * uint64_t(i);
        set_u16(at, 0);
        set_u32(at + 2, i + 1 < n ? static_cast<uint32_t>(at + 6) : next);
    }
    set_u32(after, static_cast<uint32_t>(first));
}

// 0 means not found, since no entry can start at offset 0, where the header is.
uint64_t ChainEditor::entry(int d, uint16_t tag) const {
    for (uint64_t e = offset(d) + 2, end = e + 12 * uint64_t(entries(d)); e < end; e += 12)
        if (u16(e) == tag) return e;
    return 0;
}
void ChainEditor::hide_tag(int d, uint16_t tag) {
    // Setting the tag's high byte to 0xFD renumbers the entry to 0xFD00 plus its low byte, while
    // the rest of the entry stays as it was.
    if (const uint64_t e = entry(d, tag)) bytes.at(e + 1) = '\xFD';
}
// Renumbers the entry as `as`, with type UNDEFINED and a count of 0, so it has no values. Its
// value field is left as it was.
void ChainEditor::empty_tag(int d, uint16_t tag, uint16_t as) {
    const uint64_t e = entry(d, tag);
    if (!e) return;
    set_u16(e, as);
    set_u16(e + 2, TIFF_UNDEFINED);
    set_u32(e + 4, 0);
}
// Offset of the first strip or tile, or 0 when the directory has neither offsets entry.
uint64_t ChainEditor::data_offset(int d) const {
    const uint64_t e = entry(d, TIFFTAG_STRIPOFFSETS) ? entry(d, TIFFTAG_STRIPOFFSETS)
                                                      : entry(d, TIFFTAG_TILEOFFSETS);
    if (!e) return 0;
    // One offset stands in the entry; more stand where it points.
    return u32(e + 4) == 1 ? u32(e + 8) : u32(u32(e + 8));
}
// Writes the edited bytes over the file; none of the edits reach the disk before this call.
bool ChainEditor::save() const { return write_file(path, bytes); }

// Only 8-bit pages of up to four samples, in one strip, uncompressed or Deflate, can be written.
// Any other page makes the function return false before anything is written.
bool write_raw_chain(const std::string& path, const std::vector<TiffPage>& pages, const RawChain& layout) {
    std::vector<std::string> data;
    for (const TiffPage& p : pages) {
        if (p.bits != 8 || p.samples > 4 || p.rows_per_strip != 0 || p.tile_width != 0 ||
            (p.compression != COMPRESSION_NONE && p.compression != COMPRESSION_ADOBE_DEFLATE))
            return false;
        // Pages without pixels get the fixture pattern.
        const std::vector<uint8_t> pixels = p.pixels.empty() ? pattern_pixels(p) : p.pixels;
        std::string stored(pixels.begin(), pixels.end());
        if (p.compression == COMPRESSION_ADOBE_DEFLATE) {
            // compressBound gives the largest size zlib's compress can produce, and the string
            // shrinks to the real size afterwards.
            uLongf size = compressBound(static_cast<uLong>(pixels.size()));
            stored.assign(size, '\0');
            if (compress(reinterpret_cast<Bytef*>(&stored[0]), &size, pixels.data(),
                         static_cast<uLong>(pixels.size())) != Z_OK)
                return false;
            stored.resize(size);
        }
        data.push_back(stored);
    }
    const bool big = layout.bigtiff;
    // Classic TIFF uses 4-byte offsets, a 2-byte entry count and 12-byte entries; BigTIFF uses 8,
    // 8 and 20.
    const uint64_t offset_bytes = big ? 8 : 4, count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12;
    const uint64_t header = big ? 16 : 8;
    // An entry's values: `unit` bytes each (a RATIONAL is two 4-byte words).
    struct Entry {
        // `count` is the TIFF count written in the entry, and `words` holds the values at `unit`
        // bytes each. A RATIONAL has count 1 but two words, so bytes() gives 8.
        uint16_t tag, type;
        uint64_t count;
        int unit;
        std::vector<uint64_t> words;
        uint64_t bytes() const { return unit * words.size(); }
    };
    // Each directory's block: the values that do not fit in their entries,
    // then the entries and the link, so that a file may end right after
    // its last directory's entries.
    std::vector<std::vector<Entry>> entries(pages.size());
    // values_bytes[i] is the size of directory i's values stored outside its entries.
    // block_bytes[i] adds the count, the entries and the link.
    std::vector<uint64_t> block_bytes(pages.size()), values_bytes(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const TiffPage& p = pages[i];
        // Resolutions are stored in rounded thousandths: 72 becomes 72000/1000 and 0.3 becomes
        // 300/1000.
        const auto rational = [](float v) {
            return std::vector<uint64_t>{static_cast<uint64_t>(v * 1000 + 0.5f), 1000};
        };
        std::vector<Entry>& e = entries[i];
        // Entries are pushed in ascending tag order.
        if (p.subfile) e.push_back({TIFFTAG_SUBFILETYPE, TIFF_LONG, 1, 4, {p.subfile}});
        e.push_back({TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, 4, {p.width}});
        e.push_back({TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, 4, {p.length}});
        e.push_back({TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, p.samples, 2, std::vector<uint64_t>(p.samples, 8)});
        e.push_back({TIFFTAG_COMPRESSION, TIFF_SHORT, 1, 2, {p.compression}});
        e.push_back({TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, 2, {p.photometric}});
        e.push_back({TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, 4, {0}});  // set once laid out
        e.push_back({TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 2, {p.samples}});
        e.push_back({TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, 4, {p.length}});
        e.push_back({TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, 4, {data[i].size()}});
        e.push_back({TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, 4, rational(p.xres)});
        e.push_back({TIFFTAG_YRESOLUTION, TIFF_RATIONAL, 1, 4, rational(p.yres)});
        e.push_back({TIFFTAG_RESOLUTIONUNIT, TIFF_SHORT, 1, 2, {static_cast<uint64_t>(p.resunit ? p.resunit : RESUNIT_NONE)}});
        // layout.crowded picks one directory that gets 4100 more SHORT entries, tags 60000 to
        // 64099, after the standard ones.
        if (static_cast<int>(i) == layout.crowded)
            for (uint16_t t = 0; t < 4100; ++t) e.push_back({static_cast<uint16_t>(60000 + t), TIFF_SHORT, 1, 2, {0}});
        // A value wider than the offset field moves out of its entry. In a classic file, three
        // BitsPerSample SHORTs (6 bytes) and each RATIONAL (8 bytes) do, so an RGB page has 22
        // bytes of values and a block of 22 + 2 + 12·12 + 4 = 172 bytes.
        for (const Entry& x : e)
            if (x.bytes() > offset_bytes) values_bytes[i] += x.bytes();
        const bool last = i + 1 == pages.size();
        // The last directory's link is left out unless layout.last_link asks for it, so a file can
        // end right after its entries.
        block_bytes[i] = values_bytes[i] + count_bytes + entry_bytes * e.size() +
                         (last && !layout.last_link ? 0 : offset_bytes);
    }
    // Where each block and each page's data go.
    std::vector<uint64_t> block_at(pages.size()), data_at(pages.size());
    uint64_t at = header;
    // Lays items end to end from `at`, so blocks and data leave no gaps between them;
    // directories_first decides which group comes first.
    const auto place = [&](std::vector<uint64_t>& where, const std::function<uint64_t(size_t)>& size) {
        for (size_t i = 0; i < pages.size(); ++i) where[i] = at, at += size(i);
    };
    const auto blocks = [&] { place(block_at, [&](size_t i) { return block_bytes[i]; }); };
    const auto pixels = [&] { place(data_at, [&](size_t i) { return data[i].size(); }); };
    if (layout.directories_first) blocks(), pixels();
    else pixels(), blocks();

    // Writes the low n bytes of v in the layout's byte order.
    const auto put = [&](std::string* out, uint64_t v, uint64_t n) {
        for (uint64_t k = 0; k < n; ++k)
            *out += static_cast<char>(v >> (8 * (layout.big_endian ? n - 1 - k : k)));
    };
    // Directory i's entries start after the values at the head of its block.
    const auto ifd = [&](size_t i) { return block_at[i] + values_bytes[i]; };
    std::string file = layout.big_endian ? "MM" : "II";
    put(&file, big ? 43 : 42, 2);
    // A BigTIFF header adds the offset size 8 and a zero word before the first directory's 8-byte
    // offset.
    if (big) put(&file, 8, 2), put(&file, 0, 2);
    // An empty page list gives a first-directory offset of 0.
    put(&file, pages.empty() ? 0 : ifd(0), offset_bytes);
    std::vector<std::pair<uint64_t, std::string>> parts;  // by where they go
    for (size_t i = 0; i < pages.size(); ++i) {
        std::string block;
        uint64_t value_at = block_at[i];
        std::vector<uint64_t> outside;  // each entry's value offset, or 0 when inline
        for (Entry& x : entries[i]) {
            // The strip offset is filled in only here, because the data has to be placed first.
            if (x.tag == TIFFTAG_STRIPOFFSETS) x.words = {data_at[i]};
            outside.push_back(x.bytes() > offset_bytes ? value_at : 0);
            if (!outside.back()) continue;
            for (uint64_t w : x.words) put(&block, w, x.unit);
            value_at += x.bytes();
        }
        put(&block, entries[i].size(), count_bytes);
        for (size_t k = 0; k < entries[i].size(); ++k) {
            const Entry& x = entries[i][k];
            put(&block, x.tag, 2), put(&block, x.type, 2), put(&block, x.count, big ? 8 : 4);
            if (outside[k]) {
                put(&block, outside[k], offset_bytes);
                continue;
            }
            for (uint64_t w : x.words) put(&block, w, x.unit);
            // Inline values are padded with zeros to fill the offset field.
            put(&block, 0, offset_bytes - x.bytes());
        }
        const bool last = i + 1 == pages.size();
        if (!last || layout.last_link) put(&block, last ? 0 : ifd(i + 1), offset_bytes);
        parts.push_back({block_at[i], block});
        parts.push_back({data_at[i], data[i]});
    }
    // The parts were laid end to end from the header, so sorting them by position and appending
    // puts each one at its planned offset.
    std::sort(parts.begin(), parts.end());
    for (const auto& part : parts) file += part.second;
    return write_file(path, file);
}

TiffPage damage_page(uint32_t samples, uint16_t compression, uint32_t rows_per_strip) {
    TiffPage p;
    // A small 48×40 page at 72 dpi. JPEG pages are 120×96 instead, in 32-row strips with smooth
    // pixels.
    p.width = 48;
    p.length = 40;
    p.samples = static_cast<uint16_t>(samples);
    p.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    p.compression = compression;
    p.rows_per_strip = rows_per_strip;
    p.xres = p.yres = 72;
    p.resunit = RESUNIT_INCH;
    if (compression == COMPRESSION_JPEG) {
        p.width = 120;
        p.length = 96;
        p.rows_per_strip = 32;
        p.pixels = smooth_pixels(p);
    }
    return p;
}

TiffPage damage_tiled_page(uint32_t samples) {
    TiffPage p = damage_page(samples, COMPRESSION_ADOBE_DEFLATE, 0);
    p.width = 70;
    p.length = 45;
    // 16×16 tiles over 70×45 make 5 columns and 3 rows of tiles, 15 in all, with the last column
    // and row partly past the image.
    p.tile_width = p.tile_length = 16;
    return p;
}

std::vector<TiffPage> distinct_pages(TiffPage page, int count) {
    std::vector<TiffPage> pages;
    for (int seed = 0; seed < count; ++seed) {
        // Each copy gets the pattern seeded by its index.
        page.pixels = pattern_pixels(page, static_cast<unsigned>(seed));
        pages.push_back(page);
    }
    return pages;
}

TiffPage ycbcr_jpeg_page() {
    TiffPage p = damage_page(3, COMPRESSION_JPEG);
    p.photometric = PHOTOMETRIC_YCBCR;
    p.rows_per_strip = 0;
    return p;
}

// The list is built on the first call and kept, so later calls return it without rebuilding.
const std::vector<DamageCase>& damage_cases() {
    const TiffPage rgb = damage_page(3, COMPRESSION_ADOBE_DEFLATE);
    const TiffPage grey = damage_page(1, COMPRESSION_ADOBE_DEFLATE);
    const TiffPage plain = damage_page(1, COMPRESSION_NONE, 0), lzw = damage_page(1, COMPRESSION_LZW);
    const TiffPage jpeg = damage_page(3, COMPRESSION_JPEG), jpeg_grey = damage_page(1, COMPRESSION_JPEG);
    // Strips of 8 rows, as Pillow writes wide RGB pages: finer than the
    // merger's YCbCr output takes, so that a strip that cannot be decoded
    // leaves the output's strip half written.
    TiffPage jpeg_short_strips = jpeg;
    jpeg_short_strips.rows_per_strip = 8;
    const TiffPage tiled_rgb = damage_tiled_page(3), tiled_grey = damage_tiled_page(1);
    // Each case lists its pages and, for each damaged directory (from 0), the strips or tiles to
    // damage. true marks JPEG frame damage instead of overwriting.
    static const std::vector<DamageCase> cases = {
        {"middle page, two strips", {rgb, grey, plain}, {{1, {1, 2}}}},
        {"first page", {grey, rgb, plain}, {{0, {0}}}},
        {"last page, last strip", {rgb, plain, lzw}, {{2, {4}}}},
        {"first and third of four", {rgb, lzw, grey, plain}, {{0, {2}}, {2, {0}}}},
        {"tiled page", {tiled_rgb, tiled_grey, tiled_rgb}, {{1, {3}}}},
        {"JPEG page", {jpeg, jpeg, jpeg_grey}, {{1, {1}, true}}, 30.0},
        {"JPEG page in strips of 8 rows", {jpeg_short_strips, jpeg_short_strips, jpeg_short_strips},
         {{1, {1}, true}}, 30.0},
    };
    return cases;
}

bool write_damage_case(const DamageCase& c, const std::string& intact, const std::string& damaged,
                       std::string* why) {
    // The intact file is written first and copied byte for byte, so the damaged file differs only
    // where it is damaged below.
    if (!write_tiff(intact, c.pages, why)) return false;
    if (!write_file(damaged, read_file(intact))) return fail(why, "cannot write " + damaged);
    for (const Damage& d : c.damage) {
        if (!d.jpeg_frame) {
            // Plain damage fills the listed strips with 0x55.
            if (!overwrite_strips(damaged, d.directory, d.parts, 0x55, why)) return false;
            continue;
        }
        for (uint32_t part : d.parts) {
            bool widened = false;
            const auto widen = [&](std::vector<uint8_t>& strip) { widened = widen_jpeg_frame(strip); };
            if (!edit_strip(damaged, d.directory, part, widen, why)) return false;
            // Frame damage needs a baseline frame header in each strip, and a strip without one
            // fails the case.
            if (!widened) return fail(why, "the strip has no baseline frame header");
        }
    }
    return true;
}

}  // namespace rpxtest
