// The built program's windows as the screen shows them, read from the
// screen (the root window), and as `xwd -root` pieces it together, not
// from each window on its own: the converter dialog, the progress window
// through a long run, the message at its end, and the about box each time
// it opens are drawn there, within a second of opening and all the while
// they stand. Each has the screen's own visual, without which xwd, and the
// tools built alike, show a dialog that lies over another black.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "end_to_end_support.h"

using namespace apptest;
using rpxtest::ScratchDir;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A window of the program watched on the screen from the moment it was
// found shown until it goes, or `seconds` have passed: the screen read
// about ten times a second, and once a second, from the first drawn
// reading on, dumped as `xwd -root` pieces it together.
struct Watch {
    double stood = 0;         // seconds it was watched standing
    double first_drawn = -1;  // seconds from shown to the first drawn reading
    int readings = 0;
    int undrawn_after = 0;    // readings not drawn after the first drawn one
    double longest_gap = 0;   // the longest time between two readings
    int dumps = 0;
    int undrawn_dumps = 0;
    wxImage drawn;    // the last drawn reading of its first five seconds
    wxImage missing;  // the first reading or dump that was not drawn
};

Watch WatchOnScreen(const RunningProgram& program, const std::string& window, Clock::time_point shown,
                    double seconds, const std::vector<wxRect>& parts) {
    Watch watch;
    double last = 0, next_dump = 0;
    EXPECT_TRUE(program.HasTheScreensVisual(window));
    const auto undrawn = [&](const wxImage& image, int* count) {
        if (!watch.missing.IsOk()) watch.missing = image;
        if (watch.first_drawn >= 0) ++*count;
    };
    for (;;) {
        const double at = Since(shown);
        wxImage image;
        if (at > seconds || !program.OnScreen(window, &image)) {
            watch.stood = at;
            return watch;
        }
        ++watch.readings;
        watch.longest_gap = std::max(watch.longest_gap, at - last);
        last = at;
        if (LooksDrawn(image, parts)) {
            if (watch.first_drawn < 0) watch.first_drawn = at;
            if (!watch.drawn.IsOk() || at <= 5) watch.drawn = image;
        } else {
            undrawn(image, &watch.undrawn_after);
        }
        wxImage dumped;
        if (watch.first_drawn >= 0 && at >= next_dump && program.InScreenDump(window, &dumped)) {
            ++watch.dumps;
            if (!LooksDrawn(dumped, parts)) undrawn(dumped, &watch.undrawn_dumps);
            next_dump = at + 1;
        }
        wxMilliSleep(100);
    }
}

// Drawn within a second of opening and at every reading and dump after
// that, the readings at least two a second; saved under `name`. A loaded
// machine may hold the test itself still for a second now and then, so
// the readings are counted on the whole rather than gap by gap.
void ExpectDrawnThroughout(const Watch& watch, const std::string& name) {
    std::printf("%s: stood %.1f s, %d readings (longest gap %.2f s), first drawn after %.2f s, "
                "%d not drawn after it; %d dumps, %d not drawn\n",
                name.c_str(), watch.stood, watch.readings, watch.longest_gap, watch.first_drawn,
                watch.undrawn_after, watch.dumps, watch.undrawn_dumps);
    EXPECT_GE(watch.first_drawn, 0) << name << " never showed drawn on the screen";
    EXPECT_LE(watch.first_drawn, 1.0) << name << " showed drawn only after a second";
    EXPECT_EQ(watch.undrawn_after, 0) << name << " did not stay drawn on the screen";
    EXPECT_GE(watch.readings, 2 * watch.stood) << "the screen was read too seldom to tell";
    EXPECT_GE(watch.dumps, 1) << "the screen was never dumped";
    EXPECT_EQ(watch.undrawn_dumps, 0) << name << " shows black where xwd dumps the screen";
    if (watch.drawn.IsOk()) {
        EXPECT_TRUE(SaveImage(watch.drawn, name));
    }
    if (watch.missing.IsOk()) {
        EXPECT_TRUE(SaveImage(watch.missing, name + "_not_drawn"));
    }
}

