// The converter dialog and the about dialog in the process, under an X
// server: controls, event table, file list, folder search, conversion run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcscreen.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dialog_services.h"
#include "merge.h"
#include "ostravine_dlg.h"
#include "pdf_tools.h"
#include "rpx.h"

namespace fs = std::filesystem;
using rpxtest::ScratchDir;

namespace {

// ---------------------------------------------------------------------------
// The toolkit, started once for the whole program; an assert fails the test
// that caused it instead of opening a window.

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE() << "wx assert " << file << ":" << line << " in " << func << ": " << cond << " "
                  << msg;
}

class ToolkitEnvironment : public testing::Environment {
public:
    void SetUp() override {
        wxSetAssertHandler(FailOnAssert);
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "app_dialog_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
        wxTheApp->SetExitOnFrameDelete(false);
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxInitAllImageHandlers();
    }
    void TearDown() override { wxEntryCleanup(); }
};

testing::Environment* const toolkit = testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Lets the toolkit run what is pending: events, painting, deferred deletes.
void Settle() {
    for (int i = 0; i < 20; ++i) {
        wxYield();
        wxTheApp->ProcessIdle();
        wxMilliSleep(5);
    }
}

// Waits up to seconds for done() to hold.
bool WaitFor(double seconds, const std::function<bool()>& done) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        wxMilliSleep(50);
    }
    return done();
}

// Saves what the screen shows in rect as a PNG under the build tree.
bool SaveScreenshot(const wxRect& rect, const std::string& name) {
    wxBitmap bitmap(rect.width, rect.height);
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    memory.SelectObject(wxNullBitmap);
    const std::string dir = std::string(RPX_BINARY_DIR) + "/screenshots";
    fs::create_directories(dir);
    return bitmap.ConvertToImage().SaveFile(dir + "/" + name, wxBITMAP_TYPE_PNG);
}

// ---------------------------------------------------------------------------
// Services that answer as a test says and record what was asked of them.

struct Record {
    std::vector<std::string> calls;
    void Add(const wxString& call) { calls.push_back(call.utf8_string()); }
};

class RecordingProgress : public RunProgress {
public:
    RecordingProgress(Record* record, int* updates_left) : record_(record), left_(updates_left) {
        record_->Add("progress");
    }
    ~RecordingProgress() override { record_->Add("progress gone"); }
    bool Update(const wxString& message) override {
        record_->Add("update " + message);
        return (*left_)-- != 0;
    }

private:
    Record* record_;
    int* left_;
};

class FakeServices : public DialogServices {
public:
    explicit FakeServices(Record* record) : record_(record) {}

    bool ChooseFiles(wxString* folder, wxArrayString* names) override {
        record_->Add("choose files");
        *folder = files_folder;
        *names = file_names;
        return files_chosen;
    }
    bool ChooseFolder(wxString* folder) override {
        record_->Add("choose folder");
        *folder = chosen_folder;
        return folder_chosen;
    }
    void ShowMessage(const wxString& text, long style) override {
        record_->Add("message " + text);
        last_style = style;
    }
    std::unique_ptr<RunProgress> StartProgress(wxWindow*) override {
        return std::make_unique<RecordingProgress>(record_, &updates_before_cancel);
    }
    void OpenDocument(const wxString& path) override { record_->Add("open " + path); }

    bool files_chosen = false;
    wxString files_folder;
    wxArrayString file_names;
    bool folder_chosen = false;
    wxString chosen_folder;
    int updates_before_cancel = -1;  // -1: Cancel is never pressed
    long last_style = 0;

private:
    Record* record_;
};

// ---------------------------------------------------------------------------
// A merger and engine that write stand-in files and record their calls.

struct FakeBackend {
    static Record* record;
    static int open_result;
    static std::string failing_input;  // append of this path fails
    static int append_failure;
    static int convert_result;

    static int Open(const char* path) {
        record->Add(wxString("merge open ") + wxString::FromUTF8(path));
        if (open_result != 0) {
            TIFFError(path, "Cannot create the file");
            return open_result;
        }
        std::ofstream(path) << "temporary";
        return 0;
    }
    static int Append(const char* path) {
        record->Add(wxString("merge append ") + wxString::FromUTF8(path));
        TIFFWarning(path, "Unknown field with tag 50000 ignored");
        if (path != failing_input) return 0;
        TIFFError(path, append_failure == -3 ? "Cannot open" : "Cannot write strip 3");
        return append_failure;
    }
    static int Close() {
        record->Add("merge close");
        return 0;
    }
    static int Convert(const char* pdf, const char* tiff) {
        record->Add(wxString("convert ") + wxString::FromUTF8(pdf) + " " +
                    wxString::FromUTF8(tiff));
        std::ofstream(pdf) << (convert_result == 0 ? "%PDF-1.2 whole" : "%PDF-1.2 cut");
        if (convert_result != 0) TIFFError("ravelpax", "Page 2: unsupported bits per sample 16");
        return convert_result;
    }
    static ConversionBackend Calls() { return {Open, Append, Close, Convert}; }
};
Record* FakeBackend::record = nullptr;
int FakeBackend::open_result = 0;
std::string FakeBackend::failing_input;
int FakeBackend::append_failure = 0;
int FakeBackend::convert_result = 0;

