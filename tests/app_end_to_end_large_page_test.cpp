// The built program with one large page: Cancel, and a close of the main
// window, are heard inside the page, in the merge and while the PDF is
// written, and the run stops within about a second, leaving the folder as
// it was.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end_support.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;

namespace {

// A scan of 8000 x 8000 RGB pixels in one LZW strip (192 MB of samples):
// its merge, and the writing of its PDF, each take several seconds, and
// before either could be stopped inside a page each held the run that
// long. Bytes of little noise over a slow ramp, which LZW keeps to about
// 70 MB, so that the three files of a run stay near 200 MB.
rpxtest::TiffPage LargePage() {
    rpxtest::TiffPage page = Page(8000, 8000, 3);
    page.pixels.resize(page.row_bytes() * page.length);
    uint32_t x = 1;
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        x = x * 1103515245u + 12345u;
        page.pixels[i] = static_cast<uint8_t>((i / 3000) + ((x >> 28) & 3));
    }
    return page;
}

}  // namespace

// Cancel, pressed a second into the large page's merge or into the writing
// of its PDF, and the close box while the PDF is written: each stops the
// run and leaves the folder exactly as it was within 1.5 s of the press.
// The bound is the second that the run may take to hear the press (a
// chunk of rows, or a strip of at most 32 MiB, in the sanitizer tree too)
// and to remove its files, plus what the key press and the polling of
// the folder (every 50 ms) add.
TEST(LargePageEndToEndTest, CancelOrCloseInsideOneLargePageStopsWithinASecond) {
    ScratchDir scratch;
    const std::string big = scratch.file("plan.tif");
    {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(rpxtest::write_tiff(big, {LargePage()}));
        std::printf("fixture: %.2f s, %.0f MB\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    fs::file_size(big) / 1e6);
    }
    const std::string pdf = scratch.file("plan.pdf");
    ASSERT_TRUE(rpxtest::write_file(pdf, "%PDF-1.2 an earlier run's"));
    const auto before = FolderState(scratch.path());
    struct Case {
        const char* name;
        const char* phase_head;  // the temporary file that grows in that phase
        bool by_close_box;
    };
    const Case cases[] = {
        {"cancel_inside_the_merge", "II+", false},
        {"cancel_inside_the_pdf", "%PDF", false},
        {"close_inside_the_pdf", "%PDF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProgram program({big});
        ASSERT_TRUE(program.found());
        program.Click(kStartConvert, kStartConvertSize);
        const std::string progress = program.FindWindow("Please wait", 10);
        ASSERT_FALSE(progress.empty());
        // The sanitizer tree is several times slower: the waits allow for it.
        ASSERT_TRUE(WaitFor(120, [&] { return !Temporary(scratch.path(), c.phase_head).empty(); }))
            << "the run never reached its phase";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_FALSE(Temporary(scratch.path(), c.phase_head).empty()) << "the phase ended too soon";
        if (std::string(c.phase_head) == "II+")
            ASSERT_TRUE(Temporary(scratch.path(), "%PDF").empty()) << "the merge ended too soon";
        EXPECT_TRUE(program.SaveScreenshot(std::string("large_page_") + c.name, progress));
        const auto pressed = std::chrono::steady_clock::now();
        if (c.by_close_box)
            program.CloseBox(program.window());
        else
            program.Keys(progress, {"Escape"});
        EXPECT_TRUE(WaitFor(60, [&] {
            return FolderState(scratch.path()) == before && program.FindWindow("Please wait", 0).empty();
        }));
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        std::printf("%s: stopped and cleaned up %.2f s after the press\n", c.name, took);
        EXPECT_LT(took, 1.5);
        EXPECT_EQ(rpxtest::read_file(pdf), "%PDF-1.2 an earlier run's");
        if (c.by_close_box) {
            EXPECT_TRUE(program.EndsWithSuccess());
        } else {
            EXPECT_TRUE(program.FindMessageBox(0).empty());
            program.Click(kClose, kCloseSize);
            EXPECT_TRUE(program.EndsWithSuccess());
        }
    }
}
