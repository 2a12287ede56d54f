// Whole documents: page order and object numbering as real PDF readers see
// them. Image stream contents are not looked at here.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "page_harness.h"
#include "tiff_fixture.h"

using namespace rpxtest;

namespace {

// Converts the pages to a PDF in a scratch folder inside the constructor. It keeps rpx_convert's
// result and the raw PDF bytes, and expects qpdf's check to pass. dir is declared first, so it
// exists before pdf and the constructor body use it.
struct Converted {
    ScratchDir dir;
    std::string pdf;
    int result = -1;
    std::string text;

    explicit Converted(const std::vector<TiffPage>& pages,
                       const std::function<void(const std::string&)>& patch = nullptr) {
        const std::string tif = dir.file("in.tif");
        pdf = dir.file("out.pdf");
        std::string why;
        EXPECT_TRUE(write_tiff(tif, pages, &why)) << why;
        // The patch runs between writing and converting, so a test can change entries that libtiff
        // itself will not write.
        if (patch) patch(tif);
        result = rpx_convert(pdf.c_str(), tif.c_str());
        text = read_file(pdf);
        std::string check;
        EXPECT_TRUE(qpdf_check(pdf, &check)) << check;
    }

    // Page widths in points, in page order, as pdfinfo reports them.
    std::vector<int> page_widths() const {
        // pdfinfo prints sizes only for the page range given with -f and -l, so the last page
        // number comes from pdf_page_count.
        const int n = pdf_page_count(pdf);
        CommandResult r = run_command({"pdfinfo", "-f", "1", "-l", std::to_string(n), pdf});
        std::vector<int> widths;
        std::istringstream in(r.output);
        std::string line;
        while (std::getline(in, line)) {
            int page = 0;
            double w = 0, h = 0;
            // Lines that are not "Page N size:" lines fail sscanf and are skipped. Widths are
            // rounded to the nearest point, for example 23.6 to 24.
            if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3)
                widths.push_back(static_cast<int>(w + 0.5));
        }
        return widths;
    }

    // The body of object n, from its object line to its endobj.
    std::string object(uint32_t n) const {
        // The leading \r keeps a search for "3 0 obj" from matching inside "13 0 obj".
        const std::string head = "\r" + std::to_string(n) + " 0 obj\r";
        const size_t at = text.find(head);
        // A missing object yields a marker string, so find() checks on it fail and print the
        // marker.
        if (at == std::string::npos) return "<object " + std::to_string(n) + " missing>";
        const size_t end = text.find("endobj\r", at);
        return text.substr(at + head.size(), end - at - head.size());
    }

    // The data of stream object n.
    std::string stream_data(uint32_t n) const {
        const std::string body = object(n);
        // 11 is the length of ">>\rstream\r\n". The stream data starts right after it, and the end
        // < at + 11 check rejects a stream whose end lies before its start.
        const size_t at = body.find(">>\rstream\r\n");
        const size_t end = body.rfind("\rendstream\r");
        if (at == std::string::npos || end == std::string::npos || end < at + 11) return "<no stream>";
        return body.substr(at + 11, end - at - 11);
    }
};

// A page of (index + 1) x 8 pixels at 72 dpi: its width in points tells
// which directory it came from.
TiffPage numbered(int index, std::function<void(TIFF*)> tags) {
    TiffPage p;
    // At 72 dpi one pixel is one point, so directory 2 gives a page 24 points wide.
    p.width = static_cast<uint32_t>(8 * (index + 1));
    p.length = 8;
    p.xres = p.yres = 72;
    p.resunit = RESUNIT_INCH;
    p.tags = std::move(tags);
    return p;
}

}  // namespace

TEST(Document, PagesInPageOrder) {
    auto page_number = [](int page, int total) {
        return [=](TIFF* t) {
            TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page),
                         static_cast<uint16_t>(total));
        };
    };
    auto subfile = [](uint32_t kind) {
        return [=](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, kind); };
    };
    struct Case {
        const char* name;
        std::vector<std::function<void(TIFF*)>> tags;
        std::vector<int> order;  // directories in page order
        // The first old_subfile_types directories have their SubfileType entry renamed, with value
        // equal to the directory index.
        int old_subfile_types;   // SubfileType entries renamed to OldSubfileType
    };
    // (5,3) (5,0) (2,7) sorts on the first value: directory 2 comes first, then directories 0 and
    // 1, whose equal 5s keep their order. In the SubfileType cases the expected orders leave out
    // directories 1 and 4, and directory 2 for the old tag.
    const Case cases[] = {
        {"PageNumber (5,3) (5,0) (2,7)", {page_number(5, 3), page_number(5, 0), page_number(2, 7)},
         {2, 0, 1}, 0},
        {"PageNumber 2 0 1", {page_number(2, 0), page_number(0, 0), page_number(1, 0)}, {1, 2, 0}, 0},
        {"SubfileType 0 to 4", {subfile(0), subfile(1), subfile(2), subfile(3), subfile(4)},
         {0, 2, 3}, 0},
        {"OldSubfileType 0 to 3", {subfile(0), subfile(1), subfile(2), subfile(3)}, {0, 1, 3}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TiffPage> pages;
        for (size_t i = 0; i < c.tags.size(); ++i) pages.push_back(numbered(static_cast<int>(i), c.tags[i]));
        Converted doc(pages, [&](const std::string& path) {
            for (int i = 0; i < c.old_subfile_types; ++i) {
                const uint32_t kind = static_cast<uint32_t>(i);
                // The rename stores the value as a SHORT equal to i, which matches the subfile(i)
                // call that wrote the directory.
                ASSERT_TRUE(patch_tiff_entry(path, i, TIFFTAG_SUBFILETYPE, TIFFTAG_OSUBFILETYPE,
                                             TIFF_SHORT, kind));
            }
        });
        EXPECT_EQ(doc.result, 0);
        std::vector<int> widths;
        // The widths come from the directory indices: an order of {2, 0, 1} gives 24, 8, 16.
        for (int d : c.order) widths.push_back(8 * (d + 1));
        EXPECT_EQ(doc.page_widths(), widths);
    }
}

