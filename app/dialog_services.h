// What the converter dialog asks of the desktop around it: the modal file
// and folder choosers, message boxes, the progress window of a conversion
// run and the shell's "open". The dialog holds one DialogServices object;
// tests put in their own to answer and record.
#ifndef RAVELPAX_APP_DIALOG_SERVICES_H
#define RAVELPAX_APP_DIALOG_SERVICES_H

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class wxDirDialog;
class wxFileDialog;
class wxWindow;

// The progress window of one conversion run; it goes when the object goes.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    // Shows message and lets pending events run; false once the user has
    // pressed Cancel.
    virtual bool Update(const wxString& message) = 0;
};

class DialogServices {
public:
    virtual ~DialogServices() = default;
    // The file chooser: false when cancelled; otherwise the folder it shows
    // and the chosen files by their full paths, in the chooser's order (a
    // path typed into the chooser may lie in another folder).
    virtual bool ChooseFiles(wxString* folder, wxArrayString* paths) = 0;
    // The folder chooser: false when cancelled.
    virtual bool ChooseFolder(wxString* folder) = 0;
    // A message box with caption "Message" and the given wxMessageBox style.
    virtual void ShowMessage(const wxString& text, long style) = 0;
    // Opens the app-modal progress window of a run over parent.
    //
    // Test switch, RAVELPAX_TEST_PROGRESS_FILE (use only in test suites):
    // when it names a file, the toolkit's progress window adds a line to it
    // for every update: the message, a tab, and 1 when the update let the
    // run go on, 0 when it told of Cancel.
    virtual std::unique_ptr<RunProgress> StartProgress(wxWindow* parent) = 0;
    // Asks the desktop to open the document with the user's application;
    // says so in a message when that cannot be done.
    virtual void OpenDocument(const wxString& path) = 0;
};

// The services through the toolkit's own windows and the platform. The two
// choosers belong to the dialog and are reused for every choice, so each
// opens where its last use left it.
class ToolkitServices : public DialogServices {
public:
    ToolkitServices(wxFileDialog* files, wxDirDialog* folders);
    bool ChooseFiles(wxString* folder, wxArrayString* paths) override;
    bool ChooseFolder(wxString* folder) override;
    void ShowMessage(const wxString& text, long style) override;
    std::unique_ptr<RunProgress> StartProgress(wxWindow* parent) override;
    void OpenDocument(const wxString& path) override;

private:
    wxFileDialog* files_;
    wxDirDialog* folders_;
};

// Records that GDK_GL in the process's environment is the program's own
// setting, made for its toolkit before it started, not the user's: the
// opener is then started without it. Called before the toolkit starts.
void NoteOwnGdkGl();

// Starts the desktop's opener (xdg-open) on path, handed over as one
// argument without a shell, in the process's environment less the
// program's own GDK_GL (a user's own is handed on), and returns at once:
// an opener may wait until the viewer it starts is closed. When the opener
// cannot be started, or ends reporting failure, `failed` is told why in
// words ("no program to open pdf files is set up"), from the toolkit's
// event loop.
void OpenWithDefaultApplication(const wxString& path,
                                std::function<void(const wxString& why)> failed);

// Why the opener failed, in words, by its exit status (xdg-open's own
// codes; -1, 127 or 255 when it could not be run at all).
wxString OpenerFailure(int status);

#endif
