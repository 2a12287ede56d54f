// Shared by the end-to-end test programs: the built program started on an
// X server of the test's own and driven with xdotool as a user drives it,
// the words of the messages it shows, and the checks of what it leaves in
// a folder.
#ifndef RAVELPAX_TESTS_END_TO_END_SUPPORT_H
#define RAVELPAX_TESTS_END_TO_END_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "message_window.h"
#include "pdf_tools.h"
#include "screen.h"

namespace apptest {

// An X server of the test's own, so that no window of another test can
// cover the program or take its clicks.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: the server keeps its state (the pointer's place)
            // while no client is connected.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", "-noreset", nullptr);
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it accepts clients.
        char digits[16] = {};
        for (size_t n = 0; n + 1 < sizeof digits && read(fds[0], digits + n, 1) == 1; ++n) {
            if (digits[n] == '\n') {
                digits[n] = '\0';
                name_ = std::string(":") + digits;
                break;
            }
        }
        close(fds[0]);
    }
    ~PrivateDisplay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

    // Runs an X client program on this display; its output, or empty when
    // it fails.
    std::string Run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"env", "DISPLAY=" + name_};
        argv.insert(argv.end(), args.begin(), args.end());
        const rpxtest::CommandResult result = rpxtest::run_command(argv);
        return result.status == 0 ? result.output : std::string();
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Saves an image as a PNG under the build tree.
inline bool SaveImage(const wxImage& image, const std::string& name) {
    const std::string dir = std::string(RPX_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(dir);
    return image.SaveFile(dir + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

// Whether a window shows drawn in the desktop's light theme: light on the
// whole, with dark pixels (text, a button's label and border) in each of
// `parts` (rectangles within the window where it has its own), or
// somewhere when none are named. A window that is not drawn shows black,
// or what lay under it, whose text seldom falls in the same parts.
inline bool LooksDrawn(const wxImage& image, const std::vector<wxRect>& parts = {}) {
    if (!image.IsOk()) return false;
    const wxRect whole(0, 0, image.GetWidth(), image.GetHeight());
    auto luminance = [&](int x, int y) {
        return (image.GetRed(x, y) * 3 + image.GetGreen(x, y) * 6 + image.GetBlue(x, y)) / 10;
    };
    auto dark_pixels = [&](const wxRect& part) {
        const wxRect r = part.Intersect(whole);
        int dark = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) dark += luminance(x, y) < 110;
        return dark;
    };
    double sum = 0;
    for (int y = 0; y < whole.height; ++y)
        for (int x = 0; x < whole.width; ++x) sum += luminance(x, y);
    if (whole.IsEmpty() || sum / (double(whole.width) * whole.height) < 150) return false;
    for (const wxRect& part : parts.empty() ? std::vector<wxRect>{whole} : parts)
        if (dark_pixels(part) < 20) return false;
    return true;
}

// In a process of root's that is about to start a program: gives up the
// capabilities that let root read and write any file whatever its mode,
// for the program it starts, so that the program is held to the modes as
// a user's program is. False where they cannot be given up (a container
// without the right to drop them); any other user is held to them anyway.
inline bool GiveUpOverridingFileModes() {
    return geteuid() != 0 || (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
                              prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0);
}

// Whether a program that the tests start cannot open `path`, which its mode
// keeps from being read, as a user's program could not.
inline bool ProgramsCannotRead(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!GiveUpOverridingFileModes()) _exit(1);
        const char* const argv[] = {"/bin/cat", path.c_str(), nullptr};
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1), dup2(null, 2);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

// The program started on a private display, in its own home folder, with
// arguments and, in its environment, settings of the user's own; its window
// found by its title. No window manager runs: keys go to the window under
// the pointer. Started by root, it runs held to the files' modes where that
// can be had (GiveUpOverridingFileModes).
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& args, const std::string& cwd = "",
                            const std::map<std::string, std::string>& settings = {}) {
        if (display_.name().empty()) return;
        const std::string program = std::string(RPX_BINARY_DIR) + "/app/ravelpax";
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display_.name().c_str(), 1);
            // The file chooser records what it opened in the user's home.
            setenv("HOME", home_.path().c_str(), 1);
            setenv("GSETTINGS_BACKEND", "memory", 1);
            setenv("RAVELPAX_TEST_MESSAGE_FILE", shown_message_.c_str(), 1);
            setenv("RAVELPAX_TEST_PROGRESS_FILE", progress_updates_.c_str(), 1);
            for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
            GiveUpOverridingFileModes();
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // A wait for the window to come, however slow a loaded machine
        // makes the start, not a bound on it.
        window_ = FindWindow("Ravelpax", 60);
        wxMilliSleep(300);  // let it draw
    }
    ~RunningProgram() {
        if (pid_ > 0 && status_ == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }

    bool found() const { return !window_.empty(); }
    const std::string& window() const { return window_; }

    // The visible window of this exact title, waiting up to `seconds` for
    // it; empty when there is none.
    std::string FindWindow(const std::string& title, double seconds) const {
        std::string id;
        WaitFor(seconds, [&] {
            id = display_.Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            return !id.empty();
        });
        return id.substr(0, id.find('\n'));
    }
    // Clicks the middle of a control of the converter dialog.
    void Click(const wxPoint& position, const wxSize& size) {
        display_.Run({"xdotool", "mousemove", "--window", window_,
                      std::to_string(position.x + size.x / 2),
                      std::to_string(position.y + size.y / 2), "click", "1"});
    }
    // Clicks at (x, y) within a window of the program.
    void ClickIn(const std::string& window, int x, int y) {
        display_.Run({"xdotool", "mousemove", "--window", window, std::to_string(x),
                      std::to_string(y), "click", "1"});
    }
    // Puts a window at the screen's top left corner in the given size; a
    // chooser opens larger than this screen, its buttons out of sight.
    void Place(const std::string& window, int width, int height) {
        display_.Run({"xdotool", "windowmove", window, "0", "0"});
        display_.Run({"xdotool", "windowsize", window, std::to_string(width),
                      std::to_string(height)});
        wxMilliSleep(500);
    }
    // Puts the pointer over a window (at x, y within it), so that it takes
    // the keys, and sends them (xdotool's key names).
    void Keys(const std::string& window, const std::vector<std::string>& keys, int x = 40,
              int y = 40) {
        display_.Run({"xdotool", "mousemove", "--window", window, std::to_string(x),
                      std::to_string(y)});
        // Each key once the window has dealt with what came before.
        for (const std::string& key : keys) {
            wxMilliSleep(300);
            display_.Run({"xdotool", "key", key});
        }
    }
    // Pastes text where the keyboard of the window is; the clipboard stays
    // held until the paste has taken the text.
    void Paste(const std::string& window, int x, int y, const std::string& text) {
        const std::string display = display_.name();
        const pid_t holder = fork();
        if (holder == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            execl(RPX_XTOOL, RPX_XTOOL, "clipboard", text.c_str(), "10", static_cast<char*>(nullptr));
            _exit(127);
        }
        wxMilliSleep(300);
        Keys(window, {"ctrl+v"}, x, y);
        int status = 0;
        WaitFor(10, [&] { return waitpid(holder, &status, WNOHANG) == holder; });
    }
    // Where a window of the program stands on the screen, and its size.
    wxRect WindowRect(const std::string& window) const {
        std::istringstream shell(display_.Run({"xdotool", "getwindowgeometry", "--shell", window}));
        wxRect rect;
        for (std::string line; std::getline(shell, line);) {
            if (line.rfind("X=", 0) == 0) rect.x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) rect.y = std::stoi(line.substr(2));
            if (line.rfind("WIDTH=", 0) == 0) rect.width = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0) rect.height = std::stoi(line.substr(7));
        }
        return rect;
    }
    wxSize WindowSize(const std::string& window) const { return WindowRect(window).GetSize(); }
    // Presses a key (xdotool's name) with the pointer at (x, y) on the
    // screen: without a window manager, the key goes to the window that
    // has taken the keyboard, else to the window under the pointer.
    void PressKeyWithPointerAt(const std::string& key, int x, int y) {
        display_.Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        wxMilliSleep(300);
        display_.Run({"xdotool", "key", key});
    }
    // Asks the window to close, as a window manager's close box does.
    void CloseBox(const std::string& window) { display_.Run({RPX_XTOOL, "close", window}); }
    // The titles of the program's visible windows.
    std::vector<std::string> VisibleWindowTitles() const {
        std::istringstream ids(
            display_.Run({"xdotool", "search", "--onlyvisible", "--class", "^ravelpax$"}));
        std::vector<std::string> titles;
        for (std::string id; std::getline(ids, id);) {
            std::string title = display_.Run({"xdotool", "getwindowname", id});
            if (!title.empty() && title.back() == '\n') title.pop_back();
            // GTK keeps a 1 x 1 window of its own.
            if (display_.Run({"xdotool", "getwindowgeometry", id}).find("Geometry: 1x1") == std::string::npos)
                titles.push_back(title);
        }
        return titles;
    }
    // The message window the program shows, waiting up to `seconds` for
    // it; empty when there is none.
    std::string FindMessageBox(double seconds) const { return FindWindow("Message", seconds); }
    // The text of the message window shown last, as its controls hold it
    // (the program's test switch, message_window.h), taken so that the
    // next message must write its own; empty when none was shown since.
    std::string TakeShownMessage() {
        const std::string text = rpxtest::read_file(shown_message_);
        std::remove(shown_message_.c_str());
        return text;
    }
    // Every update of the progress windows so far (the program's test
    // switch, dialog_services.h): its message, and whether it let the run
    // go on.
    std::vector<std::pair<std::string, bool>> ProgressUpdates() const {
        std::vector<std::pair<std::string, bool>> updates;
        std::istringstream lines(rpxtest::read_file(progress_updates_));
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.rfind('\t');
            if (tab != std::string::npos) updates.push_back({line.substr(0, tab), line.substr(tab + 1) == "1"});
        }
        return updates;
    }
    // What the screen shows where a window of the program stands (the
    // part of it on the screen), read from the screen itself: screen.h says
    // why not from xwd. False when the window is not shown.
    bool OnScreen(const std::string& window, wxImage* image) const {
        rpxtest::RgbImage shot;
        return !window.empty() && rpxtest::ReadWindowOnScreen(display_.name(), std::stoul(window), &shot) &&
               ToImage(shot, image);
    }
    // The same, as `xwd -root` pieces the screen together.
    bool InScreenDump(const std::string& window, wxImage* image) const {
        const std::string dump = home_.file("screen.xwd");
        display_.Run({"xwd", "-root", "-silent", "-out", dump});
        rpxtest::RgbImage shot;
        return !window.empty() &&
               rpxtest::ReadWindowInScreenDump(display_.name(), std::stoul(window), rpxtest::read_file(dump),
                                               &shot) &&
               ToImage(shot, image);
    }
    // Whether a window of the program has the screen's own visual, the
    // one of its root window.
    bool HasTheScreensVisual(const std::string& window) const {
        return !window.empty() && rpxtest::HasTheScreensVisual(display_.name(), std::stoul(window));
    }
    // Saves what the screen shows where a window of the program (the
    // converter dialog unless named) stands as a PNG under the build tree.
    bool SaveScreenshot(const std::string& name, std::string window = "") {
        if (window.empty()) window = window_;
        wxImage image;
        return OnScreen(window, &image) && SaveImage(image, name);
    }
    // Waits for the process to end; true when it ended with exit code 0.
    bool EndsWithSuccess(double seconds = 10) {
        WaitFor(seconds, [&] { return waitpid(pid_, &status_, WNOHANG) == pid_; });
        return status_ != -1 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

private:
    static bool ToImage(const rpxtest::RgbImage& shot, wxImage* image) {
        image->Create(static_cast<int>(shot.width), static_cast<int>(shot.height));
        std::copy(shot.rgb.begin(), shot.rgb.end(), image->GetData());
        return true;
    }

    PrivateDisplay display_;
    rpxtest::ScratchDir home_;
    const std::string shown_message_ = home_.file("shown_message.txt");
    const std::string progress_updates_ = home_.file("progress_updates.txt");
    pid_t pid_ = -1;
    int status_ = -1;
    std::string window_;
};

