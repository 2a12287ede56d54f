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
        kRefused,       // the file is left out as a whole, for `why`
        kPageLeftOut,   // the page is left out, for `why` in the engine's
                        // words ("is damaged: it has no width", "has 1
                        // sample of 16 bits: not supported"); empty when
                        // the engine could not convert it and gave none
        kEndsEarly,     // the chain of directories breaks after `directory`
        kJpegDamaged,   // the page was copied from damaged JPEG data
        kNotAllCopied,  // the merger failed without naming a page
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

    // Its chain of directories breaks: how many pages it had is not known.
    bool EndsEarly() const {
        return std::any_of(findings.begin(), findings.end(),
                           [](const Finding& f) { return f.kind == Finding::kEndsEarly; });
    }
};

// The one message at the end of a run that did not go as asked: whether a
// PDF was written, with how many pages, or why not; then every listed file
// that is not, or not wholly, in it, with a line that says why in words
// for the file or for each of its pages (one for consecutive pages left
// out alike); then the pages that are in it damaged. The library's
// messages said while a file was checked, merged and converted stand under
// that file's lines, each once, and at most kLibraryLinesPerFile of them.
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
    // A run that wrote its PDF says so first; one that wrote none says that
    // it did not complete.
    wxString Text() const {
        wxString left_out, converted;
        for (const FileRecord& file : files_) AddLines(file, &left_out, &converted);
        wxString text = written_ ? headline_ : "The conversion did not complete:\n\n" + headline_;
        if (!left_out.empty()) text += "\nLeft out:\n" + left_out;
        if (!converted.empty()) text += "\nDamaged:\n" + converted;
        return text;
    }

