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

// A line about one listed file in the message at the end of a run, with
// what the library said before it.
struct FileLine {
    // Where it stands among the file's lines: the page it is about, 0 for
    // the file as a whole, kAfterPages for pages after the last.
    uint32_t page;
    wxString why;
    std::vector<TiffMessage> said;
    // The page is in the PDF, damaged; otherwise the line tells of what
    // was left out.
    bool converted = false;
};
constexpr uint32_t kAfterPages = UINT32_MAX;

// The one message at the end of a run that did not go as asked: whether a
// PDF was written, with how many pages, or why not; then every listed file
// that is not, or not wholly, in it, with a line that says why in words
// for the file or for each of its pages; then the pages that are in it
// damaged. The library's messages said while a file was checked and merged
// stand under that file's lines, each once, and at most
// kLibraryLinesPerFile of them.
class RunReport {
public:
    static constexpr size_t kLibraryLinesPerFile = 3;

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
    // The lines about one listed file, in page order. The engine's
    // messages only say in its terms what the lines say, and a message
    // about the file itself needs no name.
    void AddFile(const wxString& entry, std::vector<FileLine> lines) {
        if (lines.empty()) return;
        std::stable_sort(lines.begin(), lines.end(),
                         [](const FileLine& a, const FileLine& b) { return a.page < b.page; });
        const std::string file = PathBytes(entry);
        std::vector<std::string> shown;
        size_t more = 0;
        wxString* last = nullptr;
        for (const FileLine& line : lines) {
            wxString& section = line.converted ? converted_ : left_out_;
            section += entry + ": " + line.why + "\n";
            last = &section;
            for (const TiffMessage& s : line.said) {
                if (s.module == RPX_MODULE) continue;
                // libtiff names the file in many texts, too.
                const std::string said =
                    s.text.rfind(file + ": ", 0) == 0 ? s.text.substr(file.size() + 2) : s.text;
                const std::string text =
                    s.module.empty() || s.module == file ? said : s.module + ": " + said;
                if (std::find(shown.begin(), shown.end(), text) != shown.end()) continue;
                shown.push_back(text);
                if (shown.size() > kLibraryLinesPerFile)
                    ++more;
                else
                    section += "    " + FromBytes(text) + "\n";
            }
        }
        if (more) *last += wxString::Format("    (%zu more)\n", more);
    }
    // Nothing went otherwise than asked.
    bool empty() const { return written_ && left_out_.empty() && converted_.empty(); }
    bool written() const { return written_; }
    wxString Text() const {
        wxString text = "The conversion did not complete:\n\n" + headline_;
        if (!left_out_.empty()) text += "\nLeft out:\n" + left_out_;
        if (!converted_.empty()) text += "\nDamaged:\n" + converted_;
        return text;
    }

private:
    bool written_ = false;
    wxString headline_;
    wxString left_out_;
    wxString converted_;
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
// listed files or over a file that is not a pdf file or cannot be read, or
// the PDF path holds a file that may not be replaced.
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
    // Only a pdf file is replaced: another file of the user's that the
    // name happens to hit (a scan, notes), or one that cannot be read to
    // tell, stays.
    const FileAtPdfPath existing = CheckFileAtPdfPath(PathBytes(pdf));
    if (existing == FileAtPdfPath::kOther) return pdf + " exists and is not a pdf file; choose another name";
    if (existing == FileAtPdfPath::kUnreadable) return pdf + " exists and cannot be read; choose another name";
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
        // Files may have given only directories that are no pages
        // (thumbnails beside a page left out): a PDF without a page is none.
        if (converted == 0 && pages_ == 0) {
            report_.NoPdf("none of the files can be converted", {});
            return true;
        }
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

    // Checks one file and appends it; its lines, if any, go into the
    // report with everything the library said meanwhile.
    Merged Merge(const wxString& entry) {
        Said();  // what was said before the file is not about it
        file_ = FileState();
        const Merged merged = CheckAndAppend(entry);
        std::vector<TiffMessage> rest = Said();
        if (!file_.lines.empty()) {
            std::vector<TiffMessage>& said = file_.lines.back().said;
            said.insert(said.end(), rest.begin(), rest.end());
        }
        report_.AddFile(entry, std::move(file_.lines));
        return merged;
    }