// The merger and the engine are the working ones (not stand-ins that fail).
bool EngineIsReal() {
    static const bool real = [] {
        ScratchDir dir;
        return rpxtest::write_tiff(dir.file("page.tif"), {rpxtest::TiffPage()}) &&
               rpx_convert(dir.file("page.pdf").c_str(), dir.file("page.tif").c_str()) == 0;
    }();
    return real;
}
bool MergerIsReal() {
    ScratchDir dir;
    const bool opened = merge_open_output(dir.file("out.tif").c_str()) == 0;
    if (opened) merge_close_output();
    return opened;
}

// ---------------------------------------------------------------------------

class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        dlg = new OstravineDlg(
            nullptr, 1, "Ostravine", wxDefaultPosition, wxDefaultSize,
            wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT);
        auto fake = std::make_unique<FakeServices>(&record);
        services = fake.get();
        dlg->SetServices(std::move(fake));
        record.calls.clear();
        FakeBackend::record = &record;
        FakeBackend::open_result = 0;
        FakeBackend::failing_input.clear();
        FakeBackend::append_failure = 0;
        FakeBackend::convert_result = 0;
        dlg->SetBackend(FakeBackend::Calls());
    }
    void TearDown() override {
        if (!wxTheApp->IsScheduledForDestruction(dlg)) dlg->Destroy();
        Settle();
    }

    void Click(int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(dlg->FindWindow(id));
        dlg->GetEventHandler()->ProcessEvent(click);
    }
    void List(const std::vector<wxString>& entries) {
        for (const wxString& e : entries) dlg->lbFiles->Append(e);
    }
    void Fill(wxTextCtrl* field, const wxString& text) {
        field->Clear();
        field->AppendText(text);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const wxString& s : dlg->lbFiles->GetStrings()) out.push_back(s.utf8_string());
        return out;
    }
    std::string Dir() const { return dlg->teDir->GetValue().utf8_string(); }
    std::string Pdf() const { return dlg->tePDF_File->GetValue().utf8_string(); }

    OstravineDlg* dlg = nullptr;
    FakeServices* services = nullptr;
    Record record;
};

// ---------------------------------------------------------------------------
// The dialog as built.

