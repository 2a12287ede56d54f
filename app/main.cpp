// Process entry: the toolkit's entry point creates OstravineDlgApp and runs it.
#include "ostravine_app.h"

wxIMPLEMENT_APP(OstravineDlgApp);
