/*
 * Builds the converter dialog: a fixed-position panel of controls whose buttons reach their
 * handlers through the event table below, a list of TIFF paths, and the output-folder and PDF-name
 * fields filled from the first file that arrives. Paths come from the command line, the file
 * chooser or a folder search, and each source appends to the list without removing duplicates.
 * Choosers and messages go through the replaceable services_ object. Conversion calls go through
 * backend_, a table of function pointers that starts as the merger and engine defaults. A close
 * request during a run only sets close_requested_, so the dialog outlives the run.
 */
#include "ostravine_dlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "about_dlg.h"
#include "folder_search.h"
#include "paths.h"

namespace {

// These are the controls' window ids; the event table binds the buttons by them, so an id changed
// here must be changed there too.
enum {
    ID_PNMAIN = 1001,
    ID_GBFILES = 1003,
    ID_LBFILES = 1004,
    ID_GBDIR = 1005,
    ID_TEDIR = 1006,
    ID_WXBUTTON1 = 1007,
    ID_GBPDF_FILE = 1008,
    ID_TEPDF_FILE = 1009,
    ID_WXBUTTON2 = 1010,
    ID_BTADDFILE = 1013,
    ID_WXBUTTON5 = 1014,
    ID_WXBUTTON6 = 1015,
    ID_WXBUTTON7 = 1016,
    ID_BTCLOSE = 1019,
    ID_CHOPEN = 1023,
    ID_BTABOUT = 1024,
};

}  // namespace

// The cast selects the rpx_check_pages taking (const char*, RPX_CHECK*), the signature that
// check_pages holds.
ConversionBackend DefaultConversionBackend() {
    return {merge_open_output, merge_append_file_with_progress, merge_close_output,
            static_cast<int (*)(const char*, RPX_CHECK*)>(rpx_check_pages),
            rpx_convert_with_progress};
}

// clang-format off
wxBEGIN_EVENT_TABLE(OstravineDlg, wxDialog)
    EVT_CLOSE(OstravineDlg::OnCloseWindow)
    EVT_BUTTON(ID_BTABOUT, OstravineDlg::OnAbout)
    EVT_BUTTON(ID_BTCLOSE, OstravineDlg::OnCloseButton)
    EVT_BUTTON(ID_WXBUTTON7, OstravineDlg::OnDeleteAll)
    EVT_BUTTON(ID_WXBUTTON6, OstravineDlg::OnDelete)
    EVT_BUTTON(ID_WXBUTTON5, OstravineDlg::OnAddFolder)
    EVT_BUTTON(ID_BTADDFILE, OstravineDlg::OnAddFiles)
    EVT_BUTTON(ID_WXBUTTON2, OstravineDlg::OnStartConvert)
    EVT_BUTTON(ID_WXBUTTON1, OstravineDlg::OnChooseOutputFolder)
wxEND_EVENT_TABLE()
// clang-format on

OstravineDlg::OstravineDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& position, const wxSize& size, long style)
    : backend_(DefaultConversionBackend()) {
    // Create must run before BuildControls, because every control is created inside the dialog's
    // window.
    Create(parent, id, title, position, size, style, "dialog");
    BuildControls();
}

