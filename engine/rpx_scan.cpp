// Document scan and page ordering: which directories are pages, in which
// order they go into the PDF, and how many objects each will need. The page
// tree is written before any page is analysed, so its object numbers rest on
// the counts made here.
#include "rpx.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

// The directory list, the directory index and the page count are 16-bit.
constexpr tdir_t kMaxDirectories = 65535;
// libtiff 4.5 follows a chain of directories no further.
constexpr tdir_t kLibtiffMaxDirectories = 1048576;

// Reads n bytes at offset off of the input file through its own procedures.
bool read_at(TIFF* input, uint64_t off, void* buf, tmsize_t n) {
    thandle_t fd = TIFFClientdata(input);
    if (TIFFGetSeekProc(input)(fd, off, SEEK_SET) != off) return false;
    return TIFFGetReadProc(input)(fd, buf, n) == n;
}

// An unsigned number of `bytes` bytes in the file's byte order.
uint64_t unpack(const unsigned char* p, int bytes, bool big_endian) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[big_endian ? i : bytes - 1 - i];
    return v;
}

// The shape of the file's directories: classic TIFF counts its entries in
// 2 bytes, has entries of 12 bytes and links of 4; BigTIFF 8, 20 and 8.
struct IfdShape {
    bool big_endian;
    int count_bytes;
    int entry_bytes;
    int link_bytes;
};

IfdShape ifd_shape(TIFF* input) {
    const bool big = TIFFIsBigTIFF(input) != 0;
    return {TIFFIsBigEndian(input) != 0, big ? 8 : 2, big ? 20 : 12, big ? 8 : 4};
}

// The number of entries of the directory at offset dir.
bool ifd_entry_count(TIFF* input, const IfdShape& shape, uint64_t dir, uint64_t* count) {
    unsigned char head[8];
    if (!read_at(input, dir, head, shape.count_bytes)) return false;
    *count = unpack(head, shape.count_bytes, shape.big_endian);
    return true;
}

// The entries of the directory at offset dir, read from the file itself,
// as far as the tags that tell whether it is a page go.
class RawEntries {
public:
    bool read(TIFF* input, uint64_t dir) {
        shape_ = ifd_shape(input);
        uint64_t count = 0;
        if (!ifd_entry_count(input, shape_, dir, &count) || count == 0 || count > 65535) return false;
        bytes_.resize(static_cast<size_t>(count) * shape_.entry_bytes);
        return read_at(input, dir + shape_.count_bytes, bytes_.data(),
                       static_cast<tmsize_t>(bytes_.size()));
    }
    // The tag's one value, of type SHORT or LONG; false when the directory
    // has no such entry. PageNumber, of two values, gives its first.
    bool value(uint16_t tag, uint32_t* value) const {
        const bool be = shape_.big_endian;
        const bool big = shape_.link_bytes == 8;
        for (size_t at = 0; at < bytes_.size(); at += shape_.entry_bytes) {
            const unsigned char* e = &bytes_[at];
            if (unpack(e, 2, be) != tag) continue;
            const uint64_t type = unpack(e + 2, 2, be);
            const uint64_t n = unpack(e + 4, big ? 8 : 4, be);
            const uint64_t wanted = tag == TIFFTAG_PAGENUMBER ? 2 : 1;
            if (n != wanted || (type != TIFF_SHORT && type != TIFF_LONG) ||
                n * (type == TIFF_SHORT ? 2 : 4) > static_cast<uint64_t>(big ? 8 : 4))
                return false;
            *value = static_cast<uint32_t>(unpack(e + (big ? 12 : 8), type == TIFF_SHORT ? 2 : 4, be));
            return true;
        }
        return false;
    }

private:
    IfdShape shape_ = {};
    std::vector<unsigned char> bytes_;
};

// The link after the `count` entries of the directory at offset dir to the
// next one (0 at the end of the chain).
bool ifd_link(TIFF* input, const IfdShape& shape, uint64_t dir, uint64_t count, uint64_t* link) {
    uint64_t entries = 0, at = 0;
    unsigned char bytes[8];
    if (__builtin_mul_overflow(count, static_cast<uint64_t>(shape.entry_bytes), &entries) ||
        __builtin_add_overflow(dir, static_cast<uint64_t>(shape.count_bytes), &at) ||
        __builtin_add_overflow(at, entries, &at) ||
        !read_at(input, at, bytes, shape.link_bytes))
        return false;
    *link = unpack(bytes, shape.link_bytes, shape.big_endian);
    return true;
}

