// The conversion run of the converter dialog, in the process under an X
// server: with a merger and engine that record their calls, and with the
// real ones. What the folder holds after a run, a failure or a Cancel, and
// the one message that says what happened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "jpeg_fixture.h"
#include "merge_internal.h"
#include "message_window.h"
#include "pdf_tools.h"
#include "run_files.h"
#include "tiff_damage.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;

namespace {

// What the stand-in inputs hold: the first bytes of a TIFF file, so that
// the run hands them to the page check.
const std::string kTiffHead("II*\0", 4);
// An earlier run's PDF, which a run may replace.
const std::string kEarlierPdf("%PDF-1.2 earlier");

// A merger and an engine that write stand-in files and record their calls.
// Every file has one directory and the engine writes two pages; the calls
// tell their callbacks of each, as the real ones do.
struct FakeBackend {
    static Record* record;
    static std::string merged;            // the path the merger was opened on
    static int open_result;
    static std::string unopenable_input;  // the page check cannot open it
    static std::string refused_input;     // the page check refuses its page 2 of 3
    static std::string too_many_input;    // the page check refuses it as a whole
    static std::string reasonless_input;  // the page check refuses it and says no reason
    static std::string failing_input;     // its append fails
    static std::string damaged_input;     // the append leaves out its pages 2 and 3 of 3
    static std::string reported_input;    // the append tells `reports` of its directories
    static std::vector<int> reports;
    static uint32_t unconvertible;        // the engine fails on this merged directory
    static std::string pdf_failure;       // the engine fails on the PDF as a whole for this
    static std::vector<uint32_t> reasonless;  // the engine fails on these merged directories
                                              // and says no reason
    static int convert_result;            // 2: writing fails, with write_errno
    static int close_result;              // 2: writing fails, with write_errno
    static std::string full_input;        // its append finds the disk full
    static int write_errno;
    static std::string hook_at;           // "append" or "convert": runs hook there
    static std::function<void()> hook;

    // The temporary files by their part, so that a test can name them.
    static std::string Name(const std::string& path) {
        if (path == merged) return "<merged>";
        static const std::regex temporary(R"(.*/doc\.pdf\.[A-Za-z0-9]{6}\.tmp)");
        return std::regex_match(path, temporary) ? "<temporary pdf>" : path;
    }
    static int Open(const char* path) {
        merged = path;
        record->Add("merge open " + Name(path));
        if (open_result != 0) {
            TIFFError(path, "Cannot create the file");
            // As the merger: errno is set only to a reason the system gave,
            // else it keeps what an earlier call left in it.
            if (write_errno) errno = write_errno;
            return open_result;
        }
        std::ofstream(path) << "temporary";
        return 0;
    }
    static int Append(const char* path, merge_directory_callback callback,
                      merge_page_callback pages, void* data, const uint32_t*, uint32_t) {
        record->Add(wxString("merge append ") + wxString::FromUTF8(path));
        if (hook_at == "append") hook();
        if (callback && !callback(data)) return 1;
        if (path == full_input) {
            TIFFError(merged.c_str(), "Write error at scanline 2560");
            errno = ENOSPC;
            return 2;
        }
        std::ofstream(merged, std::ios::app) << " directory";
        if (path == reported_input) {
            const uint32_t n = static_cast<uint32_t>(reports.size());
            for (uint32_t d = 1; d <= n; ++d) pages(data, d, n, reports[d - 1]);
            const bool left_out = std::any_of(reports.begin(), reports.end(), [](int r) {
                return r == MERGE_LEFT_OUT_DAMAGED || r == MERGE_LEFT_OUT_NOT_WRITABLE;
            });
            return left_out ? 1 : 0;
        }
        pages(data, 1, path == damaged_input ? 3 : 1, MERGE_COPIED);
        if (path == damaged_input) {
            TIFFError("ZIPDecode", "Decoding error at scanline 8, incorrect header check");
            TIFFError(path, "Error, can't read strip 1");
            pages(data, 2, 3, MERGE_LEFT_OUT_DAMAGED);
            TIFFError(merged.c_str(), "ThunderScan encoding is not implemented");
            pages(data, 3, 3, MERGE_LEFT_OUT_NOT_WRITABLE);
            return 1;
        }
        if (path != failing_input) return 0;
        TIFFError(path, "Cannot write strip 3");
        return 1;
    }
    static int Close() {
        record->Add("merge close");
        errno = write_errno;
        return close_result;
    }
    static int Check(const char* path, RPX_CHECK* check) {
        record->Add(wxString("check ") + wxString::FromUTF8(path));
        check->page = 0;
        check->directories = path == damaged_input || path == refused_input ? 3 : 1;
        if (path == reported_input) check->directories = static_cast<uint32_t>(reports.size());
        if (path == unopenable_input) {
            TIFFError("TIFFFetchDirectory", "Can not read TIFF directory count");
            TIFFError("ravelpax", "Can't open input file %s for reading", path);
            return -3;
        }
        if (path == reasonless_input) return 1;
        if (path == too_many_input) {
            TIFFError("ravelpax", "No support for %s with more than 65535 directories", path);
            std::snprintf(check->why, sizeof check->why, "has more than 65535 pages: not supported");
            return 1;
        }
        if (path != refused_input) return 0;
        TIFFError("ravelpax", "No support for %s with 16 bits per sample", path);
        check->refused(check->data, 2, 3, "has 1 sample of 16 bits: not supported");
        return 0;
    }
    static int Convert(const char* pdf, const char* tiff, rpx_page_callback callback, void* data,
                       const uint32_t* leave_out, uint32_t leave_out_count, rpx_failure_callback failed) {
        std::string without;
        for (uint32_t i = 0; i < leave_out_count; ++i) without += " " + std::to_string(leave_out[i]);
        record->Add("convert " + Name(pdf) + " " + Name(tiff) + (without.empty() ? "" : " without" + without));
        if (unconvertible && !std::binary_search(leave_out, leave_out + leave_out_count, unconvertible)) {
            std::ofstream(pdf) << "%PDF-1.2 part";
            TIFFError("TIFFFillStrip", "Data buffer too small to hold strip 0");
            TIFFError(tiff, "Read error on strip 0 of %s", tiff);
            TIFFError("ravelpax", "Error on decoding strip 0 of %s", tiff);
            failed(data, unconvertible, "is damaged: its image data cannot be decoded");
            TIFFError("ravelpax", "An error occurred in converting TIFF %s to PDF %s", tiff, pdf);
            return 1;
        }
        std::vector<uint32_t> failing;
        for (const uint32_t d : reasonless)
            if (!std::binary_search(leave_out, leave_out + leave_out_count, d)) failing.push_back(d);
        if (!failing.empty()) {
            std::ofstream(pdf) << "%PDF-1.2 part";
            for (const uint32_t d : failing) failed(data, d, "");
            return 1;
        }
        if (!pdf_failure.empty()) {
            std::ofstream(pdf) << "%PDF-1.2 part";
            TIFFError("ravelpax", "Output PDF %s is too large for its cross-reference table", pdf);
            failed(data, 0, pdf_failure.c_str());
            TIFFError("ravelpax", "An error occurred in converting TIFF %s to PDF %s", tiff, pdf);
            return 1;
        }
        std::ofstream out(pdf);
        out << "%PDF-1.2";
        for (uint32_t page = 0; page < 2; ++page) {
            if (callback && !callback(data, page, 2)) return 1;
            if (hook_at == "convert") hook();
            out << " page";
        }
        if (convert_result == 0) return 0;
        TIFFError("ravelpax", "Error writing to output PDF %s", pdf);
        TIFFError("ravelpax", "An error occurred in converting TIFF %s to PDF %s", tiff, pdf);
        errno = write_errno;
        return convert_result;
    }
    static ConversionBackend Calls() { return {Open, Append, Close, Check, Convert}; }
};
Record* FakeBackend::record = nullptr;
std::string FakeBackend::merged;
int FakeBackend::open_result = 0;
std::string FakeBackend::unopenable_input;
std::string FakeBackend::refused_input;
std::string FakeBackend::too_many_input;
std::string FakeBackend::reasonless_input;
std::string FakeBackend::failing_input;
std::string FakeBackend::damaged_input;
std::string FakeBackend::reported_input;
std::vector<int> FakeBackend::reports;
uint32_t FakeBackend::unconvertible = 0;
std::string FakeBackend::pdf_failure;
std::vector<uint32_t> FakeBackend::reasonless;
int FakeBackend::convert_result = 0;
int FakeBackend::close_result = 0;
std::string FakeBackend::full_input;
int FakeBackend::write_errno = 0;
std::string FakeBackend::hook_at;
std::function<void()> FakeBackend::hook;

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = rpxtest::read_file(e.path().string());
    return files;
}

class RunTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        FakeBackend::record = &record;
        FakeBackend::merged.clear();
        FakeBackend::open_result = 0;
        FakeBackend::unopenable_input.clear();
        FakeBackend::refused_input.clear();
        FakeBackend::too_many_input.clear();
        FakeBackend::reasonless_input.clear();
        FakeBackend::failing_input.clear();
        FakeBackend::damaged_input.clear();
        FakeBackend::reported_input.clear();
        FakeBackend::reports.clear();
        FakeBackend::unconvertible = 0;
        FakeBackend::pdf_failure.clear();
        FakeBackend::reasonless.clear();
        FakeBackend::convert_result = 0;
        FakeBackend::close_result = 0;
        FakeBackend::full_input.clear();
        FakeBackend::write_errno = 0;
        FakeBackend::hook_at.clear();
        FakeBackend::hook = nullptr;
        dlg->SetBackend(FakeBackend::Calls());
        out = scratch.path() + "/";
        Fill(dlg->teDir, out);
        Fill(dlg->tePDF_File, "doc.pdf");
        for (const char* name : {"one.tif", "two.tif", "three.tif"}) {
            rpxtest::write_file(scratch.file(name), kTiffHead);
            inputs.push_back(scratch.file(name));
        }
    }
    void ListInputs(size_t n) {
        dlg->lbFiles->Clear();
        for (size_t i = 0; i < n; ++i) dlg->lbFiles->Append(wxString::FromUTF8(inputs[i]));
    }
    // The calls of a run of the first n inputs, none left out, from the
    // progress window to the PDF's last page.
    std::vector<std::string> RunCalls(size_t n) const {
        std::vector<std::string> calls = {"progress", "merge open <merged>"};
        for (size_t i = 0; i < n; ++i) {
            calls.insert(calls.end(), {"update Converting..", "check " + inputs[i],
                                       "merge append " + inputs[i], "update Converting..",
                                       "update Converting........"});
        }
        calls.insert(calls.end(), {"merge close", "convert <temporary pdf> <merged>",
                                   "update Converting........", "update Converting........"});
        return calls;
    }

    ScratchDir scratch;
    std::string out;
    std::vector<std::string> inputs;
};

TEST_F(RunTest, RunConvertsInListOrderAndPutsThePdfInPlace) {
    for (bool open : {false, true}) {
        SCOPED_TRACE(open);
        record.calls.clear();
        if (open) rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
        ListInputs(2);
        dlg->chOpen->SetValue(open);
        Click(1010);
        std::vector<std::string> expected = RunCalls(2);
        expected.push_back("progress gone");
        if (open) expected.push_back("open " + out + "doc.pdf");
        EXPECT_EQ(record.calls, expected);
        // The folder holds the inputs and the finished PDF, nothing else.
        EXPECT_EQ(FolderContents(out), (std::map<std::string, std::string>{
                                           {"one.tif", kTiffHead},
                                           {"two.tif", kTiffHead},
                                           {"three.tif", kTiffHead},
                                           {"doc.pdf", "%PDF-1.2 page page"}}));
    }
}

// A name is a name as typed: without ".pdf", and with blanks around it,
// it is the PDF's file name.
TEST_F(RunTest, NameIsKeptAsTyped) {
    ListInputs(1);
    Fill(dlg->tePDF_File, " my report ");
    Click(1010);
    EXPECT_EQ(record.calls.back(), "progress gone");
    EXPECT_EQ(rpxtest::read_file(out + " my report "), "%PDF-1.2 page page");
}

// Cancel takes effect at the progress update where it is seen, whether the
// files are being checked and merged or the PDF is being written: the run
// ends without a message and leaves the folder exactly as it was, an
// earlier PDF and a file named as temporary files once were included.
TEST_F(RunTest, CancelAtAnyUpdateLeavesTheFolderAsItWas) {
    rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
    rpxtest::write_file(out + "doc.pdf_", "mine");
    const std::map<std::string, std::string> before = FolderContents(out);
    const std::vector<std::string> all = RunCalls(2);
    const int updates = static_cast<int>(std::count_if(
        all.begin(), all.end(), [](const std::string& c) { return c.rfind("update", 0) == 0; }));
    for (int k = 0; k < updates; ++k) {
        SCOPED_TRACE(k);
        record.calls.clear();
        ListInputs(2);
        dlg->chOpen->SetValue(true);
        services->updates_before_cancel = k;
        Click(1010);
        // The calls up to the update that saw Cancel, then the merger's
        // close if it was still open, then nothing but the window going.
        std::vector<std::string> expected;
        int seen = 0;
        for (const std::string& call : all) {
            expected.push_back(call);
            if (call.rfind("update", 0) == 0 && seen++ == k) break;
        }
        const bool merging = std::find(expected.begin(), expected.end(), "merge close") == expected.end();
        if (merging) expected.push_back("merge close");
        expected.push_back("progress gone");
        EXPECT_EQ(record.calls, expected);
        EXPECT_EQ(FolderContents(out), before);
    }
}

// Closing the converter dialog during a run stops the run as Cancel does,
// in the merge and while the PDF is written, and the dialog goes after it.
TEST_F(RunTest, ClosingTheDialogStopsTheRunThenCloses) {
    rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
    const std::map<std::string, std::string> before = FolderContents(out);
    for (const char* at : {"append", "convert"}) {
        SCOPED_TRACE(at);
        TearDown();
        SetUp();
        ListInputs(2);
        FakeBackend::hook_at = at;
        FakeBackend::hook = [this] { dlg->Close(); };
        Click(1010);
        EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(dlg));
        EXPECT_EQ(record.calls.back(), "progress gone");
        for (const std::string& call : record.calls) EXPECT_NE(call.rfind("message", 0), 0u);
        EXPECT_EQ(FolderContents(out), before);
    }
}