// Positions and sizes are pixels within pnMain. The dialog's outer size, set at the end, leaves
// room around the 512 x 379 panel.
void OstravineDlg::BuildControls() {
    pnMain = new wxPanel(this, ID_PNMAIN, wxPoint(0, 0), wxSize(512, 379),
                         wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    gbFiles = new wxStaticBox(pnMain, ID_GBFILES, "Files to convert", wxPoint(14, 15),
                              wxSize(405, 192), 0, "groupBox");
    lbFiles = new wxListBox(pnMain, ID_LBFILES, wxPoint(26, 37), wxSize(378, 155), wxArrayString(),
                            wxLB_SINGLE, wxDefaultValidator, "listBox");
    gbDir = new wxStaticBox(pnMain, ID_GBDIR, "Output Folder", wxPoint(15, 212), wxSize(405, 54), 0,
                            "groupBox");
    teDir = new wxTextCtrl(pnMain, ID_TEDIR, wxEmptyString, wxPoint(29, 235), wxSize(350, 19), 0,
                           wxDefaultValidator, "teDir");
    // The output folder is filled by the program only.
    teDir->Enable(false);
    // Exact fit: with the toolkit's usual padding a 34 x 20 button has no
    // room left for its label.
    WxButton1 = new wxButton(pnMain, ID_WXBUTTON1, "...", wxPoint(380, 235), wxSize(34, 20),
                             wxBU_EXACTFIT, wxDefaultValidator, "WxButton1");
    gbPDF_File = new wxStaticBox(pnMain, ID_GBPDF_FILE, "PDF File Name", wxPoint(17, 277),
                                 wxSize(405, 54), 0, "groupBox");
    tePDF_File = new wxTextCtrl(pnMain, ID_TEPDF_FILE, wxEmptyString, wxPoint(29, 295),
                                wxSize(383, 19), 0, wxDefaultValidator, "tePDF_File");
    WxButton2 = new wxButton(pnMain, ID_WXBUTTON2, "Start Convert", wxPoint(20, 347),
                             wxSize(89, 25), 0, wxDefaultValidator, "WxButton2");
    btAddFile = new wxButton(pnMain, ID_BTADDFILE, "Add Files", wxPoint(431, 22), wxSize(75, 25), 0,
                             wxDefaultValidator, "btAddFile");
    WxButton5 = new wxButton(pnMain, ID_WXBUTTON5, "Add Folder", wxPoint(431, 53), wxSize(75, 25),
                             0, wxDefaultValidator, "WxButton5");
    WxButton6 = new wxButton(pnMain, ID_WXBUTTON6, "Delete", wxPoint(431, 84), wxSize(75, 25), 0,
                             wxDefaultValidator, "WxButton6");
    WxButton7 = new wxButton(pnMain, ID_WXBUTTON7, "Delete All", wxPoint(431, 117), wxSize(75, 25),
                             0, wxDefaultValidator, "WxButton7");
    btClose = new wxButton(pnMain, ID_BTCLOSE, "Close", wxPoint(431, 347), wxSize(75, 25), 0,
                           wxDefaultValidator, "btClose");
    chOpen = new wxCheckBox(pnMain, ID_CHOPEN, "Open file after convert", wxPoint(125, 351),
                            wxSize(133, 17), 0, wxDefaultValidator, "chOpen");
    // This toolkit's font is wider than the one the width was chosen for:
    // widen the box as far as its label needs, so the label reads whole.
    chOpen->SetSize(wxSize(std::max(133, chOpen->GetBestSize().x), 17));
    btAbout = new wxButton(pnMain, ID_BTABOUT, "About", wxPoint(347, 347), wxSize(75, 25), 0,
                           wxDefaultValidator, "btAbout");

    // The chooser shows its filter as "*.tiff;*.tif" and matches the
    // extensions in any letter case (SCAN0001.TIF, photo.Tiff), as the
    // folder search does; the toolkit's own patterns are case-sensitive.
    // The chooser opens in the working folder. Named here, since the toolkit
    // would otherwise ask for it in a buffer of 1024 bytes and fail, with a
    // message, in a deeper folder.
    dlgFiles = new wxFileDialog(this, "Choose a file", CurrentFolder(), wxEmptyString,
                                "*.tiff;*.tif|*.[tT][iI][fF][fF];*.[tT][iI][fF]",
                                wxFD_OPEN | wxFD_MULTIPLE, wxDefaultPosition, wxDefaultSize,
                                "filedlg");
    dlgDir = new wxDirDialog(this, "Choose a directory", wxEmptyString, wxDD_DEFAULT_STYLE,
                             wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    // The services object gets raw pointers to both choosers, which the dialog keeps owning; the
    // add and choose handlers reach the choosers only through services_.
    services_ = std::make_unique<ToolkitServices>(dlgFiles, dlgDir);

    SetTitle("Ravelpax");
    SetIcon(wxNullIcon);
    // Centre then moves the dialog, so of this call only the 520 x 413 size lasts.
    SetSize(8, 8, 520, 413);
    Centre(wxBOTH);
}

// The ToolkitServices object built in BuildControls is dropped here, but the choosers it pointed
// to stay with the dialog.
void OstravineDlg::SetServices(std::unique_ptr<DialogServices> services) {
    services_ = std::move(services);
}

// The table is copied by value, so any later call through backend_ uses the replacement.
void OstravineDlg::SetBackend(const ConversionBackend& backend) { backend_ = backend; }

void OstravineDlg::OnCloseWindow(wxCloseEvent&) {
    // During a run the dialog goes once the run has stopped and cleaned up.
    if (running_) {
        close_requested_ = true;
        return;
    }
    Destroy();
}

// Close(false) sends a close event that may be refused, so the button takes the same path as the
// window's close box, including the deferral during a run.
void OstravineDlg::OnCloseButton(wxCommandEvent&) { Close(false); }

void OstravineDlg::OnAbout(wxCommandEvent&) {
    // The about box has no parent and is destroyed as soon as its modal loop returns, so nothing
    // of it outlives the click.
    AboutDlg* about =
        new AboutDlg(nullptr, 1, "Untitled2", wxDefaultPosition, wxDefaultSize,
                     wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxDIALOG_NO_PARENT);
    about->ShowModal();
    about->Destroy();
}

void OstravineDlg::FillIfEmpty(wxTextCtrl* field, const wxString& text) {
    // Appending to an empty field is the same as setting it. A field already filled by the user or
    // an earlier step is left as it is.
    if (field->GetValue().empty()) field->AppendText(text);
}

// Example: with argv {prog, "/scans/a.tif", "b.tif"}, both paths are listed, teDir becomes
// "/scans/" and the PDF name becomes "a.pdf". Unlike the add handlers, this overwrites both
// fields.
void OstravineDlg::ProcessCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) lbFiles->Append(PathText(argv[i]));
    // With no arguments nothing was listed, and the fields stay empty.
    if (argc < 2) return;
    const wxString first = PathText(argv[1]);
    wxString folder = FolderPart(first);
    // A bare name such as "a.tif" has no folder part, so the working folder is used. If that is
    // empty too, the separator rule turns it into "/".
    if (folder.empty()) folder = CurrentFolder();
    teDir->Clear();
    teDir->AppendText(WithTrailingSeparator(folder));
    tePDF_File->Clear();
    tePDF_File->AppendText(PdfNameFor(first));
}

