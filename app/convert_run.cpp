// The conversion run of the converter dialog: each listed file's pages are
// checked against the engine's rules, the files whose pages it takes are
// gathered into one temporary TIFF file by the merger, and the engine
// turns that into a temporary PDF, which then takes the PDF's place. The
// progress window moves, and Cancel is heard, at every file, every copied
// directory and every written page.
#include <sys/stat.h>
#include <tiffio.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ostravine_dlg.h"
#include "paths.h"
#include "rpx.h"
#include "run_files.h"

namespace {

// One error message of libtiff, the engine or the merger: the module that
// gave it (a file's name, a routine of libtiff, "ravelpax") and its text.
struct TiffMessage {
    std::string module;
    std::string text;
};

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
    std::vector<TiffMessage> Take() { return std::exchange(errors_, {}); }

private:
    static void OnError(const char* module, const char* fmt, va_list ap) {
        if (sink_ == nullptr) return;
        va_list size_ap;
        va_copy(size_ap, ap);
        const int length = std::vsnprintf(nullptr, 0, fmt, size_ap);
        va_end(size_ap);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
        sink_->push_back({module != nullptr ? module : "", text});
    }

    static std::vector<TiffMessage>* sink_;
    std::vector<TiffMessage> errors_;
};

std::vector<TiffMessage>* RunMessages::sink_ = nullptr;

wxString FromBytes(const std::string& bytes) {
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    return text.empty() ? wxString(bytes.data(), wxConvISO8859_1, bytes.size()) : text;
}

// The one message at the end of a run that did not go as asked: whether a
// PDF was written, with how many pages, or why not; then every listed file
// that is not, or not wholly, in it, one line each that says why in words,
// followed by what the library said where it says more.
class RunReport {
public:
    void Written(const wxString& pdf, uint32_t pages) {
        written_ = true;
        headline_ = pdf + wxString::Format(" was written with %u page%s.\n", pages,
                                           pages == 1 ? "" : "s");
    }
    // The run's own failure, with every message that tells of it.
    void NoPdf(const wxString& why, const std::vector<TiffMessage>& said) {
        headline_ = "No pdf file was written: " + why + ".\n";
        for (const TiffMessage& s : said)
            headline_ += "    " + FromBytes(s.module.empty() ? s.text : s.module + ": " + s.text) + "\n";
    }
    // A listed file, or a page of it, left out: the entry and why. The
    // engine's messages only say in its terms what `why` says, and a message
    // of the file itself needs no name; the library's own follow, once each.
    void LeaveOut(const wxString& entry, const wxString& why, const std::vector<TiffMessage>& said) {
        left_out_ += entry + ": " + why + "\n";
        const std::string file = PathBytes(entry);
        std::vector<std::string> lines;
        for (const TiffMessage& s : said) {
            if (s.module == RPX_MODULE) continue;
            const std::string line = s.module.empty() || s.module == file ? s.text : s.module + ": " + s.text;
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        }
        for (const std::string& line : lines) left_out_ += "    " + FromBytes(line) + "\n";
    }
    // Nothing went otherwise than asked.
    bool empty() const { return written_ && left_out_.empty(); }
    wxString Text() const {
        wxString text = "The conversion did not complete:\n\n" + headline_;
        if (!left_out_.empty()) text += "\nLeft out:\n" + left_out_;
        return text;
    }

private:
    bool written_ = false;
    wxString headline_;
    wxString left_out_;
};

// Why the PDF name cannot name a file in the output folder, or empty: the
// folder is chosen apart, so a name holds no "/", and "." and ".." name
// folders.
wxString NameRefusal(const wxString& name) {
    const wxString again = "\nPlease select another pdf file name!!!";
    if (name.Contains("/")) {
        return "The pdf file name cannot contain \"/\":\n" + name +
               "\nThe output folder is chosen with the \"...\" button; type the file's name only." +
               again;
    }
    if (wxString(name).Trim(true).Trim(false).empty()) return "The pdf file name is only blanks." + again;
    if (name == "." || name == "..") {
        return "The pdf file name cannot be \"" + name + "\": it names a folder, not a file." + again;
    }
    return wxString();
}

// Why a run must not start, or empty: a field is empty, the name is no
// file's name, the list is empty, the PDF would be written over one of the
// listed files, or the PDF path holds a file that may not be replaced.
wxString RunRefusal(const wxString& folder, const wxString& name, const wxArrayString& entries) {
    if (folder.empty()) return "Please select output folder!!!";
    if (name.empty()) return "Please select pdf file name!!!";
    const wxString bad_name = NameRefusal(name);
    if (!bad_name.empty()) return bad_name;
    if (entries.empty()) return "Please add files to convert!!!";
    const wxString pdf = folder + name;
    for (const wxString& entry : entries) {
        if (SameFile(entry, pdf)) {
            return "The pdf file would replace\n" + entry +
                   "\nPlease select another pdf file name!!!";
        }
    }
    const std::string refusal = PdfPathRefusal(PathBytes(pdf));
    if (!refusal.empty()) {
        return "The pdf file " + FromBytes(refusal) + ":\n" + pdf +
               "\nPlease select another pdf file name!!!";
    }
    return wxString();
}

