#include "ostravine_app.h"

#include "ostravine_dlg.h"
#include "rpx.h"

int OstravineDlgApp::command_argc_ = 0;
char** OstravineDlgApp::command_argv_ = nullptr;

void OstravineDlgApp::KeepCommandLine(int argc, char** argv) {
    command_argc_ = argc;
    command_argv_ = argv;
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
