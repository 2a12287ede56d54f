#include "run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace {

// Room for ".<random>.tmp" within the 255 bytes of a file name.
constexpr size_t kMaxBaseBytes = 200;

// A new, empty file "<base>.<random>.tmp"; never an existing one. Its path,
// or empty with the reason in *why.
std::string CreateUnique(const std::string& base, std::string* why) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = base + ".";
        for (int i = 0; i < 6; ++i) path += kLetters[pick(device)];
        path += ".tmp";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) break;
    }
    *why = std::strerror(errno);
    return std::string();
}

void RemoveIfSet(const std::string& path) {
    if (!path.empty()) unlink(path.c_str());
}

}  // namespace

RunFiles::RunFiles(std::string pdf_path) : target_(std::move(pdf_path)) {}

RunFiles::~RunFiles() {
    RemoveIfSet(merged_);
    RemoveIfSet(pdf_);
}

bool RunFiles::Create(std::string* why) {
    const size_t slash = target_.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    std::string base = target_;
    if (base.size() - name_at > kMaxBaseBytes) base.resize(name_at + kMaxBaseBytes);
    merged_ = CreateUnique(base, why);
    if (!merged_.empty()) pdf_ = CreateUnique(base, why);
    return !pdf_.empty();
}

bool RunFiles::Publish(std::string* why) {
    struct stat earlier;
    if (stat(target_.c_str(), &earlier) == 0) chmod(pdf_.c_str(), earlier.st_mode & 07777);
    if (std::rename(pdf_.c_str(), target_.c_str()) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    pdf_.clear();
    return true;
}

std::string PdfPathRefusal(const std::string& pdf_path) {
    struct stat st;
    if (stat(pdf_path.c_str(), &st) != 0) return std::string();
    if (!S_ISREG(st.st_mode)) return "is not a file";
    // A file without any write permission is protected by its owner's
    // intent, also from a user whom the system would let write it.
    if ((st.st_mode & 0222) == 0 || access(pdf_path.c_str(), W_OK) != 0)
        return "is write-protected";
    return std::string();
}
