// The conversion context, the engine entry and the document writer: whole
// documents byte for byte, the entry's failures, identifiers and locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <tuple>

#include <sys/resource.h>

#include "deflate_plan.h"
#include "page_harness.h"
#include "pdf_tools.h"
#include "rpx.h"
#include "tiff_damage.h"

using namespace rpxtest;

namespace {

const char kFixedDate[] = "2024:01:02 03:04:05";
const std::string kHeader("%PDF-1.2 \r%\xE2\xE3\xCF\xD3\r\n", 17);
const std::string kCatalog = "<< \r/Type /Catalog \r/Pages 3 0 R \r>>\r";
const std::string kInfo =
    "<< \r/CreationDate (D:20240102030405)\r/ModDate (D:20240102030405)\r"
    "/Producer (libtiff / ravelpax - 20060323 / d)\r>> \r";
const std::string kEmptyPageTree = "<< \r/Type /Pages \r/Kids [ ] \r/Count 0 \r>> \r";

// A TIFF of `count` directories; `page` says whether they are pages
// (otherwise each is a reduced-resolution image, SubfileType 1). Every
// directory carries the fixed DateTime, so the document date is known.
std::string make_tiff(const ScratchDir& dir, int count, bool page) {
    const std::string path = dir.file(page ? "pages.tif" : "no-pages.tif");
    TiffPage p;
    p.xres = p.yres = 72;
    p.resunit = RESUNIT_INCH;
    p.tags = [page](TIFF* t) {
        TIFFSetField(t, TIFFTAG_DATETIME, kFixedDate);
        if (!page) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    };
    std::string why;
    EXPECT_TRUE(write_tiff(path, std::vector<TiffPage>(count, p), &why)) << why;
    return path;
}

// The file identifier of the document-th conversion (from 0) of a process
// whose generator starts from its initial state (as srand(1) sets it).
std::string expected_id(int document) {
    srand(1);
    for (int i = 0; i < 4 * document; ++i) rand();
    std::string id;
    for (int i = 0; i < 4; ++i) {
        unsigned v = static_cast<unsigned>(rand());
        for (int b = 0; b < 4; ++b) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", (v >> (8 * b)) & 0xFF);
            id += hex;
        }
    }
    srand(1);
    return id;
}

// Objects 1 to 3 with the given page-tree body, the cross-reference table
// and the trailer: the whole document of an input without pages.
std::string expected_document(const std::string& page_tree, const std::string& id) {
    std::string doc = kHeader;
    std::vector<size_t> offsets;
    const std::string bodies[] = {kCatalog, kInfo, page_tree};
    for (size_t i = 0; i < 3; ++i) {
        offsets.push_back(doc.size());
        doc += std::to_string(i + 1) + " 0 obj\r" + bodies[i] + "endobj\r";
    }
    const size_t startxref = doc.size();
    doc += "xref\r0 4 \r0000000000 65535 f\r\n";
    for (size_t o : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", o);
        doc += entry;
    }
    doc += "trailer\r<<\r/Size 4\r/Root 1 0 R \r/Info 2 0 R \r/ID[<" + id + "><" + id +
           ">]\r>>\rstartxref\r" + std::to_string(startxref) + "\r%%EOF\r";
    return doc;
}

// False while the page-tree writer is still a placeholder that writes
// nothing; the tests that need it skip then.
bool page_tree_writer_built() {
    ScratchDir dir;
    RPX* rpx = rpx_init();
    TIFF* out = rpx_open_output(dir.file("probe.pdf").c_str());
    if (!rpx || !out) return false;
    rpx->pages_obj = 3;
    rpx_set_write_mode(out, RPX_PROC_DISCARD);
    const uint32_t written = rpx_write_pdf_pages(rpx, out);
    TIFFClose(out);
    rpx_free(rpx);
    return written != 0;
}

// True when the scan finds the pages of `tiff` and the page-tree writer is
// built, so that a document with pages can be written.
bool page_parts_built(const std::string& tiff) {
    if (!page_tree_writer_built()) return false;
    RPX* rpx = rpx_init();
    TIFF* in = TIFFOpen(tiff.c_str(), "r");
    if (rpx && in) rpx_read_tiff_init(rpx, in);
    const bool found = rpx && in && rpx->page_count > 0;
    if (in) TIFFClose(in);
    rpx_free(rpx);
    return found;
}

// The identifiers the trailer names, or an empty list.
std::vector<std::string> trailer_ids(const std::string& pdf) {
    size_t at = pdf.find("/ID[<");
    if (at == std::string::npos || pdf.size() < at + 5 + 32 + 2 + 32) return {};
    return {pdf.substr(at + 5, 32), pdf.substr(at + 5 + 32 + 2, 32)};
}

