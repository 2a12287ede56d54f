#include "about_dlg.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/hyperlink.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace {

enum {
    ID_BTCLOSE = 1002,
    ID_GROUPBOX = 1005,
    ID_VERSION = 1006,
    ID_LINK = 1007,
    ID_NOTICE = 1008,
};

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(AboutDlg, wxDialog)
    EVT_CLOSE(AboutDlg::OnCloseWindow)
    EVT_BUTTON(ID_BTCLOSE, AboutDlg::OnOk)
wxEND_EVENT_TABLE()
// clang-format on

AboutDlg::AboutDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                   const wxPoint& position, const wxSize& size, long style) {
    Create(parent, id, title, position, size, style, "dialog");
    BuildControls();
}

void AboutDlg::BuildControls() {
    SetTitle("About");
    SetIcon(wxNullIcon);
    SetSize(8, 8, 345, 224);
    Centre(wxBOTH);

    WxStaticText2 = new wxStaticText(this, ID_NOTICE, "Ravelpax TIFF to PDF converter",
                                     wxPoint(56, 78), wxDefaultSize, 0, "WxStaticText2");
    // The toolkit's own drawing of the link, since the native GTK one keeps
    // the theme's colour.
    WxHyperLinkCtrl1 = new wxGenericHyperlinkCtrl(
        this, ID_LINK, "ravelpax.org", "https://ravelpax.org/", wxPoint(126, 107), wxSize(89, 17),
        wxNO_BORDER | wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT, "WxHyperLinkCtrl1");
    WxHyperLinkCtrl1->SetNormalColour(*wxBLUE);
    WxHyperLinkCtrl1->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL,
                                     true, "MS Sans Serif"));
    WxStaticText1 = new wxStaticText(this, ID_VERSION, "Ravelpax ver 1.28", wxPoint(122, 27),
                                     wxDefaultSize, 0, "WxStaticText1");
    groupBox = new wxStaticBox(this, ID_GROUPBOX, wxEmptyString, wxPoint(9, 13), wxSize(318, 126),
                               0, "groupBox");
    btClose = new wxButton(this, ID_BTCLOSE, "Ok", wxPoint(130, 150), wxSize(75, 25), 0,
                           wxDefaultValidator, "btClose");
    // Escape closes the box as "Ok" does, and the keyboard starts on "Ok"
    // (not on the link, where Space would open the browser).
    SetEscapeId(ID_BTCLOSE);
    btClose->SetFocus();
}

// While the box runs modally, closing it ends the modal run and whoever
// ran it deletes it afterwards: deleted from here, the toolkit could free
// the window before its modal run has finished with it.
void AboutDlg::OnCloseWindow(wxCloseEvent&) {
    if (IsModal()) {
        EndModal(wxID_OK);
        return;
    }
    Destroy();
}

void AboutDlg::OnOk(wxCommandEvent&) { Close(false); }