// The offset of the first directory, from the file's header; 0 when the
// header cannot be read.
uint64_t first_ifd(TIFF* input, const IfdShape& shape) {
    const bool big = shape.link_bytes == 8;
    unsigned char head[16];
    if (!read_at(input, 0, head, big ? 16 : 8)) return 0;
    return unpack(head + (big ? 8 : 4), shape.link_bytes, shape.big_endian);
}

// Allocates `count` zero-filled records; reports the failure for `what`.
template <typename T>
bool zeroed_array(T** array, size_t count, const char* what, RPX* rpx, TIFF* input) {
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    *array = bytes <= RPX_MAX_BUFFER ? static_cast<T*>(_TIFFmalloc(static_cast<tmsize_t>(bytes)))
                                     : nullptr;
    if (!*array) {
        TIFFError(RPX_MODULE, "Can't allocate %" PRIu64 " bytes of memory for %s, %s", bytes, what,
                  TIFFFileName(input));
        rpx_say_why(rpx, "cannot be checked: out of memory");
        rpx->error = 1;
        return false;
    }
    std::memset(*array, 0, static_cast<size_t>(bytes));
    return true;
}

// The tags that tell whether a directory is a page.
struct DirectoryKind {
    bool numbered = false;  // PageNumber
    bool has_subfile = false;
    uint32_t subfile = 0;   // SubfileType
    bool has_old = false;
    uint32_t old = 0;       // OldSubfileType

    // By the first of the three tags that it has: a page number makes a
    // page; a SubfileType of 0 or with its page bit a page, any other (a
    // reduced-resolution image or a transparency mask) none; an
    // OldSubfileType of 0, 1 or 3 a page, 2 (a reduced-resolution image)
    // none. A directory without any of them is a page.
    bool page() const {
        if (numbered) return true;
        if (has_subfile) return subfile == 0 || (subfile & FILETYPE_PAGE) != 0;
        if (has_old) return old == 0 || old == 1 || old == 3;
        return true;
    }
};

// Whether the current directory is a page, and its sort key. Pages without
// a PageNumber take their position among the pages accepted so far.
// libtiff ignores OldSubfileType when it reads a directory, so its entry
// is looked up in the file itself.
bool page_of_directory(TIFF* input, uint16_t page_count, uint32_t* number) {
    DirectoryKind kind;
    uint16_t page = 0, total = 0;
    kind.numbered = TIFFGetField(input, TIFFTAG_PAGENUMBER, &page, &total) != 0;
    *number = !kind.numbered ? page_count : (page > total && total != 0) ? total : page;
    kind.has_subfile = rpx_tag_u32(input, TIFFTAG_SUBFILETYPE, &kind.subfile);
    RawEntries raw;
    kind.has_old = !kind.numbered && !kind.has_subfile &&
                   raw.read(input, TIFFCurrentDirOffset(input)) &&
                   raw.value(TIFFTAG_OSUBFILETYPE, &kind.old);
    return kind.page();
}

// Whether the directory at offset dir, which libtiff cannot read, is no
// page by the entries that the file holds for it.
bool unreadable_copy(TIFF* input, uint64_t dir) {
    RawEntries raw;
    if (!raw.read(input, dir)) return false;
    DirectoryKind kind;
    uint32_t page = 0;
    kind.numbered = raw.value(TIFFTAG_PAGENUMBER, &page);
    kind.has_subfile = raw.value(TIFFTAG_SUBFILETYPE, &kind.subfile);
    kind.has_old = raw.value(TIFFTAG_OSUBFILETYPE, &kind.old);
    return !kind.page();
}

// A directory that is no page, told to a page check.
void tell_not_a_page(RPX* rpx, tdir_t index) {
    if (rpx->check && rpx->check->not_a_page) rpx->check->not_a_page(rpx->check->data, index + 1);
}

