#include "dialog_services.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/process.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "message_window.h"
#include "paths.h"

#ifdef __WXGTK__
// The few GTK and GLib calls that read the native choosers' choice as
// bytes; the toolkit's own accessors convert the names and lose those that
// are not valid UTF-8. These are GTK 3's stable C interface.
extern "C" {
struct _GSList {
    void* data;
    _GSList* next;
};
GSList* gtk_file_chooser_get_filenames(GtkFileChooser* chooser);
char* gtk_file_chooser_get_filename(GtkFileChooser* chooser);
char* gtk_file_chooser_get_current_folder(GtkFileChooser* chooser);
void g_slist_free(GSList* list);
void g_free(void* memory);
}
#endif

namespace {

#ifdef __WXGTK__
// The toolkit's choosers are GTK's own; their choice can be read after
// they have been closed with OK.
GtkFileChooser* NativeChooser(wxWindow* dialog) {
    return reinterpret_cast<GtkFileChooser*>(dialog->GetHandle());
}

// Takes a string that GTK handed over, or the fallback when there is none.
wxString TakeNative(char* bytes, const wxString& fallback) {
    const wxString text = bytes ? PathText(bytes) : fallback;
    g_free(bytes);
    return text;
}

// The folder the chooser shows and the chosen files by their full paths.
void ReadChoice(wxFileDialog* dialog, wxString* folder, wxArrayString* paths) {
    GtkFileChooser* chooser = NativeChooser(dialog);
    paths->clear();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) {
        paths->Add(TakeNative(static_cast<char*>(item->data), wxString()));
    }
    g_slist_free(names);
    *folder = TakeNative(gtk_file_chooser_get_current_folder(chooser), dialog->GetDirectory());
}

wxString ReadChoice(wxDirDialog* dialog) {
    return TakeNative(gtk_file_chooser_get_filename(NativeChooser(dialog)), dialog->GetPath());
}
#else
void ReadChoice(wxFileDialog* dialog, wxString* folder, wxArrayString* paths) {
    *folder = dialog->GetDirectory();
    dialog->GetPaths(*paths);
}

wxString ReadChoice(wxDirDialog* dialog) { return dialog->GetPath(); }
#endif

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
        const bool go_on = Answer(message);
        if (log_) log_ << message.utf8_string() << '\t' << (go_on ? 1 : 0) << '\n' << std::flush;
        return go_on;
    }

private:
    bool Answer(const wxString& message) {
        const auto now = std::chrono::steady_clock::now();
        if (pulsed_ && now - last_pulse_ < kPulseEvery) return !dialog_.WasCancelled();
        pulsed_ = true;
        last_pulse_ = now;
        return dialog_.Pulse(message);
    }

    // The test switch of dialog_services.h: the file that each update is
    // written into, or none.
    static std::ofstream OpenLog() {
        const char* name = std::getenv("RAVELPAX_TEST_PROGRESS_FILE");
        return name ? std::ofstream(name, std::ios::binary | std::ios::app) : std::ofstream();
    }

    static constexpr std::chrono::milliseconds kPulseEvery{100};
    wxProgressDialog dialog_;
    std::vector<wxWindow*> disabled_;
    std::ofstream log_ = OpenLog();
    bool pulsed_ = false;
    std::chrono::steady_clock::time_point last_pulse_;
};

}  // namespace

ToolkitServices::ToolkitServices(wxFileDialog* files, wxDirDialog* folders)
    : files_(files), folders_(folders) {}

bool ToolkitServices::ChooseFiles(wxString* folder, wxArrayString* paths) {
    if (files_->ShowModal() != wxID_OK) return false;
    ReadChoice(files_, folder, paths);
    return true;
}

bool ToolkitServices::ChooseFolder(wxString* folder) {
    if (folders_->ShowModal() != wxID_OK) return false;
    *folder = ReadChoice(folders_);
    return true;
}

void ToolkitServices::ShowMessage(const wxString& text, long style) {
    ShowMessageWindow(text, style);
}

std::unique_ptr<RunProgress> ToolkitServices::StartProgress(wxWindow* parent) {
    return std::make_unique<ToolkitProgress>(parent);
}

void ToolkitServices::OpenDocument(const wxString& path) {
    // The message stands on its own: the opener may end after the dialog
    // that asked for it has gone.
    OpenWithDefaultApplication(path, [path](const wxString& why) {
        ShowMessageWindow(path + " was written, but it cannot be opened: " + why + ".",
                          wxOK | wxCENTRE | wxICON_WARNING);
    });
}

wxString OpenerFailure(int status) {
    switch (status) {
        case 2: return "the file is not there";
        case 3: return "no program to open pdf files is set up";
        case 4: return "the program that opens pdf files failed";
        case -1:  // the toolkit's status for a program it could not run
        case 127:
        case 255: return "the desktop's opener (xdg-open) is not installed";
        default: return wxString::Format("the desktop's opener (xdg-open) failed with status %d", status);
    }
}

namespace {

// Whether GDK_GL was set by the program, not the user. Written once before
// the toolkit starts, read by the main thread only.
bool own_gdk_gl = false;

// The opener, running on its own; tells `failed` when it ends otherwise
// than well, and then goes.
class Opener : public wxProcess {
public:
    explicit Opener(std::function<void(const wxString&)> failed) : failed_(std::move(failed)) {}
    void OnTerminate(int, int status) override {
        if (status != 0) failed_(OpenerFailure(status));
        delete this;
    }

private:
    std::function<void(const wxString&)> failed_;
};

}  // namespace

void NoteOwnGdkGl() { own_gdk_gl = true; }

void OpenWithDefaultApplication(const wxString& path,
                                std::function<void(const wxString& why)> failed) {
    const std::string bytes = PathBytes(path);
    const char* const argv[] = {"xdg-open", bytes.c_str(), nullptr};
    // The program's GDK_GL keeps its own toolkit from OpenGL; the viewer
    // that the opener starts must not inherit it.
    wxExecuteEnv environment;
    if (own_gdk_gl) {
        wxGetEnvMap(&environment.env);
        environment.env.erase("GDK_GL");
    }
    auto* opener = new Opener(failed);
    if (wxExecute(argv, wxEXEC_ASYNC, opener, own_gdk_gl ? &environment : nullptr) <= 0) {
        // Never started: the toolkit keeps no hold on the process object.
        delete opener;
        failed(OpenerFailure(127));
    }
}
