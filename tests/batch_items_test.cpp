// postergen-batch --items: posters from a spreadsheet, as its users keep
// them, run end to end: the same posters as the same items laid out by
// hand, named by the sheet, a bad row failing alone by its line, --resume
// remaking exactly the rows that changed, --plan and --collect, and sheets
// or folders that cannot be used refused in one line with status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/batch_run.h"
#include "support/scratch_run.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The sheet's batch and the run laid out by hand both draw with copies of this one font file, so
// the pixel comparisons see only differences of layout.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// True only when both images load, agree in width and height, and match byte for byte over x's
// pitch times its height.
bool samePixels(const std::string& a, const std::string& b) {
  const Surface x = loadRgba(a);
  const Surface y = loadRgba(b);
  return x && y && x->w == y->w && x->h == y->h &&
         std::memcmp(x->pixels, y->pixels, static_cast<size_t>(x->pitch) * x->h) == 0;
}

// photos/ with three photographs, out/ with the font and the background,
// and the sheet beside them.
struct SheetFolder {
  ScratchDir dir;
  std::string out() const { return dir.at("out"); }
  SheetFolder() {
    dir.makeDirectory("photos");
    dir.makeDirectory("out");
    // The photos are 401, 402 and 403 by 300 pixels, so every row's photo differs at least in
    // width.
    for (int i = 1; i <= 3; ++i)
      saveJpeg(solidSurface(400 + i, 300, photoColour(i)),
               dir.at("photos/p" + std::to_string(i) + ".jpg"));
    savePng(solidSurface(1080, 1920, {200, 220, 240, 255}), dir.at("out/bg.png"));
    dir.copyFrom(kFont, "out/font.ttf");
    // size.txt gives an item count of 0 and then font size 48, since the items come from the
    // sheet; the refused cases remove it to leave the batch with no font size.
    dir.write("out/size.txt", "0 48\n");
  }
  // Extra options go between the sheet and the posters' folder, which stays the last argument.
  ProcessResult run(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"--items", dir.at("items.csv"), "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out());
    return runBatch(args);
  }
};

const char* const kSheet =
    "photo,caption,name\n"
    "photos/p1.jpg,\"Paris, at night\nand a second line\",paris\n"
    "photos/p2.jpg,Roma,rome\n"
    "photos/p3.jpg,Berlin,\n";

// Lays out the same three items by hand, as city_photoN.jpeg and dN.txt beside the same font and
// background, and compares each poster named by the sheet with the plain postergen run, pixel for
// pixel.
TEST(BatchItems, PostersAreThoseOfTheSameItemsLaidOutByHandNamedByTheSheet) {
  SheetFolder sheet;
  sheet.dir.write("items.csv", kSheet);
  const ProcessResult result = sheet.run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("3 of 3 posters written"));

  ScratchDir byHand;
  byHand.populate(3);
  byHand.copyFrom(kFont, "font.ttf");
  byHand.copyFrom(sheet.dir.at("out/bg.png"), "bg.png");
  const char* captions[] = {"Paris, at night\nand a second line", "Roma", "Berlin"};
  for (int i = 1; i <= 3; ++i) {
    byHand.copyFrom(sheet.dir.at("photos/p" + std::to_string(i) + ".jpg"),
                    "city_photo" + std::to_string(i) + ".jpeg");
    byHand.write("d" + std::to_string(i) + ".txt", captions[i - 1]);
  }
  // The dummy SDL video driver lets postergen run with no display.
  ASSERT_EQ(byHand.run({{"SDL_VIDEODRIVER", "dummy"}}).status, 0);
  EXPECT_TRUE(samePixels(sheet.dir.at("out/paris.png"), byHand.at("result1.png")));
  EXPECT_TRUE(samePixels(sheet.dir.at("out/rome.png"), byHand.at("result2.png")));
  EXPECT_TRUE(samePixels(sheet.dir.at("out/result3.png"), byHand.at("result3.png")));
  // Nothing but the posters, the page and the batch's own folders in out/,
  // nothing at all beside the sheet.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(sheet.out()))
    out.push_back(entry.path().filename().string());
  // A superset check, since out/ also keeps the font, background and size.txt that the fixture put
  // there.
  EXPECT_THAT(out, testing::IsSupersetOf({"paris.png", "rome.png", "result3.png",
                                          "contact-sheet.html", ".postergen-items"}));
  // Exactly the three entries the test made, so the batch wrote nothing beside the sheet.
  EXPECT_THAT(sheet.dir.entries(), testing::ElementsAre("items.csv", "out", "photos"));
  const std::string page = sheet.dir.read("out/contact-sheet.html");
  EXPECT_THAT(page, HasSubstr("<h2>Line 2 (paris)</h2>"));
  EXPECT_THAT(page, HasSubstr("href=\"rome.png\""));
}

