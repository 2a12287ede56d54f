// The merger's directory copy: the tags each output directory gets, the
// page numbers, and the process-wide state that outlives a run.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "merge_test_support.h"
#include "page_harness.h"
#include "pdf_tools.h"
#include "tiff_damage.h"

using namespace rpxtest;

namespace {

// Builds the 40 x 30 LZW page every test below starts from. The defaults give one gray sample;
// callers pass samples and photometric for colour pages, and bits and pixels keep TiffPage's own
// defaults unless a test sets them.
TiffPage small_page(uint16_t samples = 1, uint16_t photometric = PHOTOMETRIC_MINISBLACK) {
    TiffPage page;
    page.width = 40;
    page.length = 30;
    page.samples = samples;
    page.photometric = photometric;
    page.compression = COMPRESSION_LZW;
    return page;
}

// Returns a copy with 16 x 16 tiles. Tile edges must be multiples of 16, and at this size a 40 x
// 30 page spans 3 tiles across and 2 down.
TiffPage tiled(TiffPage page) {
    page.tile_width = 16;
    page.tile_length = 16;
    return page;
}

// Replaces any earlier tags callback instead of chaining it, so a page carries only the fields of
// the last call.
TiffPage with_tags(TiffPage page, std::function<void(TIFF*)> tags) {
    page.tags = std::move(tags);
    return page;
}

// A tag's entry in one directory of a little-endian TIFF file held in
// bytes, classic (entries of 12 bytes, 2-byte counts of entries, 4-byte
// counts and offsets) or BigTIFF (entries of 20 bytes, 8-byte counts of
// entries, 8-byte counts and offsets).
struct Entry {
    size_t position = 0;  // 0: the directory has no such entry
    // The count field, read 4 bytes wide in a classic file and 8 in a BigTIFF one.
    uint64_t count = 0;
    size_t value = 0;     // where the value, or the offset of the values, stands
};
// Follows the directory chain by hand. It reads the first directory's offset from the header,
// skips `directory` directories by jumping past each one's entries to its next-directory offset,
// then scans that directory's entries for the tag. A big-endian file, a chain that ends too early
// or a tag that is not there gives an empty Entry.
Entry find_entry(const std::string& b, int directory, uint16_t tag) {
    // Reads n little-endian bytes at o. A read out of range yields 0, which ends the directory
    // walk and the entry scan instead of reading past the string. The first test catches o past
    // the end, and the subtraction keeps o + n from overflowing.
    auto get = [&](uint64_t o, int n) -> uint64_t {
        uint64_t v = 0;
        if (o > b.size() || b.size() - o < static_cast<uint64_t>(n)) return 0;
        // Builds the value from the highest byte down; bytes 2A 00 give 0x002A.
        for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[o + i]);
        return v;
    };
    // Only the "II" byte order is walked.
    if (b.compare(0, 2, "II") != 0) return {};
    // Version 43 marks BigTIFF; anything else is walked as classic.
    const bool big = get(2, 2) == 43;
    const int word = big ? 8 : 4, count_size = big ? 8 : 2, entry_size = big ? 20 : 12;
    // The first directory's offset stands at byte 4 in a classic header and at byte 8 in a BigTIFF
    // one, after its offset-size and reserved fields.
    uint64_t offset = get(big ? 8 : 4, word);
    // The next-directory offset follows the entries: a classic directory at 8 with 10 entries
    // keeps it at 8 + 2 + 12 * 10 = 130.
    for (int d = 0; d < directory && offset; ++d)
        offset = get(offset + count_size + entry_size * get(offset, count_size), word);
    // A 0 offset means the file has fewer directories than asked for.
    if (!offset) return {};
    for (uint64_t i = 0, n = get(offset, count_size); i < n; ++i) {
        const uint64_t at = offset + count_size + entry_size * i;
        // A directory cut short by the end of the file stops the scan before a partial entry is
        // read.
        if (at + entry_size > b.size()) break;
        // The tag sits at the entry's start, its type at +2 and its count at +4, and the value or
        // offset after the count: at +8 in a classic entry, +12 in a BigTIFF one.
        if (get(at, 2) == tag) return Entry{at, get(at + 4, word), at + 4 + word};
    }
    return {};
}

// The count field of a tag's entry; 0 when there is no such entry.
uint64_t entry_count(const std::string& path, int directory, uint16_t tag) {
    // Reads the whole file on each call.
    return find_entry(read_file(path), directory, tag).count;
}

