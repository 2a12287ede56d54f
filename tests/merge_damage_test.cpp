// Files with a damaged page: the merger leaves out only the directories it
// cannot copy, tells the caller which, and goes on with the file's other
// pages, so that the PDF shows every intact page in order. The damage is
// made in the fixture's stored strips and tiles, where the tags (and so the
// engine's page check) cannot see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "merge_test_support.h"
#include "pdf_tools.h"
#include "rpx.h"
#include "tiff_damage.h"

using namespace rpxtest;

namespace {

using LeftOut = std::pair<uint32_t, uint32_t>;  // directory from 1, directories

// What the page callback heard, and the directory callback's calls.
struct Heard {
    std::vector<LeftOut> left_out;  // left out or copied from damaged data
    std::vector<int> reasons;
    std::vector<uint32_t> copied;   // directories told as copied, from 1
    int calls = 0;
    int stop_at = 0;  // the call that answers 0; 0: none
    // The number of directory calls made when each left-out call came.
    std::vector<int> left_out_after;
    static void PageCall(void* data, uint32_t directory, uint32_t directories, int reason) {
        auto* heard = static_cast<Heard*>(data);
        if (reason == MERGE_COPIED) {
            heard->copied.push_back(directory);
            return;
        }
        heard->left_out.push_back({directory, directories});
        heard->reasons.push_back(reason);
        heard->left_out_after.push_back(heard->calls);
    }
    static int DirectoryCall(void* data) {
        auto* heard = static_cast<Heard*>(data);
        return ++heard->calls == heard->stop_at ? 0 : 1;
    }
};

// The page number of directory d of a merged file.
uint16_t page_number(const std::string& path, int d) {
    TiffFile f(path, d);
    uint16_t number = 0xFFFF, total = 0;
    if (f.tif) TIFFGetField(f.tif, TIFFTAG_PAGENUMBER, &number, &total);
    return number;
}

// A conversion run over a file with damaged pages and an intact file after
// it: the page check lets the damaged file through, the merger leaves out
// exactly the damaged directories and says so, and the merged file
// converts to a PDF of the intact pages, in order, pixel for pixel as
// libtiff decodes them (JPEG pages, which the merger encodes again at
// quality 75, within the case's bound).
TEST(MergeDamage, DamagedPagesCostOnlyThemselves) {
    ScratchDir dir;
    const std::string intact = dir.file("intact.tif"), damaged = dir.file("damaged.tif");
    const std::string after = dir.file("after.tif");
    const std::string merged = dir.file("merged.tif"), pdf = dir.file("out.pdf");
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.name);
        std::string why;
        ASSERT_TRUE(write_damage_case(c, intact, damaged, &why)) << why;
        ASSERT_TRUE(write_tiff(after, {c.pages.back()}));
        uint32_t refused = 0;
        ASSERT_EQ(rpx_check_pages(damaged.c_str(), &refused), 0) << "page " << refused;

        const uint32_t pages = static_cast<uint32_t>(c.pages.size());
        std::vector<LeftOut> expected;
        for (const Damage& d : c.damage) expected.push_back({d.directory + 1u, pages});
        ASSERT_EQ(merge_open_output(merged.c_str()), 0);
        Heard heard;
        EXPECT_EQ(merge_append_file_with_progress(damaged.c_str(), Heard::DirectoryCall,
                                                  Heard::PageCall, &heard),
                  1);
        EXPECT_EQ(merge_append_file_with_progress(after.c_str(), Heard::DirectoryCall,
                                                  Heard::PageCall, &heard),
                  0);
        EXPECT_EQ(merge_close_output(), 0);
        EXPECT_EQ(heard.left_out, expected);
        EXPECT_EQ(heard.reasons, std::vector<int>(expected.size(), MERGE_LEFT_OUT_DAMAGED));

        // The intact pages, numbered on without a gap.
        std::vector<std::pair<std::string, int>> sources;
        for (uint32_t d = 0; d < pages; ++d)
            if (std::find(expected.begin(), expected.end(), LeftOut{d + 1, pages}) == expected.end())
                sources.push_back({intact, static_cast<int>(d)});
        sources.push_back({after, 0});
        const int kept = static_cast<int>(sources.size());
        ASSERT_EQ(count_directories(merged), kept);
        for (int i = 0; i < kept; ++i) EXPECT_EQ(page_number(merged, i), i);
        ASSERT_EQ(rpx_check_pages(merged.c_str(), &refused), 0) << "page " << refused;