void OstravineDlg::OnAddFiles(wxCommandEvent&) {
    wxString folder;
    wxArrayString paths;
    // A false answer means the chooser was cancelled, and nothing changes.
    if (!services_->ChooseFiles(&folder, &paths)) return;
    for (const wxString& path : paths) lbFiles->Append(path);
    FillIfEmpty(teDir, WithTrailingSeparator(folder));
    // The guard matters because paths[0] would be out of range if the chooser reported success
    // with no files.
    if (!paths.empty()) FillIfEmpty(tePDF_File, PdfNameFor(paths[0]));
}

void OstravineDlg::OnChooseOutputFolder(wxCommandEvent&) {
    wxString folder;
    if (!services_->ChooseFolder(&folder)) return;
    // Unlike the add handlers, an explicit choice replaces whatever the field held.
    teDir->Clear();
    teDir->AppendText(WithTrailingSeparator(folder));
}

void OstravineDlg::OnAddFolder(wxCommandEvent&) {
    wxString folder;
    if (!services_->ChooseFolder(&folder)) return;
    // The chosen folder becomes the output folder only if none is set yet.
    FillIfEmpty(teDir, WithTrailingSeparator(folder));
    // One walk for both extensions: the files of each folder by name,
    // "*.tif" and "*.tiff" together, so that pages keep the order the
    // folder shows them in.
    wxArrayString unreadable;
    wxArrayString patterns;
    patterns.Add("*.tif");
    patterns.Add("*.tiff");
    // A fresh visited set for each click means a folder added again later is searched, and its
    // files listed, again.
    VisitedFolders visited;
    SearchFolder(true, folder, patterns, visited, &unreadable);
    // What the search could not see, told once, after it has listed the rest.
    if (!unreadable.empty()) {
        // The '\0' escape character tells wxJoin to escape nothing, so each reason line is shown
        // exactly as built.
        services_->ShowMessage(wxJoin(unreadable, '\n', '\0'), wxOK | wxCENTRE | wxICON_WARNING);
    }
}

void OstravineDlg::SearchFolder(bool recurse, wxString folder, const wxArrayString& patterns,
                                VisitedFolders& visited, wxArrayString* unreadable) {
    // The path is normalized first so that "/a" and "/a/" reach the visited check as the same key.
    folder = WithTrailingSeparator(folder);
    // A folder already seen in this search stops here, which ends recursion through folders
    // reached again by links.
    if (!visited.FirstVisit(folder)) return;
    FolderEntries entries;
    wxString why;
    if (!ListFolder(folder, patterns, &entries, &why)) {
        const wxString line = "Can not list the files in folder '" + folder + "': " + why;
        // The Index check keeps each failure line once, even if the same folder is reached through
        // several paths.
        if (unreadable->Index(line) == wxNOT_FOUND) unreadable->Add(line);
        return;
    }
    // A folder's own files are listed before its subfolders are searched, so the list follows the
    // folder tree depth-first.
    for (const wxString& path : entries.files) AddFoundFile(path);
    if (!recurse) return;
    for (const wxString& sub : entries.folders) {
        SearchFolder(true, sub, patterns, visited, unreadable);
    }
}

void OstravineDlg::AddFoundFile(const wxString& path) {
    lbFiles->Append(path);
    // Only the first file found while the PDF name is empty supplies that name.
    FillIfEmpty(tePDF_File, PdfNameFor(path));
}

void OstravineDlg::OnDelete(wxCommandEvent&) {
    // GetSelection returns wxNOT_FOUND (-1) when nothing is selected, and the check skips that
    // case.
    const int selection = lbFiles->GetSelection();
    if (selection >= 0) lbFiles->Delete(selection);
}

// The output folder and PDF name are left as they were.
void OstravineDlg::OnDeleteAll(wxCommandEvent&) { lbFiles->Clear(); }
