// The built program with one large page: Cancel, and a close of the main
// window, are heard inside the page, in the merge and while the PDF is
// written, and the run stops there, leaving the folder as it was.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "end_to_end_support.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;

// Cancel, pressed a second into the large page's merge or into the writing
// of its PDF, and the close box while the PDF is written: each is heard
// inside the page, stops the run at the update that hears it, and leaves
// the folder exactly as it was. In the merge, no update of the PDF's came
// first; in the PDF, the earlier PDF stays, which a run that finished the
// page would have replaced. How soon within the page the merger and the
// engine give the run an update, the merger's and the engine's own tests
// bound.
TEST(LargePageEndToEndTest, CancelOrCloseInsideOneLargePageStopsInsideIt) {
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
    const StopCase cases[] = {
        {"large_page_cancel_inside_the_merge", "II+", false},
        {"large_page_cancel_inside_the_pdf", "%PDF", false},
        {"large_page_close_inside_the_pdf", "%PDF", true},
    };
    for (const StopCase& c : cases) {
        ProgressUpdates updates;
        ExpectStopLeavesTheFolder(c, {big}, scratch.path(), before, 1.0, &updates);
        EXPECT_EQ(rpxtest::read_file(pdf), "%PDF-1.2 an earlier run's");
        if (std::string(c.phase_head) == "II+") {
            for (const auto& [message, go_on] : updates)
                EXPECT_EQ(message, "Converting..") << "the page's merge ended before the press was heard";
        }
    }
}