// A page that passed the check and the merge but that the engine cannot
// convert costs only itself: the run converts again without it, and the
// message, a warning, names it under its own file, in that file's
// numbering, with the engine's reason in words and what the library said
// of it, and without the merged file's name.
TEST_F(RunTest, PageTheEngineCannotConvertCostsOnlyItself) {
    ListInputs(3);
    FakeBackend::unconvertible = 2;
    Click(1010);
    std::vector<std::string> expected = RunCalls(3);
    const auto convert = std::find(expected.begin(), expected.end(), "convert <temporary pdf> <merged>");
    ASSERT_NE(convert, expected.end());
    expected.insert(convert + 1, "convert <temporary pdf> <merged> without 2");
    expected.push_back("progress gone");
    expected.push_back("message " + out + "doc.pdf was written with 2 pages.\n\nLeft out:\n" + inputs[1] +
                       ": page 1 of 1 is damaged and was left out: its image data cannot be decoded\n"
                       "    TIFFFillStrip: Data buffer too small to hold strip 0\n"
                       "    Read error on strip 0 of " + inputs[1] + "\n");
    EXPECT_EQ(record.calls, expected);
    EXPECT_EQ(services->last_style, wxOK | wxCENTRE | wxICON_WARNING);
    EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), "%PDF-1.2 page page");
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Runs that must not start: a message box and nothing else.
TEST_F(RunTest, RunRefusesMissingFieldsAnEmptyListAndPdfsItMayNotWrite) {
    struct Case {
        const char* what;
        std::string dir;
        std::string name;
        std::vector<std::string> list;
        std::string message;
        bool unprivileged = false;  // clicked as an unprivileged user under root
    };
    const std::string again = "\nPlease select another pdf file name!!!";
    rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
    rpxtest::write_file(out + "locked.pdf", kEarlierPdf);
    // A pdf file, as far as anyone may tell who can read it; the user
    // cannot, whom the unprivileged user stands for under root, and must
    // be let into the folder.
    rpxtest::write_file(out + "unreadable.pdf", kEarlierPdf);
    fs::permissions(out + "unreadable.pdf", fs::perms::none);
    fs::permissions(scratch.path(), fs::perms::others_exec, fs::perm_options::add);
    // Files of the user's that a name may hit, none of them a pdf file.
    rpxtest::write_file(out + "other_scan.tif", kTiffHead);
    rpxtest::write_file(out + "notes.txt", "my notes");
    rpxtest::write_file(out + "empty.pdf", "");
    rpxtest::write_file(out + "short.pdf", "%PDF");
    fs::permissions(out + "locked.pdf", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(out + "folder.pdf");
    const std::vector<Case> cases = {
        {"both empty", "", "", {inputs[0]}, "message Please select output folder!!!"},
        {"no folder", "", "doc.pdf", {inputs[0]}, "message Please select output folder!!!"},
        {"no name", out, "", {inputs[0]}, "message Please select pdf file name!!!"},
        {"a name with a folder", out, "newsub/x.pdf", {inputs[0]},
         "message The pdf file name cannot contain \"/\":\nnewsub/x.pdf\nThe output folder is chosen "
         "with the \"...\" button; type the file's name only." + again},
        {"an absolute path", out, "/tmp/a/abs.pdf", {inputs[0]},
         "message The pdf file name cannot contain \"/\":\n/tmp/a/abs.pdf\nThe output folder is chosen "
         "with the \"...\" button; type the file's name only." + again},
        {"only blanks", out, " \t ", {inputs[0]}, "message The pdf file name is only blanks." + again},
        {"a dot", out, ".", {inputs[0]},
         "message The pdf file name cannot be \".\": it names a folder, not a file." + again},
        {"two dots", out, "..", {}, "message The pdf file name cannot be \"..\": it names a folder, not a file." + again},
        {"no files", out, "doc.pdf", {}, "message Please add files to convert!!!"},
        {"pdf is an input",
         out,
         "one.tif",
         {inputs[1], inputs[0]},
         "message The pdf file would replace\n" + inputs[0] + again},
        {"spelled otherwise",
         out + "./../" + fs::path(out).parent_path().filename().string() + "/",
         "two.tif",
         {inputs[1]},
         "message The pdf file would replace\n" + inputs[1] + again},
        {"new file, same name",
         out,
         "new.pdf",
         {out + "sub/../new.pdf"},
         "message The pdf file would replace\n" + out + "sub/../new.pdf" + again},
        {"write-protected pdf",
         out,
         "locked.pdf",
         {inputs[0]},
         "message The pdf file is write-protected:\n" + out + "locked.pdf" + again},
        {"a scan that is not listed", out, "other_scan.tif", {inputs[0]},
         "message " + out + "other_scan.tif exists and is not a pdf file; choose another name"},
        {"notes", out, "notes.txt", {inputs[0]},
         "message " + out + "notes.txt exists and is not a pdf file; choose another name"},
        {"an empty file", out, "empty.pdf", {inputs[0]},
         "message " + out + "empty.pdf exists and is not a pdf file; choose another name"},
        {"a file shorter than a pdf's head", out, "short.pdf", {inputs[0]},
         "message " + out + "short.pdf exists and is not a pdf file; choose another name"},
        {"a file that cannot be read", out, "unreadable.pdf", {inputs[0]},
         "message " + out + "unreadable.pdf exists and cannot be read; choose another name", true},
        {"a folder in the pdf's place",
         out,
         "folder.pdf",
         {inputs[0]},
         "message The pdf file is not a file:\n" + out + "folder.pdf" + again},
        {"no such folder",
         out + "gone/",
         "doc.pdf",
         {inputs[0]},
         "message No file can be created in the output folder:\n" + out +
             "gone/\nNo such file or directory\nPlease select another output folder!!!"},
        {"a name longer than the file system takes",
         out,
         std::string(252, 'n') + ".pdf",
         {inputs[0]},
         "message The pdf file cannot be created:\n" + out + std::string(252, 'n') +
             ".pdf\nFile name too long" + again},
        {"links in a loop",
         out,
         "loop.pdf",
         {inputs[0]},
         "message The pdf file cannot be created:\n" + out + "loop.pdf\nToo many levels of symbolic links" +
             again},
    };
    fs::create_symlink("loop.pdf", out + "loop.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.calls.clear();
        dlg->lbFiles->Clear();
        for (const std::string& e : c.list) dlg->lbFiles->Append(wxString::FromUTF8(e));
        Fill(dlg->teDir, wxString::FromUTF8(c.dir));
        Fill(dlg->tePDF_File, wxString::FromUTF8(c.name));
        {
            UnprivilegedUser user(c.unprivileged);
            Click(1010);
        }
        EXPECT_EQ(record.calls, std::vector<std::string>{c.message});
        EXPECT_EQ(services->last_style, wxOK | wxCENTRE);
    }
    EXPECT_EQ(rpxtest::read_file(inputs[0]), kTiffHead);
    EXPECT_EQ(rpxtest::read_file(out + "locked.pdf"), kEarlierPdf);
    EXPECT_EQ(rpxtest::read_file(out + "other_scan.tif"), kTiffHead);
    EXPECT_EQ(rpxtest::read_file(out + "notes.txt"), "my notes");
    fs::permissions(out + "unreadable.pdf", fs::perms::owner_read);
    EXPECT_EQ(rpxtest::read_file(out + "unreadable.pdf"), kEarlierPdf);
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// A folder that takes no new file refuses the run at once with the
// system's reason, also where an earlier PDF stands that the user may
// write: a read-only file system, and a folder the user may not write.
TEST_F(RunTest, FoldersThatTakeNoFileAreRefusedBeforeTheRun) {
    const std::string readonly = scratch.file("ro"), locked = scratch.file("locked");
    fs::create_directory(readonly);
    fs::create_directory(locked);
    rpxtest::write_file(locked + "/old.pdf", kEarlierPdf);
    fs::permissions(locked + "/old.pdf", fs::perms::all);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    rpxtest::ScratchMount mount(readonly, "size=1m");
    if (mount.mounted()) {
        rpxtest::write_file(readonly + "/old.pdf", kEarlierPdf);
        ASSERT_TRUE(mount.MakeReadOnly());
    }
    // Root may write any folder: the test then acts as an unprivileged user
    // and group while Start Convert runs. The scratch folder must let that
    // user in.
    const bool root = geteuid() == 0;
    if (root) fs::permissions(scratch.path(), fs::perms::others_exec, fs::perm_options::add);
    struct Case {
        std::string folder;
        bool as_user;
        const char* reason;
    };
    std::vector<Case> cases = {{locked, root, "Permission denied"}};
    if (mount.mounted()) cases.push_back({readonly, false, "Read-only file system"});
    ListInputs(1);
    for (const Case& c : cases) {
        Fill(dlg->teDir, wxString::FromUTF8(c.folder + "/"));
        for (const std::string name : {"new.pdf", "old.pdf"}) {
            SCOPED_TRACE(c.folder + "/" + name);
            record.calls.clear();
            Fill(dlg->tePDF_File, name);
            const bool user = c.as_user && setegid(65534) == 0 && seteuid(65534) == 0;
            Click(1010);
            if (user) {
                EXPECT_TRUE(seteuid(0) == 0 && setegid(0) == 0);
            }
            const std::string tail = c.folder + "/\n" + c.reason + "\nPlease select another output folder!!!";
            EXPECT_EQ(record.calls,
                      std::vector<std::string>{
                          name == "new.pdf"
                              ? "message No file can be created in the output folder:\n" + tail
                              : "message The pdf file cannot be replaced:\n" + c.folder + "/" + name +
                                    "\nThe new pdf file is written beside it first, and no file can be created in\n" +
                                    tail});
        }
        EXPECT_EQ(rpxtest::read_file(c.folder + "/old.pdf"), kEarlierPdf);
    }
}

// A run that does not go as asked ends with one message: a warning that
// says first that the PDF was written, with how many pages, or an error
// that says why no PDF was written; then every file, or page, left out
// with its reason. No message names a temporary file; nothing is opened;
// no temporary file stays; a PDF that was not written leaves the earlier
// one as it was. A PDF that fails as a whole is not converted again.
TEST_F(RunTest, TheMessageSaysWhatWasWrittenAndWhatWasLeftOut) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string report;
        bool written;
        int conversions = 1;
    };
    const std::string written = "message " + out + "doc.pdf was written with 2 pages.\n";
    const std::string none = "message The conversion did not complete:\n\nNo pdf file was written: ";
    const std::string left_out = "\nLeft out:\n";
    const std::vector<Case> cases = {
        {"a refused page in the middle",
         [&] { FakeBackend::refused_input = inputs[1]; },
         written + left_out + inputs[1] + ": page 2 of 3 has 1 sample of 16 bits: not supported and was left out\n",
         true},
        {"a file refused as a whole",
         [&] { FakeBackend::too_many_input = inputs[1]; },
         written + left_out + inputs[1] + ": has more than 65535 pages: not supported\n",
         true},
        {"a refusal without a reason",
         [&] { FakeBackend::reasonless_input = inputs[2]; },
         written + left_out + inputs[2] + ": cannot be converted\n",
         true},
        {"a file that cannot be opened",
         [&] { FakeBackend::unopenable_input = inputs[0]; },
         written + left_out + inputs[0] + ": is damaged\n    TIFFFetchDirectory: Can not read TIFF directory count\n",
         true},
        {"pages left out of a file",
         [&] { FakeBackend::damaged_input = inputs[1]; },
         written + left_out + inputs[1] + ": page 2 of 3 is damaged and was left out\n" +
             "    ZIPDecode: Decoding error at scanline 8, incorrect header check\n" +
             "    Error, can't read strip 1\n" + inputs[1] +
             ": page 3 of 3 uses a compression that can be read but not written again and was left out\n" +
             "    ThunderScan encoding is not implemented\n",
         true},
        {"pages that could not be copied",
         [&] { FakeBackend::failing_input = inputs[2]; },
         written + left_out + inputs[2] + ": some pages could not be copied\n    Cannot write strip 3\n",
         true},
        {"no file can be converted",
         [&] { dlg->lbFiles->Delete(2), dlg->lbFiles->Delete(1), FakeBackend::too_many_input = inputs[0]; },
         none + "none of the files can be converted.\n" + left_out + inputs[0] +
             ": has more than 65535 pages: not supported\n",
         false, 0},
        {"the engine fails",
         [&] { FakeBackend::convert_result = 1; },
         none + out + "doc.pdf could not be written completely.\n" +
             "    ravelpax: Error writing to output PDF " + out + "doc.pdf\n" +
             "    ravelpax: An error occurred in converting TIFF the merged pages to PDF " + out + "doc.pdf\n",
         false},
        {"the pdf fails as a whole",
         [&] { FakeBackend::pdf_failure = "would be larger than its cross-reference table can address (10 GB)"; },
         none + out + "doc.pdf would be larger than its cross-reference table can address (10 GB).\n",
         false},
        {"the merger cannot start the merged file on a full disk",
         [&] { FakeBackend::open_result = -2, FakeBackend::write_errno = ENOSPC; },
         none + "writing into " + out + " failed: No space left on device.\n",
         false, 0},
        {"the merger cannot write, no reason known",
         [&] { FakeBackend::open_result = -2; },
         none + "the merged pages cannot be written.\n" + "    Cannot create the file\n",
         false, 0},
        // A full disk or another write failure ends the run at once; no
        // listed file is named as left out for it.
        {"the disk fills while a file is merged",
         [&] { FakeBackend::full_input = inputs[1]; },
         none + "writing into " + out + " failed: No space left on device.\n",
         false, 0},
        {"the quota is used up when the merged file is closed",
         [&] { FakeBackend::close_result = 2, FakeBackend::write_errno = EDQUOT; },
         none + "writing into " + out + " failed: Disk quota exceeded.\n",
         false, 0},
        {"the pdf meets an I/O error",
         [&] { FakeBackend::convert_result = 2, FakeBackend::write_errno = EIO; },
         none + "writing into " + out + " failed: Input/output error.\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
        ListInputs(3);
        dlg->chOpen->SetValue(true);
        c.arrange();
        Click(1010);
        // A PDF that was written is opened once the message has been read.
        if (c.written) {
            ASSERT_FALSE(record.calls.empty());
            EXPECT_EQ(record.calls.back(), "open " + out + "doc.pdf");
            record.calls.pop_back();
        }
        ASSERT_FALSE(record.calls.empty());
        EXPECT_EQ(record.calls.back(), c.report);
        EXPECT_EQ(c.report.find(".tmp"), std::string::npos);
        EXPECT_EQ(services->last_style, wxOK | wxCENTRE | (c.written ? wxICON_WARNING : wxICON_ERROR));
        for (const std::string& call : record.calls) EXPECT_NE(call.rfind("open ", 0), 0u);
        EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), c.written ? "%PDF-1.2 page page" : kEarlierPdf);
        EXPECT_EQ(std::count_if(record.calls.begin(), record.calls.end(),
                                [](const std::string& call) { return call.rfind("convert ", 0) == 0; }),
                  c.conversions);
        if (!FakeBackend::full_input.empty()) {
            EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "check " + inputs[2]), 0);
        }
        for (const auto& e : fs::directory_iterator(out))
            EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        // libtiff is silent again after the run.
        EXPECT_EQ(TIFFSetErrorHandler(silent_tiff_error_handler), silent_tiff_error_handler);
    }
}