// The tile images of the current directory, given the library's count of
// its tiles: with separate planes the tiles of one sample, since each tile
// image carries all samples of its place.
uint32_t tile_images(TIFF* input, uint32_t tile_count) {
    uint16_t planar = 0, samples = 1;
    if (rpx_tag_u16(input, TIFFTAG_PLANARCONFIG, &planar) && planar == PLANARCONFIG_SEPARATE &&
        rpx_tag_u16_defaulted(input, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples != 0)
        return tile_count / samples;
    return tile_count;
}

}  // namespace

int rpx_compare_pages(const void* a, const void* b) {
    const auto* pa = static_cast<const RPX_PAGE_ENTRY*>(a);
    const auto* pb = static_cast<const RPX_PAGE_ENTRY*>(b);
    return static_cast<int32_t>(pa->page_number - pb->page_number);
}

uint32_t rpx_read_page_extras(RPX* rpx, TIFF* input, bool* palette) {
    uint16_t photometric = 0, samples = 1, indexed = 0, bits = 1;
    const bool has_photometric = rpx_tag_u16(input, TIFFTAG_PHOTOMETRIC, &photometric);
    rpx_tag_u16_defaulted(input, TIFFTAG_SAMPLESPERPIXEL, &samples);
    rpx_tag_u16_defaulted(input, TIFFTAG_BITSPERSAMPLE, &bits);
    const bool indexed1 = rpx_tag_u16(input, TIFFTAG_INDEXED, &indexed) && indexed == 1;
    *palette = has_photometric &&
               (photometric == PHOTOMETRIC_PALETTE ||
                (photometric == PHOTOMETRIC_RGB && samples != 3 && indexed1) ||
                (photometric == PHOTOMETRIC_SEPARATED && indexed1));
    uint32_t extras = *palette ? 1 : 0;

    // The library delivers only the first table when the page has at most
    // one colour sample. A page with 0 bits per sample has tables of one
    // value, too short for the 1-bit page the analysis makes of it, so its
    // tables are not used.
    rpx->transfer[0] = rpx->transfer[1] = rpx->transfer[2] = nullptr;
    rpx->transfer_count = 0;
    if (bits != 0 && TIFFGetField(input, TIFFTAG_TRANSFERFUNCTION, &rpx->transfer[0],
                                  &rpx->transfer[1], &rpx->transfer[2])) {
        const bool one = rpx->transfer[1] == nullptr || rpx->transfer[1] == rpx->transfer[0];
        rpx->transfer_count = one ? 1 : 3;
        extras += one ? 2 : 4;
    } else {
        rpx->transfer[0] = rpx->transfer[1] = rpx->transfer[2] = nullptr;
    }

    rpx->icc_length = 0;
    rpx->icc_profile = nullptr;
    if (TIFFGetField(input, TIFFTAG_ICCPROFILE, &rpx->icc_length, &rpx->icc_profile) &&
        rpx->icc_profile && rpx->icc_length) {
        extras += 1;
    } else {
        rpx->icc_length = 0;
        rpx->icc_profile = nullptr;
    }
    return extras;
}