// `present` tells a missing PageNumber from a stored (0, 0).
struct PageNumber {
    bool present = false;
    uint16_t number = 0, total = 0;
    bool operator==(const PageNumber& o) const {
        return present == o.present && number == o.number && total == o.total;
    }
};
// Lets gtest print a PageNumber in failure messages.
std::ostream& operator<<(std::ostream& os, const PageNumber& p) {
    return p.present ? os << "(" << p.number << ", " << p.total << ")" : os << "none";
}
const PageNumber kNone;
// Total 0, the second value the merged outputs are expected to carry.
PageNumber numbered(uint16_t n) { return PageNumber{true, n, 0}; }

// One entry per directory, in file order, with directories that lack the tag shown as not present.
std::vector<PageNumber> page_numbers(const std::string& path) {
    std::vector<PageNumber> out;
    for (int d = 0, n = count_directories(path); d < n; ++d) {
        TiffFile f(path, d);
        PageNumber p;
        // TIFFGetField returns 1 only when the directory holds the field.
        p.present = TIFFGetField(f.tif, TIFFTAG_PAGENUMBER, &p.number, &p.total) == 1;
        out.push_back(p);
    }
    return out;
}

// ---- tags -------------------------------------------------------------------

// A tag's value as text, read with the type libtiff hands it over in.
std::string tag_text(TIFF* tif, uint16_t tag, uint16_t count, TIFFDataType type) {
    // Each branch passes the pointer shape TIFFGetField wants for that type and count. A value is
    // streamed even when the read fails, but the result is then discarded for "absent".
    std::ostringstream s;
    bool ok = false;
    if (type == TIFF_ASCII) {
        char* text = nullptr;
        ok = TIFFGetField(tif, tag, &text) == 1;
        if (ok) s << text;
    } else if (type == TIFF_SHORT && count == 1) {
        uint16_t v = 0;
        ok = TIFFGetField(tif, tag, &v) == 1;
        s << v;
    } else if (type == TIFF_SHORT && count == 2) {
        uint16_t a = 0, b = 0;
        ok = TIFFGetField(tif, tag, &a, &b) == 1;
        s << a << " " << b;
    } else if (type == TIFF_SHORT) {
        uint16_t n = 0;
        uint16_t* v = nullptr;
        ok = TIFFGetField(tif, tag, &n, &v) == 1;
        for (uint16_t i = 0; ok && i < n; ++i) s << v[i] << " ";
    } else if (type == TIFF_LONG) {
        uint32_t v = 0;
        ok = TIFFGetField(tif, tag, &v) == 1;
        s << v;
    } else if (type == TIFF_RATIONAL && count == 1) {
        float v = 0;
        ok = TIFFGetField(tif, tag, &v) == 1;
        s << v;
    } else if (type == TIFF_RATIONAL) {
        float* v = nullptr;
        ok = TIFFGetField(tif, tag, &v) == 1;
        const int n = TIFFFieldReadCount(TIFFFieldWithTag(tif, tag));
        for (int i = 0; ok && i < n; ++i) s << v[i] << " ";
    } else if (type == TIFF_DOUBLE) {
        double v = 0;
        ok = TIFFGetField(tif, tag, &v) == 1;
        s << v;
    }
    // "absent" also covers a type that no branch handles. The table test's EXPECT_NE therefore
    // flags any row it cannot read.
    return ok ? s.str() : "absent";
}

struct TagRow {
    uint16_t tag, count;
    TIFFDataType type;
};
// Marks rows whose count varies. Short rows with it take the array branch, and rational rows with
// it take the pointer branch.
constexpr uint16_t kVar = 0xFFFF;
// The rows copied as they stand, in two groups: those of an RGBA page and
// those of a YCbCr page.
const TagRow kRgbaRows[] = {
    {TIFFTAG_SUBFILETYPE, 1, TIFF_LONG},       {TIFFTAG_THRESHHOLDING, 1, TIFF_SHORT},
    {TIFFTAG_DOCUMENTNAME, 1, TIFF_ASCII},     {TIFFTAG_IMAGEDESCRIPTION, 1, TIFF_ASCII},
    {TIFFTAG_MAKE, 1, TIFF_ASCII},             {TIFFTAG_MODEL, 1, TIFF_ASCII},
    {TIFFTAG_MINSAMPLEVALUE, 1, TIFF_SHORT},   {TIFFTAG_MAXSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_XRESOLUTION, 1, TIFF_RATIONAL},   {TIFFTAG_YRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_PAGENAME, 1, TIFF_ASCII},         {TIFFTAG_XPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_YPOSITION, 1, TIFF_RATIONAL},     {TIFFTAG_RESOLUTIONUNIT, 1, TIFF_SHORT},
    {TIFFTAG_SOFTWARE, 1, TIFF_ASCII},         {TIFFTAG_DATETIME, 1, TIFF_ASCII},
    {TIFFTAG_ARTIST, 1, TIFF_ASCII},           {TIFFTAG_HOSTCOMPUTER, 1, TIFF_ASCII},
    {TIFFTAG_WHITEPOINT, kVar, TIFF_RATIONAL}, {TIFFTAG_PRIMARYCHROMATICITIES, kVar, TIFF_RATIONAL},
    {TIFFTAG_HALFTONEHINTS, 2, TIFF_SHORT},    {TIFFTAG_INKSET, 1, TIFF_SHORT},
    {TIFFTAG_DOTRANGE, 2, TIFF_SHORT},         {TIFFTAG_TARGETPRINTER, 1, TIFF_ASCII},
    {TIFFTAG_SAMPLEFORMAT, 1, TIFF_SHORT},     {TIFFTAG_EXTRASAMPLES, kVar, TIFF_SHORT},
    {TIFFTAG_SMINSAMPLEVALUE, 1, TIFF_DOUBLE}, {TIFFTAG_SMAXSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_STONITS, 1, TIFF_DOUBLE},
};
// Checked against directory 1, the YCbCr page.
const TagRow kYcbcrRows[] = {
    {TIFFTAG_YCBCRCOEFFICIENTS, kVar, TIFF_RATIONAL},
    {TIFFTAG_YCBCRSUBSAMPLING, 2, TIFF_SHORT},
    {TIFFTAG_YCBCRPOSITIONING, 1, TIFF_SHORT},
    {TIFFTAG_REFERENCEBLACKWHITE, kVar, TIFF_RATIONAL},
};