// Why the run's files cannot be made, or empty once they are: a PDF path
// that can never be written is refused before any work, with the system's
// reason.
wxString FilesRefusal(const wxString& pdf, RunFiles& files) {
    const int error = files.Create();
    if (error == 0) return wxString();
    const wxString reason = FromBytes(std::strerror(error));
    if (error == ENAMETOOLONG || error == ELOOP) {
        return "The pdf file cannot be created:\n" + pdf + "\n" + reason +
               "\nPlease select another pdf file name!!!";
    }
    const wxString folder = PathText(files.folder());
    struct stat st;
    if (stat(files.target().c_str(), &st) == 0) {
        return "The pdf file cannot be replaced:\n" + pdf +
               "\nThe new pdf file is written beside it first, and no file can be created in\n" +
               folder + "\n" + reason + "\nPlease select another output folder!!!";
    }
    return "No file can be created in the output folder:\n" + folder + "\n" + reason +
           "\nPlease select another output folder!!!";
}

// One run, from the first file checked to the PDF in its place.
class ConversionRun {
public:
    ConversionRun(const ConversionBackend& backend, RunProgress& progress, const bool& stop,
                  const wxString& pdf, RunFiles& files)
        : backend_(backend), progress_(progress), stop_(stop), pdf_(pdf), files_(files) {}

    // Runs to the end, or to Cancel. False when cancelled: the run then
    // leaves nothing behind and has nothing to report.
    bool Run(const wxArrayString& entries) {
        // Cleared first: the open leaves a reason only when the system gave
        // one, and an earlier call's must not pass for it.
        errno = 0;
        if (backend_.open_output(files_.merged_path().c_str()) != 0) {
            // The system's reason, when there is one: a full disk fails the
            // merged file's very first write.
            if (errno != 0) return WriteFailed(errno);
            report_.NoPdf("the merged pages cannot be written", Said());
            return true;
        }
        bool merged_any = false;
        for (const wxString& entry : entries) {
            if (!Update("Converting..")) return Stopped();
            const Merged merged = Merge(entry);
            if (merged == Merged::kStopped) return Stopped();
            if (merged == Merged::kWriteFailed) {
                const int reason = errno;  // the append's; closing may change it
                backend_.close_output();
                return WriteFailed(reason);
            }
            merged_any |= merged == Merged::kIn;
            if (!Update("Converting........")) return Stopped();
        }
        if (backend_.close_output() == 2) return WriteFailed(errno);
        Said();
        if (!merged_any) {
            report_.NoPdf("none of the files can be converted", {});
            return true;
        }
        const int converted = backend_.convert(files_.pdf_path().c_str(),
                                               files_.merged_path().c_str(), OnPage, this);
        const int reason = errno;
        if (stop_requested_) return false;
        if (converted == 2) return WriteFailed(reason);
        const int published = converted == 0 ? files_.Publish() : 0;
        if (converted != 0) {
            report_.NoPdf(pdf_ + " could not be written completely", Said());
        } else if (published != 0) {
            report_.NoPdf("the new pdf file cannot replace " + pdf_, {{"", std::strerror(published)}});
        } else {
            report_.Written(pdf_, pages_);
        }
        return true;
    }

    const RunReport& report() const { return report_; }

private:
    enum class Merged { kIn, kLeftOut, kStopped, kWriteFailed };

    // Checks one file and appends it.
    Merged Merge(const wxString& entry) {
        const std::string path = PathBytes(entry);
        const std::string refusal = InputRefusal(path);
        if (!refusal.empty()) {
            report_.LeaveOut(entry, FromBytes(refusal), Said());
            return Merged::kLeftOut;
        }
        uint32_t refused = 0;
        char why[128] = "";
        const int checked = backend_.check_pages(path.c_str(), &refused, why, sizeof why);
        if (checked == -3) {
            // It starts as a TIFF file does, yet no page of it can be read.
            report_.LeaveOut(entry, "is damaged", Said());
            return Merged::kLeftOut;
        }
        if (checked != 0) {
            const wxString page = refused ? wxString::Format("page %u ", refused) : wxString();
            report_.LeaveOut(entry, page + FromBytes(why), Said());
            return Merged::kLeftOut;
        }
        Said();
        merging_ = &entry;
        pages_left_out_ = 0;
        const int appended = backend_.append_file(path.c_str(), OnDirectory, OnLeftOut, this);
        if (stop_requested_) return Merged::kStopped;
        // errno holds the system's reason until the caller takes it.
        if (appended == 2) return Merged::kWriteFailed;
        if (appended == -3) {
            report_.LeaveOut(entry, "is damaged", Said());
            return Merged::kLeftOut;
        }
        if (appended != 0 && pages_left_out_ == 0)
            report_.LeaveOut(entry, "some pages could not be copied", Said());
        return Merged::kIn;
    }