TEST_F(DialogTest, ControlsStandAtTheirPlacesInCreationOrder) {
    struct Control {
        wxWindow* window;
        int id;
        const char* label;
        wxPoint position;
        wxSize size;
        long style;
        const char* name;
    };
    const Control table[] = {
        {dlg->gbFiles, 1003, "Files to convert", {14, 15}, {405, 192}, 0, "groupBox"},
        {dlg->lbFiles, 1004, "", {26, 37}, {378, 155}, wxLB_SINGLE, "listBox"},
        {dlg->gbDir, 1005, "Output Folder", {15, 212}, {405, 54}, 0, "groupBox"},
        {dlg->teDir, 1006, "", {29, 235}, {350, 19}, 0, "teDir"},
        // Fitted exactly, so the label shows within 34 x 20 on this toolkit.
        {dlg->WxButton1, 1007, "...", {380, 235}, {34, 20}, wxBU_EXACTFIT, "WxButton1"},
        {dlg->gbPDF_File, 1008, "PDF File Name", {17, 277}, {405, 54}, 0, "groupBox"},
        {dlg->tePDF_File, 1009, "", {29, 295}, {383, 19}, 0, "tePDF_File"},
        {dlg->WxButton2, 1010, "Start Convert", {20, 347}, {89, 25}, 0, "WxButton2"},
        {dlg->btAddFile, 1013, "Add Files", {431, 22}, {75, 25}, 0, "btAddFile"},
        {dlg->WxButton5, 1014, "Add Folder", {431, 53}, {75, 25}, 0, "WxButton5"},
        {dlg->WxButton6, 1015, "Delete", {431, 84}, {75, 25}, 0, "WxButton6"},
        {dlg->WxButton7, 1016, "Delete All", {431, 117}, {75, 25}, 0, "WxButton7"},
        {dlg->btClose, 1019, "Close", {431, 347}, {75, 25}, 0, "btClose"},
        // The toolkit spells a check box's plain style as two-state.
        {dlg->chOpen,
         1023,
         "Open file after convert",
         {125, 351},
         // At least 133 wide, and as wide as the label needs.
         {std::max(133, dlg->chOpen->GetBestSize().x), 17},
         wxCHK_2STATE,
         "chOpen"},
        {dlg->btAbout, 1024, "About", {347, 347}, {75, 25}, 0, "btAbout"},
    };
    const wxWindowList& children = dlg->pnMain->GetChildren();
    ASSERT_EQ(children.size(), std::size(table));
    auto child = children.begin();
    for (const Control& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(*child++, c.window);
        EXPECT_EQ(c.window->GetId(), c.id);
        EXPECT_EQ(c.window->GetLabel(), c.label);
        EXPECT_EQ(c.window->GetPosition(), c.position);
        EXPECT_EQ(c.window->GetSize(), c.size);
        EXPECT_EQ(c.window->GetWindowStyleFlag() & ~wxBORDER_MASK & ~wxTAB_TRAVERSAL, c.style);
        EXPECT_EQ(c.window->GetName(), c.name);
    }
    EXPECT_FALSE(dlg->teDir->IsEnabled());
    EXPECT_TRUE(dlg->tePDF_File->IsEnabled() && dlg->tePDF_File->IsEditable());
    EXPECT_FALSE(dlg->chOpen->GetValue());
    EXPECT_EQ(dlg->lbFiles->GetCount(), 0u);

    EXPECT_EQ(dlg->pnMain->GetId(), 1001);
    EXPECT_EQ(dlg->pnMain->GetName(), "panel");
    EXPECT_EQ(dlg->pnMain->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(dlg->GetTitle(), "Ravelpax");
    EXPECT_EQ(dlg->GetName(), "dialog");
    EXPECT_EQ(dlg->GetSize(), wxSize(520, 413));
    const wxRect screen = wxGetClientDisplayRect();
    EXPECT_NEAR(dlg->GetPosition().x, screen.x + (screen.width - 520) / 2, 1);
    EXPECT_NEAR(dlg->GetPosition().y, screen.y + (screen.height - 413) / 2, 1);
    EXPECT_FALSE(dlg->HasFlag(wxRESIZE_BORDER) || dlg->HasFlag(wxMAXIMIZE_BOX));

    EXPECT_EQ(dlg->dlgFiles->GetMessage(), "Choose a file");
    EXPECT_EQ(dlg->dlgFiles->GetWildcard(), "*.tiff;*.tif");
    EXPECT_TRUE(dlg->dlgFiles->HasFdFlag(wxFD_OPEN) && dlg->dlgFiles->HasFdFlag(wxFD_MULTIPLE));
    EXPECT_EQ(dlg->dlgDir->GetMessage(), "Choose a directory");

    dlg->Show();
    Settle();
    EXPECT_TRUE(SaveScreenshot(dlg->GetScreenRect(), "converter_dialog.png"));
}

// Each button id reaches its own handler; the close box and "Close" end the
// dialog the same way.
TEST_F(DialogTest, EventTableDispatchesEachButtonToItsHandler) {
    struct Case {
        int id;  // 0: the window's close box
        std::vector<std::string> calls;
        std::vector<std::string> entries;
        std::string dir;
        bool closed;
    };
    const std::vector<Case> cases = {
        {1007, {"choose folder"}, {"/in/a.tif", "/in/b.tif"}, "/chosen/", false},
        {1010,
         {"message Please select pdf file name!!!"},
         {"/in/a.tif", "/in/b.tif"},
         "/out/",
         false},
        {1013, {"choose files"}, {"/in/a.tif", "/in/b.tif"}, "/out/", false},
        {1014, {"choose folder"}, {"/in/a.tif", "/in/b.tif"}, "/out/", false},
        {1015, {}, {"/in/b.tif"}, "/out/", false},
        {1016, {}, {}, "/out/", false},
        {1019, {}, {"/in/a.tif", "/in/b.tif"}, "/out/", true},
        {0, {}, {"/in/a.tif", "/in/b.tif"}, "/out/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TearDown();
        SetUp();
        List({"/in/a.tif", "/in/b.tif"});
        dlg->lbFiles->SetSelection(0);
        Fill(dlg->teDir, "/out/");
        services->folder_chosen = true;
        services->chosen_folder = "/chosen";  // holds nothing to list
        if (c.id == 0) {
            dlg->Close();
        } else {
            Click(c.id);
        }
        EXPECT_EQ(record.calls, c.calls);
        EXPECT_EQ(Entries(), c.entries);
        EXPECT_EQ(Dir(), c.dir);
        EXPECT_EQ(wxTheApp->IsScheduledForDestruction(dlg), c.closed);
    }
}

// ---------------------------------------------------------------------------
// Command line, choosers and the list.

TEST_F(DialogTest, CommandLineListsEveryArgumentAndFillsFieldsFromTheFirst) {
    const wxString cwd = wxGetCwd();
    const wxString long_name = wxString('n', 5000);
    struct Case {
        std::vector<wxString> args;
        wxString dir;
        wxString pdf;
    };
    const std::vector<Case> cases = {
        {{"/in/page.01.tif"}, "/in/", "page.pdf"},
        {{"scan.tif"}, cwd + "/", "scan.pdf"},
        {{"/scan.tif"}, "/", "scan.pdf"},
        {{"/in/a.tif", "/other/b.tif", "/in/a.tif"}, "/in/", "a.pdf"},
        {{"/in/.tif"}, "/in/", ".pdf"},
        {{"/in/scan"}, "/in/", "scan.pdf"},
        {{"rel/dir\\x.tif"}, "rel/", "dir\\x.pdf"},
        {{wxString::FromUTF8("/tmp/Ü b;$(x)'.tif")}, "/tmp/", wxString::FromUTF8("Ü b;$(x)'.pdf")},
        {{"/deep/" + long_name + ".tif"}, "/deep/", long_name + ".pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0].Left(40));
        TearDown();
        SetUp();
        std::vector<const wxChar*> argv = {wxT("ravelpax")};
        for (const wxString& a : c.args) argv.push_back(a.wc_str());
        dlg->ProcessCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(dlg->lbFiles->GetStrings(), wxArrayString(c.args.size(), c.args.data()));
        EXPECT_EQ(dlg->teDir->GetValue(), c.dir);
        EXPECT_EQ(dlg->tePDF_File->GetValue(), c.pdf);
    }
}

TEST_F(DialogTest, AddFilesListsTheChosenFilesAndFillsOnlyEmptyFields) {
    services->files_chosen = false;
    Click(1013);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Dir() + Pdf(), "");

    services->files_chosen = true;
    services->files_folder = "/data/in";
    services->file_names = wxArrayString();
    services->file_names.Add("x.01.tif");
    services->file_names.Add("y.tiff");
    Click(1013);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"/data/in/x.01.tif", "/data/in/y.tiff"}));
    EXPECT_EQ(Dir(), "/data/in/");
    EXPECT_EQ(Pdf(), "x.pdf");

    // Filled fields stay; an emptied PDF name is filled again.
    services->files_folder = "/else";
    services->file_names = wxArrayString(1, wxString("z.tif"));
    dlg->tePDF_File->Clear();
    Click(1013);
    EXPECT_EQ(Entries().back(), "/else/z.tif");
    EXPECT_EQ(Dir(), "/data/in/");
    EXPECT_EQ(Pdf(), "z.pdf");
}