        ASSERT_EQ(rpx_convert(pdf.c_str(), merged.c_str()), 0);
        expect_pdf_pages(pdf, sources, c.min_psnr);
    }
}

// JPEG data whose damage libjpeg only warns of (200 bytes overwritten in
// the middle of a strip; libjpeg fills the rest of the page with grey): the
// page is copied as far as it decodes, and told as copied from damaged
// data; the file's other pages are told of nothing.
TEST(MergeDamage, JpegDataDamagedInTheMiddleIsCopiedAndTold) {
    ScratchDir dir;
    const TiffPage jpeg = ycbcr_jpeg_page();
    const std::string file = write_file_of(dir, "jpeg.tif", {jpeg, jpeg, jpeg});
    std::string why;
    ASSERT_TRUE(overwrite_middle(file, 1, 0, 200, 0x55, &why)) << why;
    const std::string merged = dir.file("merged.tif"), pdf = dir.file("out.pdf");
    ASSERT_EQ(merge_open_output(merged.c_str()), 0);
    Heard heard;
    EXPECT_EQ(merge_append_file_with_progress(file.c_str(), nullptr, Heard::PageCall, &heard), 0);
    EXPECT_EQ(merge_close_output(), 0);
    EXPECT_EQ(heard.left_out, (std::vector<LeftOut>{{2, 3}}));
    EXPECT_EQ(heard.reasons, (std::vector<int>{MERGE_COPIED_DAMAGED}));
    ASSERT_EQ(rpx_convert(pdf.c_str(), merged.c_str()), 0);
    // The damaged page shows as libtiff decodes it: grey where it stops.
    expect_pdf_pages(pdf, {{file, 0}, {file, 1}, {file, 2}}, 30.0);
}