// Consecutive pages of a file that were left out, or kept damaged, for
// the same reason share one line, which says so in the plural; a page
// told otherwise parts them.
TEST_F(RunTest, ConsecutivePagesFoundAlikeShareALine) {
    struct Case {
        const char* what;
        std::vector<int> reports;      // the merger's, on the file's directories
        std::vector<uint32_t> failed;  // the engine's, without a reason
        std::string lines;
    };
    const std::string file = inputs[0] + ": ";
    const std::string not_writable = "uses a compression that can be read but not written again";
    const std::vector<Case> cases = {
        {"damaged", {MERGE_LEFT_OUT_DAMAGED, MERGE_LEFT_OUT_DAMAGED, MERGE_COPIED}, {},
         "\nLeft out:\n" + file + "pages 1-2 of 3 are damaged and were left out\n"},
        {"not written again", {MERGE_COPIED, MERGE_LEFT_OUT_NOT_WRITABLE, MERGE_LEFT_OUT_NOT_WRITABLE}, {},
         "\nLeft out:\n" + file + "pages 2-3 of 3 were left out: each " + not_writable + "\n"},
        {"kept with damaged JPEG data", {MERGE_COPIED_DAMAGED, MERGE_COPIED_DAMAGED, MERGE_COPIED}, {},
         "\nDamaged:\n" + file +
             "pages 1-2: their JPEG data is damaged; they were converted as far as they could be read\n"},
        {"not converted, no reason given", {MERGE_COPIED, MERGE_COPIED, MERGE_COPIED}, {2, 3},
         "\nLeft out:\n" + file + "pages 2-3 of 3 could not be converted and were left out\n"},
        {"parted by another finding",
         {MERGE_LEFT_OUT_DAMAGED, MERGE_LEFT_OUT_NOT_WRITABLE, MERGE_LEFT_OUT_DAMAGED},
         {},
         "\nLeft out:\n" + file + "page 1 of 3 is damaged and was left out\n" + file + "page 2 of 3 " +
             not_writable + " and was left out\n" + file + "page 3 of 3 is damaged and was left out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ListInputs(2);
        FakeBackend::reported_input = inputs[0];
        FakeBackend::reports = c.reports;
        FakeBackend::reasonless = c.failed;
        Click(1010);
        EXPECT_EQ(record.calls.back(), "message " + out + "doc.pdf was written with 2 pages.\n" + c.lines);
    }
}

// Listed files that cannot be TIFF files are left out with one line each
// that says why in words, before any reader opens them (a pipe would keep
// a reader waiting for ever); the others convert.
TEST_F(RunTest, FilesThatAreNoTiffFilesAreLeftOutUnopened) {
    const std::string folder = scratch.file("folder.tif"), empty = scratch.file("empty.tif"),
                      text = scratch.file("notes.tif"), short_file = scratch.file("short.tif"),
                      missing = scratch.file("missing.tif"), pipe = scratch.file("pipe.tif");
    fs::create_directory(folder);
    rpxtest::write_file(empty, "");
    rpxtest::write_file(text, "no TIFF at all");
    rpxtest::write_file(short_file, "II*");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> listed = {
        {folder, "is a folder"},
        {empty, "is empty"},
        {text, "is not a TIFF file"},
        {short_file, "is not a TIFF file"},
        {missing, "cannot be read: No such file or directory"},
        {pipe, "is not a file"},
    };
    ListInputs(1);
    std::string left_out;
    for (const auto& [path, why] : listed) {
        dlg->lbFiles->Append(wxString::FromUTF8(path));
        left_out += path + ": " + why + "\n";
    }
    Click(1010);
    EXPECT_EQ(record.calls.back(), "message " + out + "doc.pdf was written with 2 pages.\n\nLeft out:\n" + left_out);
    for (const auto& [path, why] : listed) {
        EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "check " + path), 0) << path;
    }
    // A file that starts as a classic or a big TIFF file does, in either
    // byte order, goes to the page check.
    const std::pair<std::string, std::string> heads[] = {
        {std::string("II*\0", 4), ""},        {std::string("MM\0*", 4), ""},
        {std::string("II+\0", 4), ""},        {std::string("MM\0+", 4), ""},
        {std::string("MM*\0", 4), "is not a TIFF file"},
    };
    for (const auto& [head, why] : heads) {
        rpxtest::write_file(text, head);
        EXPECT_EQ(InputRefusal(text), why) << head;
    }
}

// With the real merger and engine: the pages that the engine refuses are
// left out, each named with the engine's reason (consecutive ones on one
// line), and the PDF holds every other page in list order, those of the
// files that hold refused pages too. A file of the user's named as the
// temporary file once was stays untouched.
TEST_F(RunTest, RefusedPagesAreLeftOutAndNamedWhileTheOthersConvert) {
    dlg->SetBackend(DefaultConversionBackend());
    rpxtest::TiffPage gray;
    gray.width = 30;
    gray.length = 20;
    gray.xres = gray.yres = 72;
    gray.resunit = RESUNIT_INCH;
    rpxtest::TiffPage rgb = gray;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rpxtest::TiffPage deep = gray;
    deep.bits = 16;
    const std::string first = scratch.file("first.tif"), bad = scratch.file("bad.tif"),
                      last = scratch.file("last.tif"), deeps = scratch.file("deeps.tif");
    ASSERT_TRUE(rpxtest::write_tiff(first, {gray, rgb}));
    ASSERT_TRUE(rpxtest::write_tiff(bad, {gray, deep, rgb}));
    ASSERT_TRUE(rpxtest::write_tiff(last, {rgb}));
    ASSERT_TRUE(rpxtest::write_tiff(deeps, {deep, deep, gray}));
    rpxtest::write_file(out + "doc.pdf_", "mine");
    dlg->lbFiles->Clear();
    for (const std::string& f : {first, bad, last, deeps}) dlg->lbFiles->Append(wxString::FromUTF8(f));
    Click(1010);
    EXPECT_EQ(record.calls.back(), "message " + out + "doc.pdf was written with 6 pages.\n\nLeft out:\n" + bad +
                                       ": page 2 of 3 has 1 sample of 16 bits: not supported and was left out\n" +
                                       deeps +
                                       ": pages 1-2 of 3 were left out: each has 1 sample of 16 bits: not supported\n");
    rpxtest::expect_pdf_pages(out + "doc.pdf",
                              {{first, 0}, {first, 1}, {bad, 0}, {bad, 2}, {last, 0}, {deeps, 2}});
    EXPECT_EQ(rpxtest::read_file(out + "doc.pdf_"), "mine");
}

