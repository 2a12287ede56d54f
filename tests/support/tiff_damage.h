// Damage made to order in a TIFF file already written: the stored bytes of
// chosen strips or tiles change in place, as a bad sector, a broken copy
// or a faulty writer leaves them, while every directory and tag stays as
// it was. A reader that only looks at the tags sees a sound file; one that
// decodes the pixels fails on the damaged strips (Deflate, LZW and most
// other codecs refuse bytes of 0x55) or, for JPEG, on a header made to
// disagree with the directory.
#ifndef RAVELPAX_TESTS_TIFF_DAMAGE_H
#define RAVELPAX_TESTS_TIFF_DAMAGE_H

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tiff_fixture.h"

namespace rpxtest {

// Hands `edit` the stored bytes of strip `strip` of directory `directory`
// (from 0) of the TIFF file at path (in a tiled directory: tile `strip`,
// counted as libtiff counts tiles) and writes them back where they were.
// edit may change the bytes but not their number. False, with a reason in
// *why, when the file, the directory or the strip is not there, the
// strip's bytes do not lie inside the file, or edit changed their number.
bool edit_strip(const std::string& path, int directory, uint32_t strip,
                const std::function<void(std::vector<uint8_t>& bytes)>& edit,
                std::string* why = nullptr);

// Every stored byte of the given strips (or tiles) of directory
// `directory` (from 0) of the TIFF file at path becomes `byte`. False, with
// a reason in *why, as edit_strip.
bool overwrite_strips(const std::string& path, int directory, const std::vector<uint32_t>& strips,
                      uint8_t byte, std::string* why = nullptr);

// `count` bytes in the middle of strip `strip` of directory `directory`
// become `byte`, as a bad sector leaves them inside JPEG data: libjpeg
// only warns of that and fills the rest of the image with grey. False,
// with a reason in *why, as edit_strip, or when the strip is shorter than
// twice `count`.
bool overwrite_middle(const std::string& path, int directory, uint32_t strip, size_t count,
                      uint8_t byte, std::string* why = nullptr);

// The frame header of a JPEG strip made to claim `columns` columns and
// `rows` rows more (or fewer) than it has. Wider than the directory, a
// strip is refused by libtiff, while a reader that checks only the
// header's structure up to the scan takes it (bytes of 0x55 in the
// entropy-coded data would not do: libjpeg decodes them to grey with no
// more than a warning). Shorter, libtiff decodes only the rows it claims
// and warns. False when the strip has no baseline frame header.
bool edit_jpeg_frame(std::vector<uint8_t>& strip, int columns, int rows);
inline bool widen_jpeg_frame(std::vector<uint8_t>& strip) { return edit_jpeg_frame(strip, 16, 0); }

// The directories of a classic little-endian TIFF file (as libtiff writes
// it here), edited in its bytes where no reader can be trusted to find
// them: the links of the chain, the entries of a directory, the file's
// length. Directories are counted from 0 and found by following the links
// from the header.
struct ChainEditor {
    std::string path, bytes;
    explicit ChainEditor(const std::string& path);
    uint64_t offset(int d) const;
    uint16_t entries(int d) const;
    // Directory d links to offset `to`.
    void link(int d, uint32_t to);
    // Gives directory d's entry for `tag` a tag number no reader knows.
    void hide_tag(int d, uint16_t tag);
    // Directory d's entry for `tag` becomes an entry for `as` of type
    // UNDEFINED that holds no value (a count of 0), as some writers leave
    // a tag they had nothing for.
    void empty_tag(int d, uint16_t tag, uint16_t as);
    // Where directory d's image data (its first strip or tile) lies.
    uint64_t data_offset(int d) const;
    // The file ends after `size` bytes, as an interrupted copy leaves it.
    void cut(uint64_t size) { bytes.resize(size); }
    // `n` directories without entries, which libtiff refuses to read,
    // follow directory d in the chain, as a writer leaves the pages it
    // failed to fill; they are added at the end of the file.
    void follow_with_empty(int d, int n);
    bool save() const;

private:
    uint32_t u32(uint64_t at) const;
    uint16_t u16(uint64_t at) const;
    void set_u16(uint64_t at, uint16_t v);
    void set_u32(uint64_t at, uint32_t v);
    // The byte offset of directory d's entry for `tag`; 0 when it has none.
    uint64_t entry(int d, uint16_t tag) const;
};

// How write_raw_chain lays out a TIFF file written byte by byte, so that
// its directories can be what libtiff itself never writes.
struct RawChain {
    bool bigtiff = false;
    bool big_endian = false;
    // Every directory first, each page's data after them in page order, as
    // some scanners and converters write them; else the data first.
    bool directories_first = true;
    // False: the file ends right after the last directory's entries, without
    // the link that closes the chain (a copy cut in its last bytes).
    bool last_link = true;
    // This directory (from 0; -1: none) holds 4100 more entries, of
    // private tags: more than libtiff reads in one directory.
    int crowded = -1;
};

// Writes pages as a TIFF file laid out as `layout` says. Pages of 8 bits a
// sample, in one strip, uncompressed or Deflate. False when a page is of
// another kind or the file cannot be written.
bool write_raw_chain(const std::string& path, const std::vector<TiffPage>& pages,
                     const RawChain& layout);
// The directories first (libtiff writes each page's data before its
// directory), classic little-endian.
inline bool write_directories_first(const std::string& path, const std::vector<TiffPage>& pages) {
    return write_raw_chain(path, pages, RawChain());
}

// A small page of the kind the damage cases use: 48 x 40 in strips of
// `rows_per_strip` rows (0: one strip), or 120 x 96 of smooth shades in
// strips of 32 rows for JPEG; and a Deflate page of 70 x 45 in tiles of
// 16 x 16.
TiffPage damage_page(uint32_t samples, uint16_t compression, uint32_t rows_per_strip = 8);
TiffPage damage_tiled_page(uint32_t samples);
// `count` pages like `page`, each with a pattern of its own, so that a page
// in another's place shows.
std::vector<TiffPage> distinct_pages(TiffPage page, int count);
// A page of smooth RGB shades in JPEG, stored as YCbCr in one strip, as
// Pillow writes it.
TiffPage ycbcr_jpeg_page();

// Damage to the strips or tiles of one directory.
struct Damage {
    int directory;                // from 0
    std::vector<uint32_t> parts;  // strips or tiles
    bool jpeg_frame = false;      // widen_jpeg_frame, else bytes of 0x55
};

// A file of several pages, some of them damaged where only a decoder sees
// it: in the middle, first and last page, two pages, a tiled page and a
// JPEG page.
struct DamageCase {
    const char* name;
    std::vector<TiffPage> pages;
    std::vector<Damage> damage;
    // Rendered pages against the intact pages: equal, or within this many dB.
    double min_psnr = std::numeric_limits<double>::infinity();
};
const std::vector<DamageCase>& damage_cases();

// Writes the case's pages intact, and as a copy with the damage. False,
// with a reason in *why, when either cannot be written.
bool write_damage_case(const DamageCase& c, const std::string& intact, const std::string& damaged,
                       std::string* why);

}  // namespace rpxtest

#endif
