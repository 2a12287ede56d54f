#include "dialog_services.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <chrono>
#include <vector>

#include "paths.h"

namespace {

// A progress window without a progress value: the bar moves, the message
// changes, and Cancel is reported by the update. The engine and the merger
// call for updates many times a second inside a large page; the window is
// pulsed, and the toolkit's events run, only when a tenth of a second has
// passed since the last pulse, and the other updates answer at once.
//
// The window disables every other window of the program. The toolkit
// ignores the close box of a disabled window, so the parent's own window
// is enabled again with its controls disabled instead: closing it still
// reaches its close handler, and nothing else in it reacts.
class ToolkitProgress : public RunProgress {
public:
    explicit ToolkitProgress(wxWindow* parent)
        : dialog_(_("Please wait"), _("Converting"), 0, parent, wxPD_CAN_ABORT | wxPD_APP_MODAL) {
        if (!parent) return;
        for (wxWindow* child : parent->GetChildren()) {
            if (!child->IsTopLevel() && child->IsThisEnabled()) {
                child->Disable();
                disabled_.push_back(child);
            }
        }
        parent->Enable();
    }
    ~ToolkitProgress() override {
        for (wxWindow* child : disabled_) child->Enable();
    }
    bool Update(const wxString& message) override {
        const auto now = std::chrono::steady_clock::now();
        if (pulsed_ && now - last_pulse_ < kPulseEvery) return !dialog_.WasCancelled();
        pulsed_ = true;
        last_pulse_ = now;
        return dialog_.Pulse(message);
    }

private:
    static constexpr std::chrono::milliseconds kPulseEvery{100};
    wxProgressDialog dialog_;
    std::vector<wxWindow*> disabled_;
    bool pulsed_ = false;
    std::chrono::steady_clock::time_point last_pulse_;
};

}  // namespace

ToolkitServices::ToolkitServices(wxFileDialog* files, wxDirDialog* folders)
    : files_(files), folders_(folders) {}

bool ToolkitServices::ChooseFiles(wxString* folder, wxArrayString* paths) {
    if (files_->ShowModal() != wxID_OK) return false;
    *folder = files_->GetDirectory();
    files_->GetPaths(*paths);
    return true;
}

bool ToolkitServices::ChooseFolder(wxString* folder) {
    if (folders_->ShowModal() != wxID_OK) return false;
    *folder = folders_->GetPath();
    return true;
}

void ToolkitServices::ShowMessage(const wxString& text, long style) {
    wxMessageBox(text, "Message", style, nullptr);
}

std::unique_ptr<RunProgress> ToolkitServices::StartProgress(wxWindow* parent) {
    return std::make_unique<ToolkitProgress>(parent);
}

void ToolkitServices::OpenDocument(const wxString& path) { OpenWithDefaultApplication(path); }

bool OpenWithDefaultApplication(const wxString& path) {
    const std::string bytes = PathBytes(path);
    const char* const argv[] = {"xdg-open", bytes.c_str(), nullptr};
    return wxExecute(argv, wxEXEC_ASYNC) > 0;
}
