// The application object: creates the converter dialog at start-up.
#ifndef RAVELPAX_APP_OSTRAVINE_APP_H
#define RAVELPAX_APP_OSTRAVINE_APP_H

#include <wx/app.h>

class OstravineDlgApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

#endif
