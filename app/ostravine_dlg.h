// The converter dialog: the list of input files, the output folder, the PDF
// name, "Open file after convert" and the command buttons, laid out at fixed
// pixel positions.
#ifndef RAVELPAX_APP_OSTRAVINE_DLG_H
#define RAVELPAX_APP_OSTRAVINE_DLG_H

#include <wx/dialog.h>

#include <memory>

#include "dialog_services.h"
#include "merge.h"
#include "rpx.h"

class VisitedFolders;
class wxButton;
class wxCheckBox;
class wxDirDialog;
class wxFileDialog;
class wxListBox;
class wxPanel;
class wxStaticBox;
class wxTextCtrl;

// The merger and engine calls a conversion run makes.
struct ConversionBackend {
    int (*open_output)(const char* path);
    int (*append_file)(const char* path, merge_directory_callback callback,
                       merge_page_callback pages, void* data, const uint32_t* skip,
                       uint32_t skip_count);
    int (*close_output)();
    int (*check_pages)(const char* tiff_path, RPX_CHECK* check);
    int (*convert)(const char* pdf_path, const char* tiff_path, rpx_page_callback callback,
                   void* data, const uint32_t* leave_out, uint32_t leave_out_count,
                   rpx_failure_callback failed);
};

// merge_open_output, merge_append_file_with_progress, merge_close_output,
// rpx_check_pages and rpx_convert_with_progress.
ConversionBackend DefaultConversionBackend();

class OstravineDlg : public wxDialog {
public:
    OstravineDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                 const wxSize& size, long style);

    // Lists the arguments after the program's own (argv[0]), each path as
    // the system gave its bytes, and fills both fields from the first of
    // them.
    void ProcessCommandLine(int argc, const char* const* argv);

    // Replace the desktop services and the conversion calls (for tests).
    void SetServices(std::unique_ptr<DialogServices> services);
    void SetBackend(const ConversionBackend& backend);

    // The controls and choosers, declared in the reverse of their creation
    // order; the toolkit owns and destroys them with the dialog.
    wxDirDialog* dlgDir;
    wxFileDialog* dlgFiles;
    wxButton* btAbout;
    wxCheckBox* chOpen;
    wxButton* btClose;
    wxButton* WxButton7;
    wxButton* WxButton6;
    wxButton* WxButton5;
    wxButton* btAddFile;
    wxButton* WxButton2;
    wxTextCtrl* tePDF_File;
    wxStaticBox* gbPDF_File;
    wxButton* WxButton1;
    wxTextCtrl* teDir;
    wxStaticBox* gbDir;
    wxListBox* lbFiles;
    wxStaticBox* gbFiles;
    wxPanel* pnMain;

private:
    void BuildControls();

    void OnCloseWindow(wxCloseEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnAddFolder(wxCommandEvent& event);
    void OnAddFiles(wxCommandEvent& event);
    void OnStartConvert(wxCommandEvent& event);
    void OnChooseOutputFolder(wxCommandEvent& event);

    // Lists the files of folder matching any of the patterns, by name,
    // then (when recurse) those of its subfolders, depth-first; visited
    // keeps a folder reached twice through links from being searched
    // again. A folder that cannot be read is named in unreadable, with the
    // reason, unless it is there already.
    void SearchFolder(bool recurse, wxString folder, const wxArrayString& patterns,
                      VisitedFolders& visited, wxArrayString* unreadable);
    void AddFoundFile(const wxString& path);
    // Puts text into an empty field.
    static void FillIfEmpty(wxTextCtrl* field, const wxString& text);

    std::unique_ptr<DialogServices> services_;
    ConversionBackend backend_;
    // A conversion run is under way; a close of the dialog meanwhile stops
    // it at its next progress update and closes the dialog after it.
    bool running_ = false;
    bool close_requested_ = false;

    wxDECLARE_EVENT_TABLE();
};

#endif
