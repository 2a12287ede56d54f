// The messages at the end of a run as a user reads them, with the built
// program under its own X server: a run that leaves out many files, also
// under a path of thousands of characters, gives a message that fits the
// screen, one line for each file, and closes with Enter or Escape at once;
// a PDF that the desktop cannot open is told. Each message is saved as a
// screenshot under the build tree.
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "end_to_end_support.h"
#include "tiff_damage.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;

namespace {

// `count` files named *.tif in folder that hold text, not TIFF data.
std::vector<std::string> NotTiffFiles(const std::string& folder, int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder + "/note" + std::to_string(100 + i) + ".tif");
        rpxtest::write_file(files.back(), "not a TIFF file, only its name");
    }
    return files;
}

// One good TIFF and 25 files that only bear the name, found by Add Folder:
// the message names each of them on a line of its own, scrolls, fits the
// screen, and Enter closes it while the pointer stays on the dialog.
TEST(EndToEndMessagesTest, ManyLeftOutFilesFitTheScreenAndEnterCloses) {
    ScratchDir scratch;
    const std::string root = scratch.file("mixed");
    fs::create_directories(root);
    const std::string good = root + "/good.tif";
    ASSERT_TRUE(rpxtest::write_tiff(good, {Page(40, 30, 3)}));
    NotTiffFiles(root, 25);

    RunningProgram program({}, scratch.path());
    ASSERT_TRUE(program.found());
    ASSERT_TRUE(AddFolderThroughChooser(program, root, "messages_folder_chooser"));
    program.Click(kStartConvert, kStartConvertSize);
    EXPECT_TRUE(ReadAndCloseMessage(program, "messages_many_left_out", 30, "Return"));
    rpxtest::expect_pdf_pages(root + "/good.pdf", {{good, 0}});
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// Thirty such files under a folder path of some 1,900 characters, listed
// on the command line: the message still fits, and Escape closes it.
TEST(EndToEndMessagesTest, LeftOutFilesUnderALongPathFitAndEscapeCloses) {
    ScratchDir scratch;
    std::string folder = scratch.path();
    while (folder.size() < 1900) folder += "/" + std::string(200, 'f');
    fs::create_directories(folder);
    const std::vector<std::string> files = NotTiffFiles(folder, 30);

    RunningProgram program(files);
    ASSERT_TRUE(program.found());
    program.Click(kStartConvert, kStartConvertSize);
    EXPECT_TRUE(ReadAndCloseMessage(program, "messages_long_path", 30, "Escape"));
    EXPECT_TRUE(program.FindWindow("Please wait", 0).empty());
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// A file whose middle page is damaged: the PDF holds the other two pages
// in order, and the message names the damaged page.
TEST(EndToEndMessagesTest, DamagedPageIsNamedAndTheOthersConvert) {
    ScratchDir scratch;
    const rpxtest::DamageCase& middle = rpxtest::damage_cases().front();
    const std::string intact = scratch.file("intact.tif"), damaged = scratch.file("multi.tif");
    std::string why;
    ASSERT_TRUE(rpxtest::write_damage_case(middle, intact, damaged, &why)) << why;

    RunningProgram program({damaged});
    ASSERT_TRUE(program.found());
    program.Click(kStartConvert, kStartConvertSize);
    EXPECT_TRUE(ReadAndCloseMessage(program, "messages_damaged_page", 30));
    rpxtest::expect_pdf_pages(scratch.file("multi.pdf"), {{intact, 0}, {intact, 2}});
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// "Open file after convert" with an opener that finds no program for PDF
// files: the message says the PDF was written and why it cannot be opened.
// With an opener that waits for its viewer to close, the dialog does not
// wait with it: it closes at once. The opener gets the user's own GDK_GL,
// and none where the user set none (the program's own is for its toolkit).
TEST(EndToEndMessagesTest, OpenerThatFailsIsToldAndOneThatWaitsDoesNotBlock) {
    const wxPoint open_box(125, 351);
    const wxSize open_box_size(20, 17);
    ScratchDir scratch;
    const std::string scan = scratch.file("scan.tif");
    ASSERT_TRUE(rpxtest::write_tiff(scan, {Page(40, 30, 3)}));
    const std::string pdf = scratch.file("scan.pdf");
    struct Case {
        const char* name;
        std::string opener;
        bool waits;
        std::map<std::string, std::string> settings;  // the user's own
        std::string gdk_gl;                           // as the opener gets it
    };
    const Case cases[] = {
        {"opener_finds_no_program",
         "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", false, {}, "none"},
        {"opener_waits_for_its_viewer", "echo $$ > \"$(dirname \"$0\")/waiting\"; exec sleep 60", true,
         {{"GDK_GL", "disable"}}, "disable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOpener opener("echo \"${GDK_GL-none}\" > \"$(dirname \"$0\")/gdk_gl\"; " + c.opener);
        const std::string waiting = opener.file("waiting");
        RunningProgram program({scan}, "", c.settings);
        ASSERT_TRUE(program.found());
        program.Click(open_box, open_box_size);
        program.Click(kStartConvert, kStartConvertSize);
        if (!c.waits) {
            EXPECT_TRUE(ReadAndCloseMessage(program, c.name, 30));
        } else {
            ASSERT_TRUE(WaitFor(30, [&] { return !rpxtest::read_file(waiting).empty(); }));
            EXPECT_TRUE(program.FindMessageBox(1).empty());
            program.Click(kClose, kCloseSize);
            EXPECT_TRUE(program.EndsWithSuccess(5)) << "the dialog waited for the viewer";
            kill(std::stoi(rpxtest::read_file(waiting)), SIGTERM);
        }
        EXPECT_EQ(rpxtest::read_file(opener.file("gdk_gl")), c.gdk_gl + "\n");
        rpxtest::expect_pdf_pages(pdf, {{scan, 0}});
        if (!c.waits) {
            program.Click(kClose, kCloseSize);
            EXPECT_TRUE(program.EndsWithSuccess());
        }
    }
}

// Files that real users bring: one cut short in its second page's data,
// one whose second page's directory cannot be read, one whose second
// page's JPEG data is damaged, and a 16-bit one of whose tags libtiff says
// much. The PDF holds every page that can be read; the message names each
// lost or damaged page under its own file, with few of the library's
// lines; and the PDF, asked to be opened, opens once the message is read.
TEST(EndToEndMessagesTest, DamagedAndCutShortFilesKeepTheirReadablePages) {
    const wxPoint open_box(125, 351);
    const wxSize open_box_size(20, 17);
    ScratchDir scratch;
    const std::vector<rpxtest::TiffPage> three =
        rpxtest::distinct_pages(rpxtest::damage_page(3, COMPRESSION_ADOBE_DEFLATE, 0), 3);
    const rpxtest::TiffPage jpeg = rpxtest::ycbcr_jpeg_page();
    rpxtest::TiffPage deep = Page(40, 30, 1);
    deep.bits = 16;
    const uint32_t texts[] = {TIFFTAG_DOCUMENTNAME, TIFFTAG_MAKE, TIFFTAG_PAGENAME, TIFFTAG_SOFTWARE,
                              TIFFTAG_ARTIST};
    deep.tags = [&texts](TIFF* t) {
        for (uint32_t tag : texts) TIFFSetField(t, tag, "x");
    };
    const std::string intact = scratch.file("intact.tif"), letter = scratch.file("letter.tif"),
                      unreadable = scratch.file("unreadable.tif"), photo = scratch.file("photo.tif"),
                      sixteen = scratch.file("sixteen.tif");
    ASSERT_TRUE(rpxtest::write_tiff(intact, three));
    for (const std::string& f : {letter, unreadable}) ASSERT_TRUE(rpxtest::write_file(f, rpxtest::read_file(intact)));
    {
        rpxtest::ChainEditor e(letter);
        e.cut(e.data_offset(1) + 100);
        ASSERT_TRUE(e.save());
    }
    {
        rpxtest::ChainEditor e(unreadable);
        e.hide_tag(1, TIFFTAG_IMAGELENGTH);
        ASSERT_TRUE(e.save());
    }
    ASSERT_TRUE(rpxtest::write_tiff(photo, {jpeg, jpeg, jpeg}));
    ASSERT_TRUE(rpxtest::overwrite_middle(photo, 1, 0, 200, 0x55));
    ASSERT_TRUE(rpxtest::write_tiff(sixteen, {deep}));
    {
        rpxtest::ChainEditor e(sixteen);
        uint16_t as = 65000;
        for (uint32_t tag : texts) e.empty_tag(0, static_cast<uint16_t>(tag), as++);
        ASSERT_TRUE(e.save());
    }
    // The opener notes that it ran, and whether the toolkit's settings of
    // the program reached it (they must not: they would reach the viewer).
    FakeOpener opener("echo \"$1 ${GDK_GL-none}\" > \"$(dirname \"$0\")/opened\"");
    const std::string opened = opener.file("opened");

    RunningProgram program({letter, unreadable, photo, sixteen});
    ASSERT_TRUE(program.found());
    program.Click(open_box, open_box_size);
    program.Click(kStartConvert, kStartConvertSize);
    ASSERT_FALSE(program.FindMessageBox(60).empty());
    EXPECT_EQ(rpxtest::read_file(opened), "") << "opened before the message was read";
    EXPECT_TRUE(ReadAndCloseMessage(program, "messages_damaged_and_cut_short", 5));
    const std::string pdf = scratch.file("letter.pdf");
    EXPECT_TRUE(WaitFor(10, [&] { return !rpxtest::read_file(opened).empty(); }));
    EXPECT_EQ(rpxtest::read_file(opened), pdf + " none\n");
    rpxtest::expect_pdf_pages(pdf,
                              {{intact, 0}, {intact, 0}, {intact, 2}, {photo, 0}, {photo, 1}, {photo, 2}},
                              30.0);
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// A file whose only page is damaged gives nothing: no PDF is written, an
// earlier one stays, and the message says that none of the files can be
// converted, naming the page.
TEST(EndToEndMessagesTest, FileWhoseOnlyPageIsDamagedWritesNoPdf) {
    ScratchDir scratch;
    const std::string lonely = scratch.file("lonely.tif"), pdf = scratch.file("lonely.pdf");
    ASSERT_TRUE(rpxtest::write_tiff(lonely, {rpxtest::damage_page(3, COMPRESSION_ADOBE_DEFLATE)}));
    ASSERT_TRUE(rpxtest::overwrite_strips(lonely, 0, {0, 1, 2, 3, 4}, 0x55));
    ASSERT_TRUE(rpxtest::write_file(pdf, "%PDF-1.2 an earlier run's"));

    RunningProgram program({lonely});
    ASSERT_TRUE(program.found());
    program.Click(kStartConvert, kStartConvertSize);
    EXPECT_TRUE(ReadAndCloseMessage(program, "messages_no_file_can_be_converted", 30));
    EXPECT_EQ(rpxtest::read_file(pdf), "%PDF-1.2 an earlier run's");
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// The PDF's name hits a file of the user's that is no pdf file (notes
// saved as scan.pdf): Start Convert refuses at once, and the file stays.
TEST(EndToEndMessagesTest, FileThatIsNoPdfIsNotReplaced) {
    ScratchDir scratch;
    const std::string scan = scratch.file("scan.tif"), notes = scratch.file("scan.pdf");
    ASSERT_TRUE(rpxtest::write_tiff(scan, {Page(40, 30, 3)}));
    ASSERT_TRUE(rpxtest::write_file(notes, "my notes, not a pdf file"));
    const auto before = FolderState(scratch.path());

    RunningProgram program({scan});
    ASSERT_TRUE(program.found());
    program.Click(kStartConvert, kStartConvertSize);
    EXPECT_TRUE(ReadAndCloseMessage(program, "messages_name_of_a_file_that_is_no_pdf", 30));
    EXPECT_TRUE(program.FindWindow("Please wait", 0).empty());
    EXPECT_EQ(FolderState(scratch.path()), before);
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

}  // namespace