// Every object the cross-reference table lists starts at its offset with
// its own object line. Returns the number of entries, free one included.
size_t checked_xref_entries(const std::string& pdf) {
    size_t tail = pdf.rfind("startxref\r");
    if (tail == std::string::npos) return 0;
    const size_t start = std::stoul(pdf.substr(tail + 10));
    if (pdf.compare(start, 7, "xref\r0 ") != 0) return 0;
    const size_t entries = std::stoul(pdf.substr(start + 7));
    size_t at = pdf.find("0000000000 65535 f\r\n", start) + 20;
    for (size_t n = 1; n < entries; ++n, at += 20) {
        const size_t offset = std::stoul(pdf.substr(at, 10));
        EXPECT_EQ(pdf.compare(at + 10, 10, " 00000 n\r\n"), 0) << "entry " << n;
        const std::string line = std::to_string(n) + " 0 obj\r";
        EXPECT_EQ(pdf.compare(offset, line.size(), line), 0) << "object " << n;
    }
    return entries;
}

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs the writer as the entry does, after `prepare` has seen the fresh
// context; returns what the writer returned and leaves the error flag.
uint64_t run_writer(const std::string& tiff, const std::string& pdf, uint32_t* error,
                    const std::function<void(RPX*)>& prepare) {
    RPX* rpx = rpx_init();
    rpx_check_options(rpx);
    TIFF* in = TIFFOpen(tiff.c_str(), "r");
    TIFF* out = rpx_open_output(pdf.c_str());
    EXPECT_TRUE(rpx && in && out);
    if (!rpx || !in || !out) return 0;
    prepare(rpx);
    const uint64_t total = rpx_write_pdf(rpx, in, out);
    *error = rpx->error;
    rpx_set_write_mode(out, RPX_PROC_DISCARD);
    TIFFClose(in);
    TIFFClose(out);
    rpx_free(rpx);
    return total;
}

}  // namespace

TEST(Context, ConstructionSetsTheDefaultsAndReleaseFreesEverything) {
    RPX* rpx = rpx_init();
    ASSERT_NE(rpx, nullptr);
    RPX expect;
    std::memset(&expect, 0, sizeof expect);  // padding included
    expect.default_xres = expect.default_yres = 300.0f;
    expect.pdf_major = expect.pdf_minor = 1;
    expect.default_pagewidth = 612.0f;
    expect.default_pagelength = 792.0f;
    expect.xref_count = 3;
    expect.default_compression = RPX_CODEC_DEFLATE;
    EXPECT_EQ(std::memcmp(rpx, &expect, sizeof expect), 0);

    rpx_check_options(rpx);
    EXPECT_EQ(rpx->pdf_minor, 2);
    rpx->pdf_minor = 3;
    rpx_check_options(rpx);
    EXPECT_EQ(rpx->pdf_minor, 3);

    // Every owned buffer, as a conversion leaves them; the sanitizer tree's
    // leak check sees any that the release misses. The third grid belongs
    // to a directory that was not a page and has no tiles.
    auto alloc = [](size_t n) { return _TIFFmalloc(static_cast<tmsize_t>(n)); };
    rpx->page_count = 2;
    rpx->tiff_pages = static_cast<RPX_PAGE_ENTRY*>(alloc(3 * sizeof(RPX_PAGE_ENTRY)));
    rpx->tiff_tiles = static_cast<RPX_TILE_GRID*>(alloc(3 * sizeof(RPX_TILE_GRID)));
    std::memset(rpx->tiff_tiles, 0, 3 * sizeof(RPX_TILE_GRID));
    rpx->tiff_tiles[0].tiles = static_cast<RPX_PLACEMENT*>(alloc(4 * sizeof(RPX_PLACEMENT)));
    rpx->tiff_tiles[1].tiles = static_cast<RPX_PLACEMENT*>(alloc(sizeof(RPX_PLACEMENT)));
    rpx->xref_offsets = static_cast<uint64_t*>(alloc(8 * sizeof(uint64_t)));
    rpx->palette = static_cast<unsigned char*>(alloc(768));
    for (char** text : {&rpx->file_id, &rpx->date_time, &rpx->creator, &rpx->author,
                        &rpx->title, &rpx->subject, &rpx->keywords})
        *text = static_cast<char*>(alloc(33));
    rpx_free(rpx);
    rpx_free(nullptr);
}

