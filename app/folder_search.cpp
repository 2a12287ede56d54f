/*
 * Reads one folder into sorted lists of matching files and of subfolders, and remembers which
 * folders a walk has entered. ListFolder sorts each non-hidden entry as folder or file, following
 * links to see where they lead, then sorts the kept names by their bytes before putting the folder
 * path in front; VisitedFolders keys folders by device and inode, so a link back is caught.
 */
#include "folder_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "paths.h"

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// True when path is a folder or a link that leads to one.
bool IsFolder(const std::string& path, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ListFolder(const wxString& folder, const wxArrayString& patterns, FolderEntries* entries,
                wxString* why) {
    *entries = FolderEntries();
    const std::string base = PathBytes(folder);
    std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
    if (!dir) {
        *why = wxSysErrorMsgStr(errno);
        return false;
    }
    std::vector<std::string> files, folders;  // names
    for (;;) {
        // Cleared so that a null from readdir tells the end (errno still 0) apart from a read
        // error.
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name[0] == '.') continue;
        // The folder must already end with "/": "/a/" plus "b" gives "/a/b".
        if (IsFolder(base + name, entry->d_type)) {
            folders.push_back(name);
        } else {
            const wxString text = PathText(name);
            if (std::any_of(patterns.begin(), patterns.end(),
                            [&](const wxString& pattern) { return MatchesWildcard(text, pattern); }))
                files.push_back(name);
        }
    }
    if (errno != 0) {
        *why = wxSysErrorMsgStr(errno);
        return false;
    }
    // Byte order: "B" sorts before "a".
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : files) entries->files.Add(PathText(base + name));
    for (const std::string& name : folders) entries->folders.Add(PathText(base + name + "/"));
    return true;
}

bool VisitedFolders::FirstVisit(const wxString& folder) {
    struct stat st;
    if (::stat(PathBytes(folder).c_str(), &st) != 0) return true;
    // second is false when this device and inode pair was already in the set.
    return seen_.insert({st.st_dev, st.st_ino}).second;
}
