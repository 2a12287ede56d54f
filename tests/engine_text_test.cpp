// PDF text primitives, the information dictionary, the document date and
// the cross-reference table: exact bytes and the counts the writers return,
// written through a real output handle into a file.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>


#include "pdf_tools.h"
#include "rpx.h"

using namespace rpxtest;

namespace {

// Pairs the count a writer returns with the bytes that reached the file, so every case can check
// that the two agree.
struct Written {
    uint64_t count = 0;
    std::string bytes;
};

// Runs one writer on a fresh output handle and returns what reached the file.
Written write_through_output(const std::function<uint64_t(TIFF*)>& writer) {
    ScratchDir dir;
    const std::string pdf = dir.file("out.pdf");
    Written w;
    // On a failed open the helper returns a count of 0 and no bytes. It uses EXPECT with an early
    // return because an ASSERT macro cannot be used in a function that returns a value.
    TIFF* out = rpx_open_output(pdf.c_str());
    EXPECT_NE(out, nullptr);
    if (!out) return w;
    w.count = writer(out);
    // Set before TIFFClose because the tests compare the whole file with the writer's bytes, so
    // closing must add nothing to it.
    rpx_set_write_mode(out, RPX_PROC_DISCARD);
    TIFFClose(out);
    w.bytes = read_file(pdf);
    return w;
}

// A context from the constructor, released at the end of the scope.
struct Context {
    // rpx_init can give null, which every user asserts against; the destructor passes whatever it
    // got to rpx_free.
    RPX* rpx = rpx_init();
    ~Context() { rpx_free(rpx); }
};

// The bytes of a text, NULs included.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    // N - 1 drops only the literal's terminating NUL. A std::string built from a plain char
    // pointer would stop at the first embedded NUL. For example, bytes("\x00\xFF\r\n(") has N = 6
    // and gives 5 bytes, where the pointer form would give none.
    return std::string(text, N - 1);
}

}  // namespace

TEST(TextPrimitives, WriteTheirExactBytesAndCountThem) {
    Context ctx;
    ASSERT_NE(ctx.rpx, nullptr);
    // The lambdas capture this pointer by reference, so the header and catalog cases can set
    // pdf_minor or pages_obj on the shared context just before they write.
    RPX* rpx = ctx.rpx;
    // The stream data holds a NUL, CR, LF and '(', all of which the string writer escapes. The
    // stream case expects them to pass through as they are.
    const unsigned char data[] = {0x00, 0xFF, 0x0D, 0x0A, 0x28};
    struct Case {
        const char* name;
        std::function<uint64_t(TIFF*)> writer;
        std::string expect;
    };
    const Case cases[] = {
        {"header 1.2", [&](TIFF* o) { rpx->pdf_minor = 2; return rpx_write_pdf_header(rpx, o); },
         bytes("%PDF-1.2 \r%\xE2\xE3\xCF\xD3\r\n")},
        {"header 1.3", [&](TIFF* o) { rpx->pdf_minor = 3; return rpx_write_pdf_header(rpx, o); },
         bytes("%PDF-1.3 \r%\xE2\xE3\xCF\xD3\r\n")},
        {"object begin", [](TIFF* o) { return rpx_write_pdf_object_begin(7, o); }, "7 0 obj\r"},
        {"object begin, largest number",
         [](TIFF* o) { return rpx_write_pdf_object_begin(4294967295u, o); }, "4294967295 0 obj\r"},
        {"object end", [](TIFF* o) { return rpx_write_pdf_object_end(o); }, "endobj\r"},
        {"dict begin", [](TIFF* o) { return rpx_write_pdf_dict_begin(o); }, "<< \r"},
        {"dict end", [](TIFF* o) { return rpx_write_pdf_dict_end(o); }, " >>\r"},
        {"stream begin", [](TIFF* o) { return rpx_write_pdf_stream_begin(o); }, "stream\r\n"},
        {"stream end", [](TIFF* o) { return rpx_write_pdf_stream_end(o); }, "\rendstream\r"},
        {"stream data unchanged",
         [&](TIFF* o) { return rpx_write_pdf_stream_data(data, sizeof data, o); },
         bytes("\x00\xFF\r\n(")},
        {"length entry, direct", [](TIFF* o) { return rpx_write_pdf_length_entry(512, 9, o); },
         "/Length 512\r"},
        {"length entry, 0 refers to the object",
         [](TIFF* o) { return rpx_write_pdf_length_entry(0, 7, o); }, "/Length 7 0 R \r"},
        {"length value", [](TIFF* o) { return rpx_write_pdf_length_value(1234, o); }, "1234\r"},
        {"length value 0", [](TIFF* o) { return rpx_write_pdf_length_value(0, o); }, "0\r"},
        {"catalog", [&](TIFF* o) { rpx->pages_obj = 3; return rpx_write_pdf_catalog(rpx, o); },
         "<< \r/Type /Catalog \r/Pages 3 0 R \r>>\r"},
        // Strings: the characters that need a backslash, octal for the rest.
        {"string with parentheses and backslash",
         [](TIFF* o) { return rpx_write_pdf_string("a(b)c\\d", o); }, "(a\\(b\\)c\\\\d)"},
        {"string with line feed, DEL and e acute",
         [](TIFF* o) { return rpx_write_pdf_string("x\ny\x7Fz\xE9", o); },
         "(x\\012y\\177z\\351)"},
        {"string of control bytes, never one-letter escapes",
         [](TIFF* o) { return rpx_write_pdf_string("\x01\t\r\b\f\x1F", o); },
         "(\\001\\011\\015\\010\\014\\037)"},
        {"string of the edge bytes",
         [](TIFF* o) { return rpx_write_pdf_string(" ~\x80\xFF", o); }, "( ~\\200\\377)"},
        {"empty string", [](TIFF* o) { return rpx_write_pdf_string("", o); }, "()"},
    };
    // Each case gets its own output file, so no case sees another's bytes.
    for (const Case& c : cases) {
        Written w = write_through_output(c.writer);
        EXPECT_EQ(w.bytes, c.expect) << c.name;
        // The returned count must equal the byte length of the expected text, NULs and high bytes
        // included.
        EXPECT_EQ(w.count, c.expect.size()) << c.name;
    }
}