const wxPoint kAddFolder(431, 53);
const wxSize kAddFolderSize(75, 25);

// "Add Folder" clicked and `folder` chosen in the folder chooser, as a
// user types it into its location field; the chooser saved as a
// screenshot under `name`. False when the chooser did not take it.
inline bool AddFolderThroughChooser(RunningProgram& program, const std::string& folder,
                                    const std::string& name) {
    program.Click(kAddFolder, kAddFolderSize);
    const std::string chooser = program.FindWindow("Choose a directory", 20);
    if (chooser.empty()) return false;
    // At 900 x 700 the chooser shows its places at the left ("Home" the
    // second) and "Open" at the bottom right. It opens on its recent
    // files, where it takes no folder: going home first makes "Open" take
    // the folder entered into the location field.
    program.Place(chooser, 900, 700);
    program.ClickIn(chooser, 57, 59);
    wxMilliSleep(500);
    // The field opens holding "./"; the pasted path replaces it.
    program.Keys(chooser, {"ctrl+l", "ctrl+a"}, 500, 300);
    program.Paste(chooser, 500, 300, folder);
    wxMilliSleep(500);
    EXPECT_TRUE(program.SaveScreenshot(name, chooser));
    program.ClickIn(chooser, 850, 676);
    if (!WaitFor(10, [&] { return program.FindWindow("Choose a directory", 0).empty(); })) {
        program.SaveScreenshot(name + "_left_open", chooser);
        return false;
    }
    wxMilliSleep(500);
    return true;
}