TEST_F(DialogTest, ChooseOutputFolderReplacesTheFolderOnly) {
    List({"/in/a.tif"});
    Fill(dlg->teDir, "/old/");
    Fill(dlg->tePDF_File, "a.pdf");
    Click(1007);  // cancelled
    EXPECT_EQ(Dir(), "/old/");
    services->folder_chosen = true;
    for (const char* chosen : {"/new", "/new/", "/"}) {
        services->chosen_folder = chosen;
        Click(1007);
        EXPECT_EQ(Dir(), std::string(chosen) == "/" ? "/" : "/new/");
    }
    EXPECT_EQ(Pdf(), "a.pdf");
    EXPECT_EQ(Entries(), std::vector<std::string>{"/in/a.tif"});
}

TEST_F(DialogTest, DeleteRemovesOnlyTheSelectedEntry) {
    List({"/a.tif", "/b.tif", "/a.tif"});
    Fill(dlg->teDir, "/out/");
    Fill(dlg->tePDF_File, "x.pdf");
    Click(1015);  // nothing selected
    EXPECT_EQ(Entries().size(), 3u);
    dlg->lbFiles->SetSelection(2);
    Click(1015);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"/a.tif", "/b.tif"}));
    Click(1016);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Dir() + Pdf(), "/out/x.pdf");
}

// ---------------------------------------------------------------------------
// The folder search on a real tree.

void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

TEST_F(DialogTest, AddFolderListsTifBeforeTiffDepthFirstSkippingHiddenAndLoops) {
    ScratchDir scratch;
    const std::string root = scratch.file("tree");
    for (const char* name :
         {"a.tif", "b.tiff", "notes.txt", "tif", ".h.tif", "sub/c.tif", "sub/SCAN.TIF",
          "sub/d.TIFF", "sub/deeper/e.tif", "sub/x.tif.bak", ".hidden/h.tif", "zz/f.tiff"}) {
        Touch(root + "/" + name);
    }
    fs::create_directory_symlink("..", root + "/sub/back");   // back to the root
    fs::create_directory_symlink("sub", root + "/sub-link");  // a second way into sub
    fs::create_directory(root + "/folder.tif");               // a folder is no match

    services->folder_chosen = true;
    services->chosen_folder = root;
    Click(1014);
    const std::vector<std::string> expected = {
        root + "/a.tif",  root + "/sub/SCAN.TIF", root + "/sub/c.tif", root + "/sub/deeper/e.tif",
        root + "/b.tiff", root + "/sub/d.TIFF",   root + "/zz/f.tiff",
    };
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Dir(), root + "/");
    EXPECT_EQ(Pdf(), "a.pdf");
}

