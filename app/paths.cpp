/*
 * Holds the text rules for the dialog's paths. These are folder and name splitting on "/", the
 * PDF-name rule, and a byte-exact round trip between file-system bytes and wxString through one
 * shared UTF-8 converter. It also has a file-identity test with a lexical fallback and a
 * case-insensitive wildcard match.
 */
#include "paths.h"

#include <filesystem>

#include <wx/strconv.h>

namespace fs = std::filesystem;

wxString WithTrailingSeparator(const wxString& folder) {
    return folder.EndsWith("/") ? folder : folder + "/";
}

wxString FolderPart(const wxString& path) {
    const size_t slash = path.rfind('/');
    if (slash == wxString::npos) return wxString();
    // For example, "/x.tif" gives "/" and "a/b.tif" gives "a".
    return slash == 0 ? wxString("/") : path.Left(slash);
}

wxString FileNamePart(const wxString& path) {
    const size_t slash = path.rfind('/');
    return slash == wxString::npos ? path : path.Mid(slash + 1);
}

// Example: "/scans/a.b.tif" gives the name "a.b.tif", which is cut to "a", giving "a.pdf". A name
// with no dot is kept whole.
wxString PdfNameFor(const wxString& path) { return FileNamePart(path).BeforeFirst('.') + ".pdf"; }

namespace {

const wxMBConvUTF8& PathConversion() {
    // The converter is built once, on first use, and shared by both directions so they map invalid
    // bytes alike.
    static const wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conversion;
}

}  // namespace

wxString PathText(const std::string& bytes) {
    return wxString(bytes.data(), PathConversion(), bytes.size());
}

std::string PathBytes(const wxString& path) {
    const wxScopedCharBuffer bytes = path.mb_str(PathConversion());
    return std::string(bytes.data(), bytes.length());
}

wxString CurrentFolder() {
    std::error_code ec;
    // On failure current_path returns an empty path, which yields empty text.
    return PathText(fs::current_path(ec).string());
}

bool SameFile(const wxString& a, const wxString& b) {
    const fs::path pa(PathBytes(a));
    const fs::path pb(PathBytes(b));
    std::error_code ec;
    if (fs::exists(pa, ec) && fs::exists(pb, ec)) {
        // If equivalent fails with an error, the lexical comparison below decides instead.
        const bool same = fs::equivalent(pa, pb, ec);
        if (!ec) return same;
    }
    std::error_code eca;
    std::error_code ecb;
    const fs::path ca = fs::weakly_canonical(fs::absolute(pa, eca), eca);
    const fs::path cb = fs::weakly_canonical(fs::absolute(pb, ecb), ecb);
    return !eca && !ecb && ca == cb;
}

bool MatchesWildcard(const wxString& name, const wxString& pattern) {
    // Iterative match with one backtrack point: the last "*" seen.
    const wxString n = name.Lower();
    const wxString p = pattern.Lower();
    size_t ni = 0, pi = 0, star = wxString::npos, resume = 0;
    while (ni < n.length()) {
        if (pi < p.length() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++ni;
            ++pi;
        } else if (pi < p.length() && p[pi] == '*') {
            star = pi++;
            resume = ni;
        } else if (star != wxString::npos) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.length() && p[pi] == '*') ++pi;
    return pi == p.length();
}