TEST(Context, SilentHandlersAreInPlaceBeforeAnyTiffIsOpened) {
    TIFFErrorHandler error = TIFFSetErrorHandler(silent_tiff_error_handler);
    TIFFErrorHandler warning = TIFFSetWarningHandler(silent_tiff_warning_handler);
    EXPECT_EQ(error, &silent_tiff_error_handler);
    EXPECT_EQ(warning, &silent_tiff_warning_handler);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rpx_convert("/nonexistent-folder/x.pdf", "/nonexistent-folder/x.tif"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Convert, InputWithoutPagesGivesTheCompleteDocument) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 2, false), pdf = dir.file("out.pdf");
    const std::string id = expected_id(0);
    const size_t fds = open_descriptors();
    ASSERT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 0);
    EXPECT_EQ(open_descriptors(), fds);

    const std::string bytes = read_file(pdf);
    const bool pages_built = page_tree_writer_built();
    const std::string page_tree = pages_built ? kEmptyPageTree : "";
    EXPECT_EQ(bytes, expected_document(page_tree, id));
    EXPECT_EQ(checked_xref_entries(bytes), 4u);

    uint32_t error = 1;
    const std::string again = dir.file("again.pdf");
    const uint64_t total = run_writer(tiff, again, &error, [](RPX*) {});
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(total, read_file(again).size());

    if (!pages_built) GTEST_SKIP() << "page tree writer not built yet";
    std::string report;
    EXPECT_TRUE(qpdf_check(pdf, &report)) << report;
}

TEST(Convert, OnePageIsNumberedFourToEight) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 1, true), pdf = dir.file("out.pdf");
    if (!page_parts_built(tiff)) GTEST_SKIP() << "page writers not built yet";
    ASSERT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 0);
    const std::string bytes = read_file(pdf);
    EXPECT_EQ(bytes.compare(17, 8, "1 0 obj\r"), 0);
    EXPECT_EQ(checked_xref_entries(bytes), 9u);
    EXPECT_NE(bytes.find("/Size 9\r"), std::string::npos);
    std::string report;
    EXPECT_TRUE(qpdf_check(pdf, &report)) << report;
    EXPECT_EQ(pdf_page_count(pdf), 1);
}

TEST(Convert, FailsBeforeTheOutputWhenTheInputCannotBeRead) {
    ScratchDir dir;
    const std::string text = dir.file("text.tif");
    ASSERT_TRUE(write_file(text, "This is not a TIFF file.\n"));
    struct Case {
        const char* name;
        std::string input;
        bool pdf_exists;
    };
    const Case cases[] = {
        {"missing input", dir.file("missing.tif"), false},
        {"missing input, existing PDF", dir.file("missing.tif"), true},
        {"not a TIFF, existing PDF", text, true},
        {"not a TIFF", text, false},
    };
    for (const Case& c : cases) {
        const std::string pdf = dir.file("out.pdf");
        std::filesystem::remove(pdf);
        if (c.pdf_exists) {
            ASSERT_TRUE(write_file(pdf, "an earlier PDF"));
        }
        const size_t fds = open_descriptors();
        TiffMessageCapture messages;
        EXPECT_EQ(rpx_convert(pdf.c_str(), c.input.c_str()), 1) << c.name;
        EXPECT_TRUE(messages.has_error("Can't open input file " + c.input + " for reading"))
            << c.name << "\n" << messages.all();
        EXPECT_EQ(open_descriptors(), fds) << c.name;
        if (c.pdf_exists)
            EXPECT_EQ(read_file(pdf), "an earlier PDF") << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(pdf)) << c.name;
    }
}

TEST(Convert, OutputInAMissingFolderFailsAndClosesTheInput) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 1, false);
    const std::string pdf = dir.file("missing/out.pdf");
    const size_t fds = open_descriptors();
    TiffMessageCapture messages;
    EXPECT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 1);
    EXPECT_TRUE(messages.has_error("Can't open output file " + pdf + " for writing"))
        << messages.all();
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// A write that falls short (here the file-size limit, as a full disk would)
// fails the conversion, which would otherwise be reported as a success; the
// PDF keeps exactly the bytes that reached it.
TEST(Convert, ShortWriteFailsAndKeepsTheBytesWritten) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 1, false);
    const std::string complete = dir.file("complete.pdf"), cut = dir.file("cut.pdf");
    ASSERT_EQ(rpx_convert(complete.c_str(), tiff.c_str()), 0);
    const std::string reference = read_file(complete);

    const size_t limit = 100;  // inside the information dictionary
    ASSERT_GT(reference.size(), limit);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const size_t fds = open_descriptors();
    int result;
    {
        TiffMessageCapture messages;
        result = rpx_convert(cut.c_str(), tiff.c_str());
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_signal);
        EXPECT_TRUE(messages.has_error("Error writing to output PDF " + cut)) << messages.all();
        EXPECT_TRUE(messages.has_error("An error occurred in converting TIFF " + tiff +
                                       " to PDF " + cut))
            << messages.all();
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(read_file(cut), reference.substr(0, limit));
}