// Writes an RGBA page that sets every field in kRgbaRows and a YCbCr page that sets every field in
// kYcbcrRows, merges the file on its own, then compares each row's text between input and output,
// directory by directory.
TEST(MergeTags, TableRowsAreCopied) {
    ScratchDir dir;
    TiffPage rgba = with_tags(small_page(4, PHOTOMETRIC_RGB), [](TIFF* tif) {
        // ExtraSamples makes the fourth sample alpha; without it, 4 samples would not fit an RGB
        // page.
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        float white[] = {0.3127f, 0.329f};
        float primaries[] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
        TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "document");
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "description");
        TIFFSetField(tif, TIFFTAG_MAKE, "make");
        TIFFSetField(tif, TIFFTAG_MODEL, "model");
        TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, 3);
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, 250);
        // Rationals are passed to TIFFSetField as doubles through its variadic arguments.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0);
        TIFFSetField(tif, TIFFTAG_PAGENAME, "page name");
        TIFFSetField(tif, TIFFTAG_XPOSITION, 1.5);
        TIFFSetField(tif, TIFFTAG_YPOSITION, 2.25);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "software");
        TIFFSetField(tif, TIFFTAG_DATETIME, "2026:12:14 10:00:00");
        TIFFSetField(tif, TIFFTAG_ARTIST, "artist");
        TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "host");
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
        // Two-value shorts are passed as two separate arguments, not as an array.
        TIFFSetField(tif, TIFFTAG_HALFTONEHINTS, 10, 240);
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
        TIFFSetField(tif, TIFFTAG_DOTRANGE, 5, 250);
        TIFFSetField(tif, TIFFTAG_TARGETPRINTER, "printer");
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 1.0);
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 254.0);
        TIFFSetField(tif, TIFFTAG_STONITS, 100.5);
    });
    TiffPage ycbcr = with_tags(small_page(3, PHOTOMETRIC_YCBCR), [](TIFF* tif) {
        float coefficients[] = {0.299f, 0.587f, 0.114f};
        float black_white[] = {0, 255, 128, 255, 128, 255};
        TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
        TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, black_white);
    });
    // Both pages go into one input, so directory 0 is RGBA and directory 1 is YCbCr.
    const std::string in = write_file_of(dir, "in.tif", {rgba, ycbcr});
    const std::string out = dir.file("out.tif");
    // merge_run gives one result per input; 0 means every directory was copied.
    ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});

    struct Group {
        int directory;
        const TagRow* rows;
        size_t n;
    };
    // Each row is checked only on the directory whose page set it.
    for (const Group& g : {Group{0, kRgbaRows, std::size(kRgbaRows)},
                           Group{1, kYcbcrRows, std::size(kYcbcrRows)}}) {
        TiffFile a(in, g.directory), b(out, g.directory);
        ASSERT_TRUE(a.tif && b.tif);
        for (size_t i = 0; i < g.n; ++i) {
            const TagRow& r = g.rows[i];
            const std::string expect = tag_text(a.tif, r.tag, r.count, r.type);
            // The row must exist in the input. Otherwise "absent" on both sides would pass as a
            // copy.
            EXPECT_NE(expect, "absent") << "tag " << r.tag;
            EXPECT_EQ(tag_text(b.tif, r.tag, r.count, r.type), expect) << "tag " << r.tag;
        }
    }
}

