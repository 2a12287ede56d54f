// One-level folder enumeration for the recursive folder search, as users of
// the desktop's own file search expect it: names match case-insensitively,
// hidden entries (names starting with ".") are left out, results come sorted
// by name, and a folder reached a second time (through a link) is noticed.
// Names are read as the file system holds their bytes, whatever their
// encoding (see PathText).
#ifndef RAVELPAX_APP_FOLDER_SEARCH_H
#define RAVELPAX_APP_FOLDER_SEARCH_H

#include <sys/types.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include <set>
#include <utility>

// The entries of one folder by their full paths (the folder followed by
// the name), each list sorted by name.
struct FolderEntries {
    // Entries that are not folders and whose names match a pattern.
    wxArrayString files;
    // Folders, links to folders included; each path ends with "/".
    wxArrayString folders;
};

// Reads folder (ending with "/") once; files match when their names match
// any of the patterns. False, with the system's reason in *why, when it
// cannot be read; *entries then holds nothing.
bool ListFolder(const wxString& folder, const wxArrayString& patterns, FolderEntries* entries,
                wxString* why);

// The folders one walk has entered, by their identity on disk.
class VisitedFolders {
public:
    // False when the folder (however reached) was seen before; true
    // otherwise, also when it cannot be examined, so that reading it
    // reports that folder's failure.
    bool FirstVisit(const wxString& folder);

private:
    std::set<std::pair<dev_t, ino_t>> seen_;
};

#endif
