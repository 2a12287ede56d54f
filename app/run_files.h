// The files a conversion run writes beside the PDF: the temporary TIFF file
// that the merger fills and the temporary PDF that the engine writes. Each
// is created new, under a name that no file in the folder had
// ("<pdf name>.<random>.tmp"), so that no file of the user's is ever
// written over; the finished PDF then takes the place of the PDF path in
// one rename, so that a run that fails or is cancelled leaves an earlier
// PDF of that name as it was.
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

    // Creates both temporary files, empty, in the PDF's folder. False, with
    // the system's reason in *why, when the folder takes no new file.
    bool Create(std::string* why);

    const std::string& merged_path() const { return merged_; }
    const std::string& pdf_path() const { return pdf_; }

    // Puts the finished temporary PDF in the place of the PDF path,
    // replacing an earlier file there, whose permissions it keeps. False,
    // with the reason in *why, when the rename fails (the temporary PDF
    // then goes with the object).
    bool Publish(std::string* why);

private:
    std::string target_;
    std::string merged_;
    std::string pdf_;
};

// Why the PDF path cannot take a new PDF, or empty when it can: a folder
// or other non-file stands there, or an existing file that the user may
// not write.
std::string PdfPathRefusal(const std::string& pdf_path);

#endif