// Orientations 1 to 8 travel unchanged and without a warning. A directory
// without Orientation, or with 0 or 9 (which libtiff drops when it reads
// the directory), gets top-left.
TEST(MergeTags, OrientationTravelsWithThePage) {
    ScratchDir dir;
    std::vector<TiffPage> pages;
    // Pages 0 to 7 carry orientations 1 to 8. Pages 8 and 9 start at 1 and have their values
    // rewritten after writing.
    for (uint16_t o : {1, 2, 3, 4, 5, 6, 7, 8, 1, 1})
        pages.push_back(with_tags(small_page(), [o](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, o); }));
    // Page 10 carries no Orientation entry at all.
    pages.push_back(small_page());  // no Orientation
    const std::string in = write_file_of(dir, "in.tif", pages);
    // Rewrites the stored Orientation of directory 8 to 0 and that of directory 9 to 9 in the
    // file's bytes.
    ASSERT_TRUE(patch_tiff_entry(in, 8, TIFFTAG_ORIENTATION, TIFFTAG_ORIENTATION, TIFF_SHORT, 0));
    ASSERT_TRUE(patch_tiff_entry(in, 9, TIFFTAG_ORIENTATION, TIFFTAG_ORIENTATION, TIFF_SHORT, 9));
    const std::string out = dir.file("out.tif");
    // Captures libtiff messages during the merge so the warnings can be checked.
    TiffMessageCapture capture;
    ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});

    // Directories 8, 9 and 10, with orientations 0, 9 and none, all come out as 1, top-left.
    const uint16_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1};
    ASSERT_EQ(count_directories(out), 11);
    for (int d = 0; d < 11; ++d) EXPECT_EQ(TiffFile(out, d).u16(TIFFTAG_ORIENTATION), expected[d]) << d;
    // The substitute value is applied silently, with neither warning text.
    EXPECT_FALSE(capture.has_warning("using top-left orientation")) << capture.all();
    EXPECT_FALSE(capture.has_warning("using bottom-left orientation")) << capture.all();
}

// Checks that each codec's own tags reach the output only alongside their compression, and that
// every page decodes to the input's samples.
TEST(MergeTags, CodecTagsFollowTheCompression) {
    ScratchDir dir;
    TiffPage lzw = with_tags(small_page(3, PHOTOMETRIC_RGB),
                             [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); });
    // The deflate page copies the LZW page's horizontal predictor, but at 16 bits per sample.
    TiffPage deflate = lzw;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    deflate.bits = 16;
    // Builds a 1-bit white-is-zero page in the given fax compression, carrying the fax bookkeeping
    // tags.
    auto fax = [](uint16_t compression) {
        TiffPage page = small_page();
        page.bits = 1;
        page.photometric = PHOTOMETRIC_MINISWHITE;
        page.compression = compression;
        page.tags = [compression](TIFF* t) {
            // Group3Options is set only on the Group 3 page, so only directory 2 checks it.
            if (compression == COMPRESSION_CCITTFAX3)
                TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
            TIFFSetField(t, TIFFTAG_BADFAXLINES, 3u);
            TIFFSetField(t, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED);
            TIFFSetField(t, TIFFTAG_CONSECUTIVEBADFAXLINES, 2u);
            TIFFSetField(t, TIFFTAG_FAXRECVPARAMS, 5u);
            TIFFSetField(t, TIFFTAG_FAXRECVTIME, 7u);
            TIFFSetField(t, TIFFTAG_FAXSUBADDRESS, "42");
        };
        return page;
    };
    const std::string in = write_file_of(
        dir, "in.tif", {lzw, deflate, fax(COMPRESSION_CCITTFAX3), fax(COMPRESSION_CCITTFAX4)});
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});

    EXPECT_EQ(TiffFile(out, 0).u16(TIFFTAG_PREDICTOR), PREDICTOR_HORIZONTAL);
    EXPECT_EQ(TiffFile(out, 1).u16(TIFFTAG_PREDICTOR), PREDICTOR_HORIZONTAL);
    EXPECT_EQ(TiffFile(out, 2).u32(TIFFTAG_GROUP3OPTIONS), GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
    for (int d : {2, 3}) {
        SCOPED_TRACE(d);
        TiffFile f(out, d);
        ASSERT_TRUE(f.tif);
        EXPECT_EQ(f.u32(TIFFTAG_BADFAXLINES), 3u);
        EXPECT_EQ(f.u16(TIFFTAG_CLEANFAXDATA), CLEANFAXDATA_REGENERATED);
        EXPECT_EQ(f.u32(TIFFTAG_CONSECUTIVEBADFAXLINES), 2u);
        EXPECT_EQ(f.u32(TIFFTAG_FAXRECVPARAMS), 5u);
        EXPECT_EQ(f.u32(TIFFTAG_FAXRECVTIME), 7u);
        EXPECT_EQ(tag_text(f.tif, TIFFTAG_FAXSUBADDRESS, 1, TIFF_ASCII), "42");
    }
    // All four pages, including both fax pages, must decode to the same samples as their inputs.
    for (int d = 0; d < 4; ++d) {
        DecodedSamples a, b;
        ASSERT_TRUE(decode_tiff_samples(in, d, &a));
        ASSERT_TRUE(decode_tiff_samples(out, d, &b));
        EXPECT_TRUE(a.planes == b.planes) << d;
    }
}

