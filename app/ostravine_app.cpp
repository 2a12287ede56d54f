#include "ostravine_app.h"

#include <cstdlib>

#include "dialog_services.h"
#include "ostravine_dlg.h"
#include "rpx.h"

int OstravineDlgApp::command_argc_ = 0;
char** OstravineDlgApp::command_argv_ = nullptr;

void OstravineDlgApp::KeepCommandLine(int argc, char** argv) {
    command_argc_ = argc;
    command_argv_ = argv;
}

bool OstravineDlgApp::Initialize(int& argc, wxChar** argv) {
#ifdef __WXGTK__
    // Where OpenGL is at hand, GTK creates its windows in a visual of its
    // own, not the screen's default one. A screen of two visuals is read
    // wrongly by tools that capture it window by window (xwd, and the
    // recorders and magnifiers built alike): a dialog that lies wholly
    // inside another, as the progress window and the about box do over
    // the converter dialog, comes out black. The program draws nothing
    // with OpenGL, so GTK is started without it and its windows take the
    // screen's visual. A setting of the user's own stands.
    //
    // The setting stays for the whole process: GTK's threads read the
    // environment, and changing it under them is not safe. It is meant
    // for this process's toolkit only, so the PDF's opener is started
    // without it (OpenWithDefaultApplication), and the viewer it starts
    // may use OpenGL.
    if (getenv("GDK_GL") == nullptr) {
        setenv("GDK_GL", "disable", 1);
        NoteOwnGdkGl();
    }
#endif
    return wxApp::Initialize(argc, argv);
}

bool OstravineDlgApp::OnInit() {
    // libtiff's messages stay silent from before the first TIFF is opened.
    rpx_install_silent_handlers();
    OstravineDlg* dialog = new OstravineDlg(
        nullptr, 1, "Ostravine", wxDefaultPosition, wxDefaultSize,
        wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT);
    SetTopWindow(dialog);
    if (command_argc_ > 1) dialog->ProcessCommandLine(command_argc_, command_argv_);
    dialog->Show(true);
    return true;
}

int OstravineDlgApp::OnExit() { return 0; }