TEST_F(DialogTest, AddFolderWithoutTiffsFillsOnlyAnEmptyFolder) {
    ScratchDir scratch;
    Touch(scratch.file("empty/readme.txt"));
    List({"/in/a.tif"});
    Fill(dlg->tePDF_File, "keep.pdf");
    services->folder_chosen = true;
    services->chosen_folder = scratch.file("empty");
    Click(1014);
    EXPECT_EQ(Entries(), std::vector<std::string>{"/in/a.tif"});
    EXPECT_EQ(Dir(), scratch.file("empty") + "/");
    EXPECT_EQ(Pdf(), "keep.pdf");
}

// ---------------------------------------------------------------------------
// The conversion run.

class RunTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        out = scratch.path() + "/";
        Fill(dlg->teDir, out);
        Fill(dlg->tePDF_File, "doc.pdf");
        for (const char* name : {"one.tif", "two.tif", "three.tif"}) {
            Touch(scratch.file(name));
            inputs.push_back(scratch.file(name));
        }
    }
    void ListInputs(size_t n) {
        for (size_t i = 0; i < n; ++i) dlg->lbFiles->Append(wxString::FromUTF8(inputs[i]));
    }
    // The calls a run makes for the inputs, up to the conversion.
    std::vector<std::string> MergeCalls(size_t n) const {
        std::vector<std::string> calls = {"progress", "merge open " + out + "doc.pdf_"};
        for (size_t i = 0; i < n; ++i) {
            calls.push_back("update Converting..");
            calls.push_back("merge append " + inputs[i]);
            calls.push_back("update Converting........");
        }
        calls.push_back("merge close");
        return calls;
    }

    ScratchDir scratch;
    std::string out;
    std::vector<std::string> inputs;
};

TEST_F(RunTest, RunMergesInListOrderConvertsRemovesTheTemporaryFileAndOpensWhenAsked) {
    for (bool open : {false, true}) {
        SCOPED_TRACE(open);
        record.calls.clear();
        dlg->lbFiles->Clear();
        ListInputs(2);
        dlg->chOpen->SetValue(open);
        Click(1010);
        std::vector<std::string> expected = MergeCalls(2);
        expected.push_back("convert " + out + "doc.pdf " + out + "doc.pdf_");
        if (open) expected.push_back("open " + out + "doc.pdf");
        expected.push_back("progress gone");
        EXPECT_EQ(record.calls, expected);
        EXPECT_FALSE(fs::exists(out + "doc.pdf_"));
        EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), "%PDF-1.2 whole");
    }
}

TEST_F(RunTest, CancelEndsTheRunAtTheUpdateWhereItIsSeen) {
    // Cancel pressed before update k (counted from 0) of a run of three files.
    for (int k : {0, 1, 2, 5}) {
        SCOPED_TRACE(k);
        record.calls.clear();
        dlg->lbFiles->Clear();
        ListInputs(3);
        dlg->chOpen->SetValue(true);
        services->updates_before_cancel = k;
        Click(1010);
        std::vector<std::string> expected = MergeCalls(3);
        expected.resize(2 + k + (k + 1) / 2 + 1);  // open, updates and appends so far
        expected.push_back("merge close");
        expected.push_back("progress gone");
        EXPECT_EQ(record.calls, expected);
        EXPECT_TRUE(fs::exists(out + "doc.pdf_"));  // left behind, as it stands
        EXPECT_FALSE(fs::exists(out + "doc.pdf"));
    }
}

// Runs that must not start: a message box and nothing else.
TEST_F(RunTest, RunRefusesMissingFieldsAnEmptyListAndOutputsThatAreInputs) {
    struct Case {
        const char* what;
        std::string dir;
        std::string name;
        std::vector<std::string> list;
        std::string message;
    };
    const std::string replace = "message The pdf file or its temporary file would replace\n";
    const std::string again = "\nPlease select another pdf file name!!!";
    Touch(out + "doc.pdf");
    Touch(out + "doc.pdf_");
    const std::vector<Case> cases = {
        {"both empty", "", "", {inputs[0]}, "message Please select output folder!!!"},
        {"no folder", "", "doc.pdf", {inputs[0]}, "message Please select output folder!!!"},
        {"no name", out, "", {inputs[0]}, "message Please select pdf file name!!!"},
        {"no files", out, "doc.pdf", {}, "message Please add files to convert!!!"},
        {"pdf is an input", out, "one.tif", {inputs[1], inputs[0]}, replace + inputs[0] + again},
        {"spelled otherwise",
         out + "./",
         "../" + fs::path(out).parent_path().filename().string() + "/two.tif",
         {inputs[1]},
         replace + inputs[1] + again},
        {"temporary is an input",
         out,
         "doc.pdf",
         {out + "doc.pdf_"},
         replace + out + "doc.pdf_" + again},
        {"new file, same name",
         out,
         "new.pdf",
         {out + "sub/../new.pdf"},
         replace + out + "sub/../new.pdf" + again},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.calls.clear();
        dlg->lbFiles->Clear();
        for (const std::string& e : c.list) dlg->lbFiles->Append(wxString::FromUTF8(e));
        Fill(dlg->teDir, wxString::FromUTF8(c.dir));
        Fill(dlg->tePDF_File, wxString::FromUTF8(c.name));
        Click(1010);
        EXPECT_EQ(record.calls, std::vector<std::string>{c.message});
        EXPECT_EQ(services->last_style, wxOK | wxCENTRE);
    }
    EXPECT_EQ(rpxtest::read_file(inputs[0]), "x");
}