// TransferFunction: libtiff takes one table, or three when more than one
// sample is not an extra sample; the output gets exactly the input's.
TEST(MergeTags, TransferFunctionKeepsItsTables) {
    // `tables` is the number of TransferFunction tables libtiff keeps for that sample layout.
    struct Case {
        uint16_t samples, extra, photometric;
        int tables;
    };
    // Gray gives 1 table and RGB gives 3. Gray plus alpha has 2 samples but only 1 that is not
    // extra, so it gives 1; RGBA gives 3.
    const Case cases[] = {{1, 0, PHOTOMETRIC_MINISBLACK, 1},
                          {3, 0, PHOTOMETRIC_RGB, 3},
                          {2, 1, PHOTOMETRIC_MINISBLACK, 1},
                          {4, 1, PHOTOMETRIC_RGB, 3}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<uint16_t> t[3];
        // Makes the three tables differ: entry i is i * 257, i * 217 or i * 177, kept to 16 bits.
        // For i = 255 that gives 65535 and 55335 for the first two.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 256; ++i) t[k].push_back(static_cast<uint16_t>(i * (257 - 40 * k)));
        TiffPage page = with_tags(small_page(c.samples, c.photometric), [&](TIFF* tif) {
            const uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
            if (c.extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, c.extra, extra);
            // Three tables are always passed; libtiff stores one or three according to the
            // samples.
            TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, t[0].data(), t[1].data(), t[2].data());
        });
        const std::string in = write_file_of(dir, "in.tif", {page});
        const std::string out = dir.file("out.tif");
        ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});
        // The entry's count is 256 values per table, so the raw bytes show how many tables each
        // file holds.
        ASSERT_EQ(entry_count(in, 0, TIFFTAG_TRANSFERFUNCTION), 256u * c.tables);
        EXPECT_EQ(entry_count(out, 0, TIFFTAG_TRANSFERFUNCTION), 256u * c.tables);
        TiffFile f(out);
        uint16_t* got[3] = {};
        ASSERT_TRUE(TIFFGetField(f.tif, TIFFTAG_TRANSFERFUNCTION, &got[0], &got[1], &got[2]));
        // Only the tables the layout keeps are compared.
        for (int k = 0; k < c.tables; ++k)
            EXPECT_TRUE(std::equal(t[k].begin(), t[k].end(), got[k])) << "table " << k;
    }
}

TEST(MergeTags, ColorMapIccProfileAndInksAreCopied) {
    ScratchDir dir;
    std::vector<uint16_t> map[3];
    // Entry i of map k is (i * 97 + k * 5000) kept to 16 bits; i = 255 and k = 2 gives 24735 +
    // 10000 = 34735.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) map[k].push_back(static_cast<uint16_t>((i * 97 + k * 5000) & 0xFFFF));
    TiffPage palette = with_tags(small_page(1, PHOTOMETRIC_PALETTE), [&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    });
    // The profile is copied as opaque bytes and is never parsed.
    const std::string profile = "not a real profile, but bytes all the same";
    TiffPage icc = with_tags(small_page(3, PHOTOMETRIC_RGB), [&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    });
    TiffPage inks = with_tags(small_page(2, PHOTOMETRIC_SEPARATED), [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK);
        TIFFSetField(t, TIFFTAG_NUMBEROFINKS, 2);
        // 13 bytes: both names with the NUL after each, the second NUL being the literal's own
        // terminator.
        TIFFSetField(t, TIFFTAG_INKNAMES, 13, "Cyan\0Magenta");
    });
    const std::string in = write_file_of(dir, "in.tif", {palette, icc, inks});
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});

    TiffFile p(out, 0);
    uint16_t* got[3] = {};
    ASSERT_TRUE(TIFFGetField(p.tif, TIFFTAG_COLORMAP, &got[0], &got[1], &got[2]));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::equal(map[k].begin(), map[k].end(), got[k])) << k;

    TiffFile c(out, 1);
    uint32_t size = 0;
    void* bytes = nullptr;
    ASSERT_TRUE(TIFFGetField(c.tif, TIFFTAG_ICCPROFILE, &size, &bytes));
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), profile);

    TiffFile k(out, 2);
    EXPECT_EQ(k.u16(TIFFTAG_NUMBEROFINKS), 2);
    char* names = nullptr;
    ASSERT_TRUE(TIFFGetField(k.tif, TIFFTAG_INKNAMES, &names));
    // Builds both strings with an explicit length so the embedded NUL takes part in the
    // comparison.
    EXPECT_EQ(std::string(names, 13), std::string("Cyan\0Magenta\0", 13));
    EXPECT_EQ(entry_count(out, 2, TIFFTAG_INKNAMES), 13u);
}