// The private display's screen.
const wxRect kScreen(0, 0, 1024, 768);

// A message's text as the message window shows it: lines longer than the
// window takes broken as WrapLongLines breaks them, without the line ends
// at its end.
inline std::string AsShown(const std::string& text) {
    std::string shown = WrapLongLines(wxString::FromUTF8(text)).utf8_string();
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    return shown;
}

// The shown text without the lines of what the library said (those under
// a headline or a file's line, indented by four blanks).
inline std::string WithoutLibraryLines(const std::string& shown) {
    std::istringstream lines(shown);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) != 0) kept += (kept.empty() ? "" : "\n") + line;
    return kept;
}

// Waits up to `seconds` for the message window, saves it as a screenshot
// under `name`, checks that it lies wholly on the screen, and closes it
// with `key` pressed while the pointer stands off it: the message must
// have taken the keyboard. Returns the text the window showed (see
// TakeShownMessage); empty when no message came.
inline std::string ReadAndCloseMessage(RunningProgram& program, const std::string& name, double seconds,
                                       const std::string& key = "Return") {
    const std::string message = program.FindMessageBox(seconds);
    if (message.empty()) return std::string();
    const std::string shown = program.TakeShownMessage();
    EXPECT_FALSE(shown.empty()) << name << ": the message window wrote no text";
    wxMilliSleep(500);
    EXPECT_TRUE(program.SaveScreenshot(name, message));
    const wxRect rect = program.WindowRect(message);
    EXPECT_TRUE(kScreen.Contains(rect)) << name << ": the message stands at " << rect.x << ","
                                        << rect.y << " " << rect.width << "x" << rect.height;
    // A corner of the screen that the message leaves free.
    wxPoint off(kScreen.GetRight(), kScreen.GetBottom());
    for (const wxPoint& corner : {kScreen.GetTopLeft(), kScreen.GetTopRight(), kScreen.GetBottomLeft()})
        if (!rect.Contains(corner)) off = corner;
    EXPECT_FALSE(rect.Contains(off)) << name << ": the message covers the screen";
    program.PressKeyWithPointerAt(key, off.x, off.y);
    EXPECT_TRUE(WaitFor(10, [&] { return program.FindMessageBox(0).empty(); }))
        << name << ": " << key << " did not close the message";
    return shown;
}