// With the real merger and engine, a file with damaged pages (in the
// middle, first and last, two of four, tiled, JPEG): every intact page
// reaches the PDF in order, and the message names each damaged page, of
// how many, with the library's reason once.
TEST_F(RunTest, DamagedPagesCostOnlyThemselves) {
    dlg->SetBackend(DefaultConversionBackend());
    const std::string intact = scratch.file("intact.tif"), damaged = scratch.file("damaged.tif");
    for (const rpxtest::DamageCase& c : rpxtest::damage_cases()) {
        SCOPED_TRACE(c.name);
        std::string why;
        ASSERT_TRUE(rpxtest::write_damage_case(c, intact, damaged, &why)) << why;
        dlg->lbFiles->Clear();
        dlg->lbFiles->Append(wxString::FromUTF8(damaged));
        record.calls.clear();
        Click(1010);

        const int pages = static_cast<int>(c.pages.size());
        std::vector<std::string> left_out;
        std::vector<std::pair<std::string, int>> sources;
        for (int d = 0; d < pages; ++d) {
            const bool hit = std::any_of(c.damage.begin(), c.damage.end(),
                                         [&](const rpxtest::Damage& k) { return k.directory == d; });
            if (hit) {
                left_out.push_back(damaged + ": page " + std::to_string(d + 1) + " of " +
                                   std::to_string(pages) + " is damaged and was left out");
            } else {
                sources.push_back({intact, d});
            }
        }
        const std::string head = "message " + out + "doc.pdf was written with " + std::to_string(sources.size()) +
                                 " pages.\n\nLeft out:\n";
        const std::string message = record.calls.back();
        ASSERT_EQ(message.substr(0, head.size()), head);
        // Each left-out page on its line, then what the library said, each
        // thing once; the engine's words are not among them.
        std::vector<std::string> named;
        std::vector<std::vector<std::string>> said;
        std::istringstream lines(message.substr(head.size()));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("    ", 0) != 0) {
                named.push_back(line);
                said.emplace_back();
            } else {
                ASSERT_FALSE(said.empty()) << line;
                EXPECT_EQ(std::count(said.back().begin(), said.back().end(), line), 0) << line;
                EXPECT_EQ(line.find("ravelpax:"), std::string::npos) << line;
                said.back().push_back(line);
            }
        }
        EXPECT_EQ(named, left_out);
        for (const auto& reasons : said) EXPECT_FALSE(reasons.empty());
        rpxtest::expect_pdf_pages(out + "doc.pdf", sources, c.min_psnr);
    }
}

// The lines of a run's message that are its own, the library's (indented)
// left out; and how many library lines stand under each file's lines.
struct MessageLines {
    std::string own;
    std::map<std::string, int> library;  // by the file the line before names
};
MessageLines SplitLines(const std::string& message) {
    MessageLines lines;
    std::string file;
    std::istringstream in(message);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    ", 0) == 0) {
            ++lines.library[file];
            EXPECT_EQ(line.find("ravelpax:"), std::string::npos) << line;
            continue;
        }
        lines.own += line + "\n";
        file = line.substr(0, line.find(": "));
    }
    return lines;
}

// With the real merger and engine: a file cut short, or damaged in its
// directories, a page's tags or its JPEG data, keeps every page that can
// be read, and the message names every page lost (or kept damaged) under
// its own file. A file that gives no page counts as left out, and when no
// file gives one, no PDF is written.
TEST_F(RunTest, CutShortAndDamagedFilesKeepEveryReadablePage) {
    dlg->SetBackend(DefaultConversionBackend());
    dlg->chOpen->SetValue(true);
    const std::vector<rpxtest::TiffPage> three =
        rpxtest::distinct_pages(rpxtest::damage_page(3, COMPRESSION_ADOBE_DEFLATE, 0), 3);
    const rpxtest::TiffPage jpeg = rpxtest::ycbcr_jpeg_page();
    const std::string file = scratch.file("letter.tif"), intact = scratch.file("intact.tif");
    const auto edit = [&](const std::function<void(rpxtest::ChainEditor&)>& how) {
        rpxtest::ChainEditor editor(file);
        how(editor);
        ASSERT_TRUE(editor.save());
    };
    // The three pages written by libtiff, or with their directories first,
    // then damaged with `how`.
    const auto three_edited = [&](void (*how)(rpxtest::ChainEditor&), bool directories_first = false) {
        return [&, how, directories_first] {
            ASSERT_TRUE(directories_first ? rpxtest::write_directories_first(intact, three)
                                          : rpxtest::write_tiff(intact, three));
            ASSERT_TRUE(rpxtest::write_file(file, rpxtest::read_file(intact)));
            edit(how);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<int> pages;  // the intact file's pages that the PDF shows
        std::string lines;       // the message's own lines, after its first;
                                 // empty: no message
        double min_psnr = std::numeric_limits<double>::infinity();
        bool library = false;    // `lines` holds the library's lines too
    };
    // A page with its reduced-resolution copies, as GDAL writes overviews
    // and vips a pyramid.
    rpxtest::TiffPage copy = rpxtest::damage_page(3, COMPRESSION_ADOBE_DEFLATE, 0);
    copy.width /= 2;
    copy.length /= 2;
    copy.subfile = FILETYPE_REDUCEDIMAGE;
    const std::vector<rpxtest::TiffPage> pyramid = {three[0], copy, copy, copy};
    // The page with its copies, written with its directories first (as GDAL
    // writes overviews) or after their data (as vips writes a pyramid), cut
    // inside the second copy's data.
    const auto cut_in_copies = [&](bool directories_first) {
        return [&, directories_first] {
            ASSERT_TRUE(directories_first ? rpxtest::write_directories_first(intact, pyramid)
                                          : rpxtest::write_tiff(intact, pyramid));
            ASSERT_TRUE(rpxtest::write_file(file, rpxtest::read_file(intact)));
            edit([](rpxtest::ChainEditor& e) { e.cut(e.data_offset(2) + 10); });
        };
    };
    const std::string none = "No pdf file was written: none of the files can be converted.\n";
    const auto written = [&](int pages) {
        return out + "doc.pdf was written with " + std::to_string(pages) + " page" +
               (pages == 1 ? "" : "s") + ".\n\nLeft out:\n";
    };
    const std::vector<Case> cases = {
        // libtiff writes each page's data before its directory, as Pillow
        // and ImageMagick do: cut inside the second page's data, the file
        // has lost the second and third directories.
        {"cut inside the second page's data",
         three_edited([](rpxtest::ChainEditor& e) { e.cut(e.data_offset(1) + 100); }),
         {0},
         written(1) + file + ": ends early: pages after page 1 cannot be read (the file is cut short or damaged)\n"},
        {"directories first, cut inside the third page's data",
         three_edited([](rpxtest::ChainEditor& e) { e.cut(e.data_offset(2) + 100); }, true),
         {0, 1},
         written(2) + file + ": page 3 of 3 is damaged and was left out\n"},
        {"the third page links back to the first",
         three_edited([](rpxtest::ChainEditor& e) { e.link(2, uint32_t(e.offset(0))); }),
         {0, 1, 2},
         written(3) + file + ": ends early: pages after page 3 cannot be read (the file is cut short or damaged)\n"},
        {"the second page's ImageLength renamed",
         three_edited([](rpxtest::ChainEditor& e) { e.hide_tag(1, TIFFTAG_IMAGELENGTH); }),
         {0, 2},
         written(2) + file + ": page 2 of 3 is damaged and was left out\n"},
        {"the first page's ImageLength renamed",
         three_edited([](rpxtest::ChainEditor& e) { e.hide_tag(0, TIFFTAG_IMAGELENGTH); }),
         {1, 2},
         written(2) + file + ": page 1 of 3 is damaged and was left out\n"},
        {"the second page, of one sample, does not say how it shows colour: gray",
         [&] {
             const std::vector<rpxtest::TiffPage> gray =
                 rpxtest::distinct_pages(rpxtest::damage_page(1, COMPRESSION_ADOBE_DEFLATE, 0), 3);
             ASSERT_TRUE(rpxtest::write_tiff(intact, gray));
             ASSERT_TRUE(rpxtest::write_file(file, rpxtest::read_file(intact)));
             edit([](rpxtest::ChainEditor& e) { e.hide_tag(1, TIFFTAG_PHOTOMETRIC); });
         },
         {0, 1, 2},
         ""},
        {"the second page does not say how its samples show colour",
         three_edited([](rpxtest::ChainEditor& e) { e.hide_tag(1, TIFFTAG_PHOTOMETRIC); }),
         {0, 2},
         written(2) + file +
             ": page 2 of 3 is damaged and was left out: it does not say how its samples show colour\n"},
        // libjpeg only warns of damaged entropy-coded data and fills the
        // rest with grey: the page stays, named.
        {"the second page's JPEG data damaged",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(file, {jpeg, jpeg, jpeg}));
             std::string why;
             ASSERT_TRUE(rpxtest::overwrite_middle(file, 1, 0, 200, 0x55, &why)) << why;
             ASSERT_TRUE(rpxtest::write_file(intact, rpxtest::read_file(file)));
         },
         {0, 1, 2},
         out + "doc.pdf was written with 3 pages.\n\nDamaged:\n" + file +
             ": page 2: its JPEG data is damaged; it was converted as far as it could be read\n",
         30.0},
        {"the only page's data damaged",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(file, {three[0]}));
             ASSERT_TRUE(rpxtest::overwrite_strips(file, 0, {0}, 0x55));
         },
         {},
         none + "\nLeft out:\n" + file + ": page 1 of 1 is damaged and was left out\n"},
        {"the only page's data damaged, beside its thumbnail",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(file, {three[0], copy}));
             ASSERT_TRUE(rpxtest::overwrite_strips(file, 0, {0}, 0x55));
         },
         {},
         none + "\nLeft out:\n" + file + ": page 1 of 1 is damaged and was left out\n"},
        {"a lossless JPEG file",
         [&] {
             rpxtest::RawJpegPage page;
             page.width = page.length = page.rows_per_strip = 16;
             page.samples = 1;
             page.photometric = PHOTOMETRIC_MINISBLACK;
             page.strips = {rpxtest::hand_made_jpeg(0xC3, true)};
             ASSERT_TRUE(rpxtest::write_raw_jpeg_tiff(file, page));
         },
         {},
         none + "\nLeft out:\n" + file + ": page 1 of 1 uses lossless JPEG, which cannot be read and was left out\n"},
        // Copies of a page are skipped: damaged or cut off, they cost
        // nothing, and the pages are counted without them.
        {"overviews cut inside their data", cut_in_copies(true), {0}, ""},
        {"a pyramid cut inside its copies", cut_in_copies(false), {0},
         written(1) + file +
             ": ends early: what follows the reduced-resolution copies after page 1 cannot be read (the "
             "file is cut short or damaged)\n"},
        {"a copy whose directory cannot be read",
         [&] {
             rpxtest::RawChain crowded;
             crowded.crowded = 1;
             ASSERT_TRUE(rpxtest::write_raw_chain(file, {three[0], copy}, crowded));
             ASSERT_TRUE(rpxtest::write_tiff(intact, {three[0]}));
         },
         {0},
         ""},
        {"a thumbnail between two pages, the second page's data damaged",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(intact, {three[0], copy, three[1]}));
             ASSERT_TRUE(rpxtest::write_file(file, rpxtest::read_file(intact)));
             ASSERT_TRUE(rpxtest::overwrite_strips(file, 2, {0}, 0x55));
         },
         {0},
         written(1) + file + ": page 2 of 2 is damaged and was left out\n"},
        {"only a thumbnail",
         [&] { ASSERT_TRUE(rpxtest::write_tiff(file, {copy})); },
         {},
         none + "\nLeft out:\n" + file + ": holds no full-size page\n"},
        // The page after it is lost, not missing.
        {"a thumbnail, then a page whose directory is cut off",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(file, {copy, three[0]}));
             edit([](rpxtest::ChainEditor& e) { e.cut(e.offset(1) + 5); });
         },
         {},
         none + "\nLeft out:\n" + file +
             ": ends early: what follows the reduced-resolution copies at its start cannot be read (the file is "
             "cut short or damaged)\n"},
        // Where a file ends early, how many pages it had is not known; what
        // libtiff says of the broken chain, whenever the file is read,
        // stands under the line that says where it breaks.
        {"cut short after its third directory",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(intact, rpxtest::distinct_pages(three[0], 4)));
             ASSERT_TRUE(rpxtest::write_file(file, rpxtest::read_file(intact)));
             edit([](rpxtest::ChainEditor& e) { e.cut(e.offset(2) + 2 + 12 * e.entries(2) + 4); });
         },
         {0, 1},
         written(2) + file + ": page 3 is damaged and was left out\n" +
             "    TIFFReadDirectory: IO error during reading of \"BitsPerSample\"\n" + file +
             ": ends early: pages after page 3 cannot be read (the file is cut short or damaged)\n" +
             "    TIFFAdvanceDirectory: Error fetching directory count\n",
         std::numeric_limits<double>::infinity(), true},
        // Consecutive pages with the same finding share a line.
        {"sixty unreadable directories",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(intact, rpxtest::distinct_pages(three[0], 62)));
             ASSERT_TRUE(rpxtest::write_file(file, rpxtest::read_file(intact)));
             edit([](rpxtest::ChainEditor& e) {
                 for (int d = 1; d <= 60; ++d) e.hide_tag(d, TIFFTAG_IMAGELENGTH);
             });
         },
         {0, 61},
         written(2) + file + ": pages 2-61 of 62 are damaged and were left out\n"},
        {"two pages that do not say how their samples show colour, and a third",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(intact, rpxtest::distinct_pages(three[0], 5)));
             ASSERT_TRUE(rpxtest::write_file(file, rpxtest::read_file(intact)));
             edit([](rpxtest::ChainEditor& e) {
                 for (int d : {1, 2, 4}) e.hide_tag(d, TIFFTAG_PHOTOMETRIC);
             });
         },
         {0, 3},
         written(2) + file +
             ": pages 2-3 of 5 are damaged and were left out, each for the same reason: it does not say how its "
             "samples show colour\n" +
             file + ": page 5 of 5 is damaged and was left out: it does not say how its samples show colour\n"},
        {"the only page cannot be read",
         [&] {
             ASSERT_TRUE(rpxtest::write_tiff(file, {three[0]}));
             edit([](rpxtest::ChainEditor& e) { e.hide_tag(0, TIFFTAG_IMAGELENGTH); });
         },
         {},
         none + "\nLeft out:\n" + file + ": page 1 of 1 is damaged and was left out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
        c.make();
        dlg->lbFiles->Clear();
        dlg->lbFiles->Append(wxString::FromUTF8(file));
        record.calls.clear();
        Click(1010);
        // A PDF that was written is opened after the message.
        const bool pdf = !c.pages.empty();
        ASSERT_FALSE(record.calls.empty());
        if (pdf) {
            EXPECT_EQ(record.calls.back(), "open " + out + "doc.pdf");
            record.calls.pop_back();
        }
        const std::string head = pdf ? "message " : "message The conversion did not complete:\n\n";
        const std::string message = record.calls.back();
        if (c.lines.empty()) {
            EXPECT_EQ(message, "progress gone");
        } else {
            ASSERT_EQ(message.substr(0, head.size()), head);
            const MessageLines lines = SplitLines(message.substr(head.size()));
            EXPECT_EQ(c.library ? message.substr(head.size()) : lines.own, c.lines);
            for (const auto& [named, count] : lines.library) EXPECT_LE(count, 4) << named;
        }
        if (pdf) {
            std::vector<std::pair<std::string, int>> sources;
            for (int p : c.pages) sources.push_back({intact, p});
            rpxtest::expect_pdf_pages(out + "doc.pdf", sources, c.min_psnr);
        } else {
            EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), kEarlierPdf);
        }
    }
}

