// One-level folder enumeration for the recursive folder search, as users of
// the desktop's own file search expect it: names match case-insensitively,
// hidden entries (names starting with ".") are left out, results come sorted
// by name, and a folder reached a second time (through a link) is noticed.
#ifndef RAVELPAX_APP_FOLDER_SEARCH_H
#define RAVELPAX_APP_FOLDER_SEARCH_H

#include <sys/types.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include <set>
#include <utility>

// Full paths (folder followed by the name; folder ends with "/") of the
// entries of folder that are not folders and whose names match pattern.
// A folder that cannot be read logs the toolkit's error and gives nothing.
wxArrayString FindMatchingFiles(const wxString& folder, const wxString& pattern);

// Full paths of the folders in folder (ending with "/"), links to folders
// included.
wxArrayString FindSubfolders(const wxString& folder);

// The folders one walk has entered, by their identity on disk.
class VisitedFolders {
public:
    // False when the folder (however reached) was seen before; true
    // otherwise, also when it cannot be examined, so that the enumeration
    // reports that folder's failure.
    bool FirstVisit(const wxString& folder);

private:
    std::set<std::pair<dev_t, ino_t>> seen_;
};

#endif
