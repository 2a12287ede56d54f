// The built program as a user meets it: started on an X server of the
// test's own and driven with xdotool, its results read from the files it
// writes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "end_to_end_support.h"

namespace fs = std::filesystem;
using namespace apptest;
using rpxtest::ScratchDir;

namespace {

TEST(EndToEndTest, ProgramStartsWithItsTitleAndEndsByClose) {
    RunningProgram program({"/in/scan one.tif"});
    ASSERT_TRUE(program.found()) << "no window titled Ravelpax";
    EXPECT_TRUE(program.SaveScreenshot("program_started"));
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// The PDF goes beside the first file, named after it; shell characters in
// the names do nothing; no temporary file stays; a file of the user's
// named as the temporary file once was stays as it was.
TEST(EndToEndTest, ProgramConvertsItsArgumentsWhenStartConvertIsClicked) {
    ScratchDir scratch;
    const std::string first = scratch.file(u8"Über scan; $(one).tif");
    const std::string second = scratch.file("two.tif");
    ASSERT_TRUE(rpxtest::write_tiff(first, {Page(40, 30, 1)}));
    ASSERT_TRUE(rpxtest::write_tiff(second, {Page(40, 30, 3), Page(33, 20, 1)}));
    const std::string pdf = scratch.file(u8"Über scan; $(one).pdf");
    ASSERT_TRUE(rpxtest::write_file(pdf + "_", "the user's own"));

    RunningProgram program({first, second});
    ASSERT_TRUE(program.found()) << "no window titled Ravelpax";
    EXPECT_TRUE(program.SaveScreenshot("converter_dialog_with_files"));
    program.Click(kStartConvert, kStartConvertSize);
    EXPECT_TRUE(WaitFor(30, [&] { return fs::exists(pdf) && Temporary(scratch.path(), "").empty(); }));
    wxMilliSleep(300);  // the run ends after its temporary files are gone
    rpxtest::expect_pdf_pages(pdf, {{first, 0}, {second, 0}, {second, 1}});
    EXPECT_EQ(rpxtest::read_file(pdf + "_"), "the user's own");

    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// The PDF's bytes without its file identifier, which each conversion of a
// process draws anew.
std::string WithoutFileId(std::string pdf) {
    const size_t id = pdf.rfind("/ID[<");
    if (id != std::string::npos) pdf.erase(id, pdf.find(']', id) - id);
    return pdf;
}

// Waits until the PDF at `pdf` holds other bytes than `before` and the run
// has ended: its temporary files gone from `folder`, its progress window
// closed. Returns the PDF's bytes.
std::string AwaitNewPdf(const RunningProgram& program, const std::string& pdf, const std::string& before,
                        const std::string& folder) {
    std::string now;
    EXPECT_TRUE(WaitFor(120, [&] {
        now = fs::exists(pdf) ? rpxtest::read_file(pdf) : "";
        return !now.empty() && now != before && Temporary(folder, "").empty() &&
               program.FindWindow("Please wait", 0).empty();
    }));
    return now;
}

// Two runs in one window, as a user makes them: one file; then, the list
// emptied and a folder added, that folder's files, written under the same
// name. A tiled page (a GeoTIFF, say) and a folder of faxes in strips, in
// either order: the second run's PDF is, byte for byte but for its file
// identifier, the PDF of the same files in a fresh window.
TEST(EndToEndTest, SecondRunInAWindowWritesWhatAFreshWindowWrites) {
    const auto dated = [](rpxtest::TiffPage page) {
        page.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:01 09:30:00"); };
        return page;
    };
    rpxtest::TiffPage tiled = dated(Page(300, 200, 3));
    tiled.tile_width = tiled.tile_length = 64;
    tiled.compression = COMPRESSION_ADOBE_DEFLATE;
    rpxtest::TiffPage fax = dated(Page(400, 300, 1));
    fax.bits = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE;
    fax.compression = COMPRESSION_CCITTFAX4;
    fax.rows_per_strip = 100;
    for (const bool tiled_first : {true, false}) {
        SCOPED_TRACE(tiled_first ? "the tiled page first" : "the faxes first");
        ScratchDir scratch;
        fs::create_directories(scratch.file("tiled"));
        fs::create_directories(scratch.file("faxes"));
        const std::string map = scratch.file("tiled/map.tif");
        const std::vector<std::string> faxes = {scratch.file("faxes/a.tif"), scratch.file("faxes/b.tif")};
        ASSERT_TRUE(rpxtest::write_tiff(map, {tiled}));
        ASSERT_TRUE(rpxtest::write_tiff(faxes[0], {fax}));
        ASSERT_TRUE(rpxtest::write_tiff(faxes[1], {fax, fax}));
        const std::vector<std::string> first = tiled_first ? std::vector<std::string>{map} : faxes;
        const std::string second_folder = scratch.file(tiled_first ? "faxes" : "tiled");
        const std::vector<std::string> second = tiled_first ? faxes : std::vector<std::string>{map};

        std::string fresh;
        {
            RunningProgram program(second);
            ASSERT_TRUE(program.found());
            program.Click(kStartConvert, kStartConvertSize);
            const std::string pdf = fs::path(second[0]).replace_extension(".pdf").string();
            fresh = AwaitNewPdf(program, pdf, "", second_folder);
            std::remove(pdf.c_str());
            program.Click(kClose, kCloseSize);
            EXPECT_TRUE(program.EndsWithSuccess(60));
        }

        RunningProgram program(first);
        ASSERT_TRUE(program.found());
        program.Click(kStartConvert, kStartConvertSize);
        const std::string pdf = fs::path(first[0]).replace_extension(".pdf").string();
        const std::string first_pdf = AwaitNewPdf(program, pdf, "", fs::path(pdf).parent_path());
        program.Click(kDeleteAll, kDeleteAllSize);
        ASSERT_TRUE(AddFolderThroughChooser(program, second_folder, "second_run_folder_chooser"));
        program.Click(kStartConvert, kStartConvertSize);
        const std::string again = AwaitNewPdf(program, pdf, first_pdf, fs::path(pdf).parent_path());
        EXPECT_EQ(again.size(), fresh.size());
        EXPECT_TRUE(WithoutFileId(again) == WithoutFileId(fresh)) << "the second run wrote another PDF";
        rpxtest::expect_pdf_pages(pdf, tiled_first ? std::vector<std::pair<std::string, int>>{
                                                         {faxes[0], 0}, {faxes[1], 0}, {faxes[1], 1}}
                                                   : std::vector<std::pair<std::string, int>>{{map, 0}});
        program.Click(kClose, kCloseSize);
        EXPECT_TRUE(program.EndsWithSuccess(60));
    }
}

// The page of a listed file that the engine refuses is left out and named
// in the run's one message, which says first that the PDF was written; the
// PDF holds every other page in order, the file's first page too.
TEST(EndToEndTest, RefusedPageInTheMiddleIsNamedAndTheOthersConvert) {
    ScratchDir scratch;
    const std::string a = scratch.file("a.tif"), bad = scratch.file("bad.tif"), c = scratch.file("c.tif");
    rpxtest::TiffPage deep = Page(30, 20, 1);
    deep.bits = 16;
    ASSERT_TRUE(rpxtest::write_tiff(a, {Page(40, 30, 3)}));
    ASSERT_TRUE(rpxtest::write_tiff(bad, {Page(30, 20, 1), deep}));
    ASSERT_TRUE(rpxtest::write_tiff(c, {Page(50, 25, 1), Page(20, 45, 3)}));

    RunningProgram program({a, bad, c});
    ASSERT_TRUE(program.found());
    program.Click(kStartConvert, kStartConvertSize);
    const std::string message = program.FindMessageBox(30);
    ASSERT_FALSE(message.empty()) << "no message at the end of the run";
    const std::string shown = program.TakeShownMessage();
    EXPECT_EQ(WithoutLibraryLines(shown),
              AsShown(scratch.file("a.pdf") + " was written with 4 pages.\n\nLeft out:\n" + bad +
                      ": page 2 of 2 has 1 sample of 16 bits: not supported and was left out\n"));
    wxMilliSleep(300);
    EXPECT_TRUE(program.SaveScreenshot("run_with_a_refused_page", message));
    program.Keys(message, {"Return"});
    EXPECT_TRUE(WaitFor(10, [&] { return program.FindMessageBox(0).empty(); }));
    rpxtest::expect_pdf_pages(scratch.file("a.pdf"), {{a, 0}, {bad, 0}, {c, 0}, {c, 1}});
    EXPECT_TRUE(Temporary(scratch.path(), "").empty());
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

// Cancel, pressed while the files are merged or while the PDF is written,
// stops the run at the update that hears it and leaves the folder exactly
// as it was: no temporary file, and the earlier PDF untouched. Closing the
// main window does the same, and then the program ends.
TEST(EndToEndTest, CancelOrCloseInEveryPhaseLeavesTheFolderAsItWas) {
    ScratchDir scratch;
    const std::string big = scratch.file("big.tif");
    ASSERT_TRUE(rpxtest::write_tiff(big, {Page(2500, 2500, 3)}));
    const std::string pdf = scratch.file("big.pdf");
    ASSERT_TRUE(rpxtest::write_file(pdf, "%PDF-1.2 an earlier run's"));
    ASSERT_TRUE(rpxtest::write_file(scratch.file("big.pdf_"), "the user's own"));
    const auto before = FolderState(scratch.path());
    const StopCase cases[] = {
        {"cancel_during_merge", "II+", false},
        {"cancel_while_the_pdf_is_written", "%PDF", false},
        {"close_while_the_pdf_is_written", "%PDF", true},
    };
    for (const StopCase& c : cases) {
        ProgressUpdates updates;
        ExpectStopLeavesTheFolder(c, std::vector<std::string>(24, big), scratch.path(), before, 0,
                                  &updates);
        EXPECT_EQ(rpxtest::read_file(pdf), "%PDF-1.2 an earlier run's");
    }
}

// The file chooser shows TIFF files whatever the letter case of their
// extension, and a path typed into it is listed whole, also when it lies
// outside the folder the chooser shows.
TEST(EndToEndTest, FileChooserFindsEveryTiffAndTakesTypedPaths) {
    ScratchDir scratch;
    const std::string shown = scratch.file("scans"), elsewhere = scratch.file("elsewhere");
    fs::create_directories(shown);
    fs::create_directories(elsewhere);
    // Each file's page has a size of its own, which tells the pages apart.
    const std::vector<std::pair<std::string, rpxtest::TiffPage>> files = {
        {shown + "/a.tif", Page(20, 30, 1)},
        {shown + "/SCAN0001.TIF", Page(25, 30, 3)},
        {shown + "/photo.TIFF", Page(30, 30, 1)},
        {shown + "/Mixed.Tif", Page(35, 30, 3)},
        {elsewhere + "/typed.tif", Page(40, 30, 1)},
    };
    for (const auto& f : files) ASSERT_TRUE(rpxtest::write_tiff(f.first, {f.second}));
    ASSERT_TRUE(rpxtest::write_file(shown + "/notes.txt", "not a TIFF file"));

    RunningProgram program({}, shown);
    ASSERT_TRUE(program.found());
    // Opens the chooser, gives it `keys` over its list of files (where its
    // window, larger than this screen, shows it) and waits for it to go.
    auto choose = [&](const char* step, const std::function<void(const std::string&)>& keys) {
        program.Click(kAddFiles, kAddFilesSize);
        const std::string chooser = program.FindWindow("Choose a file", 20);
        ASSERT_FALSE(chooser.empty());
        wxMilliSleep(1000);  // the chooser reads the folder
        EXPECT_TRUE(program.SaveScreenshot(std::string("file_chooser_") + step, chooser));
        keys(chooser);
        if (!WaitFor(10, [&] { return program.FindWindow("Choose a file", 0).empty(); })) {
            program.SaveScreenshot(std::string("file_chooser_left_open_") + step, chooser);
            FAIL() << "the chooser did not take " << step;
        }
    };
    choose("every_file", [&](const std::string& chooser) {
        program.Keys(chooser, {"ctrl+a"}, 500, 400);
        wxMilliSleep(1000);  // the chooser answers a selection slowly
        program.Keys(chooser, {"Return"}, 500, 400);
    });
    // A path entered into the location field; pasted, since the chooser
    // completes names while they are typed and, with no window manager to
    // pace it, inserts its completions among the typed letters.
    choose("typed_path", [&](const std::string& chooser) {
        program.Keys(chooser, {"ctrl+l"}, 500, 400);
        program.Paste(chooser, 500, 400, elsewhere + "/typed.tif");
        program.Keys(chooser, {"Return"}, 500, 400);
    });
    wxMilliSleep(500);
    EXPECT_TRUE(program.SaveScreenshot("file_list"));

    // The output goes to the chooser's folder under the first file's name,
    // which depends on the chooser's order: the one PDF made there.
    program.Click(kStartConvert, kStartConvertSize);
    std::string pdf;
    ASSERT_TRUE(WaitFor(30, [&] {
        for (const auto& e : fs::directory_iterator(shown))
            if (e.path().extension() == ".pdf") pdf = e.path().string();
        return !pdf.empty() && Temporary(shown, "").empty();
    }));
    wxMilliSleep(300);
    std::string why;
    EXPECT_TRUE(rpxtest::qpdf_check(pdf, &why)) << why;
    ASSERT_EQ(rpxtest::pdf_page_count(pdf), 5);
    std::vector<bool> seen(files.size());
    for (int page = 1; page <= 5; ++page) {
        rpxtest::RgbImage rendered, expected;
        ASSERT_TRUE(rpxtest::render_pdf_page(pdf, page, 72, 72, &rendered, &why)) << why;
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].second.width != rendered.width) continue;
            seen[i] = true;
            ASSERT_TRUE(rpxtest::decode_tiff_rgb(files[i].first, 0, &expected));
            EXPECT_EQ(rpxtest::max_channel_difference(expected, rendered), 0) << files[i].first;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(seen[i]) << files[i].first << " not listed";
    // The typed file was listed last, by its own path.
    rpxtest::RgbImage last;
    ASSERT_TRUE(rpxtest::render_pdf_page(pdf, 5, 72, 72, &last, &why));
    EXPECT_EQ(last.width, 40u);
    program.Click(kClose, kCloseSize);
    EXPECT_TRUE(program.EndsWithSuccess());
}

}  // namespace