// A run where a step fails says which file failed and why, and opens
// nothing; a PDF the engine left incomplete is removed.
TEST_F(RunTest, FailedStepsAreReportedAndTheirPdfIsNotOpened) {
    struct Case {
        const char* what;
        int open_result;
        int failing_input;  // index, or -1
        int append_failure;
        int convert_result;
        std::string report;
        bool pdf_stays;
    };
    const std::string head = "message The conversion did not complete:\n\n";
    const std::vector<Case> cases = {
        {"temporary file", -2, -1, 0, 0,
         head + out + "doc.pdf_: the temporary file cannot be created\n    " + out +
             "doc.pdf_: Cannot create the file\n",
         false},
        {"unreadable input", 0, 1, -3, 0,
         head + inputs[1] + ": cannot be opened\n    " + inputs[1] + ": Cannot open\n", true},
        {"pages not copied", 0, 0, 1, 0,
         head + inputs[0] + ": some pages could not be copied\n    " + inputs[0] +
             ": Cannot write strip 3\n",
         true},
        {"engine failed", 0, -1, 0, 1,
         head + out + "doc.pdf: the pdf file could not be written completely\n" +
             "    ravelpax: Page 2: unsupported bits per sample 16\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.calls.clear();
        fs::remove(out + "doc.pdf");
        dlg->lbFiles->Clear();
        ListInputs(2);
        dlg->chOpen->SetValue(true);
        FakeBackend::open_result = c.open_result;
        FakeBackend::failing_input = c.failing_input >= 0 ? inputs[c.failing_input] : "";
        FakeBackend::append_failure = c.append_failure;
        FakeBackend::convert_result = c.convert_result;
        Click(1010);
        ASSERT_FALSE(record.calls.empty());
        EXPECT_EQ(record.calls.back(), c.report);
        EXPECT_EQ(services->last_style, wxOK | wxCENTRE | wxICON_ERROR);
        for (const std::string& call : record.calls) EXPECT_NE(call.rfind("open ", 0), 0u);
        EXPECT_EQ(fs::exists(out + "doc.pdf"), c.pdf_stays);
        EXPECT_FALSE(fs::exists(out + "doc.pdf_"));
        // libtiff is silent again after the run.
        if (EngineIsReal()) {
            EXPECT_EQ(TIFFSetErrorHandler(silent_tiff_error_handler), silent_tiff_error_handler);
        }
    }
}

TEST_F(RunTest, FailedConversionKeepsAPdfItDidNotWrite) {
    Touch(out + "doc.pdf");
    ListInputs(1);
    // The engine fails before it creates the PDF.
    dlg->SetBackend({FakeBackend::Open, FakeBackend::Append, FakeBackend::Close,
                     [](const char*, const char*) { return 1; }});
    Click(1010);
    EXPECT_EQ(rpxtest::read_file(out + "doc.pdf"), "x");
}

// ---------------------------------------------------------------------------
// The toolkit's own windows.

class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    explicit ExpectMessage(const wxString& text) : text_(text) {}

protected:
    int OnInvoked(wxMessageDialog* box) const override {
        EXPECT_EQ(box->GetMessage(), text_);
        EXPECT_EQ(box->GetTitle(), "Message");
        return wxID_OK;
    }

private:
    wxString text_;
};

TEST(ToolkitServicesTest, FieldCheckShowsAMessageBox) {
    OstravineDlg* dlg = new OstravineDlg(nullptr, 1, "Ostravine", wxDefaultPosition, wxDefaultSize,
                                         wxCAPTION | wxDIALOG_NO_PARENT);
    wxCommandEvent click(wxEVT_BUTTON, 1010);
    wxTEST_DIALOG(dlg->GetEventHandler()->ProcessEvent(click),
                  ExpectMessage("Please select output folder!!!"));
    dlg->Destroy();
    Settle();
}