    Merged CheckAndAppend(const wxString& entry) {
        const std::string path = PathBytes(entry);
        const std::string refusal = InputRefusal(path);
        if (!refusal.empty()) return Refuse(FromBytes(refusal));
        RPX_CHECK check = {};
        check.ends_early = OnEndsEarly;
        check.damaged = OnDamaged;
        check.data = this;
        const int checked = backend_.check_pages(path.c_str(), &check);
        // -3: it starts as a TIFF file does, yet no page of it can be read.
        if (checked == -3) return Refuse("is damaged");
        if (checked != 0) {
            const wxString page = check.page ? wxString::Format("page %u ", check.page) : wxString();
            return Refuse(page + (check.why[0] ? FromBytes(check.why) : wxString("cannot be converted")));
        }
        std::sort(file_.damaged.begin(), file_.damaged.end());
        const int appended =
            backend_.append_file(path.c_str(), OnDirectory, OnMergedPage, this, file_.damaged.data(),
                                 static_cast<uint32_t>(file_.damaged.size()));
        if (stop_requested_) return Merged::kStopped;
        // errno holds the system's reason until the caller takes it.
        if (appended == 2) return Merged::kWriteFailed;
        if (appended == -3) return Refuse("is damaged");
        if (appended != 0 && file_.merger_left_out == 0) Tell(0, "some pages could not be copied");
        // A file whose every page was left out gave nothing to the PDF.
        return file_.damaged.size() + file_.merger_left_out < check.directories ? Merged::kIn
                                                                                : Merged::kLeftOut;
    }

    // The file is left out as a whole: one line stands for it, with all
    // that was said while it was checked.
    Merged Refuse(const wxString& why) {
        std::vector<TiffMessage> said;
        for (FileLine& line : file_.lines) said.insert(said.end(), line.said.begin(), line.said.end());
        const std::vector<TiffMessage> rest = Said();
        said.insert(said.end(), rest.begin(), rest.end());
        file_.lines = {{0, why, std::move(said)}};
        return Merged::kLeftOut;
    }

    // A line about the file at hand, after what was said since the last.
    void Tell(uint32_t page, const wxString& why, bool converted = false) {
        file_.lines.push_back({page, why, Said(), converted});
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

    // The file's directory chain breaks after `directories`: the pages
    // after them are lost.
    static void OnEndsEarly(void* data, uint32_t directories) {
        static_cast<ConversionRun*>(data)->Tell(
            kAfterPages, wxString::Format("ends early: pages after page %u cannot be read (the file "
                                          "is cut short or damaged)",
                                          directories));
    }
    // The page check found a page damaged: it is left out of the merge, and
    // the file's other pages go on.
    static void OnDamaged(void* data, uint32_t page, uint32_t pages, const char* why) {
        auto* run = static_cast<ConversionRun*>(data);
        run->file_.damaged.push_back(page);
        // The check's detail, as in "is damaged: it has no width".
        const wxString detail = wxString(FromBytes(why)).AfterFirst(':').Trim(false);
        run->Tell(page, LeftOutPage(page, pages, "is damaged") + (detail.empty() ? "" : ": " + detail));
    }
    // The merger left out a page of the file, or copied it from damaged
    // data.
    static void OnMergedPage(void* data, uint32_t page, uint32_t pages, int report) {
        auto* run = static_cast<ConversionRun*>(data);
        if (report == MERGE_COPIED_DAMAGED) {
            run->Tell(page,
                      wxString::Format("page %u: its JPEG data is damaged; it was converted as far "
                                       "as it could be read",
                                       page),
                      true);
            return;
        }
        ++run->file_.merger_left_out;
        run->Tell(page, LeftOutPage(page, pages,
                                    report == MERGE_LEFT_OUT_NOT_WRITABLE
                                        ? "uses a compression that can be read but not written again"
                                        : "is damaged"));
    }
    static wxString LeftOutPage(uint32_t page, uint32_t pages, const wxString& what) {
        return wxString::Format("page %u of %u ", page, pages) + what + " and was left out";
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
    // What the run has learnt of the file being checked and merged.
    struct FileState {
        std::vector<FileLine> lines;
        std::vector<uint32_t> damaged;  // directories the check found damaged, from 1
        uint32_t merger_left_out = 0;   // directories the merger left out
    } file_;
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
    bool open = false;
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
        // A PDF that was written is opened when asked, also when the run
        // left something out.
        open = finished && run.report().written() && chOpen->GetValue();
        if (finished && !run.report().empty()) report = run.report().Text();
    }
    if (close_requested_) {
        Destroy();
        return;
    }
    if (!report.empty()) services_->ShowMessage(report, wxOK | wxCENTRE | wxICON_ERROR);
    if (open) services_->OpenDocument(pdf_path);
}