// Each entry is 10 digits, a space, 5 digits, a space, one letter and CR LF: 10+1+5+1+1+2 = 20
// bytes. With three offsets the subsection header reads "0 4", counting the free entry 0 ahead of
// them.
TEST(TextPrimitives, CrossReferenceEntriesAreTwentyBytesOfTenDigits) {
    // 9999999999 is the largest offset that fits in ten digits, so it checks that nothing is cut
    // or widened.
    uint64_t offsets[] = {17, 69, 9999999999ULL};
    // Value-initialised rather than made by rpx_init, since the cross-reference writer is given
    // only the offsets and their count here.
    RPX rpx{};
    rpx.xref_offsets = offsets;
    rpx.xref_count = 3;
    const std::string expect =
        "xref\r0 4 \r0000000000 65535 f\r\n"
        "0000000017 00000 n\r\n"
        "0000000069 00000 n\r\n"
        "9999999999 00000 n\r\n";
    Written w = write_through_output([&](TIFF* o) { return rpx_write_pdf_xref(&rpx, o); });
    EXPECT_EQ(w.bytes, expect);
    EXPECT_EQ(w.count, expect.size());
}

namespace {

// A fixed DateTime keeps the information dictionary stable. Its digits, read in order, give
// D:20240102030405 in kDatePrefix.
const char kFixedDate[] = "2024:01:02 03:04:05";
const char kDatePrefix[] =
    "<< \r/CreationDate (D:20240102030405)\r/ModDate (D:20240102030405)\r"
    "/Producer (libtiff / ravelpax - 20060323 / d)\r";

// Writes a one-directory TIFF with the given tags and runs `use` on it,
// opened for reading, with a fresh context.
void with_input(const std::function<void(TIFF*)>& tags,
                const std::function<void(RPX*, TIFF*)>& use) {
    ScratchDir dir;
    const std::string path = dir.file("in.tif");
    TiffPage page;
    // The image content does not matter here, so the page is the smallest convenient one; only the
    // tags set by `tags` are under test.
    page.width = page.length = 4;
    page.tags = tags;
    std::string why;
    ASSERT_TRUE(write_tiff(path, {page}, &why)) << why;
    TIFF* in = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // The context is made only after the input file is written and opened, so `use` always starts
    // from a fresh one.
    Context ctx;
    ASSERT_NE(ctx.rpx, nullptr);
    use(ctx.rpx, in);
    TIFFClose(in);
}

// A text whose every position differs from its neighbours, so a cut in the
// wrong place shows.
std::string long_text(size_t n) {
    std::string s;
    // Cycles through a to z, so position 511 is 'r', 512 is 's' (512 % 26 = 18) and 513 is 't'. A
    // cut one character early or late changes the last character.
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(InformationDictionary, TakesItsEntriesFromTheTags) {
    const std::string t600 = long_text(600), t512 = long_text(512);
    struct Case {
        const char* name;
        std::function<void(TIFF*)> tags;
        std::string entries;  // between /Producer and the end
    };
    const Case cases[] = {
        {"no information tags", [](TIFF*) {}, ""},
        {"every tag",
         [](TIFF* t) {
             // Expects the same octal escapes as the string primitive: line feed becomes \012, DEL
             // \177, e acute \351.
             TIFFSetField(t, TIFFTAG_SOFTWARE, "Scan\n\x7F\xE9");
             TIFFSetField(t, TIFFTAG_ARTIST, "A. (Artist)");
             TIFFSetField(t, TIFFTAG_COPYRIGHT, "C. Owner");
             TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "Doc\\Name");
             TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "Described");
         },
         "/Creator (Scan\\012\\177\\351)\r/Author (A. \\(Artist\\))\r/Title (Doc\\\\Name)\r"
         "/Subject (Described)\r"},
        {"copyright stands in for a missing artist",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_COPYRIGHT, "C. Owner"); }, "/Author (C. Owner)\r"},
        {"empty texts give empty strings",
         [](TIFF* t) {
             // Empty tag texts still produce their entries, as "()", rather than being left out.
             TIFFSetField(t, TIFFTAG_SOFTWARE, "");
             TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "");
         },
         "/Creator ()\r/Title ()\r"},
        {"600 characters are cut to 512",
         [&](TIFF* t) { TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, t600.c_str()); },
         "/Subject (" + t600.substr(0, 512) + ")\r"},
        {"512 characters stay whole",
         [&](TIFF* t) { TIFFSetField(t, TIFFTAG_ARTIST, t512.c_str()); },
         "/Author (" + t512 + ")\r"},
    };
    for (const Case& c : cases) {
        auto tags = [&](TIFF* t) {
            // Every case adds the fixed DateTime, so each expected text can begin with the same
            // kDatePrefix.
            TIFFSetField(t, TIFFTAG_DATETIME, kFixedDate);
            c.tags(t);
        };
        with_input(tags, [&](RPX* rpx, TIFF* in) {
            Written w = write_through_output([&](TIFF* o) { return rpx_write_pdf_info(rpx, in, o); });
            // The dictionary closes with ">> \r", not with the " >>\r" that the dict-end primitive
            // writes.
            const std::string expect = kDatePrefix + c.entries + ">> \r";
            EXPECT_EQ(w.bytes, expect) << c.name;
            EXPECT_EQ(w.count, expect.size()) << c.name;
            // None of these inputs, including the 600-character text that gets cut, may leave an
            // error set on the context.
            EXPECT_EQ(rpx->error, 0u) << c.name;
        });
    }
}

