// Path texts of the converter dialog: the output-folder and PDF-name rules,
// folder and file-name parts, and file identity. No window is needed here.
#ifndef RAVELPAX_APP_PATHS_H
#define RAVELPAX_APP_PATHS_H

#include <string>

#include <wx/string.h>

// The folder followed by "/" unless it already ends with "/" (an empty folder
// becomes "/").
wxString WithTrailingSeparator(const wxString& folder);

// The text before the last "/" of path ("/" itself when that is the first
// character); empty when path holds no "/".
wxString FolderPart(const wxString& path);

// The text after the last "/" of path (all of it when there is none).
wxString FileNamePart(const wxString& path);

// The PDF name derived from a file path: its file-name part cut before the
// first "." and followed by ".pdf" (scan.tif and scan.01.tif give scan.pdf,
// .tif gives .pdf).
wxString PdfNameFor(const wxString& path);

// The bytes of a path as the file system takes them.
std::string PathBytes(const wxString& path);

// True when both texts name the same file, however each is spelled
// (relative, with "." or "..", through links). Files that do not exist are
// compared by their normalised absolute paths.
bool SameFile(const wxString& a, const wxString& b);

// True when name matches the wildcard pattern ("*" any run, "?" any one
// character), letters compared without regard to case.
bool MatchesWildcard(const wxString& name, const wxString& pattern);

#endif