// The real engine, after the merged file's chosen directories (from 1)
// are damaged in their stored data where the merger cannot see it: it
// then fails on those pages as on a page that converts alone but not
// after the pages before it. `damage` holds the directories damaged before
// each attempt, from the first on; what is damaged stays so. A hook may
// act at each attempt.
struct DamagingEngine {
    static std::vector<std::vector<uint32_t>> damage;
    static std::function<void(int attempt)> at_attempt;
    static int attempts;
    static int Convert(const char* pdf, const char* tiff, rpx_page_callback callback, void* data,
                       const uint32_t* leave_out, uint32_t leave_out_count, rpx_failure_callback failed) {
        ++attempts;
        if (at_attempt) at_attempt(attempts);
        if (static_cast<size_t>(attempts) <= damage.size()) {
            for (const uint32_t d : damage[attempts - 1])
                EXPECT_TRUE(rpxtest::overwrite_strips(tiff, static_cast<int>(d - 1), {0}, 0x55));
        }
        return rpx_convert_with_progress(pdf, tiff, callback, data, leave_out, leave_out_count, failed);
    }
};
std::vector<std::vector<uint32_t>> DamagingEngine::damage;
std::function<void(int)> DamagingEngine::at_attempt;
int DamagingEngine::attempts = 0;

