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

// A path between the bytes the file system takes and the text that the list
// and the fields show. Names are UTF-8; a byte that is no part of valid
// UTF-8 (a Latin-1 name from an old archive, say) stands in the text as a
// private-use character of its own, so that any path survives the way to
// the text and back byte for byte. Every conversion of a path goes through
// these two.
wxString PathText(const std::string& bytes);
std::string PathBytes(const wxString& path);

// The process's working folder, by PathText; empty when it cannot be told.
wxString CurrentFolder();

// True when both texts name the same file, however each is spelled
// (relative, with "." or "..", through links). Files that do not exist are
// compared by their normalised absolute paths.
bool SameFile(const wxString& a, const wxString& b);

// True when name matches the wildcard pattern ("*" any run, "?" any one
// character), letters compared without regard to case.
bool MatchesWildcard(const wxString& name, const wxString& pattern);

#endif
