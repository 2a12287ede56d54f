// The built program's windows as the screen shows them, read from the
// screen (the root window), and as `xwd -root` pieces it together, not
// from each window on its own: the converter dialog, the progress window
// through a long run, the message at its end, and the about box each time
// it opens are drawn there, within a few readings of the screen after they
// open and all the while they stand. Each has the screen's own visual, without which xwd, and the
// tools built alike, show a dialog that lies over another black. A test
// that could not read the screen often enough to tell, the machine too
// loaded, says so and skips rather than fail.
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

// Readings and dumps after a window's first drawn reading that tell
// whether it stays drawn, and the readings before it that a window may
// take to draw (a second, on an idle machine; on a loaded one the readings
// come as slowly as the window draws). A loaded machine may take them slowly: a watch
// that can go on goes on until it has them, and a test that still lacks
// them says so and skips, as it cannot tell.
constexpr int kReadingsToTell = 10;
constexpr int kDumpsToTell = 2;
constexpr int kReadingsToDraw = 10;

// A window of the program watched on the screen from the first reading
// that finds it shown: the screen read about ten times a second, and once
// a second, from the first drawn reading on, dumped as `xwd -root` pieces
// it together. The watch ends when the window goes or `longest` seconds
// have passed, or, once `least` seconds have passed, as soon as it has
// enough readings and dumps to tell.
//
// Times count from the end of the first reading, by which the window was
// shown, to the start of a later one: a moment at which the test itself
// was held still (the machine loaded, a reading slow) is not one at which
// the window was seen not drawn.
struct Watch {
    double stood = 0;          // seconds it was watched standing
    double first_drawn = -1;   // seconds to the first drawn reading
    double undrawn_until = 0;  // seconds to the last reading not drawn before it
    int readings = 0;
    int readings_before = 0;  // readings not drawn before the first drawn one
    int readings_after = 0;   // readings from the first drawn one on
    int undrawn_after = 0;    // of them not drawn
    double longest_gap = 0;   // the longest time between two readings
    int dumps = 0;
    int undrawn_dumps = 0;
    wxImage drawn;    // the last drawn reading of its first five seconds
    wxImage missing;  // the first reading or dump that was not drawn

    bool CanTell() const { return readings_after >= kReadingsToTell && dumps >= kDumpsToTell; }
};