// A file whose NumberOfInks claims more inks than InkNames holds: the
// names copied are those there are, and nothing is read past them.
TEST(MergeTags, InkCountBeyondTheNamesStaysInside) {
    // Makes NumberOfInks promise more names than InkNames holds, then checks that the merge copies
    // only what is there.
    ScratchDir dir;
    TiffPage inks = with_tags(small_page(2, PHOTOMETRIC_SEPARATED), [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_NUMBEROFINKS, 2);
        TIFFSetField(t, TIFFTAG_INKNAMES, 13, "Cyan\0Magenta");
    });
    const std::string in = write_file_of(dir, "in.tif", {inks});
    std::string bytes = read_file(in);
    // Finds NumberOfInks in the raw bytes so its value can be changed after libtiff has written
    // it.
    const Entry entry = find_entry(bytes, 0, TIFFTAG_NUMBEROFINKS);
    ASSERT_NE(entry.position, 0u);
    // A SHORT stands inline in the entry, and its low byte comes first in a little-endian file.
    bytes[entry.value] = 9;  // NumberOfInks 9
    ASSERT_TRUE(write_file(in, bytes));
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});
    // The output's ink count matches the two names, not the 9 written into the input.
    EXPECT_EQ(TiffFile(out).u16(TIFFTAG_NUMBEROFINKS), 2);
    EXPECT_EQ(entry_count(out, 0, TIFFTAG_INKNAMES), 13u);
}

// Two SGILog pages, one LogL and one LogLuv, whose photometric must come out matching their sample
// counts.
TEST(MergeTags, SgiLogPhotometricFollowsTheSamples) {
    ScratchDir dir;
    TiffPage luminance = small_page(1, PHOTOMETRIC_LOGL);
    luminance.bits = 16;
    luminance.compression = COMPRESSION_SGILOG;
    TiffPage colour = small_page(3, PHOTOMETRIC_LOGLUV);
    colour.bits = 32;
    colour.compression = COMPRESSION_SGILOG;
    // Fills the colour page with floats from 0.25 to 1.21, since i % 97 runs from 0 to 96.
    colour.pixels.resize(colour.row_bytes() * colour.length);
    for (size_t i = 0; i + 4 <= colour.pixels.size(); i += 4) {
        const float v = 0.25f + static_cast<float>(i % 97) / 100.0f;
        std::memcpy(&colour.pixels[i], &v, 4);
    }
    // Marks the samples as floats, the form the pixels above are written in.
    colour.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); };
    const std::string in = write_file_of(dir, "in.tif", {luminance, colour});
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(merge_run(out, {in}), std::vector<int>{0});
    EXPECT_EQ(TiffFile(out, 0).u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_LOGL);
    EXPECT_EQ(TiffFile(out, 1).u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_LOGLUV);
    DecodedSamples a, b;
    ASSERT_TRUE(decode_tiff_samples(in, 0, &a));
    ASSERT_TRUE(decode_tiff_samples(out, 0, &b));
    // Only the LogL page's samples are compared.
    EXPECT_TRUE(a.planes == b.planes);
}

// ---- page numbers and process-wide state ------------------------------------

TiffPage page_numbered(uint16_t number, uint16_t total) {
    // A plain page that carries its own PageNumber.
    return with_tags(small_page(), [=](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, number, total); });
}

// With `with_number`, the directory also carries PageNumber (9, 9), so a reduced image with a
// number can be told from one without.
TiffPage subfile(uint32_t type, bool with_number = false) {
    return with_tags(small_page(), [=](TIFF* t) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, type);
        if (with_number) TIFFSetField(t, TIFFTAG_PAGENUMBER, 9, 9);
    });
}

