// The files a conversion run writes beside the PDF: the temporary TIFF file
// that the merger fills and the temporary PDF that the engine writes. Each
// is created new, under a name that no file in the folder had
// ("<pdf name>.<random>.tmp"), so that no file of the user's is ever
// written over; the finished PDF then takes the place of the PDF in one
// rename, so that a run that fails or is cancelled leaves an earlier PDF of
// that name as it was.
//
// A PDF path that is a symbolic link (a PDF linked into a synced or shared
// folder) stays a link: the files are written beside the file that the
// link names, and the finished PDF takes that file's place.
#ifndef RAVELPAX_APP_RUN_FILES_H
#define RAVELPAX_APP_RUN_FILES_H

#include <string>

class RunFiles {
public:
    explicit RunFiles(std::string pdf_path);
    // Removes the temporary files that still exist.
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // The file that the PDF replaces or creates: the PDF path with its
    // symbolic links followed, or empty when they cannot be (a loop); and
    // its folder, ending in "/".
    const std::string& target() const { return target_; }
    std::string folder() const;

    // Creates both temporary files, empty, in the target's folder. Returns
    // 0, or the system's error number when they cannot be had: ELOOP for
    // links that lead nowhere, ENAMETOOLONG for a name longer than the
    // folder's file system takes (a PDF under that name could never be put
    // in place), else why the folder takes no new file.
    int Create();

    const std::string& merged_path() const { return merged_; }
    const std::string& pdf_path() const { return pdf_; }

    // Puts the finished temporary PDF in the place of the target,
    // replacing an earlier file there, whose permissions it keeps. Returns
    // 0, or the system's error number when the rename fails (the temporary
    // PDF then goes with the object).
    int Publish();

private:
    std::string target_;
    std::string merged_;
    std::string pdf_;
};

// Why the PDF path cannot take a new PDF, or empty when it can: a folder
// or other non-file stands there, or an existing file that the user may
// not write. Links are followed.
std::string PdfPathRefusal(const std::string& pdf_path);

// What file stands at the PDF path (links followed), as far as a run may
// replace it: none, or one that starts as a pdf file does ("%PDF-"); one
// that does not; or one that cannot be read to tell (no read permission).
// A folder or other non-file there counts as none: PdfPathRefusal tells
// of it.
enum class FileAtPdfPath { kNoneOrPdf, kOther, kUnreadable };
FileAtPdfPath CheckFileAtPdfPath(const std::string& pdf_path);

// Why a listed file cannot be read as a TIFF file, in words for the user,
// or empty when it may be one (a file that starts as TIFF files do). Told
// before any reader opens it, so that a pipe or a device, which would keep
// a reader waiting, is never opened: "cannot be read: <the system's
// reason>", "is a folder", "is not a file", "is empty", "is not a TIFF
// file".
std::string InputRefusal(const std::string& path);

#endif
