// The conversion run of the converter dialog: each listed file's pages are
// checked against the engine's rules, the files whose pages it takes are
// gathered into one temporary TIFF file by the merger, and the engine
// turns that into a temporary PDF, which then takes the PDF's place. The
// progress window moves, and Cancel is heard, at every file, every checked
// or copied directory and every written page.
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

// How the directories of one listed file count as pages in the messages:
// its full pages, from 1 in the file's own order. Directories that are no
// pages (reduced-resolution copies, masks), which a run skips, are not
// counted.
class PageNumbering {
public:
    void SetDirectories(uint32_t directories) { directories_ = directories; }
    void AddCopy(uint32_t directory) {
        copies_.insert(std::upper_bound(copies_.begin(), copies_.end(), directory), directory);
    }
    bool IsCopy(uint32_t directory) const {
        return std::binary_search(copies_.begin(), copies_.end(), directory);
    }
    // The directories (from 1, ascending) that are no pages.
    const std::vector<uint32_t>& copies() const { return copies_; }
    uint32_t Pages() const {
        return directories_ > copies_.size() ? directories_ - static_cast<uint32_t>(copies_.size()) : 0;
    }
    // The page that directory `directory` (from 1) is; for a copy, the
    // page before it.
    uint32_t PageOf(uint32_t directory) const {
        const auto copies = std::upper_bound(copies_.begin(), copies_.end(), directory) - copies_.begin();
        return directory - static_cast<uint32_t>(copies);
    }

private:
    uint32_t directories_ = 0;
    std::vector<uint32_t> copies_;
};

// Something the run learnt of one listed file or one of its pages, with
// what the library said just before.
struct Finding {
    enum Kind {
        kRefused,         // the file is left out as a whole, for `why`
        kDamaged,         // the page check found the page damaged; `why`
                          // holds its detail, if any
        kEndsEarly,       // the chain of directories breaks after `directory`
        kLeftOutDamaged,  // the merger could not read the page's data
        kNotWritable,     // the merger could not write the page again
        kJpegDamaged,     // the page was copied from damaged JPEG data
        kNotConverted,    // the engine could not convert the page
        kNotAllCopied,    // the merger failed without naming a page
    };
    Kind kind;
    uint32_t directory;  // from 1
    wxString why;
    std::vector<TiffMessage> said;
};

// One listed file in a run: what it holds and what was found of it.
struct FileRecord {
    wxString entry;
    PageNumbering numbering;
    std::vector<Finding> findings;
};

// The one message at the end of a run that did not go as asked: whether a
// PDF was written, with how many pages, or why not; then every listed file
// that is not, or not wholly, in it, with a line that says why in words
// for the file or for each of its pages; then the pages that are in it
// damaged. The library's messages said while a file was checked, merged
// and converted stand under that file's lines, each once, and at most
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
    // A new record for the next listed file; its place in the list.
    size_t AddFile(const wxString& entry) {
        files_.push_back({entry, {}, {}});
        return files_.size() - 1;
    }
    FileRecord& file(size_t index) { return files_[index]; }
    // Nothing went otherwise than asked.
    bool empty() const {
        return written_ && std::all_of(files_.begin(), files_.end(),
                                       [](const FileRecord& f) { return f.findings.empty(); });
    }
    bool written() const { return written_; }
    wxString Text() const {
        wxString left_out, converted;
        for (const FileRecord& file : files_) AddLines(file, &left_out, &converted);
        wxString text = "The conversion did not complete:\n\n" + headline_;
        if (!left_out.empty()) text += "\nLeft out:\n" + left_out;
        if (!converted.empty()) text += "\nDamaged:\n" + converted;
        return text;
    }