// Each output counts its pages from 0, wherever earlier runs of the
// process left the counter; an input's own numbers are dropped.
TEST(MergeState, PageNumbersStartAgainWithEachOutput) {
    ScratchDir dir;
    const std::string a = write_file_of(dir, "a.tif", {page_numbered(5, 10), page_numbered(5, 10)});
    const std::string b = write_file_of(dir, "b.tif", {page_numbered(0, 1)});
    // Sets the process-wide counter close to the top of its 16-bit range. A run that went on
    // counting from it would pass 65535 within a few pages.
    merge_set_page_counter_for_tests(65530);
    ASSERT_EQ(merge_run(dir.file("run1.tif"), {a}), std::vector<int>{0});
    // b comes before a, so run2's pages are b's single page and then a's two, numbered 0 to 2.
    ASSERT_EQ(merge_run(dir.file("run2.tif"), {b, a}), (std::vector<int>{0, 0}));
    EXPECT_EQ(page_numbers(dir.file("run1.tif")), (std::vector<PageNumber>{numbered(0), numbered(1)}));
    EXPECT_EQ(page_numbers(dir.file("run2.tif")),
              (std::vector<PageNumber>{numbered(0), numbered(1), numbered(2)}));
}

// Files with page numbers mixed with files without keep the list order:
// every directory that is a page gets the next number; a reduced-resolution
// directory without a number stays without one.
TEST(MergeState, MixedListKeepsTheListOrder) {
    // run1 advances the process-wide counter before run2 merges the mixed list.
    ScratchDir dir;
    const std::string first = write_file_of(dir, "first.tif", {page_numbered(3, 3)});
    const std::string a = write_file_of(dir, "a.tif", {page_numbered(7, 0), subfile(FILETYPE_REDUCEDIMAGE)});
    const std::string b = write_file_of(dir, "b.tif", {small_page(), small_page()});
    const std::string c = write_file_of(dir, "c.tif", {subfile(FILETYPE_REDUCEDIMAGE, true)});
    const std::string d = write_file_of(dir, "d.tif", {subfile(FILETYPE_PAGE), subfile(0),
                                                      subfile(FILETYPE_MASK)});
    ASSERT_EQ(merge_run(dir.file("run1.tif"), {first}), std::vector<int>{0});
    const std::string out = dir.file("run2.tif");
    ASSERT_EQ(merge_run(out, {a, b, c, d}), (std::vector<int>{0, 0, 0, 0}));
    // a gives 0, then none for its reduced image without a number. b gives 1 and 2, and c's
    // reduced image with a number gives 3. d's page and its plain subfile give 4 and 5, and its
    // mask without a number gets none.
    EXPECT_EQ(page_numbers(out),
              (std::vector<PageNumber>{numbered(0), kNone, numbered(1), numbered(2), numbered(3),
                                       numbered(4), numbered(5), kNone}));
}

