// The edges of a run, with the built program under its own X server: a
// disk that fills, a PDF path that can never be written, a PDF path that
// is a symbolic link. Each message is saved as a screenshot under the
// build tree's screenshots folder.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "end_to_end_support.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;
using rpxtest::ScratchMount;

namespace {

const wxPoint kPdfName(29, 295);
const wxSize kPdfNameSize(383, 19);

// A gray page of noise, which no codec makes smaller.
rpxtest::TiffPage NoisePage(uint32_t width, uint32_t length) {
    rpxtest::TiffPage page = Page(width, length, 1);
    std::mt19937 random(width * 7919u + length);
    page.pixels.resize(static_cast<size_t>(width) * length);
    for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(random());
    return page;
}

// Start Convert clicked, and the message that follows read and closed:
// the text it showed, empty when no message came.
std::string RunUntilMessage(RunningProgram& program, const std::string& screenshot) {
    program.Click(kStartConvert, kStartConvertSize);
    return ReadAndCloseMessage(program, screenshot, 60);
}

// A disk without a byte free from the start, one that fills while the
// files are merged, and one that holds the merged pages but not the PDF:
// the run stops with one message that says writing into the folder failed
// and why (see the screenshots), names no listed file as left out, keeps
// the earlier PDF and leaves no temporary file.
TEST(RunEdgesTest, FullDiskIsNamedAndKeepsTheEarlierPdf) {
    struct Case {
        const char* name;
        std::string size;
        bool full = false;  // filled before the run
    };
    // Each file's page is about 300 KB of noise; the merged file of three
    // is about 900 KB, and the PDF as much again.
    const Case cases[] = {
        {"full_disk_from_the_start", "size=600k", true},
        {"full_disk_while_merging", "size=600k"},
        {"full_disk_while_the_pdf_is_written", "size=1400k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string disk = scratch.file("disk");
        fs::create_directory(disk);
        ScratchMount mount(disk, c.size);
        if (!mount.mounted()) GTEST_SKIP() << "mounting a file system needs root";
        std::vector<std::string> files;
        for (const char* name : {"big1.tif", "big2.tif", "big3.tif"}) {
            files.push_back(disk + "/" + name);
            // The inputs live elsewhere; only the first names the folder.
            if (files.size() > 1) files.back() = scratch.file(name);
            ASSERT_TRUE(rpxtest::write_tiff(files.back(), {NoisePage(550, 550)}));
        }
        const std::string pdf = disk + "/big1.pdf";
        ASSERT_TRUE(rpxtest::write_file(pdf, "%PDF-1.2 an earlier run's"));
        if (c.full) {
            ASSERT_TRUE(mount.Fill("filler"));
        }
        const auto before = FolderState(disk);

        RunningProgram program(files);
        ASSERT_TRUE(program.found());
        EXPECT_EQ(RunUntilMessage(program, c.name),
                  AsShown("The conversion did not complete:\n\nNo pdf file was written: writing into " +
                          disk + "/ failed: No space left on device.\n"));
        EXPECT_EQ(FolderState(disk), before);
        EXPECT_EQ(rpxtest::read_file(pdf), "%PDF-1.2 an earlier run's");
        program.Click(kClose, kCloseSize);
        EXPECT_TRUE(program.EndsWithSuccess());
    }
}

// A PDF path that can never be written is refused when Start Convert is
// clicked, before any file is read: an empty folder field; a name that is
// no file's name in the folder, saying what is wrong with it; with the
// system's reason, a name longer than the file system allows, a folder
// that does not exist (also under a long path, which the message wraps),
// a read-only file system.
TEST(RunEdgesTest, NamesAndPathsThatCannotBeWrittenAreRefusedAtStart) {
    ScratchDir scratch;
    const std::string input = scratch.file("scan.tif");
    ASSERT_TRUE(rpxtest::write_tiff(input, {Page(40, 30, 1)}));
    const std::string readonly = scratch.file("readonly");
    fs::create_directory(readonly);
    ScratchMount mount(readonly, "size=1m");
    const bool mounted = mount.mounted();
    if (mounted) {
        ASSERT_TRUE(rpxtest::write_tiff(readonly + "/scan.tif", {Page(40, 30, 1)}));
        ASSERT_TRUE(rpxtest::write_file(readonly + "/scan.pdf", "%PDF-1.2 an earlier run's"));
        ASSERT_TRUE(mount.MakeReadOnly());
    }
    struct Case {
        const char* name;
        std::string argument;
        std::string typed_name;  // typed over the derived PDF name, when set
        std::string message;
    };
    const std::string deep = scratch.file("gone/" + std::string(120, 'd') + "/" + std::string(100, 'e'));
    const std::string long_name = std::string(252, 'n') + ".pdf";
    const std::string again = "\nPlease select another pdf file name!!!";
    std::vector<Case> cases = {
        {"refused_no_folder", "", "", "Please select output folder!!!"},
        {"refused_name_with_a_folder", input, "newsub/x.pdf",
         "The pdf file name cannot contain \"/\":\nnewsub/x.pdf\nThe output folder is chosen with the "
         "\"...\" button; type the file's name only." + again},
        {"refused_name_of_blanks", input, "   ", "The pdf file name is only blanks." + again},
        {"refused_name_two_dots", input, "..",
         "The pdf file name cannot be \"..\": it names a folder, not a file." + again},
        {"refused_name_too_long", input, long_name,
         "The pdf file cannot be created:\n" + scratch.file(long_name) + "\nFile name too long" + again},
        {"refused_no_such_folder", deep + "/scan.tif", "",
         "No file can be created in the output folder:\n" + deep +
             "/\nNo such file or directory\nPlease select another output folder!!!"},
    };
    if (mounted) {
        cases.push_back({"refused_read_only_file_system", readonly + "/scan.tif", "",
                         "The pdf file cannot be replaced:\n" + readonly +
                             "/scan.pdf\nThe new pdf file is written beside it first, and no file can be "
                             "created in\n" +
                             readonly + "/\nRead-only file system\nPlease select another output folder!!!"});
    }
    const auto before = FolderState(scratch.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProgram program(c.argument.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.argument});
        ASSERT_TRUE(program.found());
        if (!c.typed_name.empty()) {
            program.Click(kPdfName, kPdfNameSize);
            program.Keys(program.window(), {"ctrl+a"}, kPdfName.x + 20, kPdfName.y + 8);
            program.Paste(program.window(), kPdfName.x + 20, kPdfName.y + 8, c.typed_name);
        }
        EXPECT_EQ(RunUntilMessage(program, c.name), AsShown(c.message));
        // No progress window was opened, and nothing was written.
        EXPECT_TRUE(program.FindWindow("Please wait", 0).empty());
        EXPECT_EQ(FolderState(scratch.path()), before);
        program.Click(kClose, kCloseSize);
        EXPECT_TRUE(program.EndsWithSuccess());
    }
    if (mounted) {
        EXPECT_EQ(rpxtest::read_file(readonly + "/scan.pdf"), "%PDF-1.2 an earlier run's");
    }
}

// A PDF path that is a symbolic link into another folder: the new PDF
// takes the place of the file the link names, keeping its permissions,
// the link stays a link, and neither folder keeps a temporary file.
TEST(RunEdgesTest, LinkedPdfIsWrittenToTheFileTheLinkNames) {
    ScratchDir scratch;
    const std::string shared = scratch.file("shared");
    fs::create_directory(shared);
    const std::string input = scratch.file("scan.tif");
    ASSERT_TRUE(rpxtest::write_tiff(input, {Page(40, 30, 3), Page(30, 40, 1)}));
    const std::string real = shared + "/scan.pdf";
    ASSERT_TRUE(rpxtest::write_file(real, "%PDF-1.2 an earlier run's"));
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = scratch.file("scan.pdf");
    fs::create_symlink("shared/scan.pdf", link);

    RunningProgram program({input});
    ASSERT_TRUE(program.found());
    program.Click(kStartConvert, kStartConvertSize);
    ASSERT_TRUE(WaitFor(30, [&] {
        return rpxtest::read_file(real).rfind("%PDF-1.", 0) == 0 && rpxtest::read_file(real).size() > 100 &&
               Temporary(shared, "").empty();
    }));
    wxMilliSleep(300);
    EXPECT_TRUE(program.FindMessageBox(0).empty());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("shared/scan.pdf"));
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    rpxtest::expect_pdf_pages(link, {{input, 0}, {input, 1}});
    EXPECT_TRUE(Temporary(scratch.path(), "").empty());
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// Started from a working folder of more than a thousand bytes, with a
// bare file name on the command line: the program opens without a word,
// and the file converts into that folder.
TEST(RunEdgesTest, StartedInADeepFolderTheListedFileConverts) {
    ScratchDir scratch;
    std::string deep = scratch.path();
    while (deep.size() < 1800) deep += "/" + std::string(200, 'w');
    fs::create_directories(deep);
    const std::string fax = deep + "/fax.tif";
    rpxtest::TiffPage page = Page(64, 48, 1);
    page.bits = 1;
    page.compression = COMPRESSION_CCITTFAX4;
    ASSERT_TRUE(rpxtest::write_tiff(fax, {page}));

    RunningProgram program({"fax.tif"}, deep);
    ASSERT_TRUE(program.found());
    wxMilliSleep(1000);  // a complaint of the toolkit would show by now
    EXPECT_EQ(program.VisibleWindowTitles(), std::vector<std::string>{"Ravelpax"});
    program.Click(kStartConvert, kStartConvertSize);
    ASSERT_TRUE(WaitFor(30, [&] { return fs::exists(deep + "/fax.pdf") && Temporary(deep, "").empty(); }));
    wxMilliSleep(300);
    EXPECT_TRUE(program.FindMessageBox(0).empty());
    rpxtest::expect_pdf_pages(deep + "/fax.pdf", {{fax, 0}});
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

}  // namespace
