// Document scan: which directories are pages, their order, and the object
// count and PDF version the pages ask for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "page_harness.h"
#include "tiff_fixture.h"

using namespace rpxtest;

namespace {

using TiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// Tags that decide whether a directory is a page. -1: not written.
struct Dir {
    // page -1 leaves PageNumber out. total is the second PageNumber value.
    int page = -1, total = 0;  // PageNumber
    long subfile = -1;         // SubfileType
    int old_subfile = -1;      // OldSubfileType
};

TiffPage small_page(const Dir& d) {
    TiffPage p;
    p.width = 4;
    p.length = 4;
    // d is captured by value because the lambda runs later, when write_tiff writes the directory.
    p.tags = [d](TIFF* tif) {
        if (d.page >= 0)
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(d.page),
                         static_cast<uint16_t>(d.total));
        // OldSubfileType is written as SubfileType and renamed afterwards:
        // libtiff does not write it.
        if (d.subfile >= 0 || d.old_subfile >= 0)
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE,
                         static_cast<uint32_t>(d.subfile >= 0 ? d.subfile : d.old_subfile));
    };
    return p;
}

// Writes the pages, patches them if asked, opens the file and scans it into ctx. tif stays open so
// tests can ask which directory is current. Members are destroyed in reverse order, so the file is
// closed before dir goes.
struct Scan {
    ScratchDir dir;
    PageContext ctx;
    TiffHandle tif{nullptr, TIFFClose};

    explicit Scan(const std::vector<TiffPage>& pages,
                  const std::function<void(const std::string&)>& patch = nullptr) {
        const std::string path = dir.file("in.tif");
        std::string why;
        EXPECT_TRUE(write_tiff(path, pages, &why)) << why;
        if (patch) patch(path);
        tif.reset(TIFFOpen(path.c_str(), "r"));
        EXPECT_NE(tif.get(), nullptr);
        // The scan runs only when the file opened; a failed open has already been recorded.
        if (tif) rpx_read_tiff_init(ctx.get(), tif.get());
    }

    std::vector<int> directories() {
        std::vector<int> d;
        // tiff_pages is in page order, so directories() lists each page's directory index in that
        // order.
        for (uint16_t i = 0; i < ctx->page_count; ++i) d.push_back(ctx->tiff_pages[i].directory);
        return d;
    }
    std::vector<int> numbers() {
        std::vector<int> d;
        for (uint16_t i = 0; i < ctx->page_count; ++i) d.push_back(ctx->tiff_pages[i].page_number);
        return d;
    }
};

// Writes one-pixel directories with libtiff directly (mode "w" or "w8" for
// BigTIFF), with the given SubfileType values (0: none written), and scans
// the file.
void scan_tiny_directories(const std::string& path, const char* mode,
                           const std::vector<uint32_t>& kinds, PageContext* ctx) {
    {
        // The writer lives in its own block so TIFFClose finishes the file before it is opened for
        // reading.
        TiffHandle out(TIFFOpen(path.c_str(), mode), TIFFClose);
        // A failed ASSERT returns only from this helper, and the caller then checks ctx.
        ASSERT_NE(out.get(), nullptr);
        unsigned char pixel = 0;
        for (uint32_t kind : kinds) {
            TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, 1);
            TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, 1);
            TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            // A kind of 0 writes no SubfileType entry at all.
            if (kind) TIFFSetField(out.get(), TIFFTAG_SUBFILETYPE, kind);
            ASSERT_EQ(TIFFWriteEncodedStrip(out.get(), 0, &pixel, 1), 1);
            ASSERT_TRUE(TIFFWriteDirectory(out.get()));
        }
    }
    TiffHandle in(TIFFOpen(path.c_str(), "r"), TIFFClose);
    ASSERT_NE(in.get(), nullptr);
    rpx_read_tiff_init(ctx->get(), in.get());
}

Scan scan_dirs(const std::vector<Dir>& dirs) {
    std::vector<TiffPage> pages;
    for (const Dir& d : dirs) pages.push_back(small_page(d));
    // Directories that ask for OldSubfileType have their SubfileType entry renamed, at the same
    // index, to a SHORT of the requested value.
    return Scan(pages, [&](const std::string& path) {
        for (size_t i = 0; i < dirs.size(); ++i) {
            if (dirs[i].old_subfile >= 0) {
                ASSERT_TRUE(patch_tiff_entry(path, static_cast<int>(i), TIFFTAG_SUBFILETYPE,
                                             TIFFTAG_OSUBFILETYPE, TIFF_SHORT,
                                             static_cast<uint32_t>(dirs[i].old_subfile)));
            }
        }
    });
}

}  // namespace