// Every directory keeps its input's layout, whatever came before it in the
// output or in earlier outputs: the same files make the same output file
// after any earlier one.
TEST(MergeState, EachDirectoryKeepsItsOwnLayout) {
    ScratchDir dir;
    const std::string strips = write_file_of(dir, "s.tif", {small_page()});
    const std::string tiles = write_file_of(dir, "t.tif", {tiled(small_page())});
    // One flag per output directory: true when it is tiled.
    const auto layouts = [](const std::string& out) {
        std::vector<bool> tiled;
        for (int d = 0; d < count_directories(out); ++d) tiled.push_back(TIFFIsTiled(TiffFile(out, d).tif) != 0);
        return tiled;
    };
    std::vector<std::string> second_runs;
    // Runs the same pair of merges twice, once after a first run starting with a tiled page and
    // once after one starting with strips.
    for (const std::string& first : {tiles, strips}) {
        SCOPED_TRACE(first);
        const std::string run1 = dir.file("run1.tif"), run2 = dir.file("run2.tif");
        ASSERT_EQ(merge_run(run1, {first, strips, tiles}), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(layouts(run1), (std::vector<bool>{first == tiles, false, true}));
        ASSERT_EQ(merge_run(run2, {strips, tiles}), (std::vector<int>{0, 0}));
        EXPECT_EQ(layouts(run2), (std::vector<bool>{false, true}));
        second_runs.push_back(read_file(run2));
    }
    // The two second runs must match byte for byte, so nothing from the first runs leaks into
    // them.
    EXPECT_TRUE(second_runs[0] == second_runs[1]);
}

// Calls the merge steps one by one to show that an input that cannot be opened writes nothing.
TEST(MergeState, UnopenableInputLeavesTheOutputAsItWas) {
    ScratchDir dir;
    const std::string good = write_file_of(dir, "good.tif", {small_page()});
    const std::string text = dir.file("text.tif");
    ASSERT_TRUE(write_file(text, "this is not a TIFF file"));
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(merge_open_output(out.c_str()), 0);
    ASSERT_EQ(merge_append_file(good.c_str()), 0);
    const std::string before = read_file(out);
    // Both a file that is not there and one that is not a TIFF give -3.
    EXPECT_EQ(merge_append_file(dir.file("missing.tif").c_str()), -3);
    EXPECT_EQ(merge_append_file(text.c_str()), -3);
    EXPECT_EQ(read_file(out), before);
    // The process-wide counter counts only the one page actually appended.
    EXPECT_EQ(merge_state.page_counter, 1);
    EXPECT_EQ(merge_append_file(good.c_str()), 0);
    merge_close_output();
    // The output still takes the second good page after the refused inputs.
    EXPECT_EQ(count_directories(out), 2);
}

// The caller hears of every directory before it is copied and can stop
// an append between two directories: those before stay whole, and the
// output takes further appends.
TEST(MergeState, DirectoryCallbackHearsOfEachDirectoryAndCanStop) {
    ScratchDir dir;
    const std::string three = write_file_of(dir, "three.tif", {small_page(), small_page(), small_page()});
    struct Heard {
        int calls = 0;
        int stop_at = -1;
        // Returns 0, asking to stop, on the call whose index equals stop_at, and 1 otherwise. The
        // count grows on every call, including the stopping one.
        static int Tell(void* data) {
            auto* heard = static_cast<Heard*>(data);
            return heard->calls++ == heard->stop_at ? 0 : 1;
        }
    };
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(merge_open_output(out.c_str()), 0);
    Heard whole, stopped;
    // Asks to stop on the third call, before the third directory is copied.
    stopped.stop_at = 2;
    EXPECT_EQ(merge_append_file_with_progress(three.c_str(), Heard::Tell, nullptr, &whole), 0);
    EXPECT_EQ(whole.calls, 3);
    // A stopped append returns 1. The callback heard all three directories, and the two before the
    // stop were kept.
    EXPECT_EQ(merge_append_file_with_progress(three.c_str(), Heard::Tell, nullptr, &stopped), 1);
    EXPECT_EQ(stopped.calls, 3);
    EXPECT_EQ(merge_append_file(three.c_str()), 0);
    merge_close_output();
    // 3 from the whole append, 2 from the stopped one, 3 from the last: 8 pages numbered 0 to 7.
    EXPECT_EQ(count_directories(out), 8);
    EXPECT_EQ(page_numbers(out).back(), numbered(7));
}

// What the system refuses to create is refused with its reason: a name
// longer than a folder entry takes, a folder that is not there.
TEST(MergeState, OpenRefusesWhatItCannotCreate) {
    ScratchDir dir;
    // One name a byte longer than NAME_MAX allows, and one path whose folders do not exist.
    const std::pair<std::string, int> refused[] = {
        {dir.file(std::string(NAME_MAX + 1, 'x')), ENAMETOOLONG},
        {dir.file("no/such/folder.tif"), ENOENT},
    };
    for (const auto& r : refused) {
        // Cleared so the check sees only the errno left by the open.
        errno = 0;
        EXPECT_EQ(merge_open_output(r.first.c_str()), -2);
        EXPECT_EQ(errno, r.second);
        // A refused open leaves no output behind in the process-wide state.
        EXPECT_EQ(merge_state.output, nullptr);
    }

    // Open followed at once by close: a BigTIFF header (byte order, version
    // 43, offsets of 8 bytes, a reserved 0) and no directory.
    const std::string out = dir.file("empty.tif");
    ASSERT_EQ(merge_open_output(out.c_str()), 0);
    EXPECT_EQ(merge_close_output(), 0);
    EXPECT_EQ(read_file(out), std::string("II+\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16));
}

// An output deep in nested folders, its path far longer than 1024 bytes
// (each name within a folder entry's 255), is created, taken appends, and
// reopened after a dropped directory.
TEST(MergeState, OpenTakesAnyPathTheSystemTakes) {
    ScratchDir dir;
    std::string folder = dir.path();
    // Adds folders of 200 repeated letters, "a" then "b" and so on, until the path reaches 1800
    // bytes. Each name stays within the entry limit.
    for (char c = 'a'; folder.size() < 1800; ++c) folder += "/" + std::string(200, c);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::string out = folder + "/merged.tif";
    const std::string good = write_file_of(dir, "good.tif", {small_page()});
    const std::string damaged = write_file_of(dir, "damaged.tif", {small_page()});
    std::string why;
    // Overwrites strip 0 of damaged.tif so that its only directory cannot be copied.
    ASSERT_TRUE(overwrite_strips(damaged, 0, {0}, 0x55, &why)) << why;
    ASSERT_EQ(merge_open_output(out.c_str()), 0);
    EXPECT_EQ(merge_append_file(good.c_str()), 0);
    // The damaged page makes the append return 1, and the output takes the next good file.
    EXPECT_EQ(merge_append_file(damaged.c_str()), 1);
    EXPECT_EQ(merge_append_file(good.c_str()), 0);
    EXPECT_EQ(merge_close_output(), 0);
    // Only the two good pages remain.
    EXPECT_EQ(count_directories(out), 2);
}

}  // namespace