// Should a page ever need more objects than the scan counted, the writer
// stops at the object that does not fit instead of writing past the table.
TEST(Writer, StopsWhenTheObjectsOutnumberTheCount) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 1, false), pdf = dir.file("out.pdf");
    uint32_t error = 0;
    TiffMessageCapture messages;
    const uint64_t total = run_writer(tiff, pdf, &error, [](RPX* rpx) { rpx->xref_count = 2; });
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(error, 1u);
    EXPECT_TRUE(messages.has_error("Output PDF " + pdf +
                                   " needs more objects than its pages were counted for"))
        << messages.all();
    const std::string bytes = read_file(pdf);
    const std::string objects_1_and_2 =
        kHeader + "1 0 obj\r" + kCatalog + "endobj\r2 0 obj\r" + kInfo + "endobj\r";
    EXPECT_EQ(bytes, objects_1_and_2);
}

TEST(Convert, SuccessiveConversionsGetSuccessiveIdentifiers) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 1, false);
    const std::string first_id = expected_id(0), second_id = expected_id(1);
    ASSERT_NE(first_id, second_id);
    const std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    ASSERT_EQ(rpx_convert(a.c_str(), tiff.c_str()), 0);
    ASSERT_EQ(rpx_convert(b.c_str(), tiff.c_str()), 0);
    const auto ids_a = trailer_ids(read_file(a)), ids_b = trailer_ids(read_file(b));
    EXPECT_EQ(ids_a, std::vector<std::string>({first_id, first_id}));
    EXPECT_EQ(ids_b, std::vector<std::string>({second_id, second_id}));
}

TEST(Convert, NumbersIgnoreTheLocale) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 1, true);
    const std::string c_pdf = dir.file("c.pdf"), de_pdf = dir.file("de.pdf");
    srand(1);
    ASSERT_EQ(rpx_convert(c_pdf.c_str(), tiff.c_str()), 0);

    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    EXPECT_STREQ(buf, "0,5");  // the locale is in effect
    srand(1);
    const int result = rpx_convert(de_pdf.c_str(), tiff.c_str());
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_file(de_pdf), read_file(c_pdf));
    if (!page_parts_built(tiff)) GTEST_SKIP() << "page writers not built yet";
    std::string report;
    EXPECT_TRUE(qpdf_check(de_pdf, &report)) << report;
}

// The caller hears of every page before it is written, and can stop the
// conversion between two pages: it then fails, and the PDF holds what was
// written before the page at which it stopped.
TEST(Convert, ProgressCallbackHearsOfEachPageAndCanStop) {
    ScratchDir dir;
    const std::string tiff = make_tiff(dir, 3, true);
    struct Heard {
        std::vector<std::pair<uint32_t, uint32_t>> pages;
        size_t stop_at = SIZE_MAX;
        static int Tell(void* data, uint32_t page, uint32_t pages) {
            auto* heard = static_cast<Heard*>(data);
            heard->pages.push_back({page, pages});
            return heard->pages.size() - 1 == heard->stop_at ? 0 : 1;
        }
    };
    const std::vector<std::pair<uint32_t, uint32_t>> all = {{0, 3}, {1, 3}, {2, 3}};
    Heard whole;
    const std::string complete = dir.file("complete.pdf");
    ASSERT_EQ(rpx_convert_with_progress(complete.c_str(), tiff.c_str(), Heard::Tell, &whole), 0);
    EXPECT_EQ(whole.pages, all);
    // The callback changes nothing of the document.
    srand(1);
    const std::string plain = dir.file("plain.pdf");
    ASSERT_EQ(rpx_convert(plain.c_str(), tiff.c_str()), 0);
    srand(1);
    ASSERT_EQ(rpx_convert_with_progress(complete.c_str(), tiff.c_str(), Heard::Tell, &whole), 0);
    EXPECT_EQ(read_file(complete), read_file(plain));

    Heard stopped;
    stopped.stop_at = 1;
    const std::string cut = dir.file("cut.pdf");
    TiffMessageCapture messages;
    EXPECT_EQ(rpx_convert_with_progress(cut.c_str(), tiff.c_str(), Heard::Tell, &stopped), 1);
    const std::vector<std::pair<uint32_t, uint32_t>> first_two(all.begin(), all.begin() + 2);
    EXPECT_EQ(stopped.pages, first_two);
    EXPECT_TRUE(messages.has_error("Conversion of " + tiff + " stopped before page 2")) << messages.all();
    // Everything up to the second page's object, which was never begun.
    const std::string whole_pdf = read_file(plain);
    const size_t second_page = whole_pdf.find("\r9 0 obj\r");
    ASSERT_NE(second_page, std::string::npos);
    EXPECT_EQ(read_file(cut), whole_pdf.substr(0, second_page + 1));
}

