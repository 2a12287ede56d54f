// The conversion run of the converter dialog: the listed files are gathered
// into one temporary TIFF file by the merger, which the engine turns into
// the PDF.
#include <tiffio.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ostravine_dlg.h"
#include "paths.h"
#include "rpx.h"

namespace fs = std::filesystem;

namespace {

// Records libtiff's error messages (not its warnings) while it lives, so a
// failed step can say why; the silent handlers come back when it goes.
class RunMessages {
public:
    RunMessages() {
        sink_ = &errors_;
        TIFFSetErrorHandler(OnError);
        TIFFSetWarningHandler(silent_tiff_warning_handler);
    }
    ~RunMessages() {
        rpx_install_silent_handlers();
        sink_ = nullptr;
    }
    RunMessages(const RunMessages&) = delete;
    RunMessages& operator=(const RunMessages&) = delete;

    // The messages recorded since the last call.
    std::vector<std::string> Take() { return std::exchange(errors_, {}); }

private:
    static void OnError(const char* module, const char* fmt, va_list ap) {
        if (sink_ == nullptr) return;
        va_list size_ap;
        va_copy(size_ap, ap);
        const int length = std::vsnprintf(nullptr, 0, fmt, size_ap);
        va_end(size_ap);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
        sink_->push_back(module != nullptr ? std::string(module) + ": " + text : text);
    }

    static std::vector<std::string>* sink_;
    std::vector<std::string> errors_;
};

std::vector<std::string>* RunMessages::sink_ = nullptr;

wxString FromBytes(const std::string& bytes) {
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    return text.empty() ? wxString(bytes.data(), wxConvISO8859_1, bytes.size()) : text;
}

// What a run could not do, one failed step a line followed by the messages
// that step produced.
class FailureReport {
public:
    void Add(const wxString& what, const std::vector<std::string>& messages) {
        text_ += what + "\n";
        for (const std::string& message : messages) text_ += "    " + FromBytes(message) + "\n";
    }
    bool empty() const { return text_.empty(); }
    wxString Text() const { return "The conversion did not complete:\n\n" + text_; }

private:
    wxString text_;
};

// Enough of a file's state to tell whether a step has written it.
struct FileStamp {
    bool exists = false;
    fs::file_time_type time;
    uintmax_t size = 0;

    explicit FileStamp(const fs::path& path) {
        std::error_code ec;
        exists = fs::is_regular_file(path, ec);
        if (!exists) return;
        time = fs::last_write_time(path, ec);
        size = fs::file_size(path, ec);
    }
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && time == o.time && size == o.size;
    }
};

}  // namespace

void OstravineDlg::OnStartConvert(wxCommandEvent&) {
    const long box = wxOK | wxCENTRE;
    const wxString folder = teDir->GetValue();
    const wxString name = tePDF_File->GetValue();
    if (folder.empty()) {
        services_->ShowMessage("Please select output folder!!!", box);
        return;
    }
    if (name.empty()) {
        services_->ShowMessage("Please select pdf file name!!!", box);
        return;
    }
    const unsigned count = lbFiles->GetCount();
    if (count == 0) {
        services_->ShowMessage("Please add files to convert!!!", box);
        return;
    }
    const wxString pdf_path = folder + name;
    const wxString temp_path = pdf_path + "_";
    // Writing either file over one of the inputs would destroy it.
    for (unsigned i = 0; i < count; ++i) {
        const wxString entry = lbFiles->GetString(i);
        if (SameFile(entry, pdf_path) || SameFile(entry, temp_path)) {
            services_->ShowMessage("The pdf file or its temporary file would replace\n" + entry +
                                       "\nPlease select another pdf file name!!!",
                                   box);
            return;
        }
    }

    const std::string pdf_bytes = PathBytes(pdf_path);
    const std::string temp_bytes = PathBytes(temp_path);
    FailureReport failures;
    {
        std::unique_ptr<RunProgress> progress = services_->StartProgress(this);
        RunMessages messages;
        if (backend_.open_output(temp_bytes.c_str()) != 0) {
            failures.Add(temp_path + ": the temporary file cannot be created", messages.Take());
        } else {
            for (unsigned i = 0; i < count; ++i) {
                const wxString entry = lbFiles->GetString(i);
                if (!progress->Update("Converting..")) {
                    backend_.close_output();
                    return;
                }
                const int appended = backend_.append_file(PathBytes(entry).c_str());
                std::vector<std::string> said = messages.Take();
                if (appended == -3) {
                    failures.Add(entry + ": cannot be opened", said);
                } else if (appended != 0) {
                    failures.Add(entry + ": some pages could not be copied", said);
                }
                if (!progress->Update("Converting........")) {
                    backend_.close_output();
                    return;
                }
            }
            backend_.close_output();
            messages.Take();

            const fs::path pdf_file(pdf_bytes);
            const FileStamp before(pdf_file);
            if (backend_.convert(pdf_bytes.c_str(), temp_bytes.c_str()) != 0) {
                failures.Add(pdf_path + ": the pdf file could not be written completely",
                             messages.Take());
                // A PDF this run began has no trailer: no reader could use it.
                std::error_code ec;
                if (!(FileStamp(pdf_file) == before)) fs::remove(pdf_file, ec);
            }
            std::error_code ec;
            fs::remove(fs::path(temp_bytes), ec);
            if (failures.empty() && chOpen->GetValue()) services_->OpenDocument(pdf_path);
        }
    }
    if (!failures.empty()) services_->ShowMessage(failures.Text(), box | wxICON_ERROR);
}
