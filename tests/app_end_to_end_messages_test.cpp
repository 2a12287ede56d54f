// The messages at the end of a run as a user reads them, with the built
// program under its own X server: a run that leaves out many files, also
// under a path of thousands of characters, gives a message that fits the
// screen, one line for each file, and closes with Enter or Escape at once;
// a PDF that the desktop cannot open is told. Each message's text is
// compared with what the run must say, and the message is saved as a
// screenshot under the build tree.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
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

const std::string kIncomplete = "The conversion did not complete:\n\n";
const std::string kNoFileConverts = "No pdf file was written: none of the files can be converted.\n";

// The lines of what the library said (indented) under a line of the
// message (as it stands in the message, before the window breaks it).
std::vector<std::string> LibraryLinesUnder(const std::string& shown, const std::string& line) {
    const std::string wrapped = AsShown(line) + "\n";
    const size_t at = shown.find(wrapped);
    std::vector<std::string> under;
    if (at == std::string::npos) return under;
    std::istringstream lines(shown.substr(at + wrapped.size()));
    for (std::string l; std::getline(lines, l) && l.rfind("    ", 0) == 0;) under.push_back(l);
    return under;
}

// The message's part that names the files left out, each for one reason.
std::string LeftOut(const std::vector<std::string>& files, const std::string& why) {
    std::string lines = "\nLeft out:\n";
    for (const std::string& file : files) lines += file + ": " + why + "\n";
    return lines;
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
    const std::vector<std::string> notes = NotTiffFiles(root, 25);

    RunningProgram program({}, scratch.path());
    ASSERT_TRUE(program.found());
    ASSERT_TRUE(AddFolderThroughChooser(program, root, "messages_folder_chooser"));
    program.Click(kStartConvert, kStartConvertSize);
    EXPECT_EQ(ReadAndCloseMessage(program, "messages_many_left_out", 30, "Return"),
              AsShown(root + "/good.pdf was written with 1 page.\n" + LeftOut(notes, "is not a TIFF file")));
    rpxtest::expect_pdf_pages(root + "/good.pdf", {{good, 0}});
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// A folder of files as users bring them, added with Add Folder and
// converted in one run: a fax in strips followed by printer pages stored
// lowest bit first, a file of only a thumbnail, a pyramid and a file with
// overviews cut inside their copies, a copy cut in its last bytes, a page
// whose directory libtiff refuses, and a 16-bit scan. The PDF holds every
// page that each file gives alone, in order and exactly; the message names
// each lost page under its file as a user counts its pages, and never a
// reduced-resolution copy as a page.
TEST(EndToEndMessagesTest, AFolderOfMixedFilesKeepsEveryPageThatConvertsAlone) {
    ScratchDir scratch;
    const std::string root = scratch.file("batch");
    fs::create_directories(root);
    const auto in = [&](const std::string& name) { return root + "/" + name; };
    rpxtest::TiffPage fax = Page(1728, 1100, 1);
    fax.bits = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE;
    fax.compression = COMPRESSION_CCITTFAX4;
    fax.rows_per_strip = 303;
    fax.pixels.assign(fax.row_bytes() * fax.length, 0);
    for (uint32_t y = 40; y < fax.length; y += 37) std::fill_n(&fax.pixels[y * fax.row_bytes() + 20], 90, 0xFF);
    rpxtest::TiffPage printed = fax;
    printed.compression = COMPRESSION_NONE;
    printed.rows_per_strip = 0;
    printed.fill_order = FILLORDER_LSB2MSB;
    printed.pixels = rpxtest::pattern_pixels(printed);
    rpxtest::TiffPage packed = printed;
    packed.compression = COMPRESSION_PACKBITS;
    packed.rows_per_strip = 100;
    const std::vector<rpxtest::TiffPage> three =
        rpxtest::distinct_pages(rpxtest::damage_page(3, COMPRESSION_ADOBE_DEFLATE, 0), 3);
    rpxtest::TiffPage copy = three[0];
    copy.width /= 2;
    copy.length /= 2;
    copy.subfile = FILETYPE_REDUCEDIMAGE;
    const std::vector<rpxtest::TiffPage> pyramid = {three[1], copy, copy, copy};
    rpxtest::TiffPage deep = Page(40, 30, 1);
    deep.bits = 16;
    const std::string intact = scratch.file("intact.tif"), pyramid_intact = scratch.file("pyramid.tif");
    ASSERT_TRUE(rpxtest::write_tiff(intact, three));
    ASSERT_TRUE(rpxtest::write_tiff(pyramid_intact, pyramid));
    ASSERT_TRUE(rpxtest::write_tiff(in("01_fax.tif"), {fax, fax, fax}));
    ASSERT_TRUE(rpxtest::write_tiff(in("02_printer.tif"), {printed}));
    ASSERT_TRUE(rpxtest::write_tiff(in("03_printer_packbits.tif"), {packed}));
    ASSERT_TRUE(rpxtest::write_tiff(in("04_thumbnail.tif"), {copy}));
    ASSERT_TRUE(rpxtest::write_file(in("05_pyramid_cut.tif"), rpxtest::read_file(pyramid_intact)));
    ASSERT_TRUE(rpxtest::write_directories_first(in("06_overviews_cut.tif"), pyramid));
    for (const char* cut : {"05_pyramid_cut.tif", "06_overviews_cut.tif"}) {
        rpxtest::ChainEditor e(in(cut));
        e.cut(e.data_offset(2) + 10);
        ASSERT_TRUE(e.save());
    }
    rpxtest::RawChain no_last_link;
    no_last_link.directories_first = no_last_link.last_link = false;
    ASSERT_TRUE(rpxtest::write_raw_chain(in("07_last_link_cut.tif"), three, no_last_link));
    rpxtest::RawChain crowded;
    crowded.crowded = 1;
    ASSERT_TRUE(rpxtest::write_raw_chain(in("08_crowded.tif"), three, crowded));
    ASSERT_TRUE(rpxtest::write_tiff(in("09_sixteen.tif"), {deep}));

    RunningProgram program({}, scratch.path());
    ASSERT_TRUE(program.found());
    ASSERT_TRUE(AddFolderThroughChooser(program, root, "messages_batch_folder_chooser"));
    program.Click(kStartConvert, kStartConvertSize);
    const std::string pdf = in("01_fax.pdf");
    EXPECT_EQ(WithoutLibraryLines(ReadAndCloseMessage(program, "messages_batch", 120)),
              AsShown(pdf + " was written with 12 pages.\n\nLeft out:\n" + in("04_thumbnail.tif") +
                      ": holds no full-size page\n" + in("05_pyramid_cut.tif") +
                      ": ends early: what follows the reduced-resolution copies after page 1 cannot be "
                      "read (the file is cut short or damaged)\n" +
                      in("08_crowded.tif") + ": page 2 of 3 is damaged and was left out\n" +
                      in("09_sixteen.tif") +
                      ": page 1 of 1 has 1 sample of 16 bits: not supported and was left out\n"));
    rpxtest::expect_pdf_pages(pdf, {{in("01_fax.tif"), 0},
                                    {in("01_fax.tif"), 1},
                                    {in("01_fax.tif"), 2},
                                    {in("02_printer.tif"), 0},
                                    {in("03_printer_packbits.tif"), 0},
                                    {pyramid_intact, 0},
                                    {pyramid_intact, 0},
                                    {intact, 0},
                                    {intact, 1},
                                    {intact, 2},
                                    {intact, 0},
                                    {intact, 2}});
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
    EXPECT_EQ(ReadAndCloseMessage(program, "messages_long_path", 30, "Escape"),
              AsShown(kIncomplete + kNoFileConverts + LeftOut(files, "is not a TIFF file")));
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
    const std::string shown = ReadAndCloseMessage(program, "messages_damaged_page", 30);
    EXPECT_EQ(WithoutLibraryLines(shown),
              AsShown(scratch.file("multi.pdf") + " was written with 2 pages.\n" +
                      LeftOut({damaged}, "page 2 of 3 is damaged and was left out")));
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
        std::string message;                          // when it does not wait
        std::map<std::string, std::string> settings;  // the user's own
        std::string gdk_gl;                           // as the opener gets it
    };
    const Case cases[] = {
        {"opener_finds_no_program",
         "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", false,
         pdf + " was written, but it cannot be opened: no program to open pdf files is set up.", {}, "none"},
        {"opener_waits_for_its_viewer", "echo $$ > \"$(dirname \"$0\")/waiting\"; exec sleep 60", true, "",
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
            EXPECT_EQ(ReadAndCloseMessage(program, c.name, 30), AsShown(c.message));
        } else {
            ASSERT_TRUE(WaitFor(30, [&] { return !rpxtest::read_file(waiting).empty(); }));
            EXPECT_TRUE(program.FindMessageBox(1).empty());
            program.Click(kClose, kCloseSize);
            // The dialog ends while the opener still waits for its viewer
            // (a minute), however slowly a loaded machine closes it.
            const pid_t viewer = std::stoi(rpxtest::read_file(waiting));
            EXPECT_TRUE(program.EndsWithSuccess(50));
            EXPECT_EQ(kill(viewer, 0), 0) << "the dialog waited for the viewer";
            kill(viewer, SIGTERM);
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
    const std::string shown = ReadAndCloseMessage(program, "messages_damaged_and_cut_short", 5);
    const std::string sixteen_line =
        sixteen + ": page 1 of 1 has 1 sample of 16 bits: not supported and was left out";
    EXPECT_EQ(WithoutLibraryLines(shown),
              AsShown(scratch.file("letter.pdf") + " was written with 6 pages.\n" +
                      "\nLeft out:\n" + letter +
                      ": ends early: pages after page 1 cannot be read (the file is cut short or "
                      "damaged)\n" +
                      unreadable + ": page 2 of 3 is damaged and was left out\n" + sixteen_line + "\n" +
                      "\nDamaged:\n" + photo +
                      ": page 2: its JPEG data is damaged; it was converted as far as it could be read\n"));
    // Of the five things libtiff says of the 16-bit file's tags, three
    // stand under its line, and the count of the rest.
    const std::vector<std::string> said = LibraryLinesUnder(shown, sixteen_line);
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& line) { return line.rfind("    _TIFFVSetField: ", 0) == 0; }),
              3);
    EXPECT_EQ(said.empty() ? "" : said.back(), "    (2 more)");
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
    const std::string shown = ReadAndCloseMessage(program, "messages_no_file_can_be_converted", 30);
    const std::string why = "page 1 of 1 is damaged and was left out";
    EXPECT_EQ(WithoutLibraryLines(shown), AsShown(kIncomplete + kNoFileConverts + LeftOut({lonely}, why)));
    EXPECT_FALSE(LibraryLinesUnder(shown, lonely + ": " + why).empty()) << "libtiff's reason is not shown";
    EXPECT_EQ(rpxtest::read_file(pdf), "%PDF-1.2 an earlier run's");
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// The PDF's name hits a file of the user's that is no pdf file (notes
// saved as scan.pdf), or one that the user may not read (the program, run
// by root, is held to its mode): Start Convert refuses at once, saying
// which, and the file stays.
TEST(EndToEndMessagesTest, FileThatIsNoPdfOrCannotBeReadIsNotReplaced) {
    struct Case {
        const char* name;
        std::string content;
        fs::perms mode;
        std::string what;
    };
    const Case cases[] = {
        {"messages_name_of_a_file_that_is_no_pdf", "my notes, not a pdf file",
         fs::perms::owner_read | fs::perms::owner_write, "is not a pdf file"},
        {"messages_name_of_a_file_that_cannot_be_read", "%PDF-1.2 an earlier run's", fs::perms::none,
         "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string scan = scratch.file("scan.tif"), pdf = scratch.file("scan.pdf");
        ASSERT_TRUE(rpxtest::write_tiff(scan, {Page(40, 30, 3)}));
        ASSERT_TRUE(rpxtest::write_file(pdf, c.content));
        fs::permissions(pdf, c.mode);
        // The last case: a skip leaves no case untried.
        if (c.mode == fs::perms::none && !ProgramsCannotRead(pdf))
            GTEST_SKIP() << c.name << ": programs started here read any file whatever its mode";
        const auto before = FolderState(scratch.path());

        RunningProgram program({scan});
        ASSERT_TRUE(program.found());
        program.Click(kStartConvert, kStartConvertSize);
        EXPECT_EQ(ReadAndCloseMessage(program, c.name, 30),
                  AsShown(pdf + " exists and " + c.what + "; choose another name"));
        EXPECT_TRUE(program.FindWindow("Please wait", 0).empty());
        EXPECT_EQ(FolderState(scratch.path()), before);
        EXPECT_EQ(fs::status(pdf).permissions(), c.mode);
        program.Click(kClose, kCloseSize);
        EXPECT_TRUE(program.EndsWithSuccess());
    }
}

}  // namespace