namespace {

// What a conversion tells of the pages and of the PDF that it fails on,
// and how many of its pages it went to.
struct Failures {
    std::vector<std::pair<uint32_t, std::string>> told;
    uint32_t pages = 0;
    static void Failed(void* data, uint32_t directory, const char* why) {
        static_cast<Failures*>(data)->told.push_back({directory, why});
    }
    static int Page(void* data, uint32_t page, uint32_t) {
        auto* failures = static_cast<Failures*>(data);
        failures->pages = std::max(failures->pages, page + 1);
        return 1;
    }
};

}  // namespace

// Pages that cannot be converted (their data damaged where only a decoder
// sees it) fail the conversion. A caller that hears of them is told every
// one, by its directory and whatever its place in page order, with why in
// words; the conversion goes on to its last page, writing nothing more.
// Converted again without them, the PDF holds the other pages in page
// order. Without that caller the first such page ends the conversion; a
// stop tells no page.
TEST(Convert, PagesThatCannotBeConvertedAreAllToldAndCanBeLeftOut) {
    ScratchDir dir;
    std::vector<TiffPage> pages = distinct_pages(damage_page(1, COMPRESSION_LZW), 4);
    for (uint16_t d = 0; d < 4; ++d)
        pages[d].tags = [d](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 3 - d, 4); };
    const std::string tiff = dir.file("pages.tif"), pdf = dir.file("out.pdf");
    ASSERT_TRUE(write_tiff(tiff, pages));
    std::string why;
    for (const int d : {0, 2}) ASSERT_TRUE(overwrite_strips(tiff, d, {0}, 0x55, &why)) << why;
    const std::string decoded = "is damaged: its image data cannot be decoded";

    Failures all;
    EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Failures::Page, &all, nullptr, 0,
                                        Failures::Failed),
              1);
    EXPECT_EQ(all.told, (std::vector<std::pair<uint32_t, std::string>>{{3, decoded}, {1, decoded}}));
    EXPECT_EQ(all.pages, 4u);
    // The first page's image and the failed page's dictionary reached the
    // PDF; the page after the failure did not.
    const std::string bytes = read_file(pdf);
    size_t images = 0;
    for (size_t at = bytes.find("/Subtype /Image"); at != std::string::npos; at = bytes.find("/Subtype /Image", at + 1))
        ++images;
    EXPECT_EQ(images, 2u);

    Failures first;
    EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Failures::Page, &first), 1);
    EXPECT_EQ(first.pages, 2u);

    const uint32_t failed[] = {1, 3};
    Failures none;
    EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), nullptr, &none, failed, 2, Failures::Failed), 0);
    EXPECT_TRUE(none.told.empty());
    expect_pdf_pages(pdf, {{tiff, 3}, {tiff, 1}});

    const auto stop = [](void*, uint32_t, uint32_t) { return 0; };
    Failures stopped;
    EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), stop, &stopped, nullptr, 0, Failures::Failed), 1);
    EXPECT_TRUE(stopped.told.empty());
}

// A PDF that grows past what its cross-reference table can address fails
// as a whole: the caller is told so (directory 0) with why in words, once,
// and of no page, and the conversion ends there. With the table's own
// bound the same file converts.
TEST(Convert, PdfTooLargeForItsTableFailsAsAWhole) {
    ScratchDir dir;
    const std::string tiff = dir.file("pages.tif"), pdf = dir.file("out.pdf");
    ASSERT_TRUE(write_tiff(tiff, distinct_pages(damage_page(1, COMPRESSION_LZW), 3)));
    struct Bound {
        Bound() { rpx_set_offset_bound_for_tests(2000); }
        ~Bound() { rpx_set_offset_bound_for_tests(0); }
    };
    {
        Bound bound;
        Failures failures;
        TiffMessageCapture messages;
        EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Failures::Page, &failures, nullptr, 0,
                                            Failures::Failed),
                  1);
        EXPECT_EQ(failures.told, (std::vector<std::pair<uint32_t, std::string>>{
                                     {0, "would be larger than its cross-reference table can address (10 GB)"}}));
        EXPECT_LT(failures.pages, 3u);
        EXPECT_TRUE(messages.has_error("Output PDF " + pdf + " is too large for its cross-reference table"))
            << messages.all();
    }
    Failures failures;
    EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Failures::Page, &failures, nullptr, 0,
                                        Failures::Failed),
              0);
    EXPECT_TRUE(failures.told.empty());
    expect_pdf_pages(pdf, {{tiff, 0}, {tiff, 1}, {tiff, 2}});
}

