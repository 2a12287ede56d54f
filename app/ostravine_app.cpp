#include "ostravine_app.h"

#include "ostravine_dlg.h"
#include "rpx.h"

bool OstravineDlgApp::OnInit() {
    // libtiff's messages stay silent from before the first TIFF is opened.
    rpx_install_silent_handlers();
    OstravineDlg* dialog = new OstravineDlg(
        nullptr, 1, "Ostravine", wxDefaultPosition, wxDefaultSize,
        wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT);
    SetTopWindow(dialog);
    if (argc > 1) dialog->ProcessCommandLine(argc, argv);
    dialog->Show(true);
    return true;
}

int OstravineDlgApp::OnExit() { return 0; }