// With the real merger and engine: pages that the engine fails on after
// the check and the merge took them, however many, cost one conversion
// more than a run without them: the first conversion finds them all, the
// second writes the PDF without them. Each is named under its own file as
// a user counts its pages (a thumbnail skipped), with the engine's reason
// and the library's, never by its place in the merged file; consecutive
// pages share a line. The PDF holds every other page, exactly. When every
// page fails, no PDF is written; a conversion that keeps finding new pages
// that fail is given up after the third; Cancel while the conversion goes
// again leaves the folder as it was.
TEST_F(RunTest, PagesTheEngineFailsOnCostOneConversionMore) {
    ConversionBackend backend = DefaultConversionBackend();
    backend.convert = DamagingEngine::Convert;
    dlg->SetBackend(backend);
    dlg->chOpen->SetValue(true);
    const rpxtest::TiffPage lzw = rpxtest::damage_page(1, COMPRESSION_LZW);
    std::vector<rpxtest::TiffPage> fax = rpxtest::distinct_pages(lzw, 3);
    rpxtest::TiffPage thumbnail = rpxtest::damage_page(1, COMPRESSION_NONE, 0);
    thumbnail.subfile = FILETYPE_REDUCEDIMAGE;
    fax.insert(fax.begin() + 1, thumbnail);
    const std::string memo = scratch.file("memo.tif"), faxes = scratch.file("fax.tif"),
                      book = scratch.file("book.tif");
    ASSERT_TRUE(rpxtest::write_tiff(memo, rpxtest::distinct_pages(lzw, 2)));
    ASSERT_TRUE(rpxtest::write_tiff(faxes, fax));
    ASSERT_TRUE(rpxtest::write_tiff(book, rpxtest::distinct_pages(lzw, 24)));
    // The merged file: memo's pages as directories 1 and 2, the fax's
    // pages (directories 1, 3 and 4 of its file) as 3, 4 and 5, the book's
    // as 6 to 29.
    const std::string why = "its image data cannot be decoded";
    const auto one = [&](const std::string& file, int page, int pages) {
        return file + ": page " + std::to_string(page) + " of " + std::to_string(pages) + " is damaged and was left out: " +
               why;
    };
    const auto many = [&](const std::string& file, int first, int last, int pages) {
        return file + ": pages " + std::to_string(first) + "-" + std::to_string(last) + " of " +
               std::to_string(pages) + " are damaged and were left out, each for the same reason: " + why;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<uint32_t>> damage;
        std::vector<std::pair<std::string, int>> pages;  // the PDF's
        std::vector<std::string> named;                  // the message's own lines
        int conversions;
        int cancel_at_attempt = 0;
    };
    // A page of every file, and every third page of the book, its last
    // three on one line.
    Case spread = {"pages spread through the run", {{1, 5}}, {{memo, 1}, {faxes, 0}, {faxes, 2}},
                   {out + "doc.pdf was written with 17 pages.", "", "Left out:", one(memo, 1, 2), one(faxes, 3, 3)}, 2};
    for (int page = 1; page <= 24; ++page) {
        if (page % 3 == 1 || page > 22) {
            spread.damage[0].push_back(static_cast<uint32_t>(page + 5));
            if (page < 22) spread.named.push_back(one(book, page, 24));
        } else {
            spread.pages.push_back({book, page - 1});
        }
    }
    spread.named.push_back(many(book, 22, 24, 24));
    const std::string none = "The conversion did not complete:";
    const std::vector<Case> cases = {
        {"the fax's second page", {{4}}, {{memo, 0}, {memo, 1}, {faxes, 0}, {faxes, 3}, {book, -1}},
         {out + "doc.pdf was written with 28 pages.", "", "Left out:", one(faxes, 2, 3)}, 2},
        spread,
        {"every page of two files", {{1, 2, 3, 4, 5}}, {{book, -1}},
         {out + "doc.pdf was written with 24 pages.", "", "Left out:", many(memo, 1, 2, 2), many(faxes, 1, 3, 3)}, 2},
        {"a new page fails in every conversion",
         {{4}, {2}, {1}},
         {},
         {none, "", "No pdf file was written: " + out + "doc.pdf could not be written completely.", "",
          "Left out:", many(memo, 1, 2, 2), one(faxes, 2, 3)},
         3},
        {"cancelled while converting again", {{4}}, {}, {}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
        DamagingEngine::damage = c.damage;
        DamagingEngine::attempts = 0;
        DamagingEngine::at_attempt = [&](int attempt) {
            if (attempt == c.cancel_at_attempt) services->updates_before_cancel = 0;
        };
        services->updates_before_cancel = -1;
        dlg->lbFiles->Clear();
        for (const std::string& f : {memo, faxes, book}) dlg->lbFiles->Append(wxString::FromUTF8(f));
        record.calls.clear();
        Click(1010);
        for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        EXPECT_EQ(DamagingEngine::attempts, c.conversions);
        if (c.cancel_at_attempt) {
            EXPECT_EQ(record.calls.back(), "progress gone");
            EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), kEarlierPdf);
            continue;
        }
        if (!c.pages.empty()) {
            ASSERT_EQ(record.calls.back(), "open " + out + "doc.pdf");
            record.calls.pop_back();
        }
        const std::string message = record.calls.back();
        ASSERT_EQ(message.rfind("message ", 0), 0u) << message;
        std::string own;
        for (const std::string& line : c.named) own += line + "\n";
        EXPECT_EQ(SplitLines(message.substr(8)).own, own);
        // Each page's reason in the library's words too; the merged file
        // is not named.
        EXPECT_NE(message.find("\n    Using code not yet in table\n"), std::string::npos) << message;
        EXPECT_EQ(std::regex_search(message, std::regex("merged|\\.tmp")), false) << message;
        if (c.pages.empty()) {
            EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), kEarlierPdf);
            continue;
        }
        // Page -1 of a file: every page of it.
        std::vector<std::pair<std::string, int>> pages;
        for (const auto& [file, page] : c.pages) {
            if (page >= 0) pages.push_back({file, page});
            for (int p = 0; page < 0 && p < 24; ++p) pages.push_back({file, p});
        }
        rpxtest::expect_pdf_pages(out + "doc.pdf", pages);
    }
}

// The real page check, counting the progress calls it makes and the
// damaged pages it tells after the run first asked it to stop.
struct CountingCheck {
    static rpx_progress_callback run_progress;
    static void (*run_damaged)(void*, uint32_t, uint32_t, const char*);
    static int calls, damaged_after_stop, result;
    static bool stop_asked;
    static int Progress(void* data) {
        ++calls;
        const int goes_on = run_progress(data);
        stop_asked |= goes_on == 0;
        return goes_on;
    }
    static void Damaged(void* data, uint32_t directory, uint32_t directories, const char* why) {
        if (stop_asked) ++damaged_after_stop;
        run_damaged(data, directory, directories, why);
    }
    static int Check(const char* path, RPX_CHECK* check) {
        calls = damaged_after_stop = 0;
        stop_asked = false;
        run_progress = check->progress;
        run_damaged = check->damaged;
        if (run_progress) check->progress = Progress;
        if (run_damaged) check->damaged = Damaged;
        return result = rpx_check_pages(path, check);
    }
};
rpx_progress_callback CountingCheck::run_progress = nullptr;
void (*CountingCheck::run_damaged)(void*, uint32_t, uint32_t, const char*) = nullptr;
int CountingCheck::calls = 0;
int CountingCheck::damaged_after_stop = 0;
int CountingCheck::result = 0;
bool CountingCheck::stop_asked = false;

// A file whose page is followed by 2000 directories that cannot be read:
// the check tells the run before each directory it walks through and each
// it reads, so that the window moves, and Cancel at any of those calls
// ends the check at that call, with nothing more told of the file. The
// run then stops as at any Cancel: no message, no update after, and the
// folder as it was.
TEST_F(RunTest, CancelDuringTheCheckEndsItAtOnce) {
    ConversionBackend backend = DefaultConversionBackend();
    backend.check_pages = CountingCheck::Check;
    dlg->SetBackend(backend);
    const std::string file = scratch.file("unfilled.tif");
    ASSERT_TRUE(rpxtest::write_tiff(file, {rpxtest::damage_page(1, COMPRESSION_ADOBE_DEFLATE, 0)}));
    rpxtest::ChainEditor editor(file);
    editor.follow_with_empty(0, 2000);
    ASSERT_TRUE(editor.save());
    const auto run = [&](int updates_before_cancel) {
        rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
        dlg->lbFiles->Clear();
        dlg->lbFiles->Append(wxString::FromUTF8(file));
        record.calls.clear();
        services->updates_before_cancel = updates_before_cancel;
        Click(1010);
    };
    // Without Cancel: the calls of the whole check, at least two a
    // directory (one in the walk of the chain, one as each is read).
    run(-1);
    const int all = CountingCheck::calls;
    ASSERT_EQ(CountingCheck::result, 0);
    ASSERT_GT(all, 2 * 2000);
    rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
    const std::map<std::string, std::string> before = FolderContents(out);
    // The run's first update comes before the file; the check's calls
    // are the updates after it.
    for (const int stop : {1, all / 3, 2 * all / 3, all}) {
        SCOPED_TRACE("Cancel at the check's call " + std::to_string(stop));
        run(stop);
        EXPECT_EQ(CountingCheck::result, 2);
        EXPECT_EQ(CountingCheck::calls, stop);
        EXPECT_EQ(CountingCheck::damaged_after_stop, 0);
        EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "update Converting.."), stop + 1);
        EXPECT_EQ(record.calls.back(), "progress gone");
        EXPECT_EQ(FolderContents(out), before);
    }
}

// With the real merger and engine, a PDF that grows past what its
// cross-reference table can address (the bound lowered for the test)
// fails as a whole: no page is named or left out, it is not converted
// again, and the headline says why. The earlier PDF stays.
TEST_F(RunTest, PdfThatFailsAsAWholeNamesNoPageAndIsNotConvertedAgain) {
    ConversionBackend backend = DefaultConversionBackend();
    backend.convert = DamagingEngine::Convert;
    dlg->SetBackend(backend);
    DamagingEngine::damage.clear();
    DamagingEngine::attempts = 0;
    DamagingEngine::at_attempt = nullptr;
    const std::string scan = scratch.file("scan.tif");
    ASSERT_TRUE(rpxtest::write_tiff(scan, rpxtest::distinct_pages(rpxtest::damage_page(1, COMPRESSION_LZW), 3)));
    rpxtest::write_file(out + "doc.pdf", kEarlierPdf);
    dlg->lbFiles->Clear();
    dlg->lbFiles->Append(wxString::FromUTF8(scan));
    struct LowBound {
        LowBound() { rpx_set_offset_bound_for_tests(2000); }
        ~LowBound() { rpx_set_offset_bound_for_tests(0); }
    };
    {
        LowBound bound;
        Click(1010);
    }
    EXPECT_EQ(DamagingEngine::attempts, 1);
    EXPECT_EQ(record.calls.back(), "message The conversion did not complete:\n\nNo pdf file was written: " + out +
                                       "doc.pdf would be larger than its cross-reference table can address (10 "
                                       "GB).\n");
    EXPECT_EQ(services->last_style, wxOK | wxCENTRE | wxICON_ERROR);
    EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), kEarlierPdf);
}