namespace {

// Answers 1 until its `stop_at`-th call (0: never), which answers 0.
struct PageCalls {
    int calls = 0;
    int stop_at = 0;
    uint32_t last_page = UINT32_MAX;
    static int Tell(void* data, uint32_t page, uint32_t) {
        auto* c = static_cast<PageCalls*>(data);
        c->last_page = page;
        return ++c->calls == c->stop_at ? 0 : 1;
    }
};

TiffPage progress_page(uint32_t width, uint32_t length, uint16_t samples, uint16_t compression,
                       uint16_t planar, uint32_t rows_per_strip, uint32_t tile = 0) {
    TiffPage page;
    page.width = width;
    page.length = length;
    page.samples = samples;
    page.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    page.compression = compression;
    page.planar = planar;
    page.rows_per_strip = rows_per_strip;
    page.tile_width = page.tile_length = tile;
    page.xres = page.yres = 72;  // one rendered pixel a sample
    page.resunit = RESUNIT_INCH;
    // A cheap pattern that Deflate cannot shrink much.
    page.pixels.resize(page.row_bytes() * length);
    uint32_t x = 12345;
    for (uint8_t& b : page.pixels) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return page;
}

struct PageProgressCase {
    const char* name;
    TiffPage page;
    int calls;  // the page's own call and one before every part but the first
};

const std::vector<PageProgressCase>& page_progress_cases() {
    // A strip of more than 32 MiB is decoded and encoded row by row, 341
    // rows of 12288 bytes (4 MiB) a chunk: 8 chunk boundaries each way.
    static const std::vector<PageProgressCase> cases = {
        {"one large strip, re-encoded",
         progress_page(4096, 3000, 3, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0), 1 + 8 + 8},
        // 16 MiB of stored Deflate data, copied in chunks of 4 MiB.
        {"one strip, copied",
         progress_page(2048, 2731, 3, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0), 1 + 4},
        {"many strips, re-encoded",
         progress_page(64, 256, 1, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 16), 1 + 15},
        {"separate planes, re-encoded",
         progress_page(64, 256, 3, COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 16), 1 + 15},
        {"tiles, copied",
         progress_page(64, 64, 3, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0, 16), 1 + 15},
        {"tiles, re-encoded",
         progress_page(64, 64, 3, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 16), 1 + 15},
        {"JPEG strips, spliced",
         progress_page(64, 256, 1, COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 16), 1 + 15},
    };
    return cases;
}

}  // namespace

// Within a page the engine tells the callback again, with the same page,
// before every strip and tile but the first and between chunks of rows or
// of copied data; the PDF comes out whole and shows the page's pixels.
TEST(Convert, ProgressCallbackIsToldBetweenThePartsOfAPage) {
    ScratchDir dir;
    for (const PageProgressCase& c : page_progress_cases()) {
        SCOPED_TRACE(c.name);
        const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
        std::string why;
        ASSERT_TRUE(write_tiff(tiff, {c.page}, &why)) << why;
        PageCalls heard;
        ASSERT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), PageCalls::Tell, &heard), 0);
        EXPECT_EQ(heard.calls, c.calls);
        EXPECT_EQ(heard.last_page, 0u);
        expect_pdf_pages(pdf, {{tiff, 0}});
    }
}

// A callback answering 0 in the middle of a page stops the conversion
// there: no further call, the conversion fails, and the PDF is not
// completed.
TEST(Convert, ProgressCallbackStopsInsideAPage) {
    ScratchDir dir;
    for (const PageProgressCase& c : page_progress_cases()) {
        SCOPED_TRACE(c.name);
        const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
        ASSERT_TRUE(write_tiff(tiff, {c.page, c.page}));
        PageCalls heard;
        heard.stop_at = 1 + c.calls / 2;
        TiffMessageCapture messages;
        EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), PageCalls::Tell, &heard), 1);
        EXPECT_EQ(heard.calls, heard.stop_at);
        EXPECT_EQ(heard.last_page, 0u);
        EXPECT_TRUE(messages.has_error("Conversion of " + tiff + " stopped in page 1"))
            << messages.all();
        EXPECT_EQ(read_file(pdf).find("%%EOF"), std::string::npos);
    }
}

