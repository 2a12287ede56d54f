// Damage made to order in a TIFF file already written: the stored bytes of
// chosen strips or tiles change in place, as a bad sector, a broken copy
// or a faulty writer leaves them, while every directory and tag stays as
// it was. A reader that only looks at the tags sees a sound file; one that
// decodes the pixels fails on the damaged strips (Deflate, LZW and most
// other codecs refuse bytes of 0x55) or, for JPEG, on a header made to
// disagree with the directory.
#ifndef RAVELPAX_TESTS_TIFF_DAMAGE_H
#define RAVELPAX_TESTS_TIFF_DAMAGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rpxtest {

// Hands `edit` the stored bytes of strip `strip` of directory `directory`
// (from 0) of the TIFF file at path (in a tiled directory: tile `strip`,
// counted as libtiff counts tiles) and writes them back where they were.
// edit may change the bytes but not their number. False, with a reason in
// *why, when the file, the directory or the strip is not there, the
// strip's bytes do not lie inside the file, or edit changed their number.
bool edit_strip(const std::string& path, int directory, uint32_t strip,
                const std::function<void(std::vector<uint8_t>& bytes)>& edit,
                std::string* why = nullptr);

// Every stored byte of the given strips (or tiles) of directory
// `directory` (from 0) of the TIFF file at path becomes `byte`. False, with
// a reason in *why, as edit_strip.
bool overwrite_strips(const std::string& path, int directory, const std::vector<uint32_t>& strips,
                      uint8_t byte, std::string* why = nullptr);

}  // namespace rpxtest

#endif
