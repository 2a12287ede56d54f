/*
 * Runs external PDF tools as child processes and turns what they print or write into values the
 * tests can check. run_command spawns a program with its stdout and stderr on one pipe and waits
 * for its exit code, and every checker and renderer builds an argument list for it. Each renderer
 * writes into its own ScratchDir, reads the page back as 8-bit RGB, and lets the folder be removed
 * when it returns. psnr and max_channel_difference compare such images, and expect_pdf_pages runs
 * the check, the page count and the per-page comparison in that order. ScratchMount gives a test a
 * small tmpfs it can fill or make read-only.
 */
#include "pdf_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// posix_spawnp takes the environment explicitly, and passing environ gives the child the test's
// own.
extern char** environ;

namespace rpxtest {

CommandResult run_command(const std::vector<std::string>& argv) {
    CommandResult result;
    int fds[2];
    // An empty argv or a failed pipe returns status -1 with no output, the same as a program that
    // cannot run.
    if (argv.empty() || pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr both go to the one write end, so output holds the two streams
    // in the order the child wrote them.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to close before reading, or read would never see end of file
    // after the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // The pipe is drained to end of file before waiting, so a child with much output is not left
    // blocked on a full pipe.
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, like one that never ran.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool qpdf_check(const std::string& pdf, std::string* output) {
    CommandResult r = run_command({"qpdf", "--check", pdf});
    if (output) *output = r.output;
    // Exit 0 only: 3 means warnings, which count as a failed check here.
    return r.status == 0;
}

int pdf_page_count(const std::string& pdf) {
    CommandResult r = run_command({"pdfinfo", pdf});
    if (r.status != 0) return -1;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 tests for the prefix. atoi skips the spaces pdfinfo puts after
        // "Pages:", so "Pages:          3" gives 3.
        if (line.rfind("Pages:", 0) == 0) return std::atoi(line.c_str() + 6);
    }
    return -1;
}

namespace {

// The classic locale keeps '.' as the decimal point whatever the test's locale. Ten significant
// digits print 72 as "72" and 150.5 as "150.5" for the tools' resolution options.
std::string number_text(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(10);
    s << v;
    return s.str();
}

}  // namespace

bool render_pdf_page(const std::string& pdf, int page, double xdpi, double ydpi,
                     RgbImage* out, std::string* why) {
    ScratchDir dir;
    std::string base = dir.file("page");
    // With -singlefile, pdftocairo writes base plus ".tif" and adds no page number, which the
    // decode below relies on.
    CommandResult r = run_command({"pdftocairo", "-tiff", "-singlefile", "-f", std::to_string(page),
                                   "-l", std::to_string(page), "-rx", number_text(xdpi), "-ry", number_text(ydpi),
                                   pdf, base});
    if (r.status != 0) {
        if (why) *why = "pdftocairo failed: " + r.output;
        return false;
    }
    return decode_tiff_rgb(base + ".tif", 0, out, why);
}

bool render_pdf_page_ghostscript(const std::string& pdf, int page, double dpi, RgbImage* out,
                                 std::string* why) {
    ScratchDir dir;
    const std::string file = dir.file("page.tif");
    CommandResult r = run_command({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiff24nc",
                                   "-r" + number_text(dpi), "-dFirstPage=" + std::to_string(page),
                                   "-dLastPage=" + std::to_string(page), "-sOutputFile=" + file, pdf});
    if (r.status != 0) {
        if (why) *why = "gs failed: " + r.output;
        return false;
    }
    return decode_tiff_rgb(file, 0, out, why);
}

bool render_pdf_page_mupdf(const std::string& pdf, int page, double dpi, RgbImage* out, std::string* why) {
    ScratchDir dir;
    const std::string file = dir.file("page.ppm");
    CommandResult r = run_command({"mutool", "draw", "-q", "-r", number_text(dpi), "-c", "rgb", "-o", file,
                                   pdf, std::to_string(page)});
    if (r.status != 0) {
        if (why) *why = "mutool failed: " + r.output;
        return false;
    }
    // A binary PPM: "P6", width, height, maximum 255, one blank, the samples.
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    unsigned maximum = 0;
    in >> magic >> out->width >> out->height >> maximum;
    // Consumes the single whitespace after the maximum, so the read below starts at the first
    // sample.
    in.get();
    if (!in || magic != "P6" || maximum != 255) {
        if (why) *why = "mutool wrote no 8-bit PPM";
        return false;
    }
    // The buffer is width×height×3 bytes, e.g. 120×96 gives 34560. A file shorter than that fails
    // the read.
    out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
    in.read(reinterpret_cast<char*>(out->rgb.data()), static_cast<std::streamsize>(out->rgb.size()));
    if (!in && why) *why = "mutool's PPM is cut short";
    return static_cast<bool>(in);
}

std::vector<std::string> extract_pdf_images(const std::string& pdf, const std::string& dir) {
    std::vector<std::string> files;
    std::filesystem::create_directories(dir);
    CommandResult r = run_command({"pdfimages", "-all", pdf, dir + "/img"});
    if (r.status != 0) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Only names with the "img-" prefix that pdfimages gives are kept, so other files in dir
        // are ignored. Sorting by name then orders them by their number.
        if (entry.path().filename().string().rfind("img-", 0) == 0) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

double psnr(const RgbImage& a, const RgbImage& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        sum += d * d;
    }
    // Equal images have a zero error, which would divide by zero below, so infinity marks them as
    // exact.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    double mse = sum / static_cast<double>(a.rgb.size());
    // With 8-bit samples the peak is 255: a mean squared error of 1 gives 10·log10(65025), about
    // 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

int max_channel_difference(const RgbImage& a, const RgbImage& b) {
    // 256 is above any difference two 8-bit values can have, so a size mismatch fails any limit a
    // test sets.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
    return worst;
}

void expect_pdf_pages(const std::string& pdf, const std::vector<std::pair<std::string, int>>& sources,
                      double min_psnr, const std::vector<float>& dpis) {
    std::string why;
    EXPECT_TRUE(qpdf_check(pdf, &why)) << why;
    // ASSERT stops the test here, because comparing pages by index needs the two counts to agree.
    ASSERT_EQ(pdf_page_count(pdf), static_cast<int>(sources.size()));
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const double dpi = i < dpis.size() ? dpis[i] : 72;
        RgbImage expected, rendered;
        ASSERT_TRUE(decode_tiff_rgb(sources[i].first, sources[i].second, &expected, &why)) << why;
        ASSERT_TRUE(render_pdf_page(pdf, static_cast<int>(i + 1), dpi, dpi, &rendered, &why)) << why;
        // An infinite min_psnr demands identical pixels, which is tested by the largest channel
        // difference rather than by psnr.
        if (std::isinf(min_psnr))
            EXPECT_EQ(max_channel_difference(expected, rendered), 0);
        else
            EXPECT_GE(psnr(expected, rendered), min_psnr);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rpxtest-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // If mkdtemp fails, path_ stays empty and the destructor then removes nothing.
    if (mkdtemp(buf.data())) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    if (!path_.empty() && !std::getenv("RPX_KEEP_TEST_FILES")) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

ScratchMount::ScratchMount(const std::string& folder, const std::string& options) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScratchMount::~ScratchMount() {
    // MNT_DETACH detaches the mount even while files in it are still open.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool ScratchMount::MakeReadOnly() {
    return mounted_ && mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool ScratchMount::Fill(const std::string& name) {
    if (!mounted_) return false;
    const int fd = open((folder_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'x');
    // Writes 4 KiB blocks until a write fails or writes nothing, which on a full tmpfs is where
    // the space runs out.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    struct statvfs fs;
    // The result comes from the file system rather than the write loop: true only when no block is
    // left available.
    return statvfs(folder_.c_str(), &fs) == 0 && fs.f_bavail == 0;
}

}  // namespace rpxtest
