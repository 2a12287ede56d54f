// The converter dialog and the about dialog in the process, under an X
// server: controls, event table, file list, folder search, the toolkit's
// own windows.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "pdf_tools.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;

namespace {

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
    EXPECT_EQ(dlg->dlgFiles->GetWildcard(), "*.tiff;*.tif|*.[tT][iI][fF][fF];*.[tT][iI][fF]");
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
        // The search runs and tells that the chosen folder is not there.
        {1014,
         {"choose folder", ("message Can not list the files in folder '/chosen/': " +
                            wxSysErrorMsgStr(ENOENT))
                               .utf8_string()},
         {"/in/a.tif", "/in/b.tif"},
         "/out/",
         false},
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
        services->chosen_folder = "/chosen";  // not there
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
    const std::string cwd = PathBytes(wxGetCwd());
    const std::string long_name(5000, 'n');
    // Arguments, folder and PDF name as bytes: every argument is listed,
    // also one whose name is not UTF-8 (Latin-1 from an old archive) or
    // is not UTF-8 only in part.
    struct Case {
        std::vector<std::string> args;
        std::string dir;
        std::string pdf;
    };
    const std::vector<Case> cases = {
        {{"/in/page.01.tif"}, "/in/", "page.pdf"},
        {{"scan.tif"}, cwd + "/", "scan.pdf"},
        {{"/scan.tif"}, "/", "scan.pdf"},
        {{"/in/a.tif", "/other/b.tif", "/in/a.tif"}, "/in/", "a.pdf"},
        {{"/in/.tif"}, "/in/", ".pdf"},
        {{"/in/scan"}, "/in/", "scan.pdf"},
        {{"rel/dir\\x.tif"}, "rel/", "dir\\x.pdf"},
        {{"/tmp/\xc3\x9c b;$(x)'.tif"}, "/tmp/", "\xc3\x9c b;$(x)'.pdf"},
        {{"/deep/" + long_name + ".tif"}, "/deep/", long_name + ".pdf"},
        {{"/arch\xe4v/lat\xe9in.tif", "/in/\xc3\xa9t\xe9.tif", "--display=:9"},
         "/arch\xe4v/",
         "lat\xe9in.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0].substr(0, 40));
        TearDown();
        SetUp();
        std::vector<const char*> argv = {"ravelpax"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        dlg->ProcessCommandLine(static_cast<int>(argv.size()), argv.data());
        std::vector<std::string> listed;
        for (const wxString& entry : dlg->lbFiles->GetStrings()) listed.push_back(PathBytes(entry));
        EXPECT_EQ(listed, c.args);
        EXPECT_EQ(PathBytes(dlg->teDir->GetValue()), c.dir);
        EXPECT_EQ(PathBytes(dlg->tePDF_File->GetValue()), c.pdf);
    }

    // A bare name lies in the working folder, whatever bytes that one's
    // name holds.
    ScratchDir scratch;
    const std::string latin = scratch.file("arch\xe4v");
    fs::create_directory(latin);
    TearDown();
    SetUp();
    const fs::path before = fs::current_path();
    fs::current_path(latin);
    const char* const argv[] = {"ravelpax", "scan.tif"};
    dlg->ProcessCommandLine(2, argv);
    fs::current_path(before);
    EXPECT_EQ(PathBytes(dlg->teDir->GetValue()), latin + "/");
}

// Any path survives the way to the list's text and back byte for byte;
// valid UTF-8 reads as its characters.
TEST(PathTextTest, BytesComeBackAsTheyWent) {
    const std::string cases[] = {
        "/in/plain.tif",
        "/in/\xc3\xa9t\xc3\xa9.tif",          // UTF-8
        "/arch\xe4v/lat\xe9in.tif",             // Latin-1
        "/in/\xc3\xa9t\xe9.tif",               // both in one name
        "\xc3",                                 // a sequence cut short
        "\xc0\xaf \xed\xa0\x80 \xff\xfe",       // overlong, surrogate, no UTF-8 at all
        "\xf4\x80\x81\x81",                     // a private-use character, valid UTF-8
        "",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(PathBytes(PathText(bytes)), bytes);
    }
    EXPECT_EQ(PathText("/in/\xc3\xa9t\xc3\xa9.tif"), wxString::FromUTF8("/in/\xc3\xa9t\xc3\xa9.tif"));
    // One character a byte that is no part of UTF-8.
    EXPECT_EQ(PathText("/arch\xe4v/lat\xe9in.tif").length(), 18u);
}

TEST_F(DialogTest, AddFilesListsTheChosenFilesAndFillsOnlyEmptyFields) {
    services->files_chosen = false;
    Click(1013);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Dir() + Pdf(), "");

    // Each file is listed by the path the chooser gives for it, also one
    // typed into the chooser that lies outside the folder it shows.
    services->files_chosen = true;
    services->files_folder = "/data/in";
    services->file_paths = wxArrayString();
    services->file_paths.Add("/data/in/x.01.tif");
    services->file_paths.Add("/data/in/sub/y.tiff");
    Click(1013);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"/data/in/x.01.tif", "/data/in/sub/y.tiff"}));
    EXPECT_EQ(Dir(), "/data/in/");
    EXPECT_EQ(Pdf(), "x.pdf");

    // Filled fields stay; an emptied PDF name is filled again.
    services->files_folder = "/else";
    services->file_paths = wxArrayString(1, wxString("/else/z.tif"));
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