TEST(DocumentDate, ComesFromDateTimeOrTheClock) {
    struct Case {
        const char* name;
        const char* date_time;  // null: no tag
        const char* expect;     // null: the local time of the call
    };
    // The parsed positions give the digits, and the separator positions are skipped whatever they
    // hold. So "1999-12-31T23:59:58" yields D:19991231235958, and anything past the 19th character
    // is ignored.
    const Case cases[] = {
        {"date and time", "2024:01:02 03:04:05", "D:20240102030405"},
        {"separators are skipped unseen, the rest ignored", "1999-12-31T23:59:58 and more",
         "D:19991231235958"},
        {"18 characters are too short", "2024:01:02 03:04:0", nullptr},
        {"no DateTime", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto tags = [&](TIFF* t) {
            if (c.date_time) TIFFSetField(t, TIFFTAG_DATETIME, c.date_time);
        };
        with_input(tags, [&](RPX* rpx, TIFF* in) {
            // Reading the clock before and after the call brackets the time the call could have
            // used.
            const time_t before = time(nullptr);
            rpx_pdf_tiff_time(rpx, in);
            const time_t after = time(nullptr);
            ASSERT_NE(rpx->date_time, nullptr) << c.name;
            if (c.expect) {
                EXPECT_STREQ(rpx->date_time, c.expect) << c.name;
                return;
            }
            bool matched = false;
            // Every second in that span is tried, so a second boundary passing during the call
            // cannot fail the test.
            for (time_t t = before; t <= after; ++t) {
                struct tm local;
                localtime_r(&t, &local);
                char text[32];
                // Builds the same D:YYYYMMDDHHMMSS form in local time for comparison with the
                // context's date text.
                strftime(text, sizeof text, "D:%Y%m%d%H%M%S", &local);
                matched = matched || std::strcmp(text, rpx->date_time) == 0;
            }
            EXPECT_TRUE(matched) << c.name << ": " << rpx->date_time;
        });
    }
}
