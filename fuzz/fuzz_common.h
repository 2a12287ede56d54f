// Shared by the fuzz targets: a scratch folder for one process and the
// conversion run that both targets end with.
#ifndef RAVELPAX_FUZZ_COMMON_H
#define RAVELPAX_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

// The process's scratch folder (made once, under $TMPDIR or /tmp).
const std::string& fuzz_scratch_dir();

// Writes the bytes to a file in the scratch folder and returns its path.
std::string fuzz_write_input(const uint8_t* data, size_t size, const char* name);

// Converts tiff_path to a PDF in the scratch folder and checks the result
// is one the engine promises: 0, or 1 with the PDF holding only what was
// written before the failure. Aborts (a finding) otherwise.
void fuzz_convert(const std::string& tiff_path);

#endif
