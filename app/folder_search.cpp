#include "folder_search.h"

#include <sys/stat.h>
#include <wx/dir.h>

#include "paths.h"

namespace {

// Names of one kind of entry (wxDIR_FILES or wxDIR_DIRS); without
// wxDIR_HIDDEN the toolkit leaves out names starting with ".".
wxArrayString ListSorted(const wxString& folder, int kind) {
    wxArrayString names;
    wxDir dir(folder);
    if (!dir.IsOpened()) return names;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, kind); more; more = dir.GetNext(&name)) {
        names.Add(name);
    }
    names.Sort();
    return names;
}

}  // namespace

wxArrayString FindMatchingFiles(const wxString& folder, const wxString& pattern) {
    wxArrayString found;
    for (const wxString& name : ListSorted(folder, wxDIR_FILES)) {
        if (MatchesWildcard(name, pattern)) found.Add(folder + name);
    }
    return found;
}

wxArrayString FindSubfolders(const wxString& folder) {
    wxArrayString found;
    for (const wxString& name : ListSorted(folder, wxDIR_DIRS)) found.Add(folder + name);
    return found;
}

bool VisitedFolders::FirstVisit(const wxString& folder) {
    struct stat st;
    if (::stat(PathBytes(folder).c_str(), &st) != 0) return true;
    return seen_.insert({st.st_dev, st.st_ino}).second;
}
