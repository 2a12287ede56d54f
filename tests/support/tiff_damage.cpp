#include "tiff_damage.h"

#include <fstream>

#include <tiffio.h>

namespace rpxtest {

namespace {

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Where strip `strip` of the directory lies in the file: its offset and
// byte count as the directory gives them.
bool locate_strip(const std::string& path, int directory, uint32_t strip, uint64_t* offset,
                  uint64_t* count, std::string* why) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return fail(why, "cannot open " + path);
    bool found = false;
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
        fail(why, "no directory " + std::to_string(directory));
    } else if (strip >= (TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif))) {
        fail(why, "no strip or tile " + std::to_string(strip));
    } else {
        int error = 0;
        *offset = TIFFGetStrileOffsetWithErr(tif, strip, &error);
        *count = TIFFGetStrileByteCountWithErr(tif, strip, &error);
        found = !error || fail(why, "cannot read where strip " + std::to_string(strip) + " lies");
    }
    TIFFClose(tif);
    return found;
}

}  // namespace

bool edit_strip(const std::string& path, int directory, uint32_t strip,
                const std::function<void(std::vector<uint8_t>& bytes)>& edit, std::string* why) {
    uint64_t offset = 0, count = 0;
    if (!locate_strip(path, directory, strip, &offset, &count, why)) return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.seekg(0, std::ios::end)) return fail(why, "cannot open " + path);
    const uint64_t size = static_cast<uint64_t>(file.tellg());
    if (offset > size || count > size - offset)
        return fail(why, "strip " + std::to_string(strip) + " passes the end of the file");
    std::vector<uint8_t> bytes(count);
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count)))
        return fail(why, "cannot read strip " + std::to_string(strip));
    edit(bytes);
    if (bytes.size() != count) return fail(why, "the edit changed the strip's length");
    file.seekp(static_cast<std::streamoff>(offset));
    if (!file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count)) ||
        !file.flush())
        return fail(why, "cannot write strip " + std::to_string(strip));
    return true;
}

bool overwrite_strips(const std::string& path, int directory, const std::vector<uint32_t>& strips,
                      uint8_t byte, std::string* why) {
    for (uint32_t strip : strips) {
        const auto fill = [byte](std::vector<uint8_t>& bytes) { bytes.assign(bytes.size(), byte); };
        if (!edit_strip(path, directory, strip, fill, why)) return false;
    }
    return true;
}

}  // namespace rpxtest