private:
    // A line of the message: where it stands among its file's lines (the
    // page it is about, 0 for the file as a whole, kAfterPages after the
    // last), its words, and whether the page is in the PDF.
    struct Line {
        uint32_t order;
        wxString why;
        bool converted;
    };
    static constexpr uint32_t kAfterPages = UINT32_MAX;

    static Line LineOf(const Finding& f, const PageNumbering& numbering) {
        const uint32_t page = numbering.PageOf(f.directory);
        const auto left_out = [&](const wxString& what) {
            return Line{page, wxString::Format("page %u of %u ", page, numbering.Pages()) + what +
                                  " and was left out",
                        false};
        };
        switch (f.kind) {
            case Finding::kRefused:
            case Finding::kNotAllCopied:
                return {0, f.why, false};
            case Finding::kDamaged: {
                Line line = left_out("is damaged");
                if (!f.why.empty()) line.why += ": " + f.why;
                return line;
            }
            case Finding::kEndsEarly:
                // The copies of a page come after it: where the chain
                // breaks after one, what was lost cannot be told.
                return {kAfterPages,
                        (numbering.IsCopy(f.directory)
                             ? wxString::Format("ends early: what follows the reduced-resolution "
                                                "copies after page %u cannot be read",
                                                page)
                             : wxString::Format("ends early: pages after page %u cannot be read", page)) +
                            " (the file is cut short or damaged)",
                        false};
            case Finding::kLeftOutDamaged:
                return left_out("is damaged");
            case Finding::kNotWritable:
                return left_out("uses a compression that can be read but not written again");
            case Finding::kJpegDamaged:
                return {page,
                        wxString::Format("page %u: its JPEG data is damaged; it was converted as far "
                                         "as it could be read",
                                         page),
                        true};
            case Finding::kNotConverted:
                return left_out("could not be converted");
        }
        return {0, "cannot be converted", false};
    }

    // The file's lines in page order, each with the library's messages said
    // before it that are not the engine's (they only say in its terms what
    // the lines say) and not said already.
    static void AddLines(const FileRecord& file, wxString* left_out, wxString* converted) {
        std::vector<std::pair<Line, const Finding*>> lines;
        for (const Finding& f : file.findings) lines.push_back({LineOf(f, file.numbering), &f});
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& a, const auto& b) { return a.first.order < b.first.order; });
        const std::string path = PathBytes(file.entry);
        std::vector<std::string> shown;
        size_t more = 0;
        wxString* last = nullptr;
        for (const auto& [line, finding] : lines) {
            wxString& section = line.converted ? *converted : *left_out;
            section += file.entry + ": " + line.why + "\n";
            last = &section;
            for (const TiffMessage& s : finding->said) {
                if (s.module == RPX_MODULE) continue;
                // libtiff names the file in many texts, too.
                const std::string said =
                    s.text.rfind(path + ": ", 0) == 0 ? s.text.substr(path.size() + 2) : s.text;
                const std::string text =
                    s.module.empty() || s.module == path ? said : s.module + ": " + said;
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

    bool written_ = false;
    wxString headline_;
    std::vector<FileRecord> files_;  // every listed file, in list order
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
        // A page that the engine cannot convert, though its file passed
        // the check and the merge, costs only itself: the conversion goes
        // again without it.
        std::vector<uint32_t> leave_out;
        int converted = 0, reason = 0;
        for (;;) {
            pages_ = 0;
            uint32_t failed = 0;
            converted = backend_.convert(files_.pdf_path().c_str(), files_.merged_path().c_str(), OnPage,
                                         this, leave_out.data(), static_cast<uint32_t>(leave_out.size()),
                                         &failed);
            reason = errno;
            if (stop_requested_) return false;
            if (converted != 1 || !LeaveOut(failed, &leave_out)) break;
        }
        if (converted == 2) return WriteFailed(reason);
        // Files may have given only pages that could not be converted: a
        // PDF without a page is none.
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

    // Checks one file and appends it; what was found of it goes into the
    // report with everything the library said meanwhile.
    Merged Merge(const wxString& entry) {
        Said();  // what was said before the file is not about it
        file_ = FileState();
        file_.record = report_.AddFile(entry);
        const Merged merged = CheckAndAppend(entry);
        std::vector<TiffMessage> rest = Said();
        std::vector<Finding>& findings = record().findings;
        if (!findings.empty()) {
            std::vector<TiffMessage>& said = findings.back().said;
            said.insert(said.end(), rest.begin(), rest.end());
        }
        return merged;
    }

    Merged CheckAndAppend(const wxString& entry) {
        const std::string path = PathBytes(entry);
        const std::string refusal = InputRefusal(path);
        if (!refusal.empty()) return Refuse(FromBytes(refusal));
        RPX_CHECK check = {};
        check.ends_early = OnEndsEarly;
        check.damaged = OnDamaged;
        check.not_a_page = OnNotAPage;
        check.progress = OnProgress;
        check.data = this;
        const int checked = backend_.check_pages(path.c_str(), &check);
        if (stop_requested_) return Merged::kStopped;
        PageNumbering& numbering = record().numbering;
        numbering.SetDirectories(check.directories);
        // -3: it starts as a TIFF file does, yet no page of it can be read.
        if (checked == -3) return Refuse("is damaged");
        if (checked != 0) {
            const wxString page =
                check.page ? wxString::Format("page %u ", numbering.PageOf(check.page)) : wxString();
            return Refuse(page + (check.why[0] ? FromBytes(check.why) : wxString("cannot be converted")));
        }
        if (numbering.Pages() == 0) return Refuse("holds no full-size page");
        // The merger skips what the check found damaged and what is no
        // page.
        std::vector<uint32_t> skip = numbering.copies();
        for (const uint32_t d : file_.damaged)
            skip.insert(std::upper_bound(skip.begin(), skip.end(), d), d);
        const int appended = backend_.append_file(path.c_str(), OnProgress, OnMergedPage, this, skip.data(),
                                                  static_cast<uint32_t>(skip.size()));
        if (stop_requested_) return Merged::kStopped;
        // errno holds the system's reason until the caller takes it.
        if (appended == 2) return Merged::kWriteFailed;
        if (appended == -3) return Refuse("is damaged");
        if (appended != 0 && file_.merger_left_out == 0)
            Tell(Finding::kNotAllCopied, 0, "some pages could not be copied");
        // A file whose every page was left out gave nothing to the PDF.
        return file_.copied != 0 ? Merged::kIn : Merged::kLeftOut;
    }

    // The file is left out as a whole: one line stands for it, with all
    // that was said while it was checked.
    Merged Refuse(const wxString& why) {
        std::vector<Finding>& findings = record().findings;
        std::vector<TiffMessage> said;
        for (Finding& f : findings) said.insert(said.end(), f.said.begin(), f.said.end());
        const std::vector<TiffMessage> rest = Said();
        said.insert(said.end(), rest.begin(), rest.end());
        findings = {{Finding::kRefused, 0, why, std::move(said)}};
        return Merged::kLeftOut;
    }

    FileRecord& record() { return report_.file(file_.record); }

    // A finding about the file at hand, after what was said since the last.
    void Tell(Finding::Kind kind, uint32_t directory, const wxString& why = wxString()) {
        record().findings.push_back({kind, directory, why, Said()});
    }

    // Merged directory `failed` (from 1) could not be converted: its page
    // is named under its own file, with what the library said of it, and
    // the merged directories to leave out take it in. False when no page
    // is to blame, or that one was left out already.
    bool LeaveOut(uint32_t failed, std::vector<uint32_t>* leave_out) {
        if (failed == 0 || failed > merged_.size() ||
            std::binary_search(leave_out->begin(), leave_out->end(), failed))
            return false;
        const MergedPage& page = merged_[failed - 1];
        FileRecord& file = report_.file(page.record);
        file.findings.push_back({Finding::kNotConverted, page.directory, wxString(),
                                 Said(PathBytes(file.entry))});
        leave_out->insert(std::upper_bound(leave_out->begin(), leave_out->end(), failed), failed);
        return true;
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

    // The file's directory chain breaks after `directories`: what comes
    // after them is lost.
    static void OnEndsEarly(void* data, uint32_t directories) {
        static_cast<ConversionRun*>(data)->Tell(Finding::kEndsEarly, directories);
    }
    // The page check found a page damaged: it is left out of the merge, and
    // the file's other pages go on.
    static void OnDamaged(void* data, uint32_t directory, uint32_t, const char* why) {
        auto* run = static_cast<ConversionRun*>(data);
        run->file_.damaged.push_back(directory);
        // The check's detail, as in "is damaged: it has no width".
        run->Tell(Finding::kDamaged, directory, wxString(FromBytes(why)).AfterFirst(':').Trim(false));
    }
    // A reduced-resolution copy or a mask: skipped, and not counted among
    // the file's pages.
    static void OnNotAPage(void* data, uint32_t directory) {
        static_cast<ConversionRun*>(data)->record().numbering.AddCopy(directory);
    }
    // The merger copied a directory of the file, perhaps from damaged
    // data, or left it out.
    static void OnMergedPage(void* data, uint32_t directory, uint32_t, int report) {
        auto* run = static_cast<ConversionRun*>(data);
        if (report == MERGE_COPIED || report == MERGE_COPIED_DAMAGED) {
            run->merged_.push_back({run->file_.record, directory});
            ++run->file_.copied;
            if (report == MERGE_COPIED_DAMAGED) run->Tell(Finding::kJpegDamaged, directory);
            return;
        }
        ++run->file_.merger_left_out;
        run->Tell(report == MERGE_LEFT_OUT_NOT_WRITABLE ? Finding::kNotWritable : Finding::kLeftOutDamaged,
                  directory);
    }
    // Between the directories and pages that the check and the merger go
    // through: up to twice for each of 65535 directories. The window pulses
    // at most every tenth of a second, and an update between pulses costs
    // a fraction of a microsecond, so every call goes to it.
    static int OnProgress(void* run) {
        return static_cast<ConversionRun*>(run)->Update("Converting..") ? 1 : 0;
    }
    static int OnPage(void* data, uint32_t, uint32_t pages) {
        auto* run = static_cast<ConversionRun*>(data);
        run->pages_ = pages;
        return run->Update("Converting........") ? 1 : 0;
    }

    // The messages recorded since the last call, the temporary files named
    // as the user knows them: the temporary PDF as the PDF, the merged file
    // as `merged_as`. A message whose module is the merged file is about
    // the page at hand, which the line it stands under names already.
    std::vector<TiffMessage> Said(const std::string& merged_as = "the merged pages") {
        std::vector<TiffMessage> said = messages_.Take();
        const std::string pdf = PathBytes(pdf_);
        for (TiffMessage& s : said) {
            if (s.module == files_.merged_path()) s.module.clear();
            for (std::string* text : {&s.module, &s.text}) {
                Replace(text, files_.pdf_path(), pdf);
                Replace(text, files_.merged_path(), merged_as);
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
        size_t record = 0;              // its record in the report
        std::vector<uint32_t> damaged;  // directories the check found damaged, from 1
        uint32_t merger_left_out = 0;   // directories the merger left out
        uint32_t copied = 0;            // directories the merger copied
    } file_;
    // Where each directory of the merged file comes from: a listed file's
    // record and its directory there (from 1).
    struct MergedPage {
        size_t record;
        uint32_t directory;
    };
    std::vector<MergedPage> merged_;
    RunFiles& files_;
    RunMessages messages_;
    RunReport report_;
    bool stop_requested_ = false;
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