TEST(Document, ObjectNumbersOfExtraObjectsAndTiles) {
    static uint16_t table[256], map[256];
    // i * 257 spreads 0..255 over the full 16-bit range: 255 * 257 = 65535.
    for (int i = 0; i < 256; ++i) table[i] = map[i] = static_cast<uint16_t>(i * 257);
    static const unsigned char icc[32] = {0, 0, 0, 32};
    TiffPage palette;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.tags = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_COLORMAP, map, map, map);
        TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, table);
        TIFFSetField(t, TIFFTAG_ICCPROFILE, 32u, icc);
    };
    TiffPage tiled;
    tiled.width = tiled.length = 32;
    tiled.tile_width = tiled.tile_length = 16;
    tiled.compression = COMPRESSION_ADOBE_DEFLATE;
    TiffPage plain;
    Converted doc({palette, tiled, plain});
    EXPECT_EQ(doc.result, 0);
    EXPECT_EQ(pdf_page_count(doc.pdf), 3);
    // The page objects are 4, 13 and 24. Page 1 takes 9 objects (4 to 12). Page 2 takes 11: page,
    // contents, length and two objects for each of its four tiles.
    EXPECT_NE(doc.object(3).find("/Kids [ 4 0 R 13 0 R 24 0 R ] \r/Count 3 "), std::string::npos)
        << doc.object(3);
    // Page 1: page 4, contents 5, length 6, ExtGState 7, function 8,
    // palette 9, ICC profile 10, image 11 and its length 12.
    const std::string page1 = doc.object(4);
    EXPECT_NE(page1.find("/Contents 5 0 R \r"), std::string::npos) << page1;
    EXPECT_NE(page1.find("/Im1 11 0 R >>\r/ExtGState <</GS1 7 0 R >> \r"), std::string::npos)
        << page1;
    const std::string contents = doc.stream_data(5);
    // The content stream selects GS1, places the image with the cm matrix and paints Im1.
    EXPECT_EQ(contents, "q /GS1 gs  3.8400 0.0000 0.0000 3.8400 0.0000 0.0000 cm /Im1 Do Q\r");
    // A Length object holds the stream's byte count in decimal, followed by \r.
    EXPECT_EQ(doc.object(6), std::to_string(contents.size()) + "\r");
    EXPECT_EQ(doc.object(7), "<< /Type /ExtGState \r/TR 8 0 R  >> \r");
    EXPECT_EQ(doc.object(8).find("<< \r/FunctionType 0 \r"), 0u);
    // 768 bytes is 256 palette entries of 3 bytes each.
    EXPECT_EQ(doc.object(9).find("<< \r/Length 768\r >>\rstream\r\n"), 0u);
    // The ICC stream's Alternate is the indexed space built on palette object 9.
    EXPECT_EQ(doc.object(10).find("<< \r/N 1 \r/Alternate [ /Indexed /DeviceRGB \r255 9 0 R ]\r"
                                  "/Length 32\r >>\r"),
              0u);
    // The image's Length is indirect and points to object 12, which follows the stream.
    EXPECT_EQ(doc.object(11).find("<< \r/Length 12 0 R \r/Type /XObject \r/Subtype /Image \r"
                                  "/Name /Im1\r"),
              0u);
    EXPECT_NE(doc.object(11).find("/ColorSpace [/ICCBased 10 0 R] \r"), std::string::npos);
    // Page 2: page 13, contents 14, length 15, four tiles 16 to 23.
    EXPECT_NE(doc.object(13).find("/Im2_1 16 0 R /Im2_2 18 0 R /Im2_3 20 0 R /Im2_4 22 0 R \r>>"),
              std::string::npos);
    for (uint32_t t = 1; t <= 4; ++t) {
        // Tile t's image is object 14 + 2t and its length is the next object: t = 1 gives 16 and
        // 17, t = 4 gives 22 and 23.
        const uint32_t n = 14 + 2 * t;
        EXPECT_EQ(doc.object(n).find("<< \r/Length " + std::to_string(n + 1) +
                                     " 0 R \r/Type /XObject \r/Subtype /Image \r/Name /Im2_" +
                                     std::to_string(t) + "\r/Width 16\r/Height 16\r"),
                  0u)
            << t;
    }
    // Page 3 follows at 24; 28 objects in all.
    EXPECT_EQ(doc.object(24).find("<<\r/Type /Page \r"), 0u);
    // /Size counts the 28 objects plus object 0.
    EXPECT_NE(doc.text.find("trailer\r<<\r/Size 29\r"), std::string::npos);
}
