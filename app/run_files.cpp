#include "run_files.h"

#include <fcntl.h>
#include <limits.h>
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

// The links a path may pass through before it counts as a loop, as the
// system counts them.
constexpr int kMaxLinks = 40;

// A new, empty file "<base>.<random>.tmp"; never an existing one. Its path,
// or empty with the system's error number in *error.
std::string CreateUnique(const std::string& base, int* error) {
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
    *error = errno;
    return std::string();
}

void RemoveIfSet(const std::string& path) {
    if (!path.empty()) unlink(path.c_str());
}

size_t NameStart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The path with every symbolic link of its last part followed (the folders
// above it are left as they are: the file is written in the folder the
// last link names). A link whose file does not exist yet names the file
// to create. Empty when the links form a loop.
std::string FollowLinks(std::string path) {
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = readlink(path.c_str(), &to[0], to.size());
        if (n <= 0) return path;
        to.resize(static_cast<size_t>(n));
        path = to[0] == '/' ? to : path.substr(0, NameStart(path)) + to;
    }
    return std::string();
}

}  // namespace

RunFiles::RunFiles(std::string pdf_path) : target_(FollowLinks(std::move(pdf_path))) {}

RunFiles::~RunFiles() {
    RemoveIfSet(merged_);
    RemoveIfSet(pdf_);
}

std::string RunFiles::folder() const { return target_.substr(0, NameStart(target_)); }

int RunFiles::Create() {
    if (target_.empty()) return ELOOP;
    const size_t name_at = NameStart(target_);
    const std::string dir = name_at ? target_.substr(0, name_at) : std::string(".");
    // A folder that cannot be asked (it does not exist) fails below.
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max > 0 && target_.size() - name_at > static_cast<size_t>(name_max)) return ENAMETOOLONG;
    std::string base = target_;
    if (base.size() - name_at > kMaxBaseBytes) base.resize(name_at + kMaxBaseBytes);
    int error = 0;
    merged_ = CreateUnique(base, &error);
    if (!merged_.empty()) pdf_ = CreateUnique(base, &error);
    if (!pdf_.empty()) return 0;
    RemoveIfSet(merged_);
    merged_.clear();
    return error;
}

int RunFiles::Publish() {
    struct stat earlier;
    if (stat(target_.c_str(), &earlier) == 0) chmod(pdf_.c_str(), earlier.st_mode & 07777);
    if (std::rename(pdf_.c_str(), target_.c_str()) != 0) return errno;
    pdf_.clear();
    return 0;
}

std::string PdfPathRefusal(const std::string& pdf_path) {
    struct stat st;
    if (stat(pdf_path.c_str(), &st) != 0) return std::string();
    if (!S_ISREG(st.st_mode)) return "is not a file";
    // A file without any write permission is protected by its owner's
    // intent, also from a user whom the system would let write it. A file
    // on a read-only file system is refused with that reason when the
    // run's files are made.
    if ((st.st_mode & 0222) == 0 || (access(pdf_path.c_str(), W_OK) != 0 && errno != EROFS))
        return "is write-protected";
    return std::string();
}

namespace {

// Reads the first bytes of the file at path into head: how many it read
// (fewer in a shorter file), or -1 with the system's reason in errno.
ssize_t ReadHead(const std::string& path, unsigned char* head, size_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n;
    do n = read(fd, head, size);
    while (n < 0 && errno == EINTR);
    const int reason = errno;
    close(fd);
    errno = reason;
    return n;
}

}  // namespace

FileAtPdfPath CheckFileAtPdfPath(const std::string& pdf_path) {
    struct stat st;
    if (stat(pdf_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileAtPdfPath::kNoneOrPdf;
    static const char kPdf[] = "%PDF-";
    unsigned char head[sizeof kPdf - 1];
    const ssize_t n = ReadHead(pdf_path, head, sizeof head);
    if (n < 0) return FileAtPdfPath::kUnreadable;
    return n == sizeof head && std::memcmp(head, kPdf, sizeof head) == 0 ? FileAtPdfPath::kNoneOrPdf
                                                                         : FileAtPdfPath::kOther;
}

std::string InputRefusal(const std::string& path) {
    const auto cannot_read = [] { return "cannot be read: " + std::string(std::strerror(errno)); };
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return cannot_read();
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "is not a file";
    if (st.st_size == 0) return "is empty";
    unsigned char head[4] = {};
    const ssize_t n = ReadHead(path, head, sizeof head);
    if (n < 0) return cannot_read();
    // "II" then 42 (classic) or 43 (BigTIFF) in little-endian order, or
    // "MM" and the same in big-endian order.
    const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return n == sizeof head && (little || big) ? std::string() : "is not a TIFF file";
}