TEST_F(DialogTest, AddFolderListsEachFoldersFilesByNameDepthFirstSkippingHiddenAndLoopsWhateverTheNamesBytes) {
    ScratchDir scratch;
    const std::string root = scratch.file("tree");
    for (const char* name :
         {"a.tif", "b.tiff", "notes.txt", "tif", ".h.tif", "sub/c.tif", "sub/SCAN.TIF",
          "sub/d.TIFF", "sub/deeper/e.tif", "sub/x.tif.bak", ".hidden/h.tif", "zz/f.tiff",
         "lat\xe9in.tif", "arch\xe4v/old.tif"}) {
        Touch(root + "/" + name);
    }
    fs::create_directory_symlink("..", root + "/sub/back");   // back to the root
    fs::create_directory_symlink("sub", root + "/sub-link");  // a second way into sub
    fs::create_directory(root + "/folder.tif");               // a folder is no match

    services->folder_chosen = true;
    services->chosen_folder = root;
    Click(1014);
    // "*.tif" and "*.tiff" files together, by name within each folder.
    const std::vector<std::string> expected = {
        root + "/a.tif",        root + "/b.tiff",    root + "/lat\xe9in.tif", root + "/arch\xe4v/old.tif",
        root + "/sub/SCAN.TIF", root + "/sub/c.tif", root + "/sub/d.TIFF",    root + "/sub/deeper/e.tif",
        root + "/zz/f.tiff",
    };
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Dir(), root + "/");
    EXPECT_EQ(Pdf(), "a.pdf");
}

