// The built program with files whose names are not UTF-8 (Latin-1 names
// from old archives and Windows volumes): listed from the command line, the
// folder search and the file chooser, and their pages in the PDF.
#include <filesystem>
#include <string>
#include <vector>

#include "end_to_end_support.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;

namespace {

// Waits for the one PDF that a run writes into dir, and for the run's
// temporary files to go; its path, or empty.
std::string WrittenPdf(const std::string& dir) {
    std::string pdf;
    WaitFor(30, [&] {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".pdf") pdf = e.path().string();
        return !pdf.empty() && Temporary(dir, "").empty();
    });
    wxMilliSleep(300);  // the run ends after its temporary files are gone
    return pdf;
}

// Converts what the program lists and checks the PDF beside the first
// file, named after it, without a message of anything left out.
void ConvertAndExpect(RunningProgram& program, const std::string& dir, const std::string& pdf_name,
                      const std::vector<std::pair<std::string, int>>& pages) {
    program.Click(kStartConvert, kStartConvertSize);
    const std::string pdf = WrittenPdf(dir);
    EXPECT_EQ(pdf, dir + "/" + pdf_name);
    EXPECT_TRUE(program.FindMessageBox(1).empty()) << "a file was left out";
    if (!pdf.empty()) rpxtest::expect_pdf_pages(pdf, pages);
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

TEST(EndToEndNamesTest, LatinOneArgumentIsListedAndConverted) {
    ScratchDir scratch;
    const std::string latin = scratch.file("lat\xe9in.tif");
    const std::string utf8 = scratch.file("\xc3\xa9t\xc3\xa9.tif");
    ASSERT_TRUE(rpxtest::write_tiff(latin, {Page(40, 30, 1)}));
    ASSERT_TRUE(rpxtest::write_tiff(utf8, {Page(30, 40, 3)}));

    RunningProgram program({latin, utf8});
    ASSERT_TRUE(program.found());
    EXPECT_TRUE(program.SaveScreenshot("names_command_line"));
    ConvertAndExpect(program, scratch.path(), "lat\xe9in.pdf", {{latin, 0}, {utf8, 0}});
}

// "Add Folder" finds the Latin-1 names of a tree, in folders so named
// too, and their pages go into the PDF.
TEST(EndToEndNamesTest, AddFolderListsLatinOneNamesAndTheyConvert) {
    ScratchDir scratch;
    const std::string root = scratch.file("scans");
    const std::string a = root + "/a.tif", latin = root + "/lat\xe9in.tif",
                      deeper = root + "/arch\xe4v/alt.tiff";
    fs::create_directories(root + "/arch\xe4v");
    ASSERT_TRUE(rpxtest::write_tiff(a, {Page(20, 30, 1)}));
    ASSERT_TRUE(rpxtest::write_tiff(latin, {Page(40, 30, 3)}));
    ASSERT_TRUE(rpxtest::write_tiff(deeper, {Page(30, 20, 1), Page(25, 35, 3)}));

    RunningProgram program({}, scratch.path());
    ASSERT_TRUE(program.found());
    ASSERT_TRUE(AddFolderThroughChooser(program, root, "names_folder_chooser"));
    EXPECT_TRUE(program.SaveScreenshot("names_folder_list"));
    ConvertAndExpect(program, root, "a.pdf", {{a, 0}, {latin, 0}, {deeper, 0}, {deeper, 1}});
}

// The file chooser hands over the files of a folder with a Latin-1 name as
// they stand on disk, and that folder for the PDF. (Files with such names
// the chooser itself does not show: its filter sees the name it shows,
// which it marks as of an invalid encoding.)
TEST(EndToEndNamesTest, FileChooserHandsOverPathsInALatinOneFolder) {
    ScratchDir scratch;
    const std::string folder = scratch.file("arch\xe4v");
    const std::string scan = folder + "/scan.tif";
    fs::create_directories(folder);
    ASSERT_TRUE(rpxtest::write_tiff(scan, {Page(40, 30, 3)}));

    RunningProgram program({}, folder);
    ASSERT_TRUE(program.found());
    program.Click(kAddFiles, kAddFilesSize);
    const std::string chooser = program.FindWindow("Choose a file", 20);
    ASSERT_FALSE(chooser.empty());
    wxMilliSleep(1000);  // the chooser reads the folder
    program.Keys(chooser, {"ctrl+a"}, 500, 400);
    wxMilliSleep(1000);  // the chooser answers a selection slowly
    EXPECT_TRUE(program.SaveScreenshot("names_file_chooser", chooser));
    program.Keys(chooser, {"Return"}, 500, 400);
    ASSERT_TRUE(WaitFor(10, [&] { return program.FindWindow("Choose a file", 0).empty(); }));
    wxMilliSleep(500);
    EXPECT_TRUE(program.SaveScreenshot("names_file_chooser_list"));
    ConvertAndExpect(program, folder, "scan.pdf", {{scan, 0}});
}

}  // namespace