TEST(Scan, PagesAndTheirOrder) {
    struct Case {
        const char* name;
        std::vector<Dir> dirs;
        std::vector<int> directories;  // in page order
        std::vector<int> numbers;
    };
    // "untagged after two skipped": directories 0 and 1 (SubfileType 1 and 4) are left out, so the
    // untagged directory 2 is the only page, numbered 0. In "equal numbers" the untagged directory
    // 1 takes number 1 and stays between directories 0 and 2.
    const Case cases[] = {
        {"PageNumber (5,3) (5,0) (2,7)",
         {{5, 3}, {5, 0}, {2, 7}}, {2, 0, 1}, {2, 3, 5}},
        {"PageNumber 2 0 1", {{2, 0}, {0, 0}, {1, 0}}, {1, 2, 0}, {0, 1, 2}},
        {"SubfileType 0 to 4",
         {{-1, 0, 0}, {-1, 0, 1}, {-1, 0, 2}, {-1, 0, 3}, {-1, 0, 4}}, {0, 2, 3}, {0, 1, 2}},
        {"OldSubfileType 0 to 3",
         {{-1, 0, -1, 0}, {-1, 0, -1, 1}, {-1, 0, -1, 2}, {-1, 0, -1, 3}}, {0, 1, 3}, {0, 1, 2}},
        {"untagged after two skipped", {{-1, 0, 1}, {-1, 0, 4}, {}}, {2}, {0}},
        // Equal numbers keep their directory order.
        {"equal numbers", {{1, 0}, {}, {1, 0}, {0, 0}}, {3, 0, 1, 2}, {0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan s = scan_dirs(c.dirs);
        EXPECT_EQ(s.ctx->error, 0u);
        EXPECT_EQ(s.directories(), c.directories);
        EXPECT_EQ(s.numbers(), c.numbers);
        // Three fixed objects plus five for each page with no extras, so three pages need 18.
        EXPECT_EQ(s.ctx->xref_count, 3u + 5u * c.directories.size());
        // The input stays on the last page's directory.
        EXPECT_EQ(TIFFCurrentDirectory(s.tif.get()), static_cast<tdir_t>(c.directories.back()));
    }
}

TEST(Scan, NoPages) {
    // SubfileType 1 on every directory gives no pages and only the three fixed objects, and the
    // scan still walks to the last directory, 2.
    Scan s = scan_dirs({{-1, 0, 1}, {-1, 0, 1}, {-1, 0, 1}});
    EXPECT_EQ(s.ctx->error, 0u);
    EXPECT_EQ(s.ctx->page_count, 0u);
    EXPECT_EQ(s.ctx->xref_count, 3u);
    EXPECT_EQ(TIFFCurrentDirectory(s.tif.get()), 2u);
}

TEST(Scan, ExtraObjectsTilesAndVersion) {
    static uint16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(i * 257);
    static const unsigned char icc[16] = {1, 2, 3};
    auto with = [](TiffPage p, std::function<void(TIFF*)> tags) {
        p.tags = std::move(tags);
        return p;
    };
    auto colormap = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_COLORMAP, table, table, table); };
    auto indexed = [](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_INDEXED, 1);
        TIFFSetField(tif, TIFFTAG_COLORMAP, table, table, table);
    };
    TiffPage gray;
    TiffPage rgb;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    TiffPage palette;
    palette.photometric = PHOTOMETRIC_PALETTE;
    TiffPage planar_tiles = rgb;
    planar_tiles.width = planar_tiles.length = 32;
    planar_tiles.tile_width = planar_tiles.tile_length = 16;
    planar_tiles.planar = PLANARCONFIG_SEPARATE;
    TiffPage deflate = gray;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    TiffPage cmyk_indexed = gray;
    cmyk_indexed.photometric = PHOTOMETRIC_SEPARATED;

    struct Case {
        const char* name;
        TiffPage page;
        // extra_objects and tile_count are per page and grid_tiles per tile grid. objects is the
        // page's share of the cross-reference count, and minor is the PDF minor version.
        uint32_t extra_objects, tile_count, grid_tiles, objects;
        uint16_t minor;
    };
    // A one-table transfer function adds 2 objects and a three-table one adds 4. An ICC profile
    // adds 1 and raises the minor version to 3. A 32 by 32 image in 16 by 16 tiles makes 4 grid
    // tiles, times 3 planes gives 12. The image and its length are replaced by four pairs: 5 + 8 -
    // 2 = 11.
    const Case cases[] = {
        {"plain gray", gray, 0, 0, 0, 5, 2},
        {"gray with transfer function",
         with(gray, [](TIFF* t) { TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, table); }), 2, 0, 0, 7, 2},
        {"RGB with transfer function",
         with(rgb, [](TIFF* t) { TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, table, table, table); }),
         4, 0, 0, 9, 2},
        {"palette with ICC and transfer function",
         with(palette,
              [&](TIFF* t) {
                  colormap(t);
                  TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, table);
                  TIFFSetField(t, TIFFTAG_ICCPROFILE, 16u, icc);
              }),
         4, 0, 0, 9, 3},
        {"RGB with ICC", with(rgb, [](TIFF* t) { TIFFSetField(t, TIFFTAG_ICCPROFILE, 16u, icc); }),
         1, 0, 0, 6, 3},
        {"one-sample RGB with Indexed 1",
         with(gray, [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
             indexed(t);
         }),
         1, 0, 0, 6, 2},
        {"three-sample RGB with Indexed 1", with(rgb, indexed), 0, 0, 0, 5, 2},
        {"CMYK palette", with(cmyk_indexed, indexed), 1, 0, 0, 6, 2},
        {"planar-separate tiles", planar_tiles, 0, 12, 4, 5 + 2 * 4 - 2, 2},
        {"single-strip Deflate", deflate, 0, 0, 0, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan s({c.page});
        ASSERT_EQ(s.ctx->page_count, 1u);
        EXPECT_EQ(s.ctx->error, 0u);
        EXPECT_EQ(s.ctx->tiff_pages[0].extra_objects, c.extra_objects);
        EXPECT_EQ(s.ctx->tiff_pages[0].tile_count, c.tile_count);
        EXPECT_EQ(s.ctx->tiff_tiles[0].tile_count, c.grid_tiles);
        // The three fixed objects plus the page's own.
        EXPECT_EQ(s.ctx->xref_count, 3 + c.objects);
        EXPECT_EQ(s.ctx->pdf_minor, c.minor);
        if (c.grid_tiles) {
            EXPECT_EQ(s.ctx->tiff_tiles[0].tile_width, 16u);
            EXPECT_EQ(s.ctx->tiff_tiles[0].tile_length, 16u);
            EXPECT_NE(s.ctx->tiff_tiles[0].tiles, nullptr);
        }
    }
}

