// Checks of produced PDF files with real readers: qpdf, poppler, Ghostscript
// and MuPDF.
#ifndef RAVELPAX_TESTS_PDF_TOOLS_H
#define RAVELPAX_TESTS_PDF_TOOLS_H

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tiff_fixture.h"

namespace rpxtest {

// Runs a program (no shell) and collects its standard output and error.
struct CommandResult {
    int status = -1;        // exit code, or -1 when it could not run
    std::string output;     // stdout followed by stderr
};
CommandResult run_command(const std::vector<std::string>& argv);

// `qpdf --check`: true when qpdf finds no error and no warning.
bool qpdf_check(const std::string& pdf, std::string* output = nullptr);

// Number of pages poppler sees (pdfinfo), or -1.
int pdf_page_count(const std::string& pdf);

// Renders page `page` (from 1) with pdftocairo at xdpi by ydpi, which maps
// one image pixel to one device pixel when the dpi is the image's own, and
// reads the pixels back as 8-bit RGB.
bool render_pdf_page(const std::string& pdf, int page, double xdpi, double ydpi,
                     RgbImage* out, std::string* why = nullptr);

// The same with Ghostscript (its 24-bit RGB TIFF device), which is what
// prints PDFs on many systems; one resolution both ways.
bool render_pdf_page_ghostscript(const std::string& pdf, int page, double dpi, RgbImage* out,
                                 std::string* why = nullptr);

// The same with MuPDF (mutool draw), one resolution both ways.
bool render_pdf_page_mupdf(const std::string& pdf, int page, double dpi, RgbImage* out,
                           std::string* why = nullptr);

// Extracts every image stream as stored (`pdfimages -all`) into dir and
// returns the files made, in page order.
std::vector<std::string> extract_pdf_images(const std::string& pdf, const std::string& dir);

// Peak signal-to-noise ratio of two images of one size, in dB (infinity
// when equal, negative when the sizes differ).
double psnr(const RgbImage& a, const RgbImage& b);
// Largest difference of any one channel value; 256 when the sizes differ.
int max_channel_difference(const RgbImage& a, const RgbImage& b);

// Expects the PDF to pass `qpdf --check` and its pages to show the source
// pages (a file, and a directory of it from 0), in order, as libtiff
// decodes them: exactly, or within `min_psnr` dB where their data went
// through JPEG. Page i is rendered at dpis[i], at 72 dpi where `dpis`
// names none.
void expect_pdf_pages(const std::string& pdf, const std::vector<std::pair<std::string, int>>& sources,
                      double min_psnr = std::numeric_limits<double>::infinity(),
                      const std::vector<float>& dpis = {});

// Whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& bytes);

// A fresh folder for one test's files, removed with everything in it when
// the object goes (kept when RPX_KEEP_TEST_FILES is set, for a look).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file system of the test's own on an existing folder: a tmpfs with the
// given mount options ("size=64k" makes a nearly full disk), unmounted when
// the object goes. Mounting needs root; mounted() tells whether it worked.
class ScratchMount {
public:
    ScratchMount(const std::string& folder, const std::string& options);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    // Makes the file system read-only, keeping what it holds.
    bool MakeReadOnly();
    // Writes the file `name` in the folder until the file system has not
    // a byte left. True once it has none.
    bool Fill(const std::string& name);

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace rpxtest

#endif