TEST(ToolkitServicesTest, ProgressWindowShowsMessagesMovesWithoutAValueAndReportsCancel) {
    wxDialog* parent = new wxDialog(nullptr, wxID_ANY, "parent");
    parent->Show();
    ToolkitServices services(nullptr, nullptr);
    {
        std::unique_ptr<RunProgress> progress = services.StartProgress(parent);
        wxWindow* window = wxFindWindowByLabel(_("Please wait"));
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(parent->IsEnabled());
        for (const char* message : {"Converting..", "Converting........"}) {
            EXPECT_TRUE(progress->Update(message));
            EXPECT_NE(window->FindWindowByLabel(message), nullptr);
        }
        wxWindow* cancel = window->FindWindow(wxID_CANCEL);
        ASSERT_NE(cancel, nullptr);
        wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
        press.SetEventObject(cancel);
        cancel->GetEventHandler()->ProcessEvent(press);
        EXPECT_FALSE(progress->Update("Converting.."));
    }
    EXPECT_TRUE(parent->IsEnabled());
    parent->Destroy();
    Settle();
}

// The desktop's opener gets the path as its one argument, spaces, quotes
// and shell characters untouched.
TEST(ToolkitServicesTest, OpenerGetsThePathAsOneArgument) {
    ScratchDir scratch;
    const std::string record = scratch.file("opened");
    ASSERT_TRUE(rpxtest::write_file(
        scratch.file("xdg-open"), "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + "'\n"));
    fs::permissions(scratch.file("xdg-open"), fs::perms::owner_all);
    const std::string path = getenv("PATH");
    setenv("PATH", (scratch.path() + ":" + path).c_str(), 1);
    const std::string pdf = u8"/out/Ü 'b' $(touch x); `y`.pdf";
    EXPECT_TRUE(OpenWithDefaultApplication(wxString::FromUTF8(pdf)));
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(WaitFor(10, [&] { return !rpxtest::read_file(record).empty(); }));
    EXPECT_EQ(rpxtest::read_file(record), "1|" + pdf);
}

// ---------------------------------------------------------------------------
// The about dialog.

wxDialog* FindAboutDialog() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->GetLabel() == "About") return dynamic_cast<wxDialog*>(window);
    }
    return nullptr;
}