    // Writing into the folder failed for the system's reason `error`: no
    // other file can be written there either, so the run ends at once, and
    // no listed file is at fault.
    bool WriteFailed(int error) {
        const wxString reason = FromBytes(std::strerror(error));
        Said();
        report_.NoPdf("writing into " + PathText(files_.folder()) + " failed: " + reason, {});
        return true;
    }

    // Shows message; false once the user has asked to stop, by Cancel or
    // by closing the converter dialog.
    bool Update(const wxString& message) {
        // The update runs pending events, among them a close of the dialog.
        if (!stop_requested_ && !stop_) stop_requested_ = !progress_.Update(message);
        if (stop_) stop_requested_ = true;
        return !stop_requested_;
    }

    bool Stopped() {
        backend_.close_output();
        return false;
    }

    // A page of the file being merged was left out; the file's other pages
    // go on.
    static void OnLeftOut(void* data, uint32_t page, uint32_t pages, int reason) {
        auto* run = static_cast<ConversionRun*>(data);
        ++run->pages_left_out_;
        const wxString what = reason == MERGE_LEFT_OUT_NOT_WRITABLE
                                  ? "uses a compression that can be read but not written again"
                                  : "is damaged";
        run->report_.LeaveOut(*run->merging_,
                              wxString::Format("page %u of %u ", page, pages) + what + " and was left out",
                              run->Said());
    }
    static int OnDirectory(void* run) {
        return static_cast<ConversionRun*>(run)->Update("Converting..") ? 1 : 0;
    }
    static int OnPage(void* data, uint32_t page, uint32_t pages) {
        auto* run = static_cast<ConversionRun*>(data);
        run->page_ = page + 1;
        run->pages_ = pages;
        return run->Update("Converting........") ? 1 : 0;
    }

    // The messages recorded since the last call, the temporary files named
    // as the user knows them: the temporary PDF as the PDF, the merged file
    // by the page being written. While the files are merged, a message of
    // the merged file is one about the page being merged, which the report
    // names already.
    std::vector<TiffMessage> Said() {
        std::vector<TiffMessage> said = messages_.Take();
        const std::string pdf = PathBytes(pdf_);
        const std::string merged =
            page_ ? "page " + std::to_string(page_) : std::string("the merged pages");
        for (TiffMessage& s : said) {
            if (s.module == files_.merged_path() && page_ == 0) s.module.clear();
            for (std::string* text : {&s.module, &s.text}) {
                Replace(text, files_.pdf_path(), pdf);
                Replace(text, files_.merged_path(), merged);
            }
        }
        return said;
    }
    static void Replace(std::string* text, const std::string& what, const std::string& by) {
        if (what.empty()) return;
        for (size_t at = text->find(what); at != std::string::npos;
             at = text->find(what, at + by.size()))
            text->replace(at, what.size(), by);
    }

    const ConversionBackend& backend_;
    RunProgress& progress_;
    const bool& stop_;
    const wxString pdf_;
    const wxString* merging_ = nullptr;  // the entry being appended
    uint32_t pages_left_out_ = 0;        // of that entry
    RunFiles& files_;
    RunMessages messages_;
    RunReport report_;
    bool stop_requested_ = false;
    uint32_t page_ = 0;   // the page being written, from 1; 0 before the first
    uint32_t pages_ = 0;  // the pages of the PDF
};

}  // namespace

void OstravineDlg::OnStartConvert(wxCommandEvent&) {
    const wxString folder = teDir->GetValue();
    const wxString name = tePDF_File->GetValue();
    const wxArrayString entries = lbFiles->GetStrings();
    const wxString pdf_path = folder + name;
    wxString report;
    {
        // The run's files are made before anything else, so that a PDF path
        // that can never be written is refused now, not after the work.
        RunFiles files(PathBytes(pdf_path));
        wxString refusal = RunRefusal(folder, name, entries);
        if (refusal.empty()) refusal = FilesRefusal(pdf_path, files);
        if (!refusal.empty()) {
            services_->ShowMessage(refusal, wxOK | wxCENTRE);
            return;
        }
        running_ = true;
        std::unique_ptr<RunProgress> progress = services_->StartProgress(this);
        ConversionRun run(backend_, *progress, close_requested_, pdf_path, files);
        const bool finished = run.Run(entries);
        running_ = false;
        if (finished && run.report().empty() && chOpen->GetValue())
            services_->OpenDocument(pdf_path);
        if (finished && !run.report().empty()) report = run.report().Text();
    }
    if (close_requested_) {
        Destroy();
        return;
    }
    if (!report.empty()) services_->ShowMessage(report, wxOK | wxCENTRE | wxICON_ERROR);
}
