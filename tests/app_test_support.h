// Shared by the dialog test programs, which run under the X server that the
// test command provides: the toolkit started once per program, helpers that
// let it run, desktop services that answer as a test says and record what
// the dialog asked of them, and a fixture holding one converter dialog.
#ifndef RAVELPAX_TESTS_APP_TEST_SUPPORT_H
#define RAVELPAX_TESTS_APP_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog_services.h"
#include "ostravine_dlg.h"
#include "paths.h"
#include "pdf_tools.h"

namespace apptest {

// ---------------------------------------------------------------------------
// The toolkit, started once for the whole program; an assert fails the test
// that caused it instead of opening a window.

inline void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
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
        static char name[] = "app_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
        wxTheApp->SetExitOnFrameDelete(false);
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxInitAllImageHandlers();
    }
    void TearDown() override { wxEntryCleanup(); }
};

inline testing::Environment* const toolkit = testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Lets the toolkit run what is pending: events, painting, deferred deletes.
inline void Settle() {
    for (int i = 0; i < 20; ++i) {
        wxYield();
        wxTheApp->ProcessIdle();
        wxMilliSleep(5);
    }
}

// Waits up to seconds for done() to hold.
inline bool WaitFor(double seconds, const std::function<bool()>& done) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        wxMilliSleep(50);
    }
    return done();
}

// Saves what the screen shows in rect as a PNG under the build tree.
inline bool SaveScreenshot(const wxRect& rect, const std::string& name) {
    wxBitmap bitmap(rect.width, rect.height);
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    memory.SelectObject(wxNullBitmap);
    const std::string dir = std::string(RPX_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(dir);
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

    bool ChooseFiles(wxString* folder, wxArrayString* paths) override {
        record_->Add("choose files");
        *folder = files_folder;
        *paths = file_paths;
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
    wxArrayString file_paths;
    bool folder_chosen = false;
    wxString chosen_folder;
    int updates_before_cancel = -1;  // -1: Cancel is never pressed
    long last_style = 0;

private:
    Record* record_;
};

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
    // The list entries as the paths (bytes) that a run hands on.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const wxString& s : dlg->lbFiles->GetStrings()) out.push_back(PathBytes(s));
        return out;
    }
    std::string Dir() const { return dlg->teDir->GetValue().utf8_string(); }
    std::string Pdf() const { return dlg->tePDF_File->GetValue().utf8_string(); }

    OstravineDlg* dlg = nullptr;
    FakeServices* services = nullptr;
    Record record;
};

// A small file at path, its folders made as needed.
inline void Touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

// Root reads every file and folder whatever its mode: while it lives, the
// test runs as an unprivileged user and group instead (when it runs as
// root at all, and `wanted`). Root's group would be held to a folder's
// group bits, not to those for others.
class UnprivilegedUser {
public:
    explicit UnprivilegedUser(bool wanted = true) {
        if (!wanted || geteuid() != 0) return;
        group_ = setegid(65534) == 0;
        user_ = group_ && seteuid(65534) == 0;
    }
    ~UnprivilegedUser() {
        if (user_) {
            EXPECT_EQ(seteuid(0), 0);
        }
        if (group_) {
            EXPECT_EQ(setegid(group_id_), 0);
        }
    }
    UnprivilegedUser(const UnprivilegedUser&) = delete;
    UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

private:
    const gid_t group_id_ = getegid();
    bool group_ = false;
    bool user_ = false;
};

// Puts a stand-in opener named xdg-open, with the given shell script as
// its body, in front of the search path while it lives (none with an
// empty body: then no xdg-open is found at all). It must outlive the
// opener's run.
class FakeOpener {
public:
    explicit FakeOpener(const std::string& body) : path_(getenv("PATH")) {
        if (!body.empty()) {
            rpxtest::write_file(dir_.file("xdg-open"), "#!/bin/sh\n" + body + "\n");
            std::filesystem::permissions(dir_.file("xdg-open"), std::filesystem::perms::owner_all);
        }
        // Without a body the search path holds the one empty folder.
        setenv("PATH", (body.empty() ? dir_.path() : dir_.path() + ":" + path_).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", path_.c_str(), 1); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    rpxtest::ScratchDir dir_;
    std::string path_;
};

}  // namespace apptest

#endif