TEST(BatchItems, ABadRowFailsAloneNamedByItsLineAndItsPoster) {
  SheetFolder sheet;
  sheet.dir.write("items.csv",
                  "photo,caption,name\n"
                  "photos/p1.jpg,One,one\n"
                  "photos/none.jpg,Two,two\n"
                  "photos/p3.jpg,Three,../three\n"
                  "photos/p2.jpg,Four,one\n"
                  "photos/p3.jpg,Five,five\n");
  const ProcessResult result = sheet.run();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("1 of 5 posters written"));
  EXPECT_THAT(result.err, HasSubstr("line 3 (two): photos/none.jpg: No such file or directory"));
  EXPECT_THAT(result.err, HasSubstr("line 4 (../three): its poster cannot be called"));
  EXPECT_THAT(result.err, HasSubstr("line 2 (one): its poster's name one.png is shared"));
  EXPECT_THAT(result.err, HasSubstr("line 5 (one): its poster's name one.png is shared"));
  EXPECT_TRUE(sheet.dir.exists("out/five.png"));
  EXPECT_FALSE(sheet.dir.exists("out/one.png"));
  // out/../three.png would land beside the sheet, so it must not be there.
  EXPECT_FALSE(sheet.dir.exists("three.png"));
}

// With --copies jpeg@1080,jpeg, paris's copy paris-1080.jpg and the jpeg copy of the row named
// Paris-1080 differ only in case, so both rows fail. Only rome is written, as rome-1080.jpg and
// rome.jpg.
TEST(BatchItems, CopiesTakeTheRowsNamesAndRowsWhoseCopiesWouldBeOneFileFail) {
  SheetFolder sheet;
  sheet.dir.write("items.csv",
                  "photo,caption,name\n"
                  "photos/p1.jpg,One,paris\n"
                  "photos/p2.jpg,Two,Paris-1080\n"
                  "photos/p3.jpg,Three,rome\n");
  const ProcessResult result = sheet.run({"--copies", "jpeg@1080,jpeg"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("1 of 3 posters written with 2 copies"));
  EXPECT_THAT(result.err, HasSubstr("line 2 (paris): a copy of its poster would be paris-1080.jpg, "
                                    "as would one of the rows on lines 2, 3"));
  EXPECT_THAT(result.err, HasSubstr("line 3 (Paris-1080): a copy of its poster would be"));
  EXPECT_TRUE(sheet.dir.exists("out/rome-1080.jpg"));
  EXPECT_TRUE(sheet.dir.exists("out/rome.jpg"));
  EXPECT_FALSE(sheet.dir.exists("out/paris.png"));
  EXPECT_FALSE(sheet.dir.exists("out/paris-1080.jpg"));
}

TEST(BatchItems, ResumeRemakesTheRowsWhoseCaptionPhotoOrFontSizeChanged) {
  SheetFolder sheet;
  sheet.dir.write("items.csv", kSheet);
  ASSERT_EQ(sheet.run().status, 0);
  // Nothing has changed since the first run, so resume has no row to make and counts all three as
  // up to date.
  EXPECT_THAT(sheet.run({"--resume"}).err, HasSubstr("0 of 0 posters written (3 up to date"));
  sleep(1);  // a file time that differs on every file system
  // The rewritten sheet has a new file time, but only row two's caption (Roma!) and row three's
  // photo (p1 in place of p3) change. Row one must stay up to date, so resume judges each row and
  // not the sheet's own time.
  sheet.dir.write("items.csv",
                  "photo,caption,name\n"
                  "photos/p1.jpg,\"Paris, at night\nand a second line\",paris\n"
                  "photos/p2.jpg,Roma!,rome\n"
                  "photos/p1.jpg,Berlin,\n");
  ProcessResult again = sheet.run({"--resume"});
  EXPECT_THAT(again.err, HasSubstr("2 of 2 posters written (1 up to date"));
  // Font size 30 in place of size.txt's 48 touches every row, so all three are remade.
  again = sheet.run({"--resume", "--font-size", "30"});
  EXPECT_THAT(again.err, HasSubstr("3 of 3 posters written"));
}

// Three rows with -n 2 give two runs. Each run is done by postergen in its own folder, and then
// --collect names the posters and writes the page from the sheet.
TEST(BatchItems, PlannedElsewhereThenCollectedUnderTheSheetsNames) {
  SheetFolder sheet;
  sheet.dir.write("items.csv", kSheet);
  const std::string plan = sheet.dir.at("plan");
  const ProcessResult planned = runBatch(
      {"--items", sheet.dir.at("items.csv"), "--plan", plan, "-n", "2", "-j", "1", sheet.out()});
  ASSERT_EQ(planned.status, 0) << planned.err;
  const std::vector<std::string> runs = splitLines(planned.out);
  ASSERT_EQ(runs.size(), 2u);
  for (const std::string& run : runs) ASSERT_EQ(runPostergenIn(run).status, 0);
  const ProcessResult collected = runBatch({"--collect", plan});
  EXPECT_EQ(collected.status, 0) << collected.err;
  for (const char* name : {"paris.png", "rome.png", "result3.png"})
    EXPECT_TRUE(sheet.dir.exists(std::string("out/") + name)) << name;
  EXPECT_THAT(sheet.dir.read("out/contact-sheet.html"), HasSubstr("<h2>Line 4 (rome)</h2>"));
}

// One refused setup: a label, a change made to a working sheet folder, extra options, and the text
// that the single error line must hold.
struct Refused {
  const char* what;
  void (*spoil)(const SheetFolder&);
  std::vector<std::string> extra;
  const char* says;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.what; }

class RefusedItems : public testing::TestWithParam<Refused> {};

// Each case starts from kSheet, which runs cleanly, so it differs from a working batch by its one
// change alone.
TEST_P(RefusedItems, EndWithStatusTwoAndOneLineNamingTheProblem) {
  const Refused& c = GetParam();
  SheetFolder sheet;
  sheet.dir.write("items.csv", kSheet);
  c.spoil(sheet);
  const ProcessResult result = sheet.run(c.extra);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_THAT(result.err, HasSubstr(c.says));
  EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
  EXPECT_FALSE(sheet.dir.exists("out/paris.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, RefusedItems,
    testing::Values(
        Refused{"an Excel workbook",
                [](const SheetFolder& s) { s.dir.write("items.csv", "PK\x03\x04..."); },
                {},
                "not text: save it as \"CSV UTF-8\""},
        Refused{"a FIFO where the sheet should be",
                [](const SheetFolder& s) {
                  // mkfifo fails on an existing path, so the sheet is removed first.
                  std::remove(s.dir.at("items.csv").c_str());
                  mkfifo(s.dir.at("items.csv").c_str(), 0600);
                },
                {},
                "items.csv is a FIFO, not a regular file"},
        Refused{"a link where the sheet should be",
                [](const SheetFolder& s) {
                  // The link points at a copy of the good sheet, so the refusal is for the link
                  // itself and not for what it holds.
                  s.dir.write("real.csv", kSheet);
                  std::remove(s.dir.at("items.csv").c_str());
                  fs::create_symlink(s.dir.at("real.csv"), s.dir.at("items.csv"));
                },
                {},
                "items.csv is a link, not a regular file"},
        Refused{"no caption column",
                [](const SheetFolder& s) { s.dir.write("items.csv", "photo,text\na.jpg,b\n"); },
                {},
                "has no caption column"},
        Refused{"not UTF-8, no --encoding",
                [](const SheetFolder& s) {
                  s.dir.write("items.csv", "photo,caption\nphotos/p1.jpg,caf\xE9\n");
                },
                {},
                "line 2 is not UTF-8: pass --encoding"},
        Refused{"no font",
                [](const SheetFolder& s) { std::remove(s.dir.at("out/font.ttf").c_str()); },
                {},
                "no font: "},
        Refused{"no font size",
                [](const SheetFolder& s) { std::remove(s.dir.at("out/size.txt").c_str()); },
                {},
                "no font size: pass --font-size N"}));

// The folder new does not exist yet. Font, background and font size come as options because the
// fixture keeps those files in out/.
TEST(BatchItems, TheFolderOfThePostersIsMadeWhereItIsNotThere) {
  SheetFolder sheet;
  sheet.dir.write("items.csv", kSheet);
  const ProcessResult result = runBatch(
      {"--items", sheet.dir.at("items.csv"), "-q", "--font", sheet.dir.at("out/font.ttf"),
       "--background", sheet.dir.at("out/bg.png"), "--font-size", "40", sheet.dir.at("new")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(sheet.dir.exists("new/paris.png"));
}

// --font-size with no --items is refused with status 2.
TEST(BatchItems, OptionsOfASheetGoWithItsItemsAlone) {
  ScratchDir dir;
  const ProcessResult result = runBatch({"--font-size", "30", dir.path()});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("go with --items"));
}

}  // namespace