// A JPEG strip or tile whose frame holds fewer rows than it should
// (libtiff decodes the rows it holds and warns). Whether the page is copied
// a strip or a tile at a time or row by row, it is copied as far as it
// decodes, grey below, and told as copied from damaged data; no row of
// another strip or tile shows in its place.
TEST(MergeDamage, JpegFrameShorterThanItsStripOrTile) {
    ScratchDir dir;
    const TiffPage strips = damage_page(1, COMPRESSION_JPEG);  // 120 x 96 in strips of 32 rows
    TiffPage tiles = strips;
    tiles.tile_width = tiles.tile_length = 32;
    // RGB in strips of 24 rows, which the merged page holds as YCbCr in
    // strips of 32 (whole rows of its 16-row blocks): copied a row at a
    // time.
    TiffPage rows = damage_page(3, COMPRESSION_JPEG);
    rows.rows_per_strip = 24;
    // One strip past 32 MiB of samples, which the merged page keeps:
    // copied a row at a time too.
    TiffPage large = damage_page(1, COMPRESSION_JPEG);
    large.width = 12000;
    large.length = 3000;
    large.rows_per_strip = 3000;
    large.pixels = smooth_pixels(large);
    struct Area {
        uint32_t x, y, width, height;
    };
    struct Case {
        const char* name;
        TiffPage page;
        uint32_t part;   // the strip or tile made short
        int missing;     // by this many rows
        const char* routine;
        Area grey;       // in the merged page
    };
    const Case cases[] = {
        {"strips", strips, 1, 16, "merge_copy_strips", {0, 48, 120, 16}},
        {"tiles", tiles, 5, 16, "merge_contig_tiles_to_tiles", {32, 48, 32, 16}},
        // Rows 32 to 47 are grey; the merged page's chroma, smoothed across
        // its blocks, reaches the last two from below.
        {"strips copied row by row", rows, 1, 16, "merge_copy_rows", {0, 32, 120, 14}},
        {"one large strip copied row by row", large, 0, 40, "merge_copy_rows", {0, 2960, 12000, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write_file_of(dir, "jpeg.tif", {c.page, c.page});
        std::string why;
        bool edited = false;
        ASSERT_TRUE(edit_strip(file, 1, c.part,
                               [&](std::vector<uint8_t>& s) { edited = edit_jpeg_frame(s, 0, -c.missing); },
                               &why))
            << why;
        ASSERT_TRUE(edited);
        const std::string merged = dir.file("merged.tif");
        ASSERT_EQ(merge_open_output(merged.c_str()), 0);
        Heard heard;
        EXPECT_EQ(merge_append_file_with_progress(file.c_str(), nullptr, Heard::PageCall, &heard), 0);
        EXPECT_EQ(merge_close_output(), 0);
        EXPECT_EQ(heard.left_out, (std::vector<LeftOut>{{2, 2}}));
        EXPECT_EQ(heard.reasons, (std::vector<int>{MERGE_COPIED_DAMAGED}));
        EXPECT_STREQ(merge_last_routine_for_tests(), c.routine);
        RgbImage got;
        ASSERT_TRUE(decode_tiff_rgb(merged, 1, &got));
        for (uint32_t y = c.grey.y; y < c.grey.y + c.grey.height; ++y)
            for (uint32_t x = c.grey.x; x < c.grey.x + c.grey.width; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(got.rgb[(y * got.width + x) * 3 + k], 0x80, 2) << x << ", " << y;
    }
}

// A stop asked at any call of the directory callback while a file with a
// damaged page is appended ends the append there. The damaged directory is
// told as left out only when its copy failed before the stop; a stopped
// directory is dropped without a word.
TEST(MergeDamage, StopIsNoLeftOutPage) {
    ScratchDir dir;
    const TiffPage grey = damage_page(1, COMPRESSION_ADOBE_DEFLATE);
    const std::string first = write_file_of(dir, "first.tif", {grey});
    const std::string damaged = write_file_of(dir, "damaged.tif", {grey, grey, grey});
    std::string why;
    ASSERT_TRUE(overwrite_strips(damaged, 1, {3}, 0x55, &why)) << why;
    const std::string merged = dir.file("merged.tif");
    const auto append = [&](const std::string& path, Heard* heard) {
        EXPECT_EQ(merge_open_output(merged.c_str()), 0);
        const int result = merge_append_file_with_progress(path.c_str(), Heard::DirectoryCall,
                                                           Heard::PageCall, heard);
        EXPECT_EQ(merge_close_output(), 0);
        return result;
    };
    // Without a stop: the calls the first page takes, and those made when
    // the damaged page is told as left out.
    Heard page_one, whole;
    ASSERT_EQ(append(first, &page_one), 0);
    ASSERT_EQ(append(damaged, &whole), 1);
    ASSERT_EQ(whole.left_out, (std::vector<LeftOut>{{2, 3}}));
    const int told_after = whole.left_out_after[0];
    ASSERT_GT(told_after, page_one.calls + 1) << "the damaged page is told of within its copy";
    ASSERT_GT(whole.calls, told_after + 1) << "the third page is told of within its copy";
    for (int stop = 1; stop <= whole.calls; ++stop) {
        SCOPED_TRACE("stop at call " + std::to_string(stop));
        Heard heard;
        heard.stop_at = stop;
        EXPECT_EQ(append(damaged, &heard), 1);
        EXPECT_EQ(heard.calls, stop);
        EXPECT_EQ(heard.left_out, stop > told_after ? whole.left_out : std::vector<LeftOut>{});
        EXPECT_EQ(count_directories(merged), stop > page_one.calls ? 1 : 0);
    }
}

// What the page check told of a file.
struct Checked {
    uint32_t ends_after = 0;         // ends_early's directories; 0: not told
    std::vector<uint32_t> damaged;   // directories from 1
    static void EndsEarly(void* data, uint32_t directories) {
        static_cast<Checked*>(data)->ends_after = directories;
    }
    static void Damaged(void* data, uint32_t directory, uint32_t, const char*) {
        static_cast<Checked*>(data)->damaged.push_back(directory);
    }
    // Checks the file at path, hearing what the check tells.
    int Check(const std::string& path, RPX_CHECK* check) {
        *check = {};
        check->ends_early = EndsEarly;
        check->damaged = Damaged;
        check->data = this;
        return rpx_check_pages(path.c_str(), check);
    }
};

// Damage to the chain of directories itself, or to a directory's tags. The
// page check tells of a chain that goes on past what can be read (a file
// cut short, a link back into the chain or past the end, a link to no
// directory) and of each directory that cannot be read, and takes the
// rest; the merger copies the directories it reaches, each once, and
// leaves out the ones it cannot read, the first one too.
TEST(MergeDamage, DirectoryChainThatLoopsBreaksOrHoldsAnUnreadableDirectory) {
    ScratchDir dir;
    const std::vector<TiffPage> pages = distinct_pages(damage_page(1, COMPRESSION_LZW), 3);
    struct ChainCase {
        const char* name;
        std::function<void(ChainEditor&)> edit;
        std::vector<int> kept;  // directories of the input, from 0
        std::vector<LeftOut> left_out;
        uint32_t ends_after;             // the check: the chain breaks after these
        std::vector<uint32_t> damaged;   // the check: directories from 1
    };
    const std::vector<ChainCase> cases = {
        {"intact", [](ChainEditor&) {}, {0, 1, 2}, {}, 0, {}},
        {"third links back to the second", [](ChainEditor& e) { e.link(2, uint32_t(e.offset(1))); },
         {0, 1, 2}, {}, 3, {}},
        {"third links back to the first", [](ChainEditor& e) { e.link(2, uint32_t(e.offset(0))); },
         {0, 1, 2}, {}, 3, {}},
        {"second links past the end", [](ChainEditor& e) { e.link(1, uint32_t(e.bytes.size() + 100)); },
         {0, 1}, {}, 2, {}},
        {"second links to no directory", [](ChainEditor& e) { e.link(1, uint32_t(e.data_offset(0) + 2)); },
         {0, 1}, {}, 2, {}},
        // libtiff writes each page's data before its directory: a file cut
        // inside the second page's data has lost the second and third
        // directories.
        {"cut inside the second page's data",
         [](ChainEditor& e) { e.cut(e.data_offset(1) + 10); }, {0}, {}, 1, {}},
        {"second has no StripOffsets", [](ChainEditor& e) { e.hide_tag(1, TIFFTAG_STRIPOFFSETS); },
         {0, 2}, {{2, 3}}, 0, {2}},
        {"first has no ImageLength", [](ChainEditor& e) { e.hide_tag(0, TIFFTAG_IMAGELENGTH); },
         {1, 2}, {{1, 3}}, 0, {1}},
        {"second and third have no ImageLength",
         [](ChainEditor& e) { e.hide_tag(1, TIFFTAG_IMAGELENGTH), e.hide_tag(2, TIFFTAG_IMAGELENGTH); },
         {0}, {{2, 3}, {3, 3}}, 0, {2, 3}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string intact = write_file_of(dir, "intact.tif", pages);
        const std::string damaged = dir.file("damaged.tif");
        ASSERT_TRUE(write_file(damaged, read_file(intact)));
        ChainEditor editor(damaged);
        c.edit(editor);
        ASSERT_TRUE(editor.save());

        Checked checked;
        RPX_CHECK check;
        EXPECT_EQ(checked.Check(damaged, &check), 0) << check.why;
        EXPECT_EQ(checked.ends_after, c.ends_after);
        EXPECT_EQ(checked.damaged, c.damaged);
        // Without a caller to tell, a damaged page refuses the file.
        uint32_t refused = 0;
        EXPECT_EQ(rpx_check_pages(damaged.c_str(), &refused), c.damaged.empty() ? 0 : 1);
        EXPECT_EQ(refused, c.damaged.empty() ? 0 : c.damaged[0]);

        const std::string merged = dir.file("merged.tif");
        ASSERT_EQ(merge_open_output(merged.c_str()), 0);
        Heard heard;
        EXPECT_EQ(merge_append_file_with_progress(damaged.c_str(), nullptr, Heard::PageCall, &heard),
                  c.left_out.empty() ? 0 : 1);
        EXPECT_EQ(merge_close_output(), 0);
        EXPECT_EQ(heard.left_out, c.left_out);
        std::vector<uint32_t> copied;
        for (const int d : c.kept) copied.push_back(d + 1u);
        EXPECT_EQ(heard.copied, copied);
        ASSERT_EQ(count_directories(merged), static_cast<int>(c.kept.size()));
        for (size_t i = 0; i < c.kept.size(); ++i) {
            DecodedSamples want, got;
            ASSERT_TRUE(decode_tiff_samples(intact, c.kept[i], &want));
            ASSERT_TRUE(decode_tiff_samples(merged, static_cast<int>(i), &got));
            EXPECT_TRUE(want.planes == got.planes) << "directory " << i;
        }
    }
}

// Files in each byte order, classic and BigTIFF, whose directories
// libtiff's own count (TIFFNumberOfDirectories) and its step to the next
// directory (TIFFReadDirectory) see otherwise than the directories that
// can be read: a last directory without the link that closes the chain,
// whose file ends right after its entries, is counted one short; past a
// directory of more entries than libtiff reads, the next read finds the
// same directory again. Every directory that reads is a page wherever it
// stands: the check tells the others as damaged, the merger skips them and
// copies the rest, and the merged file converts to every page that reads.
TEST(MergeDamage, EveryDirectoryThatReadsIsAPageInEveryLayout) {
    ScratchDir dir;
    const std::vector<TiffPage> pages = distinct_pages(damage_page(1, COMPRESSION_ADOBE_DEFLATE, 0), 3);
    struct ChainCase {
        const char* name;
        size_t pages;
        bool last_link;
        int crowded;
        std::vector<uint32_t> damaged;  // directories from 1
    };
    const ChainCase cases[] = {
        {"three pages, the last link missing", 3, false, -1, {}},
        {"one page, its link missing", 1, false, -1, {}},
        {"the second of three too crowded to read", 3, true, 1, {2}},
        {"the first of three too crowded to read", 3, true, 0, {1}},
    };
    for (const bool bigtiff : {false, true}) {
        for (const bool big_endian : {false, true}) {
            for (const ChainCase& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (bigtiff ? ", BigTIFF" : ", classic") +
                             (big_endian ? ", big-endian" : ", little-endian"));
                const std::vector<TiffPage> written(pages.begin(), pages.begin() + c.pages);
                const std::string intact = write_file_of(dir, "intact.tif", written);
                const std::string file = dir.file("file.tif");
                RawChain layout;
                layout.bigtiff = bigtiff;
                layout.big_endian = big_endian;
                layout.directories_first = c.last_link;
                layout.last_link = c.last_link;
                layout.crowded = c.crowded;
                ASSERT_TRUE(write_raw_chain(file, written, layout));

                Checked checked;
                RPX_CHECK check;
                EXPECT_EQ(checked.Check(file, &check), 0) << check.why;
                EXPECT_EQ(check.directories, c.pages);
                EXPECT_EQ(checked.ends_after, 0u);
                EXPECT_EQ(checked.damaged, c.damaged);

                const std::string merged = dir.file("merged.tif");
                ASSERT_EQ(merge_open_output(merged.c_str()), 0);
                Heard heard;
                EXPECT_EQ(merge_append_file_with_progress(file.c_str(), nullptr, Heard::PageCall, &heard,
                                                          checked.damaged.data(),
                                                          static_cast<uint32_t>(checked.damaged.size())),
                          0);
                EXPECT_EQ(merge_close_output(), 0);
                EXPECT_TRUE(heard.left_out.empty());
                std::vector<uint32_t> copied;
                std::vector<std::pair<std::string, int>> sources;
                for (uint32_t d = 1; d <= c.pages; ++d) {
                    if (std::count(c.damaged.begin(), c.damaged.end(), d)) continue;
                    copied.push_back(d);
                    sources.push_back({intact, static_cast<int>(d - 1)});
                }
                EXPECT_EQ(heard.copied, copied);
                const std::string pdf = dir.file("out.pdf");
                ASSERT_EQ(rpx_convert(pdf.c_str(), merged.c_str()), 0);
                expect_pdf_pages(pdf, sources);
                // The engine reads such a file alone as the check does.
                if (c.damaged.empty()) {
                    ASSERT_EQ(rpx_convert(pdf.c_str(), file.c_str()), 0);
                    expect_pdf_pages(pdf, sources);
                }
            }
        }
    }
}

// The read calls that this thread has made: libtiff reads a file through
// its procedures one call a read. 0 where the system does not count them.
uint64_t reads_so_far() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

// Pages each followed by eight directories without entries, which libtiff
// refuses to read: the check tells each of those damaged, and the merger
// skips them and copies the pages. Both read each directory a bounded
// number of times, so that four times the directories cost about four
// times the reads, not sixteen: libtiff's TIFFSetDirectory walks the chain
// from its start, which done for every directory that follows one it
// cannot read would cost reads in the square of their number.
TEST(MergeDamage, UnreadableDirectoriesCostReadsInProportionToTheirNumber) {
    ScratchDir dir;
    TiffPage tiny;
    tiny.width = tiny.length = 4;
    const std::string merged = dir.file("merged.tif");
    std::map<uint32_t, uint64_t> check_reads, append_reads;
    for (const uint32_t empty : {1000u, 4000u}) {
        SCOPED_TRACE(std::to_string(empty) + " unreadable directories");
        const uint32_t pages = empty / 8;
        const std::string file = write_file_of(dir, "file.tif", std::vector<TiffPage>(pages, tiny));
        ChainEditor editor(file);
        for (int d = static_cast<int>(pages) - 1; d >= 0; --d) editor.follow_with_empty(d, 8);
        ASSERT_TRUE(editor.save());

        Checked checked;
        RPX_CHECK check;
        uint64_t before = reads_so_far();
        ASSERT_EQ(checked.Check(file, &check), 0) << check.why;
        check_reads[empty] = reads_so_far() - before;
        EXPECT_EQ(check.directories, pages + empty);
        EXPECT_EQ(checked.damaged.size(), empty);
        EXPECT_EQ(checked.ends_after, 0u);

        ASSERT_EQ(merge_open_output(merged.c_str()), 0);
        Heard heard;
        before = reads_so_far();
        EXPECT_EQ(merge_append_file_with_progress(file.c_str(), nullptr, Heard::PageCall, &heard,
                                                  checked.damaged.data(),
                                                  static_cast<uint32_t>(checked.damaged.size())),
                  0);
        append_reads[empty] = reads_so_far() - before;
        EXPECT_EQ(merge_close_output(), 0);
        EXPECT_EQ(heard.copied.size(), pages);
        EXPECT_TRUE(heard.left_out.empty());
    }
    ASSERT_GT(check_reads[1000], 0u) << "the system counts no reads";
    EXPECT_LT(check_reads[4000], 5 * check_reads[1000]);
    EXPECT_LT(append_reads[4000], 5 * append_reads[1000]);
}

// Directories that the caller found damaged are skipped without a try and
// without a word; the others are copied and told as ever.
TEST(MergeDamage, DirectoriesTheCallerLeavesOutAreSkipped) {
    ScratchDir dir;
    const std::string file =
        write_file_of(dir, "four.tif", distinct_pages(damage_page(1, COMPRESSION_LZW), 4));
    std::string why;
    ASSERT_TRUE(overwrite_strips(file, 3, {0}, 0x55, &why)) << why;
    const std::string merged = dir.file("merged.tif");
    ASSERT_EQ(merge_open_output(merged.c_str()), 0);
    Heard heard;
    const uint32_t skip[] = {1, 3};
    EXPECT_EQ(merge_append_file_with_progress(file.c_str(), Heard::DirectoryCall, Heard::PageCall,
                                              &heard, skip, 2),
              1);
    EXPECT_EQ(merge_close_output(), 0);
    EXPECT_EQ(heard.left_out, (std::vector<LeftOut>{{4, 4}}));
    EXPECT_EQ(heard.copied, std::vector<uint32_t>{2});
    ASSERT_EQ(count_directories(merged), 1);
    DecodedSamples want, got;
    ASSERT_TRUE(decode_tiff_samples(file, 1, &want));
    ASSERT_TRUE(decode_tiff_samples(merged, 0, &got));
    EXPECT_TRUE(want.planes == got.planes);
}

// The output's file is replaced behind the merger's back, so that it cannot
// be opened again after a dropped directory: the append ends, telling of the
// dropped directory only, and later appends fail without touching anything.
TEST(MergeDamage, OutputLostAfterADroppedDirectory) {
    ScratchDir dir;
    const TiffPage grey = damage_page(1, COMPRESSION_ADOBE_DEFLATE, 0);  // one strip
    const std::string good = write_file_of(dir, "good.tif", {grey});
    const std::string damaged = write_file_of(dir, "damaged.tif", {grey, grey, grey});
    std::string why;
    ASSERT_TRUE(overwrite_strips(damaged, 1, {0}, 0x55, &why)) << why;
    const std::string merged = dir.file("merged.tif"), text = dir.file("text");
    ASSERT_EQ(merge_open_output(merged.c_str()), 0);
    ASSERT_EQ(merge_append_file(good.c_str()), 0);
    ASSERT_TRUE(write_file(text, "no TIFF file"));
    ASSERT_EQ(std::rename(text.c_str(), merged.c_str()), 0);
    Heard heard;
    EXPECT_EQ(merge_append_file_with_progress(damaged.c_str(), Heard::DirectoryCall, Heard::PageCall,
                                              &heard),
              1);
    EXPECT_EQ(heard.left_out, (std::vector<LeftOut>{{2, 3}}));
    EXPECT_EQ(heard.calls, 2) << "the third directory is not begun";
    EXPECT_EQ(merge_state.output, nullptr);
    EXPECT_EQ(merge_append_file(good.c_str()), 1);
    EXPECT_EQ(merge_close_output(), 0);
    EXPECT_EQ(read_file(merged), "no TIFF file");
}

}  // namespace