int rpx_find_directories(TIFF* input, RPX_DIRECTORIES* found, tdir_t most,
                         rpx_progress_callback progress, void* data) {
    rpx_free_directories(found);
    const auto no_memory = [input] {
        TIFFError(RPX_MODULE, "Can't allocate memory for the directories of %s", TIFFFileName(input));
        return -1;
    };
    const IfdShape shape = ifd_shape(input);
    const tdir_t bound = std::min(most, kLibtiffMaxDirectories);
    std::vector<uint64_t> offsets;
    // The directory after the last one in `offsets` (0: the chain ends
    // there), and one whose count of entries can be read but not its link.
    uint64_t next = first_ifd(input, shape), unlinked = 0;
    try {
        std::unordered_set<uint64_t> seen;
        while (next != 0 && offsets.size() < bound) {
            if (progress && !progress(data)) return 0;
            // libtiff ends the chain at a link back into it, at a count of
            // entries it cannot read (BigTIFF's above 65535 included) and
            // at a link it cannot read.
            if (!seen.insert(next).second) break;
            uint64_t count = 0, link = 0;
            if (!ifd_entry_count(input, shape, next, &count) || (shape.count_bytes == 8 && count > 65535))
                break;
            if (!ifd_link(input, shape, next, count, &link)) {
                unlinked = next;
                break;
            }
            offsets.push_back(next);
            next = link;
        }
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
    tdir_t count = static_cast<tdir_t>(offsets.size());
    bool ends_early = next != 0, unlinked_counts = false;
    // A walk that reached the caller's bound is done: the file holds more
    // directories than the caller takes.
    if (count < most) {
        // libtiff numbers the directories by a walk of its own, in which
        // TIFFSetSubDirectory looks up each offset to tell the directory's
        // number; an offset it does not know would make it walk the chain
        // again, and take the directory for the first of a chain of its
        // own. It stops where this walk stops, so that the two counts
        // agree; were they ever to differ, only the directories that both
        // reach are taken.
        const tdir_t numbered = TIFFNumberOfDirectories(input);
        if (numbered < count) {
            count = numbered;
            ends_early = true;
        } else if (numbered == count && unlinked && TIFFSetSubDirectory(input, unlinked)) {
            // The last directory reached, whose link cannot be read, counts
            // when it can be read whole: its file ends right after its
            // entries.
            unlinked_counts = true;
            ends_early = false;
        }
    }
    const tdir_t all = count + (unlinked_counts ? 1 : 0);
    if (all == 0) return 1;
    found->offsets = static_cast<uint64_t*>(_TIFFmalloc(static_cast<tmsize_t>(all * sizeof(uint64_t))));
    if (!found->offsets) return no_memory();
    std::copy(offsets.begin(), offsets.begin() + count, found->offsets);
    if (unlinked_counts) found->offsets[count] = unlinked;
    found->count = all;
    found->ends_early = ends_early;
    return 1;
}

void rpx_free_directories(RPX_DIRECTORIES* found) {
    _TIFFfree(found->offsets);
    *found = {};
}

bool rpx_set_directory(TIFF* input, const RPX_DIRECTORIES* found, tdir_t directory) {
    return directory < found->count && TIFFSetSubDirectory(input, found->offsets[directory]) != 0;
}

void rpx_read_tiff_init(RPX* rpx, TIFF* input) {
    RPX_CHECK* check = rpx->check;
    RPX_DIRECTORIES& found = rpx->directories;
    // A check's caller is told of each directory of the walk, too.
    const auto goes_on = [](void* data) { return rpx_check_goes_on(static_cast<RPX*>(data)) ? 1 : 0; };
    const int walked = rpx_find_directories(input, &found, kMaxDirectories + 1, goes_on, rpx);
    if (walked == 0) return;
    if (walked < 0) {
        rpx_say_why(rpx, "cannot be checked: out of memory");
        rpx->error = 1;
        return;
    }
    const tdir_t n = found.count;
    if (check) check->directories = n;
    if (n > kMaxDirectories) {
        TIFFError(RPX_MODULE, "No support for %s with more than %u directories",
                  TIFFFileName(input), static_cast<unsigned>(kMaxDirectories));
        rpx_say_why(rpx, "has more than %u pages: not supported",
                    static_cast<unsigned>(kMaxDirectories));
        rpx->error = 1;
        return;
    }
    if (check && check->ends_early && found.ends_early) check->ends_early(check->data, n);
    const size_t entries = n ? n : 1;
    if (!zeroed_array(&rpx->tiff_pages, entries, "tiff_pages array", rpx, input) ||
        !zeroed_array(&rpx->tiff_tiles, entries, "tiff_tiles array", rpx, input))
        return;

    const uint64_t file_size = TIFFGetSizeProc(input)(TIFFClientdata(input));
    for (tdir_t i = 0; i < n; ++i) {
        if (!rpx_check_goes_on(rpx)) return;
        if (std::binary_search(rpx->leave_out, rpx->leave_out + rpx->leave_out_count, i + 1)) continue;
        if (!rpx_set_directory(input, &found, i)) {
            // A copy of a page is skipped whether it can be read or not.
            if (unreadable_copy(input, found.offsets[i])) {
                tell_not_a_page(rpx, i);
                continue;
            }
            TIFFError(RPX_MODULE, "Can't set directory %u of input file %s",
                      static_cast<unsigned>(i), TIFFFileName(input));
            rpx_say_damaged(rpx, nullptr);
            if (rpx_refuse_page(rpx, i)) return;
            continue;
        }
        uint32_t number = 0;
        if (!page_of_directory(input, rpx->page_count, &number)) {
            tell_not_a_page(rpx, i);
            continue;
        }
        const uint32_t tile_count = TIFFIsTiled(input) ? TIFFNumberOfTiles(input) : 0;
        // Each tile needs an offset of at least four bytes stored in the
        // file; libtiff pads a short offset array with zeros, so a small
        // file could otherwise claim millions of tile images.
        if (tile_count > 1 && tile_count > file_size / 4) {
            const uint32_t tiles = tile_images(input, tile_count);
            TIFFError(RPX_MODULE, "No support for %s with %u tiles", TIFFFileName(input),
                      static_cast<unsigned>(tiles));
            rpx_say_damaged(rpx, "it claims %u tiles", static_cast<unsigned>(tiles));
            if (rpx_refuse_page(rpx, i)) return;
            continue;
        }
        RPX_PAGE_ENTRY& page = rpx->tiff_pages[rpx->page_count];
        page.directory = static_cast<uint16_t>(i);
        page.page_number = number;
        page.tile_count = tile_count;
        page.extra_objects = 0;
        rpx->page_count++;
    }

    // Pages with equal numbers keep their directory order.
    std::stable_sort(rpx->tiff_pages, rpx->tiff_pages + rpx->page_count,
                     [](const RPX_PAGE_ENTRY& a, const RPX_PAGE_ENTRY& b) {
                         return rpx_compare_pages(&a, &b) < 0;
                     });

    uint64_t objects = rpx->xref_count;
    for (uint16_t j = 0; j < rpx->page_count; ++j) {
        RPX_PAGE_ENTRY& page = rpx->tiff_pages[j];
        RPX_TILE_GRID& grid = rpx->tiff_tiles[j];
        objects += 5;  // page, contents, its length, image, its length
        if (!rpx_check_goes_on(rpx)) return;
        rpx_set_directory(input, &found, page.directory);

        bool palette = false;
        page.extra_objects = rpx_read_page_extras(rpx, input, &palette);
        objects += page.extra_objects;

        uint16_t compression = 0;
        if (rpx_tag_u16(input, TIFFTAG_COMPRESSION, &compression) &&
            (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) &&
            (page.tile_count != 0 || TIFFNumberOfStrips(input) == 1) && !rpx->no_passthrough)
            rpx->pdf_minor = std::max<uint16_t>(rpx->pdf_minor, 2);
        if (rpx->transfer_count) rpx->pdf_minor = std::max<uint16_t>(rpx->pdf_minor, 2);
        if (rpx->icc_length) rpx->pdf_minor = std::max<uint16_t>(rpx->pdf_minor, 3);

        grid.tile_count = tile_images(input, page.tile_count);
        const uint32_t tiles = grid.tile_count;
        // Every tile is an image object with its length object; two of them
        // were counted above.
        if (tiles) objects += 2 * static_cast<uint64_t>(tiles) - 2;
        if (objects > UINT32_MAX) {
            TIFFError(RPX_MODULE, "No support for %s with %u tiles", TIFFFileName(input),
                      static_cast<unsigned>(tiles));
            rpx_say_damaged(rpx, "it claims %u tiles", static_cast<unsigned>(tiles));
            rpx->error = 1;
            return;
        }
        if (tiles == 0) continue;
        rpx_tag_u32(input, TIFFTAG_TILEWIDTH, &grid.tile_width);
        rpx_tag_u32(input, TIFFTAG_TILELENGTH, &grid.tile_length);
        if (!zeroed_array(&grid.tiles, tiles, "rpx_read_tiff_init", rpx, input)) return;
    }
    rpx->xref_count = static_cast<uint32_t>(objects);
}
