// The application object: creates the converter dialog at start-up.
#ifndef RAVELPAX_APP_OSTRAVINE_APP_H
#define RAVELPAX_APP_OSTRAVINE_APP_H

#include <wx/app.h>

class OstravineDlgApp : public wxApp {
public:
    // Keeps the process arguments as the system gave them, byte for byte,
    // for the dialog's file list; called by the process entry before the
    // toolkit starts. The arguments stay owned by the caller and must live
    // as long as the process.
    static void KeepCommandLine(int argc, char** argv);

    // Starts the toolkit, its windows in the screen's own visual.
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    int OnExit() override;

private:
    static int command_argc_;
    static char** command_argv_;
};

#endif