TEST(Scan, RefusesMoreDirectoriesThanThePageListHolds) {
    ScratchDir dir;
    const std::string path = dir.file("many.tif");
    PageContext ctx;
    TiffMessageCapture messages;
    // 65536 directories, one more than the 65535 in the message, give error 1, no pages and a
    // logged error that names the file.
    scan_tiny_directories(path, "w", std::vector<uint32_t>(65536, 0), &ctx);
    EXPECT_EQ(ctx->error, 1u);
    EXPECT_EQ(ctx->page_count, 0u);
    EXPECT_TRUE(messages.has_error("No support for " + path + " with more than 65535 directories"))
        << messages.all();
}

TEST(Scan, ComparePagesOrdersByPageNumber) {
    RPX_PAGE_ENTRY a{}, b{};
    a.page_number = 2;
    b.page_number = 7;
    // The results follow qpdf-style comparator signs: negative, positive, and zero for equal page
    // numbers.
    EXPECT_LT(rpx_compare_pages(&a, &b), 0);
    EXPECT_GT(rpx_compare_pages(&b, &a), 0);
    b.page_number = 2;
    EXPECT_EQ(rpx_compare_pages(&a, &b), 0);
}

TEST(Scan, ReadsBigTiffDirectories) {
    ScratchDir dir;
    PageContext ctx;
    // Mode "w8" writes BigTIFF. SubfileType 1 on the middle directory leaves directories 0 and 2
    // as pages.
    scan_tiny_directories(dir.file("big.tif"), "w8", {0, 1, 2}, &ctx);
    EXPECT_EQ(ctx->error, 0u);
    ASSERT_EQ(ctx->page_count, 2u);
    EXPECT_EQ(ctx->tiff_pages[0].directory, 0u);
    EXPECT_EQ(ctx->tiff_pages[1].directory, 2u);
}

TEST(Scan, RefusesMoreTilesThanTheFileCanHold) {
    // One 16 x 16 tile written, then the width claims 100000 tile columns:
    // libtiff pads the missing offsets, so only the file's size tells.
    ScratchDir dir;
    const std::string path = dir.file("claims.tif");
    TiffPage p;
    p.width = p.length = 16;
    p.tile_width = p.tile_length = 16;
    ASSERT_TRUE(write_tiff(path, {p}));
    // 16 * 100000 = 1600000 pixels at 16 pixels per tile gives 100000 tile columns, with only one
    // tile's data actually in the file.
    ASSERT_TRUE(patch_tiff_entry(path, 0, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGEWIDTH, TIFF_LONG,
                                 16 * 100000));
    TiffMessageCapture messages;
    // rpx_convert returns 1 for this failure.
    EXPECT_EQ(rpx_convert(dir.file("out.pdf").c_str(), path.c_str()), 1);
    EXPECT_TRUE(messages.has_error("No support for " + path + " with 100000 tiles"))
        << messages.all();
    // Nothing: the failure came before the first PDF byte.
    EXPECT_EQ(read_file(dir.file("out.pdf")).size(), 0u);
}