const wxPoint kStartConvert(20, 347);
const wxSize kStartConvertSize(89, 25);
const wxPoint kAddFiles(431, 22);
const wxSize kAddFilesSize(75, 25);
const wxPoint kClose(431, 347);
const wxSize kCloseSize(75, 25);
const wxPoint kDeleteAll(431, 117);
const wxSize kDeleteAllSize(75, 25);

inline rpxtest::TiffPage Page(uint32_t width, uint32_t length, uint16_t samples) {
    rpxtest::TiffPage page;
    page.width = width;
    page.length = length;
    page.samples = samples;
    page.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    page.compression = COMPRESSION_LZW;
    page.xres = page.yres = 72;
    page.resunit = RESUNIT_INCH;
    return page;
}

// A scan of 8000 x 8000 RGB pixels in one LZW strip (192 MB of samples):
// its merge, and the writing of its PDF, each take several seconds, and
// before either could be stopped inside a page each held the run that
// long. Bytes of little noise over a slow ramp, which LZW keeps to about
// 70 MB, so that the files of a run stay at a few hundred MB.
inline rpxtest::TiffPage LargePage() {
    rpxtest::TiffPage page = Page(8000, 8000, 3);
    page.pixels.resize(page.row_bytes() * page.length);
    uint32_t x = 1;
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        x = x * 1103515245u + 12345u;
        page.pixels[i] = static_cast<uint8_t>((i / 3000) + ((x >> 28) & 3));
    }
    return page;
}

