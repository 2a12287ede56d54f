// The about dialog: product name and version, the maker's notice line and a
// link to the maker's web site, with an "Ok" button. Closed while it runs
// modally, it ends the modal run for its caller to delete it; otherwise it
// deletes itself.
#ifndef RAVELPAX_APP_ABOUT_DLG_H
#define RAVELPAX_APP_ABOUT_DLG_H

#include <wx/dialog.h>

class wxButton;
class wxGenericHyperlinkCtrl;
class wxStaticBox;
class wxStaticText;

class AboutDlg : public wxDialog {
public:
    AboutDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
             const wxSize& size, long style);

private:
    void BuildControls();
    void OnCloseWindow(wxCloseEvent& event);
    void OnOk(wxCommandEvent& event);

    wxStaticText* WxStaticText2;
    wxGenericHyperlinkCtrl* WxHyperLinkCtrl1;
    wxStaticText* WxStaticText1;
    wxStaticBox* groupBox;
    wxButton* btClose;

    wxDECLARE_EVENT_TABLE();
};

#endif
