// Writes that fail for want of room: the merger and the engine stop at
// once and tell a failed write, with the system's reason, from a page or
// file they cannot convert. The full disk is a small file system of the
// test's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "deflate_plan.h"
#include "merge.h"
#include "merge_internal.h"
#include "pdf_tools.h"
#include "rpx.h"
#include "tiff_fixture.h"

using namespace rpxtest;

namespace {

// A gray page of noise, which no codec makes smaller: about width x length
// bytes however it is stored.
TiffPage NoisePage(uint32_t width, uint32_t length) {
    TiffPage page;
    page.width = width;
    page.length = length;
    page.compression = COMPRESSION_LZW;
    page.rows_per_strip = 16;
    std::mt19937 random(7);
    page.pixels.resize(static_cast<size_t>(width) * length);
    for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(random());
    return page;
}

// A folder of dir on a file system of 256 KiB.
struct FullDisk {
    explicit FullDisk(const ScratchDir& dir)
        : folder((std::filesystem::create_directory(dir.file("disk")), dir.file("disk"))),
          mount(folder, "size=256k") {}
    std::string folder;
    ScratchMount mount;
};

TEST(WriteFailure, MergerStopsAtTheFirstFailedWriteWithItsReason) {
    ScratchDir dir;
    FullDisk disk(dir);
    if (!disk.mount.mounted()) GTEST_SKIP() << "mounting a file system needs root";
    const std::string small = dir.file("small.tif"), large = dir.file("large.tif");
    ASSERT_TRUE(write_tiff(small, {NoisePage(64, 64)}));
    ASSERT_TRUE(write_tiff(large, {NoisePage(512, 512), NoisePage(512, 512)}));
    ASSERT_EQ(merge_open_output((disk.folder + "/merged.tif").c_str()), 0);
    EXPECT_EQ(merge_append_file(small.c_str()), 0);
    // The callback is told before each directory and between its strips.
    int calls = 0;
    errno = 0;
    EXPECT_EQ(merge_append_file_with_progress(
                  large.c_str(), [](void* n) { return ++*static_cast<int*>(n), 1; }, nullptr, &calls),
              2);
    EXPECT_EQ(errno, ENOSPC);
    // The first directory (32 strips) already did not fit: the append
    // stopped within it, and the second was never begun.
    EXPECT_GT(calls, 0);
    EXPECT_LE(calls, 32);
    errno = 0;
    EXPECT_EQ(merge_close_output(), 2);
    EXPECT_EQ(errno, ENOSPC);

    // The next output starts clean, and an input that is no TIFF file is
    // still told apart.
    ASSERT_EQ(merge_open_output(dir.file("merged.tif").c_str()), 0);
    EXPECT_EQ(merge_append_file(dir.file("missing.tif").c_str()), -3);
    EXPECT_EQ(merge_append_file(large.c_str()), 0);
    EXPECT_EQ(merge_close_output(), 0);
}

// A disk without a byte free: the merged file is created but cannot take
// its header, and the open gives the system's reason for it.
TEST(WriteFailure, MergerOpenOnAFullDiskGivesItsReason) {
    ScratchDir dir;
    FullDisk disk(dir);
    if (!disk.mount.mounted()) GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_TRUE(disk.mount.Fill("filler"));
    const std::string filler = disk.folder + "/filler";
    const std::string merged = disk.folder + "/merged.tif";
    {
        // libtiff's message about the header runs the process's error
        // handler after the failed write; one that logs the message may
        // change errno on its way, as this one does.
        struct ErrnoChangingHandler {
            ErrnoChangingHandler()
                : previous(TIFFSetErrorHandler([](const char*, const char*, va_list) { errno = EINVAL; })) {}
            ~ErrnoChangingHandler() { TIFFSetErrorHandler(previous); }
            TIFFErrorHandler previous;
        } handler;
        errno = 0;
        EXPECT_EQ(merge_open_output(merged.c_str()), -2);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(merge_state.output, nullptr);
    }

    // With room again the same path opens.
    std::filesystem::remove(filler);
    ASSERT_EQ(merge_open_output(merged.c_str()), 0);
    EXPECT_EQ(merge_close_output(), 0);
}

TEST(WriteFailure, EngineStopsAtTheFirstImageThatDoesNotFit) {
    ScratchDir dir;
    FullDisk disk(dir);
    if (!disk.mount.mounted()) GTEST_SKIP() << "mounting a file system needs root";
    struct Heard {
        std::vector<uint32_t> pages;
        static int Tell(void* data, uint32_t page, uint32_t) {
            static_cast<Heard*>(data)->pages.push_back(page);
            return 1;
        }
    };
    // Pages encoded again by libtiff's encoder or deflated on worker
    // threads, and pages copied as stored.
    struct Kind {
        uint16_t compression;
        bool threads;
        std::string message;
    };
    const Kind kinds[] = {
        {COMPRESSION_LZW, false, "Error writing encoded strip to output PDF "},
        {COMPRESSION_LZW, true, "Error writing encoded strip to output PDF "},
        {COMPRESSION_ADOBE_DEFLATE, false, "Error writing to output PDF "},
    };
    const std::string tiff = dir.file("pages.tif");
    const std::string pdf = disk.folder + "/out.pdf";
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.message + (kind.threads ? " (threads)" : ""));
        // Eleven chunks, fewer than the page callback is told between.
        std::optional<DeflatePlan> plan;
        if (kind.threads) plan.emplace(0, 32768, 3);
        TiffPage page = NoisePage(600, 600);
        page.compression = kind.compression;
        page.rows_per_strip = 0;
        ASSERT_TRUE(write_tiff(tiff, {page, page, page}));
        Heard heard;
        TiffMessageCapture messages;
        errno = 0;
        EXPECT_EQ(rpx_convert_with_progress(pdf.c_str(), tiff.c_str(), Heard::Tell, &heard), 2);
        EXPECT_EQ(errno, ENOSPC);
        // The first page's image fills the disk: the others are not begun.
        EXPECT_EQ(heard.pages, std::vector<uint32_t>{0});
        EXPECT_TRUE(messages.has_error(kind.message + pdf)) << messages.all();
    }
    EXPECT_EQ(rpx_convert(pdf.c_str(), tiff.c_str()), 1);

    // A PDF that cannot be created is a failed write too; a page the
    // engine refuses is not.
    errno = 0;
    EXPECT_EQ(rpx_convert_with_progress(dir.file("gone/out.pdf").c_str(), tiff.c_str(), nullptr, nullptr), 2);
    EXPECT_EQ(errno, ENOENT);
    TiffPage deep;
    deep.bits = 16;
    ASSERT_TRUE(write_tiff(dir.file("deep.tif"), {deep}));
    EXPECT_EQ(rpx_convert_with_progress(dir.file("deep.pdf").c_str(), dir.file("deep.tif").c_str(), nullptr,
                                        nullptr),
              1);
}

}  // namespace