// Every file of a folder and its subfolders with its size and time, to
// tell whether a run left anything behind or touched anything.
inline std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> FolderState(const std::string& dir) {
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> files;
    // A run removes its files meanwhile: one gone between the listing and
    // its size is left out, and so is a folder gone while it is walked.
    std::error_code walk_error;
    for (std::filesystem::recursive_directory_iterator it(dir, walk_error), end; !walk_error && it != end;
         it.increment(walk_error)) {
        std::error_code kind_error, size_error, time_error;
        if (!it->is_regular_file(kind_error)) continue;
        const uintmax_t size = it->file_size(size_error);
        const auto time = it->last_write_time(time_error);
        if (!kind_error && !size_error && !time_error)
            files[it->path().lexically_relative(dir).string()] = {size, time};
    }
    return files;
}

// The temporary file of the run in dir whose first bytes are `head`
// ("%PDF" for the PDF, "II+" for the merged pages), or empty.
inline std::string Temporary(const std::string& dir, const std::string& head) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".tmp") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string start(head.size(), '\0');
        if (in.read(&start[0], static_cast<std::streamsize>(start.size())) && start == head)
            return e.path().string();
    }
    return std::string();
}

// One run of the program with `args`, stopped in a phase by Cancel (Escape
// in the progress window) or by the main window's close box, `into`
// seconds after the phase's temporary file (its first bytes `phase_head`)
// appeared in `dir`. Expects the run to stop at the update that hears the
// press (its last, and the only one that did not let it go on, unless the
// press was a close), the folder
// then to be as `before` with the progress window gone, and the program to
// end well; the updates go to *updates. The waits bound a hang, not the
// program's speed: they are generous, for a loaded machine and the
// sanitizer tree.
using ProgressUpdates = std::vector<std::pair<std::string, bool>>;
struct StopCase {
    const char* name;
    const char* phase_head;
    bool by_close_box;
};
inline void ExpectStopLeavesTheFolder(
    const StopCase& c, const std::vector<std::string>& args, const std::string& dir,
    const std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>>& before,
    double into, ProgressUpdates* updates) {
    SCOPED_TRACE(c.name);
    RunningProgram program(args);
    ASSERT_TRUE(program.found());
    program.Click(kStartConvert, kStartConvertSize);
    const std::string progress = program.FindWindow("Please wait", 60);
    ASSERT_FALSE(progress.empty());
    ASSERT_TRUE(WaitFor(120, [&] {
        const std::string growing = Temporary(dir, c.phase_head);
        std::error_code ec;
        return !growing.empty() && std::filesystem::file_size(growing, ec) > 0;
    })) << "the run never reached its phase";
    if (into > 0) {
        wxMilliSleep(static_cast<unsigned long>(into * 1000));
        ASSERT_FALSE(Temporary(dir, c.phase_head).empty()) << "the phase ended too soon";
        // The merged file stays while the PDF is written: the merge has
        // ended once the PDF's file is there.
        if (std::string(c.phase_head) == "II+") {
            ASSERT_TRUE(Temporary(dir, "%PDF").empty()) << "the phase ended too soon";
        }
    }
    EXPECT_TRUE(program.SaveScreenshot(c.name, progress));
    if (c.by_close_box)
        program.CloseBox(program.window());
    else
        program.Keys(progress, {"Escape"});
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor(120, [&] {
        return FolderState(dir) == before && program.FindWindow("Please wait", 0).empty();
    }));
    std::printf("%s: stopped and cleaned up %.2f s after the press\n", c.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count());
    // Cancel makes the update that hears it answer so; a close is heard
    // by the run itself right after the update that let it in.
    *updates = program.ProgressUpdates();
    ASSERT_FALSE(updates->empty());
    const size_t last = updates->size() - 1;
    for (size_t i = 0; i < last; ++i) EXPECT_TRUE((*updates)[i].second) << i;
    EXPECT_EQ(updates->back().second, c.by_close_box) << "the run ended before it heard the press";
    if (c.by_close_box) {
        EXPECT_TRUE(program.EndsWithSuccess(60));
    } else {
        EXPECT_TRUE(program.FindMessageBox(0).empty());
        program.Click(kClose, kCloseSize);
        EXPECT_TRUE(program.EndsWithSuccess(60));
    }
}

}  // namespace apptest

#endif
