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

// Why a run must not start, or empty: a field is empty, the list is
// empty, or the PDF or the temporary file would be written over an input.
wxString RunRefusal(const wxString& folder, const wxString& name, const wxArrayString& entries) {
    if (folder.empty()) return "Please select output folder!!!";
    if (name.empty()) return "Please select pdf file name!!!";
    if (entries.empty()) return "Please add files to convert!!!";
    for (const wxString& entry : entries) {
        if (SameFile(entry, folder + name) || SameFile(entry, folder + name + "_")) {
            return "The pdf file or its temporary file would replace\n" + entry +
                   "\nPlease select another pdf file name!!!";
        }
    }
    return wxString();
}

enum class MergeResult { kDone, kNotOpened, kCancelled };

// Appends every entry, in list order, to a new temporary TIFF file, with
// an update of the progress window before and after each entry.
MergeResult MergeEntries(const ConversionBackend& backend, const wxString& temp_path,
                         const wxArrayString& entries, RunProgress& progress, RunMessages& messages,
                         FailureReport* failures) {
    if (backend.open_output(PathBytes(temp_path).c_str()) != 0) {
        failures->Add(temp_path + ": the temporary file cannot be created", messages.Take());
        return MergeResult::kNotOpened;
    }
    // Cancel, seen at an update, leaves the temporary file as it stands.
    const auto cancelled = [&] {
        backend.close_output();
        return MergeResult::kCancelled;
    };
    for (const wxString& entry : entries) {
        if (!progress.Update("Converting..")) return cancelled();
        const int appended = backend.append_file(PathBytes(entry).c_str());
        const std::vector<std::string> said = messages.Take();
        if (appended == -3) {
            failures->Add(entry + ": cannot be opened", said);
        } else if (appended != 0) {
            failures->Add(entry + ": some pages could not be copied", said);
        }
        if (!progress.Update("Converting........")) return cancelled();
    }
    backend.close_output();
    messages.Take();
    return MergeResult::kDone;
}

// Converts the temporary file into the PDF and deletes it. A PDF that the
// engine began and could not finish has no trailer, so no reader could use
// it: it goes too.
void ConvertMerged(const ConversionBackend& backend, const wxString& pdf_path,
                   const wxString& temp_path, RunMessages& messages, FailureReport* failures) {
    const std::string pdf = PathBytes(pdf_path);
    const std::string temp = PathBytes(temp_path);
    const FileStamp before{fs::path(pdf)};
    std::error_code ec;
    if (backend.convert(pdf.c_str(), temp.c_str()) != 0) {
        failures->Add(pdf_path + ": the pdf file could not be written completely", messages.Take());
        if (!(FileStamp(fs::path(pdf)) == before)) fs::remove(fs::path(pdf), ec);
    }
    fs::remove(fs::path(temp), ec);
}

}  // namespace

void OstravineDlg::OnStartConvert(wxCommandEvent&) {
    const wxString folder = teDir->GetValue();
    const wxString name = tePDF_File->GetValue();
    const wxArrayString entries = lbFiles->GetStrings();
    const wxString refusal = RunRefusal(folder, name, entries);
    if (!refusal.empty()) {
        services_->ShowMessage(refusal, wxOK | wxCENTRE);
        return;
    }
    const wxString pdf_path = folder + name;
    const wxString temp_path = pdf_path + "_";
    FailureReport failures;
    {
        std::unique_ptr<RunProgress> progress = services_->StartProgress(this);
        RunMessages messages;
        switch (MergeEntries(backend_, temp_path, entries, *progress, messages, &failures)) {
            case MergeResult::kCancelled:
                return;
            case MergeResult::kNotOpened:
                break;
            case MergeResult::kDone:
                ConvertMerged(backend_, pdf_path, temp_path, messages, &failures);
                if (failures.empty() && chOpen->GetValue()) services_->OpenDocument(pdf_path);
                break;
        }
    }
    if (!failures.empty()) services_->ShowMessage(failures.Text(), wxOK | wxCENTRE | wxICON_ERROR);
}