// The library's lines said while a file is checked and merged stand under
// that file's own lines, at most three of them and then how many more; a
// file that converts whole is not named, nor is what was said of it.
TEST_F(RunTest, LibraryLinesStandUnderTheirOwnFileAndAreFew) {
    dlg->SetBackend(DefaultConversionBackend());
    rpxtest::TiffPage page;
    page.width = page.length = 16;
    // Six text tags, in the order a directory holds them.
    const uint32_t texts[] = {TIFFTAG_DOCUMENTNAME, TIFFTAG_MAKE, TIFFTAG_PAGENAME,
                              TIFFTAG_SOFTWARE, TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER};
    page.tags = [&texts](TIFF* t) {
        for (uint32_t tag : texts) TIFFSetField(t, tag, "x");
    };
    rpxtest::TiffPage deep = page;
    deep.bits = 16;
    // A tag with no value (as in a file some writers leave): libtiff says so
    // as an error, and the page converts.
    const std::string warns = scratch.file("warns.tif"), deep_file = scratch.file("deep.tif"),
                      noisy = scratch.file("noisy.tif");
    ASSERT_TRUE(rpxtest::write_tiff(warns, {page}));
    ASSERT_TRUE(rpxtest::write_tiff(deep_file, {deep}));
    ASSERT_TRUE(rpxtest::write_tiff(noisy, {deep}));
    {
        rpxtest::ChainEditor e(warns);
        e.empty_tag(0, TIFFTAG_SOFTWARE, 34022);
        ASSERT_TRUE(e.save());
    }
    {
        rpxtest::ChainEditor e(noisy);
        uint16_t as = 65000;
        for (uint32_t tag : texts) e.empty_tag(0, static_cast<uint16_t>(tag), as++);
        ASSERT_TRUE(e.save());
    }
    dlg->lbFiles->Clear();
    for (const std::string& f : {warns, deep_file, warns, noisy, warns})
        dlg->lbFiles->Append(wxString::FromUTF8(f));
    Click(1010);
    std::string noisy_lines;
    for (int tag = 65000; tag < 65003; ++tag) {
        noisy_lines += "    _TIFFVSetField: Null count for \"Tag " + std::to_string(tag) +
                       "\" (type 7, writecount -3, passcount 1)\n";
    }
    EXPECT_EQ(record.calls.back(), "message " + out + "doc.pdf was written with 3 pages.\n\nLeft out:\n" +
                                       deep_file +
                                       ": page 1 of 1 has 1 sample of 16 bits: not supported and was left out\n" +
                                       noisy +
                                       ": page 1 of 1 has 1 sample of 16 bits: not supported and was left out\n" +
                                       noisy_lines + "    (3 more)\n");
}

// The temporary files: new, empty and distinct, beside the PDF, named after
// it; the finished PDF takes the PDF's place with the permissions of the
// file it replaces; whatever is left goes with the object.
TEST(RunFilesTest, TemporaryFilesAreNewAndGoUnlessPublished) {
    ScratchDir dir;
    const std::string target = dir.file("doc.pdf");
    ASSERT_TRUE(rpxtest::write_file(target, "earlier"));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string merged, pdf;
    {
        RunFiles files(target);
        ASSERT_EQ(files.Create(), 0);
        merged = files.merged_path();
        pdf = files.pdf_path();
        const std::regex named(std::regex_replace(target, std::regex(R"([.])"), R"(\.)") +
                               R"(\.[A-Za-z0-9]{6}\.tmp)");
        EXPECT_TRUE(std::regex_match(merged, named)) << merged;
        EXPECT_TRUE(std::regex_match(pdf, named)) << pdf;
        EXPECT_NE(merged, pdf);
        EXPECT_EQ(fs::file_size(merged), 0u);
        EXPECT_EQ(fs::file_size(pdf), 0u);
        rpxtest::write_file(pdf, "%PDF new");
        ASSERT_EQ(files.Publish(), 0);
    }
    EXPECT_EQ(rpxtest::read_file(target), "%PDF new");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(merged));
    EXPECT_FALSE(fs::exists(pdf));
    {
        RunFiles files(target);
        ASSERT_EQ(files.Create(), 0);
        merged = files.merged_path();
        pdf = files.pdf_path();
    }
    EXPECT_FALSE(fs::exists(merged) || fs::exists(pdf));
    EXPECT_EQ(rpxtest::read_file(target), "%PDF new");

    // A name that leaves no room for the suffix still gets its files; one
    // longer than the file system takes, and a missing folder, get none.
    const std::pair<std::string, int> cases[] = {
        {dir.file(std::string(251, 'n') + ".pdf"), 0},
        {dir.file(std::string(252, 'n') + ".pdf"), ENAMETOOLONG},
        {dir.file("gone/doc.pdf"), ENOENT},
    };
    for (const auto& c : cases) {
        RunFiles files(c.first);
        EXPECT_EQ(files.Create(), c.second) << c.first;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A PDF path that is a symbolic link, relative or absolute, through a
// chain, or to a file not made yet: the new PDF is written beside the file
// the link names and takes its place; the link stays a link.
TEST(RunFilesTest, LinkedPdfReplacesTheFileTheLinkNames) {
    ScratchDir dir;
    fs::create_directories(dir.file("shared/deep"));
    const std::string real = dir.file("shared/deep/doc.pdf");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string link;
    };
    const Case cases[] = {
        {"relative", [&] { fs::create_symlink("shared/deep/doc.pdf", dir.file("rel.pdf")); }, dir.file("rel.pdf")},
        {"absolute", [&] { fs::create_symlink(real, dir.file("abs.pdf")); }, dir.file("abs.pdf")},
        {"a chain",
         [&] {
             fs::create_symlink("deep/doc.pdf", dir.file("shared/hop.pdf"));
             fs::create_symlink("shared/hop.pdf", dir.file("chain.pdf"));
         },
         dir.file("chain.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool exists : {false, true}) {
            fs::remove(real);
            if (exists) {
                rpxtest::write_file(real, "earlier");
                fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
            }
            if (!fs::is_symlink(c.link)) c.arrange();
            RunFiles files(c.link);
            EXPECT_EQ(files.target(), real);
            EXPECT_EQ(files.folder(), dir.file("shared/deep/"));
            ASSERT_EQ(files.Create(), 0);
            EXPECT_EQ(fs::path(files.pdf_path()).parent_path(), fs::path(dir.file("shared/deep")));
            rpxtest::write_file(files.pdf_path(), "%PDF new");
            ASSERT_EQ(files.Publish(), 0);
            EXPECT_TRUE(fs::is_symlink(c.link));
            EXPECT_EQ(rpxtest::read_file(c.link), "%PDF new");
            if (exists) {
                EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
            }
        }
    }
}

// Messages name long paths, which the toolkit's message box would show on
// one line wider than the screen: every line is broken within the width,
// after a "/" or at a blank where one lies in its second half, and its
// continuations keep its indent; nothing of the text is lost.
TEST(MessageWrapTest, LongLinesBreakAfterASeparatorAndKeepTheirIndent) {
    const wxString path = "/home/user/" + wxString(30, 'a') + "/" + wxString(40, 'b') + "/scan.tif";
    struct Case {
        const char* what;
        wxString text;
        wxString wrapped;
    };
    const Case cases[] = {
        {"short lines stay", "No pdf file was written:\n    short", "No pdf file was written:\n    short"},
        {"a path breaks after its separators",
         "Left out:\n" + path + ": cannot be opened",
         "Left out:\n/home/user/" + wxString(30, 'a') + "/\n" + wxString(40, 'b') + "/scan.tif: cannot be opened"},
        {"an indented line keeps its indent",
         "    ravelpax: No support for " + path,
         "    ravelpax: No support for /home/user/" + wxString(30, 'a') + "/\n    " + wxString(40, 'b') +
             "/scan.tif"},
        {"a name without separators is cut at the width",
         wxString(200, 'z'),
         wxString(80, 'z') + "\n" + wxString(80, 'z') + "\n" + wxString(40, 'z')},
        {"a blank is dropped where the line breaks",
         wxString(60, 'w') + " " + wxString(60, 'v'),
         wxString(60, 'w') + "\n" + wxString(60, 'v')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString wrapped = WrapLongLines(c.text);
        EXPECT_EQ(wrapped.utf8_string(), c.wrapped.utf8_string());
        for (const wxString& line : wxSplit(wrapped, '\n', '\0')) EXPECT_LE(line.length(), 80u);
    }
}

// A message too long for the screen keeps its first paragraphs, as far as
// they fit, above a part that scrolls; nothing of it is lost.
TEST(MessageWrapTest, LongMessagesKeepTheirHeadAboveAScrollingBody) {
    wxString files;
    for (int i = 0; i < 30; ++i) files += wxString::Format("/in/junk%02d.tif: is not a TIFF file\n", i);
    const wxString report =
        "The conversion did not complete:\n\nNo pdf file was written: none of the files can be converted.\n\n"
        "Left out:\n";
    wxString lines25;
    for (int i = 0; i < 25; ++i) lines25 += wxString::Format("line %d\n", i);
    const wxString long_path = "/" + wxString(4000, 'p');
    struct Case {
        const char* what;
        wxString text;
        wxString head;
        wxString body;
    };
    const Case cases[] = {
        {"a short message stands whole", "Please select output folder!!!", "Please select output folder!!!", ""},
        {"a run's report keeps its headline",
         report + files,
         "The conversion did not complete:\n\nNo pdf file was written: none of the files can be converted.",
         "Left out:\n" + files.BeforeLast('\n')},
        {"one long paragraph keeps its first line", lines25, "line 0", lines25.AfterFirst('\n').BeforeLast('\n')},
        {"a path of thousands of characters",
         "No file can be created in the output folder:\n" + long_path,
         "No file can be created in the output folder:",
         WrapLongLines(long_path)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MessageParts parts = SplitMessage(c.text);
        EXPECT_EQ(parts.head.utf8_string(), c.head.utf8_string());
        EXPECT_EQ(parts.body.utf8_string(), c.body.utf8_string());
        EXPECT_LE(wxSplit(parts.head, '\n', '\0').size(), 20u);
    }
}

}  // namespace