TEST_F(DialogTest, AboutRunsModallyAndDeletesItselfOnOkAndOnTheCloseBox) {
    dlg->Show();
    Settle();
    for (bool by_ok : {true, false}) {
        SCOPED_TRACE(by_ok);
        bool was_modal = false;
        dlg->CallAfter([&] {
            Settle();
            wxDialog* about = FindAboutDialog();
            ASSERT_NE(about, nullptr);
            was_modal = about->IsModal();
            EXPECT_EQ(about->GetSize(), wxSize(345, 224));
            EXPECT_TRUE(about->HasFlag(wxSTAY_ON_TOP) && !about->HasFlag(wxRESIZE_BORDER));
            struct Control {
                int id;
                const char* label;
                wxPoint position;
                const char* name;
            };
            const Control table[] = {
                {1008, "Ravelpax TIFF to PDF converter", {56, 78}, "WxStaticText2"},
                {1007, "ravelpax.org", {126, 107}, "WxHyperLinkCtrl1"},
                {1006, "Ravelpax ver 1.28", {122, 27}, "WxStaticText1"},
                {1005, "", {9, 13}, "groupBox"},
                {1002, "Ok", {130, 150}, "btClose"},
            };
            auto child = about->GetChildren().begin();
            for (const Control& c : table) {
                SCOPED_TRACE(c.name);
                wxWindow* window = *child++;
                EXPECT_EQ(window->GetId(), c.id);
                EXPECT_EQ(window->GetLabel(), c.label);
                EXPECT_EQ(window->GetPosition(), c.position);
                EXPECT_EQ(window->GetName(), c.name);
            }
            auto* link = dynamic_cast<wxHyperlinkCtrlBase*>(about->FindWindow(1007));
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->GetURL(), "https://ravelpax.org/");
            EXPECT_EQ(link->GetNormalColour(), *wxBLUE);
            EXPECT_EQ(about->FindWindow(1005)->GetSize(), wxSize(318, 126));
            EXPECT_EQ(about->FindWindow(1002)->GetSize(), wxSize(75, 25));
            if (by_ok) {
                EXPECT_TRUE(SaveScreenshot(about->GetScreenRect(), "about_dialog.png"));
                wxCommandEvent ok(wxEVT_BUTTON, 1002);
                about->GetEventHandler()->ProcessEvent(ok);
            } else {
                about->Close();
            }
        });
        Click(1024);  // returns when the modal run has ended
        EXPECT_TRUE(was_modal);
        Settle();
        EXPECT_EQ(FindAboutDialog(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// The built program as a user meets it.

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
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", nullptr);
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

    // Runs an X client program on this display.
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

// Reads a window dump of xwd (32 bits a pixel, as an X server of depth 24
// gives it) into an image.
bool ReadWindowDump(const std::string& bytes, wxImage* image) {
    auto field = [&](size_t i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    if (bytes.size() < 100) return false;
    const uint32_t header = field(0), width = field(4), height = field(5), order = field(7);
    const uint32_t bpp = field(11), stride = field(12), colours = field(19);
    const size_t start = size_t(header) + size_t(colours) * 12;
    if (bpp != 32 || stride < width * 4 || bytes.size() < start + size_t(stride) * height) {
        return false;
    }
    image->Create(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + start +
                            size_t(y) * stride + x * 4;
            // 0x00RRGGBB in the dump's byte order
            if (order == 0) {
                image->SetRGB(x, y, p[2], p[1], p[0]);
            } else {
                image->SetRGB(x, y, p[1], p[2], p[3]);
            }
        }
    }
    return true;
}

// The program started on a private display with arguments, its window
// found by its title.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& args) {
        if (display_.name().empty()) return;
        const std::string program = std::string(RPX_BINARY_DIR) + "/app/ravelpax";
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display_.name().c_str(), 1);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        WaitFor(20, [&] {
            window_ = display_.Run({"xdotool", "search", "--onlyvisible", "--name", "^Ravelpax$"});
            return !window_.empty();
        });
        window_ = window_.substr(0, window_.find('\n'));
        wxMilliSleep(300);  // let it draw
    }
    ~RunningProgram() {
        if (pid_ > 0 && status_ == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }

    bool found() const { return !window_.empty(); }
    // Clicks the middle of a control of the converter dialog.
    void Click(const wxPoint& position, const wxSize& size) {
        display_.Run({"xdotool", "mousemove", "--window", window_,
                      std::to_string(position.x + size.x / 2),
                      std::to_string(position.y + size.y / 2), "click", "1"});
    }
    // Saves the window's picture as a PNG under the build tree.
    bool SaveScreenshot(const std::string& name) {
        const std::string dir = std::string(RPX_BINARY_DIR) + "/screenshots";
        fs::create_directories(dir);
        const std::string dump = dir + "/" + name + ".xwd";
        display_.Run({"xwd", "-silent", "-id", window_, "-out", dump});
        wxImage image;
        return ReadWindowDump(rpxtest::read_file(dump), &image) &&
               image.SaveFile(dir + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    }
    // Waits for the process to end; true when it ended with exit code 0.
    bool EndsWithSuccess() {
        WaitFor(10, [&] { return waitpid(pid_, &status_, WNOHANG) == pid_; });
        return status_ != -1 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

private:
    PrivateDisplay display_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string window_;
};

const wxPoint kStartConvert(20, 347);
const wxSize kStartConvertSize(89, 25);
const wxPoint kClose(431, 347);
const wxSize kCloseSize(75, 25);

TEST(EndToEndTest, ProgramStartsWithItsTitleAndEndsByClose) {
    RunningProgram program({"/in/scan one.tif"});
    ASSERT_TRUE(program.found()) << "no window titled Ravelpax";
    EXPECT_TRUE(program.SaveScreenshot("program_started"));
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

TEST(EndToEndTest, ProgramConvertsItsArgumentsWhenStartConvertIsClicked) {
    if (!EngineIsReal() || !MergerIsReal()) GTEST_SKIP() << "merger or engine not built yet";
    ScratchDir scratch;
    const std::string first = scratch.file(u8"Über scan; $(one).tif");
    const std::string second = scratch.file("two.tif");
    rpxtest::TiffPage gray;
    gray.width = 40;
    gray.length = 30;
    gray.xres = gray.yres = 72;
    gray.resunit = RESUNIT_INCH;
    rpxtest::TiffPage rgb = gray;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_LZW;
    ASSERT_TRUE(rpxtest::write_tiff(first, {gray}));
    ASSERT_TRUE(rpxtest::write_tiff(second, {rgb, gray}));

    RunningProgram program({first, second});
    ASSERT_TRUE(program.found()) << "no window titled Ravelpax";
    EXPECT_TRUE(program.SaveScreenshot("converter_dialog_with_files"));

    // The PDF goes beside the first file, named after it.
    program.Click(kStartConvert, kStartConvertSize);
    const std::string pdf = scratch.file(u8"Über scan; $(one).pdf");
    EXPECT_TRUE(WaitFor(30, [&] { return fs::exists(pdf) && !fs::exists(pdf + "_"); }));
    wxMilliSleep(300);  // the run ends after the temporary file is gone
    std::string why;
    EXPECT_TRUE(rpxtest::qpdf_check(pdf, &why)) << why;
    EXPECT_EQ(rpxtest::pdf_page_count(pdf), 3);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        rpxtest::RgbImage expected;
        rpxtest::RgbImage rendered;
        ASSERT_TRUE(rpxtest::decode_tiff_rgb(page == 1 ? first : second, page == 1 ? 0 : page - 2,
                                             &expected));
        ASSERT_TRUE(rpxtest::render_pdf_page(pdf, page, 72, 72, &rendered, &why)) << why;
        EXPECT_EQ(rpxtest::max_channel_difference(expected, rendered), 0);
    }

    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

}  // namespace