// The progress window's message (top left) and Cancel (bottom right).
std::vector<wxRect> ProgressParts(const wxSize& size) {
    return {wxRect(0, 0, size.x * 2 / 3, size.y * 2 / 5),
            wxRect(size.x * 2 / 3, size.y / 2, size.x / 3, size.y / 2)};
}

// The about box's version line (at the top) and "Ok" (below the group box).
const std::vector<wxRect> kAboutParts = {wxRect(100, 15, 145, 35), wxRect(120, 140, 95, 45)};

const wxPoint kAbout(347, 347);
const wxSize kAboutSize(75, 25);

// The converter dialog, then a run of two large pages and a file that is
// no TIFF: the progress window stands for at least ten seconds and is
// drawn on the screen all that while, and the message at the end is too.
TEST(DrawnEndToEndTest, ProgressWindowIsDrawnOnTheScreenThroughALongRun) {
    ScratchDir scratch;
    const std::string big = scratch.file("plan.tif"), note = scratch.file("note.tif");
    ASSERT_TRUE(rpxtest::write_tiff(big, {LargePage()}));
    ASSERT_TRUE(rpxtest::write_file(note, "not a TIFF file, only its name"));

    RunningProgram program({big, big, note});
    ASSERT_TRUE(program.found());
    wxImage dialog;
    ASSERT_TRUE(program.InScreenDump(program.window(), &dialog));
    EXPECT_TRUE(LooksDrawn(dialog)) << "the converter dialog is not drawn on the screen";
    EXPECT_TRUE(program.HasTheScreensVisual(program.window()));
    EXPECT_TRUE(program.SaveScreenshot("drawn_converter_dialog"));

    program.Click(kStartConvert, kStartConvertSize);
    const std::string progress = program.FindWindow("Please wait", 20);
    const Clock::time_point shown = Clock::now();
    ASSERT_FALSE(progress.empty());
    const Watch watch = WatchOnScreen(program, progress, shown, 600,
                                      ProgressParts(program.WindowSize(progress)));
    ExpectDrawnThroughout(watch, "drawn_progress_window");
    EXPECT_GE(watch.stood, 10) << "the run was too short to tell";

    const std::string message = program.FindMessageBox(30);
    ASSERT_FALSE(message.empty()) << "no message at the end of the run";
    EXPECT_EQ(program.TakeShownMessage(),
              AsShown("The conversion did not complete:\n\n" + scratch.file("plan.pdf") +
                      " was written with 2 pages.\n\nLeft out:\n" + note + ": is not a TIFF file\n"));
    const Watch read = WatchOnScreen(program, message, Clock::now(), 2, {});
    ExpectDrawnThroughout(read, "drawn_message_window");
    program.Keys(message, {"Return"});
    EXPECT_TRUE(WaitFor(10, [&] { return program.FindMessageBox(0).empty(); }));
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// The about box, opened twice while the program is idle: each time it is
// drawn on the screen within a second and stays so, 345 x 224 and centred
// on the screen.
TEST(DrawnEndToEndTest, AboutBoxIsDrawnOnTheScreenEachTimeItOpens) {
    RunningProgram program({});
    ASSERT_TRUE(program.found());
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        program.Click(kAbout, kAboutSize);
        const std::string about = program.FindWindow("About", 20);
        const Clock::time_point shown = Clock::now();
        ASSERT_FALSE(about.empty());
        const Watch watch = WatchOnScreen(program, about, shown, 2.5, kAboutParts);
        ExpectDrawnThroughout(watch, "drawn_about_box_" + std::to_string(opening));
        EXPECT_EQ(program.WindowRect(about), wxRect(339, 272, 345, 224));
        program.ClickIn(about, 167, 162);  // "Ok"
        ASSERT_TRUE(WaitFor(10, [&] { return program.FindWindow("About", 0).empty(); }));
    }
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

}  // namespace
