// Inputs that once crashed, overran or hung the engine or the merger: each
// must now end in one of the results the two promise.
#include <gtest/gtest.h>

#include <filesystem>

#include "merge.h"
#include "pdf_tools.h"
#include "rpx.h"

using namespace rpxtest;

namespace {

std::vector<std::string> regression_inputs() {
    std::vector<std::string> files;
    const std::filesystem::path dir = std::filesystem::path(RPX_SOURCE_DIR) / "fuzz" / "regressions";
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// A finished conversion either succeeded with a complete document or
// failed with 1.
void expect_sound_conversion(const std::string& pdf, const std::string& tiff) {
    int rc = rpx_convert(pdf.c_str(), tiff.c_str());
    ASSERT_TRUE(rc == 0 || rc == 1) << tiff;
    if (rc == 0) {
        std::string out;
        EXPECT_TRUE(qpdf_check(pdf, &out)) << tiff << "\n" << out;
    }
}

}  // namespace

TEST(FuzzRegressions, EngineHandlesEveryKnownHostileInput) {
    auto inputs = regression_inputs();
    if (inputs.empty()) GTEST_SKIP() << "no regression inputs";
    ScratchDir dir;
    for (const std::string& in : inputs) expect_sound_conversion(dir.file("out.pdf"), in);
}

TEST(FuzzRegressions, MergerHandlesEveryKnownHostileInput) {
    auto inputs = regression_inputs();
    if (inputs.empty()) GTEST_SKIP() << "no regression inputs";
    ScratchDir dir;
    for (const std::string& in : inputs) {
        const std::string temp = dir.file("merged.tif_");
        ASSERT_EQ(merge_open_output(temp.c_str()), 0);
        int rc = merge_append_file(in.c_str());
        EXPECT_TRUE(rc == 0 || rc == 1 || rc == -3) << in;
        merge_close_output();
        // The merger's output stays a TIFF the engine can read or refuse.
        expect_sound_conversion(dir.file("out.pdf"), temp);
    }
}