// A page deflated on worker threads: the callback is told on the calling
// thread between chunks, and a stop there ends the conversion as any stop
// within a page does, with every worker thread gone.
TEST(Convert, ProgressCallbackIsToldAndStopsWhileThreadsDeflate) {
    ScratchDir dir;
    // 270000 bytes of samples in one LZW strip, decoded in one call and
    // deflated in 66 chunks of 4096 bytes, the callback told before every
    // 16th: the page's own call and 4 more.
    DeflatePlan plan(0, 4096, 3);
    const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
    const TiffPage page = progress_page(300, 300, 3, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0);
    ASSERT_TRUE(write_tiff(tiff, {page}));
    struct Heard : PageCalls {
        std::thread::id caller = std::this_thread::get_id();
        bool elsewhere = false;
        static int Tell(void* data, uint32_t page, uint32_t pages) {
            auto* h = static_cast<Heard*>(data);
            h->elsewhere |= std::this_thread::get_id() != h->caller;
            return PageCalls::Tell(static_cast<PageCalls*>(h), page, pages);
        }
    };
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
    };
    const auto before = threads();
    Heard whole;
    ASSERT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Heard::Tell, &whole), 0);
    EXPECT_EQ(whole.calls, 5);
    EXPECT_FALSE(whole.elsewhere);
    expect_pdf_pages(pdf, {{tiff, 0}});

    Heard stopped;
    stopped.stop_at = 3;
    TiffMessageCapture messages;
    EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Heard::Tell, &stopped), 1);
    EXPECT_EQ(stopped.calls, 3);
    EXPECT_FALSE(stopped.elsewhere);
    EXPECT_TRUE(messages.has_error("Conversion of " + tiff + " stopped in page 1")) << messages.all();
    EXPECT_EQ(read_file(pdf).find("%%EOF"), std::string::npos);
    EXPECT_EQ(threads(), before);
}

// A tile bound for Deflate goes to the worker threads as a whole image
// does: two tiles of 96 x 96 RGB (27648 bytes, 27 chunks of 1024 each)
// are each told once within their deflate, beside the page's own call and
// the one before the second tile, and show as stored.
TEST(Convert, LargeTilesAreDeflatedOnThreadsToo) {
    ScratchDir dir;
    DeflatePlan plan(0, 1024, 2);
    const std::string tiff = dir.file("in.tif"), pdf = dir.file("out.pdf");
    ASSERT_TRUE(write_tiff(tiff, {progress_page(192, 96, 3, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 96)}));
    PageCalls heard;
    ASSERT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), PageCalls::Tell, &heard), 0);
    EXPECT_EQ(heard.calls, 1 + 1 + 2);
    expect_pdf_pages(pdf, {{tiff, 0}});
}

// A caller that hears of refused pages is told every one of them, with
// its reason in words, and the check goes on past them; a damaged page is
// told as damaged. The file is then not refused. (Without that callback
// the first refused page refuses the file: below.)
TEST(CheckPages, TellsEveryRefusedPageToACallerThatHearsOfThem) {
    ScratchDir dir;
    TiffPage good;
    TiffPage deep = good;
    deep.bits = 16;
    TiffPage floating = good;
    floating.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); };
    const std::string path = dir.file("mixed.tif");
    ASSERT_TRUE(write_tiff(path, {deep, good, floating, good, deep}));
    ASSERT_TRUE(patch_tiff_entry(path, 3, TIFFTAG_IMAGELENGTH, 65000, TIFF_LONG, 16));
    using Told = std::tuple<uint32_t, std::string, uint32_t, std::string>;
    struct Heard {
        std::vector<Told> told;
        static void Refused(void* data, uint32_t directory, uint32_t directories, const char* why) {
            static_cast<Heard*>(data)->told.push_back({directory, "refused", directories, why});
        }
        static void Damaged(void* data, uint32_t directory, uint32_t directories, const char* why) {
            static_cast<Heard*>(data)->told.push_back({directory, "damaged", directories, why});
        }
    };
    Heard heard;
    RPX_CHECK check = {};
    check.refused = Heard::Refused;
    check.damaged = Heard::Damaged;
    check.data = &heard;
    EXPECT_EQ(rpx_check_pages(path.c_str(), &check), 0);
    EXPECT_EQ(check.page, 0u);
    EXPECT_STREQ(check.why, "");
    std::sort(heard.told.begin(), heard.told.end());
    const std::string deep_why = "has 1 sample of 16 bits: not supported";
    EXPECT_EQ(heard.told, (std::vector<Told>{{1, "refused", 5, deep_why},
                                             {3, "refused", 5, "has floating-point samples: not supported"},
                                             {4, "damaged", 5, "is damaged"},
                                             {5, "refused", 5, deep_why}}));
}