private:
    // A line of the message: the file as a whole (`first` 0, or kAfterPages
    // after its page lines), in `one`; or its pages `first` to `last`, in
    // `one` after "page 2 of 3" and in `many` after "pages 2-5 of 9". Then
    // whether the pages are in the PDF, and the findings it tells.
    struct Line {
        uint32_t first;
        uint32_t last;
        wxString one;
        wxString many;
        bool of_pages;
        bool counted;    // a page line says of how many pages
        bool converted;
        std::vector<const Finding*> findings;
    };
    static constexpr uint32_t kAfterPages = UINT32_MAX;

    static Line FileLine(uint32_t order, const wxString& text) {
        return {order, order, text, wxString(), false, false, false, {}};
    }
    static Line PageLine(uint32_t page, const wxString& one, const wxString& many, bool counted = true,
                         bool converted = false) {
        return {page, page, one, many, true, counted, converted, {}};
    }
    // A page left out for `why`, the engine's words: a damaged page with
    // its detail after the words that say so, any other page with its
    // reason before them; with no reason, that it could not be converted.
    static Line LeftOutLine(uint32_t page, const wxString& why) {
        wxString detail;
        if (why.empty())
            return PageLine(page, " could not be converted and was left out",
                            " could not be converted and were left out");
        if (why.StartsWith("is damaged", &detail)) {
            return PageLine(page, " is damaged and was left out" + detail,
                            " are damaged and were left out" +
                                (detail.empty() ? wxString() : ", each for the same reason" + detail));
        }
        return PageLine(page, " " + why + " and was left out", " were left out: each " + why);
    }

    static Line LineOf(const Finding& f, const PageNumbering& numbering) {
        const uint32_t page = numbering.PageOf(f.directory);
        switch (f.kind) {
            case Finding::kRefused:
            case Finding::kNotAllCopied:
                return FileLine(0, f.why);
            case Finding::kPageLeftOut:
                return LeftOutLine(page, f.why);
            case Finding::kEndsEarly: {
                // The copies of a page come after it: where the chain
                // breaks after one, what was lost cannot be told.
                wxString lost = wxString::Format("pages after page %u cannot be read", page);
                if (numbering.IsCopy(f.directory)) {
                    lost = page ? wxString::Format("what follows the reduced-resolution copies after "
                                                   "page %u cannot be read",
                                                   page)
                                : wxString("what follows the reduced-resolution copies at its start "
                                           "cannot be read");
                }
                return FileLine(kAfterPages, "ends early: " + lost + " (the file is cut short or damaged)");
            }
            case Finding::kJpegDamaged:
                return PageLine(page,
                                ": its JPEG data is damaged; it was converted as far as it could be read",
                                ": their JPEG data is damaged; they were converted as far as they could "
                                "be read",
                                false, true);
        }
        return FileLine(0, "cannot be converted");
    }

    // The line's words, its pages counted of `pages` where it says so and
    // they are known (not 0).
    static wxString Words(const Line& line, uint32_t pages) {
        if (!line.of_pages) return line.one;
        const wxString of = line.counted && pages ? wxString::Format(" of %u", pages) : wxString();
        if (line.first == line.last) return wxString::Format("page %u", line.first) + of + line.one;
        return wxString::Format("pages %u-%u", line.first, line.last) + of + line.many;
    }

    // The file's lines in page order, consecutive pages with the same
    // finding on one line, each with the library's messages said before
    // its findings that are not the engine's (they only say in its terms
    // what the lines say) and not said already. Where the file ends early,
    // its pages are not counted: how many it had is not known.
    static void AddLines(const FileRecord& file, wxString* left_out, wxString* converted) {
        std::vector<Line> lines;
        for (const Finding& f : file.findings) {
            lines.push_back(LineOf(f, file.numbering));
            lines.back().findings = {&f};
        }
        std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
            return a.converted != b.converted ? b.converted : a.first < b.first;
        });
        std::vector<Line> joined;
        for (Line& line : lines) {
            Line* before = joined.empty() ? nullptr : &joined.back();
            if (before && before->of_pages && line.of_pages && before->converted == line.converted &&
                before->one == line.one && before->last + 1 == line.first) {
                before->last = line.first;
                before->findings.push_back(line.findings.front());
            } else {
                joined.push_back(std::move(line));
            }
        }
        const uint32_t pages = file.EndsEarly() ? 0 : file.numbering.Pages();
        const std::string path = PathBytes(file.entry);
        std::vector<std::string> shown;
        size_t more = 0;
        wxString* last = nullptr;
        for (const Line& line : joined) {
            wxString& section = line.converted ? *converted : *left_out;
            section += file.entry + ": " + Words(line, pages) + "\n";
            last = &section;
            for (const Finding* finding : line.findings) {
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
        // Pages that the engine cannot convert, though their files passed
        // the check and the merge, cost only themselves: a conversion tells
        // of every one of them, and the run converts once more without
        // them. A page may fail only after others did; the conversions are
        // bounded all the same.
        constexpr int kConversions = 3;
        std::vector<uint32_t> leave_out;
        int converted = 0, reason = 0;
        for (int conversion = 1;; ++conversion) {
            pages_ = 0;
            not_converted_.clear();
            pdf_failure_.clear();
            converted = backend_.convert(files_.pdf_path().c_str(), files_.merged_path().c_str(), OnPage,
                                         this, leave_out.data(), static_cast<uint32_t>(leave_out.size()),
                                         OnFailed);
            reason = errno;
            if (stop_requested_) return false;
            if (converted != 1 || not_converted_.empty() || conversion == kConversions) break;
            for (const uint32_t d : not_converted_)
                leave_out.insert(std::upper_bound(leave_out.begin(), leave_out.end(), d), d);
        }
        if (converted == 2) return WriteFailed(reason);
        // Files may have given only pages that could not be converted: a
        // PDF without a page is none.
        if (converted == 0 && pages_ == 0) {
            report_.NoPdf("none of the files can be converted", {});
            return true;
        }
        const int published = converted == 0 ? files_.Publish() : 0;
        if (converted != 0 && !pdf_failure_.empty()) {
            Said();  // the engine's reason says what its messages say
            report_.NoPdf(pdf_ + " " + pdf_failure_, {});
        } else if (converted != 0) {
            // Pages that still failed have lines of their own that say why.
            const std::vector<TiffMessage> said = Said();
            report_.NoPdf(pdf_ + " could not be written completely",
                          not_converted_.empty() ? said : std::vector<TiffMessage>());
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
        GatherChainMessages(&findings);
        return merged;
    }

    // Whether libtiff speaks of the chain of directories: a directory's
    // count of entries or its link onward cannot be read, or a directory
    // the chain leads to cannot be read at all.
    static bool AboutTheChain(const TiffMessage& s) {
        for (const char* words : {"directory count", "directory link", "Can not read TIFF directory",
                                  "Failed to read directory at offset"})
            if (s.text.find(words) != std::string::npos) return true;
        return false;
    }
    // libtiff says where the chain breaks each time the file is read, the
    // check's and the merger's reading alike: what it says of the chain
    // stands under the line that tells where it breaks, not under a
    // page's.
    static void GatherChainMessages(std::vector<Finding>* findings) {
        const auto ends = std::find_if(findings->begin(), findings->end(),
                                       [](const Finding& f) { return f.kind == Finding::kEndsEarly; });
        if (ends == findings->end()) return;
        for (Finding& f : *findings) {
            if (&f == &*ends) continue;
            const auto chain = std::stable_partition(f.said.begin(), f.said.end(),
                                                     [](const TiffMessage& s) { return !AboutTheChain(s); });
            ends->said.insert(ends->said.end(), chain, f.said.end());
            f.said.erase(chain, f.said.end());
        }
    }

    Merged CheckAndAppend(const wxString& entry) {
        const std::string path = PathBytes(entry);
        const std::string refusal = InputRefusal(path);
        if (!refusal.empty()) return Refuse(FromBytes(refusal));
        RPX_CHECK check = {};
        check.ends_early = OnEndsEarly;
        check.damaged = OnRefusedPage;
        check.refused = OnRefusedPage;
        check.not_a_page = OnNotAPage;
        check.progress = OnProgress;
        check.data = this;
        const int checked = backend_.check_pages(path.c_str(), &check);
        if (stop_requested_) return Merged::kStopped;
        PageNumbering& numbering = record().numbering;
        numbering.SetDirectories(check.directories);
        // -3: it starts as a TIFF file does, yet no page of it can be read.
        if (checked == -3) return Refuse("is damaged");
        // 1: the file as a whole is refused; its pages are told one by one.
        if (checked != 0) return Refuse(check.why[0] ? FromBytes(check.why) : wxString("cannot be converted"));
        if (numbering.Pages() == 0) {
            // Cut short after its copies, the file has lost its pages: the
            // line that says where it ends tells so.
            if (record().EndsEarly()) return Merged::kLeftOut;
            return Refuse("holds no full-size page");
        }
        // The merger skips what the check found damaged or refused and what
        // is no page.
        std::vector<uint32_t> skip = numbering.copies();
        for (const uint32_t d : file_.refused)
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

    // The conversion failed on merged directory `directory` (from 1) for
    // `why`, or with 0 on the PDF as a whole. A page is named under its own
    // file, with what the library said of it, and is left out of the next
    // conversion.
    static void OnFailed(void* data, uint32_t directory, const char* why) {
        auto* run = static_cast<ConversionRun*>(data);
        if (directory == 0) {
            run->pdf_failure_ = FromBytes(why);
            return;
        }
        if (directory > run->merged_.size()) return;
        const MergedPage& page = run->merged_[directory - 1];
        FileRecord& file = run->report_.file(page.record);
        file.findings.push_back(
            {Finding::kPageLeftOut, page.directory, FromBytes(why), run->Said(PathBytes(file.entry))});
        run->not_converted_.push_back(directory);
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
    // The page check found a page damaged, or refused it: it is left out
    // of the merge, and the file's other pages go on.
    static void OnRefusedPage(void* data, uint32_t directory, uint32_t, const char* why) {
        auto* run = static_cast<ConversionRun*>(data);
        run->file_.refused.push_back(directory);
        run->Tell(Finding::kPageLeftOut, directory, FromBytes(why));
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
        run->Tell(Finding::kPageLeftOut, directory,
                  report == MERGE_LEFT_OUT_NOT_WRITABLE
                      ? "uses a compression that can be read but not written again"
                      : "is damaged");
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
        std::vector<uint32_t> refused;  // directories the check found damaged
                                        // or refused, from 1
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
    // What the conversion at hand failed on: merged directories (from 1),
    // and why the PDF as a whole cannot be written.
    std::vector<uint32_t> not_converted_;
    wxString pdf_failure_;
};

}  // namespace

void OstravineDlg::OnStartConvert(wxCommandEvent&) {
    const wxString folder = teDir->GetValue();
    const wxString name = tePDF_File->GetValue();
    const wxArrayString entries = lbFiles->GetStrings();
    const wxString pdf_path = folder + name;
    wxString report;
    bool written = false, open = false;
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
        written = finished && run.report().written();
        open = written && chOpen->GetValue();
        if (finished && !run.report().empty()) report = run.report().Text();
    }
    if (close_requested_) {
        Destroy();
        return;
    }
    // A run that wrote its PDF warns of what it left out; one that wrote
    // none has failed.
    if (!report.empty())
        services_->ShowMessage(report, wxOK | wxCENTRE | (written ? wxICON_WARNING : wxICON_ERROR));
    if (open) services_->OpenDocument(pdf_path);
}