Watch WatchOnScreen(const RunningProgram& program, const std::string& window, double least,
                    double longest, const std::vector<wxRect>& parts) {
    Watch watch;
    Clock::time_point shown;
    double last = 0, next_dump = 0;
    EXPECT_TRUE(program.HasTheScreensVisual(window));
    const auto undrawn = [&](const wxImage& image, int* count) {
        if (!watch.missing.IsOk()) watch.missing = image;
        if (watch.first_drawn >= 0) ++*count;
    };
    for (;;) {
        const double at = watch.readings == 0 ? 0 : Since(shown);
        wxImage image;
        if (at > longest || (at >= least && watch.CanTell()) || !program.OnScreen(window, &image)) {
            watch.stood = at;
            return watch;
        }
        if (watch.readings == 0) shown = Clock::now();
        ++watch.readings;
        watch.longest_gap = std::max(watch.longest_gap, at - last);
        last = at;
        const bool drawn = LooksDrawn(image, parts);
        if (drawn && watch.first_drawn < 0) watch.first_drawn = at;
        if (watch.first_drawn >= 0) ++watch.readings_after;
        if (drawn) {
            if (!watch.drawn.IsOk() || at <= 5) watch.drawn = image;
        } else {
            if (watch.first_drawn < 0) {
                watch.undrawn_until = at;
                ++watch.readings_before;
            }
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

// Drawn within a few readings of being shown and at every reading and
// dump after that; saved under `name`. Returns why the watch cannot tell
// whether it stays drawn (too few readings or dumps from the first drawn
// one on), or empty when it can.
std::string ExpectDrawnThroughout(const Watch& watch, const std::string& name) {
    std::printf("%s: stood %.1f s, %d readings (longest gap %.2f s), last not drawn after %.2f s, "
                "first drawn after %.2f s and %d readings, %d readings from it on, %d not drawn; "
                "%d dumps, %d not drawn\n",
                name.c_str(), watch.stood, watch.readings, watch.longest_gap, watch.undrawn_until,
                watch.first_drawn, watch.readings_before, watch.readings_after, watch.undrawn_after, watch.dumps,
                watch.undrawn_dumps);
    EXPECT_GE(watch.first_drawn, 0) << name << " never showed drawn on the screen";
    EXPECT_LE(watch.readings_before, kReadingsToDraw)
        << name << " was not drawn yet " << kReadingsToDraw << " readings after it was shown";
    EXPECT_EQ(watch.undrawn_after, 0) << name << " did not stay drawn on the screen";
    EXPECT_GE(watch.dumps, 1) << "the screen was never dumped";
    EXPECT_EQ(watch.undrawn_dumps, 0) << name << " shows black where xwd dumps the screen";
    if (watch.drawn.IsOk()) {
        EXPECT_TRUE(SaveImage(watch.drawn, name));
    }
    if (watch.missing.IsOk()) {
        EXPECT_TRUE(SaveImage(watch.missing, name + "_not_drawn"));
    }
    if (watch.CanTell()) return "";
    return wxString::Format("%s: %d readings and %d dumps from the first drawn one on in %.1f s, "
                            "where %d and %d tell; the machine read the screen too seldom. ",
                            name, watch.readings_after, watch.dumps, watch.stood, kReadingsToTell,
                            kDumpsToTell)
        .ToStdString();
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
// no TIFF: the progress window stands for ten seconds or more (a shorter
// run cannot tell) and is drawn on the screen all that while, and the
// message at the end is too.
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
    ASSERT_FALSE(progress.empty());
    const wxSize size = program.WindowSize(progress);
    const Watch watch = WatchOnScreen(program, progress, 600, 600, ProgressParts(size));
    std::string untold = ExpectDrawnThroughout(watch, "drawn_progress_window");
    if (watch.stood < 10) {
        untold += wxString::Format("the run took %.1f s, too short to tell. ", watch.stood).ToStdString();
    }

    const std::string message = program.FindMessageBox(30);
    ASSERT_FALSE(message.empty()) << "no message at the end of the run";
    EXPECT_EQ(program.TakeShownMessage(),
              AsShown(scratch.file("plan.pdf") + " was written with 2 pages.\n\nLeft out:\n" + note +
                      ": is not a TIFF file\n"));
    const Watch read = WatchOnScreen(program, message, 2, 30, {});
    untold += ExpectDrawnThroughout(read, "drawn_message_window");
    program.Keys(message, {"Return"});
    EXPECT_TRUE(WaitFor(10, [&] { return program.FindMessageBox(0).empty(); }));
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
    if (!untold.empty()) GTEST_SKIP() << untold;
}

// The about box, opened twice while the program is idle: each time it is
// drawn on the screen at once and stays so, 345 x 224 and centred
// on the screen.
TEST(DrawnEndToEndTest, AboutBoxIsDrawnOnTheScreenEachTimeItOpens) {
    RunningProgram program({});
    ASSERT_TRUE(program.found());
    std::string untold;
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        program.Click(kAbout, kAboutSize);
        const std::string about = program.FindWindow("About", 20);
        ASSERT_FALSE(about.empty());
        const Watch watch = WatchOnScreen(program, about, 2.5, 30, kAboutParts);
        untold += ExpectDrawnThroughout(watch, "drawn_about_box_" + std::to_string(opening));
        EXPECT_EQ(program.WindowRect(about), wxRect(339, 272, 345, 224));
        program.ClickIn(about, 167, 162);  // "Ok"
        ASSERT_TRUE(WaitFor(10, [&] { return program.FindWindow("About", 0).empty(); }));
    }
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
    if (!untold.empty()) GTEST_SKIP() << untold;
}

}  // namespace