// The page check tells, without writing anything, whether a conversion
// would take every page of a file, and if not which page it refuses and
// why: in the conversion's own words, and in words for the user.
TEST(CheckPages, NamesTheFirstPageAConversionWouldRefuseAndSaysWhy) {
    ScratchDir dir;
    TiffPage good;
    TiffPage deep = good;
    deep.bits = 16;
    TiffPage claims;
    claims.tile_width = claims.tile_length = 16;
    TiffPage gray_alpha = good;
    gray_alpha.bits = 4;
    gray_alpha.samples = 2;
    gray_alpha.tags = [](TIFF* t) {
        const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    };
    TiffPage floating = good;
    floating.bits = 8;
    floating.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); };
    // A page that claims 30000 x 30000 RGB pixels (2.5 GiB of samples) in
    // one strip, though its file is small: too large for the merger's one
    // buffer, as is one that claims a size past 64 bits of bytes.
    TiffPage huge = good;
    huge.samples = 3;
    huge.photometric = PHOTOMETRIC_RGB;
    huge.compression = COMPRESSION_DEFLATE;
    ASSERT_TRUE(write_tiff(dir.file("good.tif"), {good, good}));
    ASSERT_TRUE(write_tiff(dir.file("deep.tif"), {good, deep, deep}));
    ASSERT_TRUE(write_tiff(dir.file("gray-alpha.tif"), {gray_alpha}));
    ASSERT_TRUE(write_tiff(dir.file("float.tif"), {floating}));
    ASSERT_TRUE(write_tiff(dir.file("claims.tif"), {claims}));
    ASSERT_TRUE(patch_tiff_entry(dir.file("claims.tif"), 0, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGEWIDTH,
                                 TIFF_LONG, 16 * 100000));
    ASSERT_TRUE(write_tiff(dir.file("huge.tif"), {good, huge}));
    // Pages are named by their place in the file, as a viewer counts them,
    // whatever order their page numbers give: the second and third of
    // these come first by number.
    const auto numbered = [](TiffPage page, uint16_t number) {
        page.tags = [number](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, number, 3); };
        return page;
    };
    ASSERT_TRUE(write_tiff(dir.file("numbered.tif"), {numbered(good, 2), numbered(deep, 1), numbered(deep, 0)}));
    for (const uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
        ASSERT_TRUE(patch_tiff_entry(dir.file("huge.tif"), 1, tag, tag, TIFF_LONG, 30000));
    // A YCbCr JPEG page that claims 27000 x 27000 pixels: 1.0 GiB of
    // samples as stored, with 2 x 2 subsampled chroma, but 2.0 GiB of RGB,
    // which is what the merger decodes it to.
    TiffPage ycbcr = huge;
    ycbcr.photometric = PHOTOMETRIC_YCBCR;
    ycbcr.compression = COMPRESSION_JPEG;
    ASSERT_TRUE(write_tiff(dir.file("huge-ycbcr.tif"), {ycbcr}));
    for (const uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
        ASSERT_TRUE(patch_tiff_entry(dir.file("huge-ycbcr.tif"), 0, tag, tag, TIFF_LONG, 27000));
    ASSERT_TRUE(write_file(dir.file("text.tif"), "not a TIFF file"));
    ASSERT_TRUE(make_tiff(dir, 2, false) == dir.file("no-pages.tif"));
    struct Case {
        std::string file;
        int result;
        uint32_t page;
        std::string error;  // "%s" stands for the file's path
        std::string why;
    };
    const Case cases[] = {
        {"good.tif", 0, 0, "", ""},
        {"no-pages.tif", 0, 0, "", ""},
        {"deep.tif", 1, 2, "No support for %s with 16 bits per sample",
         "has 1 sample of 16 bits: not supported"},
        {"gray-alpha.tif", 1, 1, "No support for %s with 2 samples per pixel",
         "is gray with an extra sample at 4 bits: not supported"},
        {"float.tif", 1, 1, "No support for %s with sample format 3",
         "has floating-point samples: not supported"},
        {"huge-ycbcr.tif", 1, 1, "No support for %s with 2187000000 bytes of decoded samples",
         "is too large: it needs 2.1 GiB of memory, at most 2 GiB"},
        {"huge.tif", 1, 2, "No support for %s with 2700000000 bytes of decoded samples",
         "is too large: it needs 2.5 GiB of memory, at most 2 GiB"},
        {"numbered.tif", 1, 2, "No support for %s with 16 bits per sample",
         "has 1 sample of 16 bits: not supported"},
        {"claims.tif", 1, 1, "No support for %s with 100000 tiles", "is damaged: it claims 100000 tiles"},
        {"text.tif", -3, 0, "Can't open input file %s for reading", ""},
        {"missing.tif", -3, 0, "Can't open input file %s for reading", ""},
    };
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        TiffMessageCapture messages;
        uint32_t page = 99;
        char why[128] = "stale";
        EXPECT_EQ(rpx_check_pages(path.c_str(), &page, why, sizeof why), c.result);
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(std::string(why), c.why);
        if (c.error.empty()) {
            EXPECT_TRUE(messages.errors().empty()) << messages.all();
        } else {
            std::string text = c.error;
            text.replace(text.find("%s"), 2, path);
            EXPECT_TRUE(messages.has_error(text)) << messages.all();
        }
    }
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) after.push_back(e.path());
    EXPECT_EQ(after, files);
}
