// Process entry: keeps the arguments for the file list, then the toolkit's
// entry creates OstravineDlgApp and runs it.
#include "ostravine_app.h"

wxIMPLEMENT_APP_NO_MAIN(OstravineDlgApp);

int main(int argc, char** argv) {
    OstravineDlgApp::KeepCommandLine(argc, argv);
    // Every argument is a file to list, whatever bytes its name holds. The
    // toolkit sees the program's name only: it would leave out an argument
    // that is not text in the locale's encoding, and take one that looks
    // like an option of its own (--name, --display) for that option.
    int toolkit_argc = 1;
    return wxEntry(toolkit_argc, argv);
}