// Folders that cannot be read are named with the reason in one message
// after the search; the rest is listed.
TEST_F(DialogTest, AddFolderNamesTheFoldersItCannotReadOnceAfterListingTheRest) {
    ScratchDir scratch;
    const std::string root = scratch.file("tree");
    for (const char* name : {"a.tif", "b.tiff", "locked/c.tif", "locked/d.tiff", "open/e.tif",
                             "open/shut/f.tiff", "open/shut/g.tif"}) {
        Touch(root + "/" + name);
    }
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(scratch.path(), open);
    fs::permissions(root + "/locked", fs::perms::none);
    fs::permissions(root + "/open/shut", fs::perms::none);

    services->folder_chosen = true;
    services->chosen_folder = root;
    {
        UnprivilegedUser user;
        Click(1014);
    }
    fs::permissions(root + "/locked", open);
    fs::permissions(root + "/open/shut", open);

    EXPECT_EQ(Entries(), (std::vector<std::string>{root + "/a.tif", root + "/b.tiff",
                                                   root + "/open/e.tif"}));
    const wxString why = wxSysErrorMsgStr(EACCES);
    EXPECT_EQ(record.calls,
              (std::vector<std::string>{
                  "choose folder",
                  ("message Can not list the files in folder '" + root + "/locked/': " + why +
                   "\nCan not list the files in folder '" + root + "/open/shut/': " + why)
                      .utf8_string()}));
    EXPECT_EQ(services->last_style & wxICON_WARNING, wxICON_WARNING);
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
// The toolkit's own windows.

// The program's message window, modal, with the caption "Message" and the
// text shown whole.
class ExpectMessage : public wxExpectModalBase<wxDialog, ExpectMessage> {
public:
    explicit ExpectMessage(const wxString& text) : text_(text) {}

protected:
    int OnInvoked(wxDialog* box) const override {
        EXPECT_EQ(box->GetTitle(), "Message");
        EXPECT_NE(box->FindWindowByLabel(text_), nullptr) << text_;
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

// The progress window keeps every control of its parent from reacting,
// while the parent's own window stays enabled, so that its close box (which
// the toolkit ignores on a disabled window) still reaches it.
TEST(ToolkitServicesTest, ProgressWindowShowsMessagesMovesWithoutAValueAndReportsCancel) {
    wxDialog* parent = new wxDialog(nullptr, wxID_ANY, "parent");
    wxButton* button = new wxButton(parent, wxID_ANY, "button");
    wxButton* off = new wxButton(parent, wxID_ANY, "off");
    off->Disable();
    parent->Show();
    ToolkitServices services(nullptr, nullptr);
    {
        std::unique_ptr<RunProgress> progress = services.StartProgress(parent);
        wxWindow* window = wxFindWindowByLabel(_("Please wait"));
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(parent->IsEnabled());
        EXPECT_FALSE(button->IsEnabled());
        for (const char* message : {"Converting..", "Converting........"}) {
            wxMilliSleep(150);
            const auto pulsed = std::chrono::steady_clock::now();
            EXPECT_TRUE(progress->Update(message));
            EXPECT_NE(window->FindWindowByLabel(message), nullptr);
            // Within a tenth of a second of a pulse an update answers at
            // once and leaves the window as it is (on a loaded machine the
            // tenth may have passed by then).
            const bool soon = std::chrono::steady_clock::now() - pulsed < std::chrono::milliseconds(80);
            EXPECT_TRUE(progress->Update("unseen"));
            if (soon) {
                EXPECT_EQ(window->FindWindowByLabel("unseen"), nullptr);
            }
        }
        wxWindow* cancel = window->FindWindow(wxID_CANCEL);
        ASSERT_NE(cancel, nullptr);
        wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
        press.SetEventObject(cancel);
        cancel->GetEventHandler()->ProcessEvent(press);
        EXPECT_FALSE(progress->Update("Converting.."));
    }
    EXPECT_TRUE(parent->IsEnabled());
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_FALSE(off->IsEnabled());
    parent->Destroy();
    Settle();
}

// The desktop's opener gets the path as its one argument, spaces, quotes
// and shell characters untouched.
TEST(ToolkitServicesTest, OpenerGetsThePathAsOneArgument) {
    ScratchDir scratch;
    const std::string record = scratch.file("opened");
    const std::string pdf = u8"/out/Ü 'b' $(touch x); `y`.pdf";
    bool failed = false;
    FakeOpener opener("printf '%s|%s' \"$#\" \"$1\" > '" + record + "'");
    OpenWithDefaultApplication(wxString::FromUTF8(pdf), [&](const wxString&) { failed = true; });
    EXPECT_TRUE(WaitFor(10, [&] { return !rpxtest::read_file(record).empty(); }));
    EXPECT_EQ(rpxtest::read_file(record), "1|" + pdf);
    Settle();
    EXPECT_FALSE(failed);
}

// An opener that ends reporting failure, or none at all, is told in
// words; the call returns at once also when the opener waits for the
// viewer it starts.
TEST(ToolkitServicesTest, OpenerFailureIsToldWithoutWaitingForIt) {
    struct Case {
        const char* what;
        std::string body;
        wxString why;  // empty: no failure
    };
    const Case cases[] = {
        {"opened", "exit 0", ""},
        {"no program for pdf files", "echo 'xdg-open: no method available' >&2; exit 3",
         "no program to open pdf files is set up"},
        {"the viewer fails", "exit 4", "the program that opens pdf files failed"},
        {"an opener that waits for its viewer", "sleep 2; exit 4", "the program that opens pdf files failed"},
        {"no opener", "", "the desktop's opener (xdg-open) is not installed"},
        {"an unknown status", "exit 9", "the desktop's opener (xdg-open) failed with status 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxString why;
        bool told = false;
        FakeOpener opener(c.body);
        OpenWithDefaultApplication("/out/doc.pdf", [&](const wxString& w) { told = true, why = w; });
        // An opener's end is told from the event loop, never within the
        // call: a call that waited for the opener would have told it.
        if (!c.body.empty()) {
            EXPECT_FALSE(told) << "the call waited for the opener";
        }
        if (c.why.empty()) {
            wxMilliSleep(300);
            Settle();
            EXPECT_FALSE(told);
        } else {
            EXPECT_TRUE(WaitFor(10, [&] { return Settle(), told; }));
            EXPECT_EQ(why.utf8_string(), c.why.utf8_string());
        }
    }
}

// ---------------------------------------------------------------------------
// The about dialog.

wxDialog* FindAboutDialog() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->GetLabel() == "About") return dynamic_cast<wxDialog*>(window);
    }
    return nullptr;
}

// The about box runs modally, starts with the keyboard on "Ok", and goes
// by "Ok", by its close box and by Escape, deleting itself each time.
TEST_F(DialogTest, AboutRunsModallyAndDeletesItselfOnOkTheCloseBoxAndEscape) {
    dlg->Show();
    Settle();
    enum class Way { kOk, kCloseBox, kEscape };
    for (Way way : {Way::kOk, Way::kCloseBox, Way::kEscape}) {
        SCOPED_TRACE(static_cast<int>(way));
        bool was_modal = false;
        dlg->CallAfter([&] {
            Settle();
            wxDialog* about = FindAboutDialog();
            ASSERT_NE(about, nullptr);
            was_modal = about->IsModal();
            EXPECT_EQ(wxWindow::FindFocus(), about->FindWindow(1002));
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
            if (way == Way::kOk) {
                EXPECT_TRUE(SaveScreenshot(about->GetScreenRect(), "about_dialog.png"));
                wxCommandEvent ok(wxEVT_BUTTON, 1002);
                about->GetEventHandler()->ProcessEvent(ok);
            } else if (way == Way::kCloseBox) {
                about->Close();
            } else {
                // Keys go to the window under the pointer (no window manager).
                wxUIActionSimulator keyboard;
                const wxRect r = about->GetScreenRect();
                keyboard.MouseMove(r.x + r.width / 2, r.y + r.height - 20);
                Settle();
                keyboard.Char(WXK_ESCAPE);
                Settle();
                if (FindAboutDialog() && about->IsModal()) {
                    ADD_FAILURE() << "Escape did not close the about box";
                    about->Close();
                }
            }
        });
        Click(1024);  // returns when the modal run has ended
        EXPECT_TRUE(was_modal);
        Settle();
        EXPECT_EQ(FindAboutDialog(), nullptr);
    }
}

}  // namespace
