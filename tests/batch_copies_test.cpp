// postergen-batch --copies end to end: each poster's JPEG, WebP and AVIF
// copies beside it, the posters themselves unchanged, copies made from the
// poster where a run left none or a kept poster lacks one, carried by
// --plan and --collect, never written through a link, and a copy that
// cannot be written failing its item with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/batch_run.h"
#include "support/scratch_run.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The suffixes that kCopies produces. The AVIF copy is asked for without a width, and its name
// carries none.
const std::vector<std::string> kCopyNames = {"-1080.jpg", "-1080.webp", ".avif"};
constexpr const char* kCopies = "jpeg@1080,webp@1080,avif";

// copyOf(2, "-1080.jpg") gives "result2-1080.jpg".
std::string copyOf(int item, const std::string& suffix) {
  return "result" + std::to_string(item) + suffix;
}

// The mean of each 2 x 2 block of the poster, as a reference resize does.
std::vector<double> halved(const Surface& poster) {
  // The pixels are 4 bytes each, with the fourth byte skipped, and pitch is the number of bytes
  // per row. The output is ordered by y, then x, then channel, as psnrAgainst reads it.
  std::vector<double> out;
  const auto* p = static_cast<const uint8_t*>(poster->pixels);
  for (int y = 0; y < poster->h / 2; ++y)
    for (int x = 0; x < poster->w / 2; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum += p[(2 * y + dy) * poster->pitch + (2 * x + dx) * 4 + c];
        out.push_back(sum / 4);
      }
  return out;
}

// Returns 10 log10(255² / MSE) over the RGB values: an MSE of 20 gives about 35.1 dB. The
// reference must line up index for index, so the copy has to be exactly half the poster each way.
double psnrAgainst(const Surface& copy, const std::vector<double>& reference) {
  const auto* p = static_cast<const uint8_t*>(copy->pixels);
  double sum = 0;
  size_t i = 0;
  for (int y = 0; y < copy->h; ++y)
    for (int x = 0; x < copy->w; ++x)
      for (int c = 0; c < 3; ++c, ++i) {
        const double d = p[y * copy->pitch + x * 4 + c] - reference[i];
        sum += d * d;
      }
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(i)));
}

// A run without copies is the baseline that shows posters made alongside copies are
// byte-identical.
TEST(BatchCopies, EachPosterGetsItsCopiesAndThePostersStayByteForByte) {
  ScratchDir plain;
  plain.populate(3);
  ASSERT_EQ(runBatch({"-q", plain.path()}).status, 0);
  ScratchDir copied;
  copied.populate(3);
  const ProcessResult result = runBatch({"-q", "--copies", kCopies, copied.path()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("3 of 3 posters written with 9 copies"));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(plain.read(copyOf(i, ".png")), copied.read(copyOf(i, ".png"))) << i;
    for (const std::string& suffix : kCopyNames) {
      EXPECT_FALSE(plain.exists(copyOf(i, suffix))) << suffix;
      ASSERT_TRUE(copied.exists(copyOf(i, suffix))) << i << suffix;
    }
    // Bytes 4 to 11 of an ISO media file hold the ftyp box type and its major brand.
    EXPECT_EQ(copied.read(copyOf(i, ".avif")).substr(4, 8), "ftypavif");
    const Surface poster = loadRgba(copied.at(copyOf(i, ".png")));
    const std::vector<double> reference = halved(poster);
    for (const char* scaled : {"-1080.jpg", "-1080.webp"}) {
      const Surface copy = loadRgba(copied.at(copyOf(i, scaled)));
      ASSERT_TRUE(copy) << scaled;
      EXPECT_EQ(copy->w, 1080);
      EXPECT_EQ(copy->h, 1920);
      // 35 dB leaves room for lossy encoding and for a resize filter other than a plain 2 x 2
      // mean.
      EXPECT_GE(psnrAgainst(copy, reference), 35.0) << i << scaled;
    }
  }
  // The page links each card's copies with their sizes.
  const std::string page = copied.read("contact-sheet.html");
  const auto bytes = fs::file_size(copied.at("result2-1080.webp"));
  EXPECT_THAT(page, HasSubstr("href=\"result2-1080.webp\" data-bytes=\"" + std::to_string(bytes)));
  EXPECT_THAT(page, HasSubstr("data-copies=\"9\""));
  // No entry with ".partial" in its name may remain after the run.
  EXPECT_THAT(copied.entries(), testing::Not(testing::Contains(testing::HasSubstr(".partial"))));
}

TEST(BatchCopies, ResumeMakesTheCopiesAKeptPosterLacksOrHoldsOlderThanItself) {
  ScratchDir dir;
  dir.populate(3);
  ASSERT_EQ(runBatch({"-q", "--copies", kCopies, dir.path()}).status, 0);
  // Sets up three cases: result1 loses its JPEG, result2's WebP is made 60 s older than its
  // poster, and result3's AVIF is kept to show it is untouched.
  const auto poster1 = fs::last_write_time(dir.at("result1.png"));
  fs::remove(dir.at("result1-1080.jpg"));
  const auto older = fs::last_write_time(dir.at("result2.png")) - std::chrono::seconds(60);
  fs::last_write_time(dir.at("result2-1080.webp"), older);
  const std::string kept = dir.read("result3.avif");
  const ProcessResult result = runBatch({"-q", "--resume", "--copies", kCopies, dir.path()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The 2 copies are the missing JPEG and the stale WebP, and no poster is made again.
  EXPECT_THAT(result.err, HasSubstr("0 of 0 posters written with 2 copies (3 up to date"));
  EXPECT_EQ(fs::last_write_time(dir.at("result1.png")), poster1);
  const Surface remade = loadRgba(dir.at("result1-1080.jpg"));
  ASSERT_TRUE(remade);
  EXPECT_EQ(remade->w, 1080);
  EXPECT_GT(fs::last_write_time(dir.at("result2-1080.webp")), older);
  EXPECT_EQ(dir.read("result3.avif"), kept);
}

TEST(BatchCopies, ACopyThatCannotBeWrittenFailsItsItemAndKeepsThePoster) {
  ScratchDir dir;
  dir.populate(3);
  // A directory where the copy's file should go makes only that one copy fail.
  dir.makeDirectory("result2-1080.jpg");
  const ProcessResult result = runBatch({"-q", "--copies", "jpeg@1080", dir.path()});
  // Status 1 marks failed items, as against 2 for the usage errors below.
  EXPECT_EQ(result.status, 1) << result.err;
  // Three posters are written but only 2 copies, because item 2's copy is missing.
  EXPECT_THAT(result.err, HasSubstr("3 of 3 posters written with 2 copies"));
  EXPECT_THAT(result.err,
              HasSubstr("item 2: the poster is written, but its JPEG copy 1080 wide cannot be: "));
  EXPECT_TRUE(dir.exists("result2.png"));
  EXPECT_TRUE(fs::is_directory(dir.at("result2-1080.jpg")));
  EXPECT_TRUE(dir.exists("result3-1080.jpg"));
}

TEST(BatchCopies, EachCopyThatCannotBeWrittenIsNamedWithItsReason) {
  ScratchDir dir;
  dir.populate(1);
  // Two of the three copies are blocked. Both are reported in one message, joined by "; ".
  dir.makeDirectory("result1-1080.jpg");
  dir.makeDirectory("result1.avif");
  const ProcessResult result = runBatch({"-q", "--copies", kCopies, dir.path()});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("item 1: the poster is written, but 2 of its copies cannot be: "
                                    "its JPEG copy 1080 wide: "));
  EXPECT_THAT(result.err, HasSubstr("; its AVIF copy: "));
  EXPECT_TRUE(dir.exists("result1-1080.webp"));
}

TEST(BatchCopies, ALinkWhereACopyGoesIsReplacedNotWrittenThrough) {
  ScratchDir dir;
  dir.populate(1);
  ScratchDir elsewhere;
  elsewhere.write("target.jpg", "not to be touched");
  fs::create_symlink(elsewhere.at("target.jpg"), dir.at("result1-1080.jpg"));
  ASSERT_EQ(runBatch({"-q", "--copies", "jpeg@1080", dir.path()}).status, 0);
  EXPECT_EQ(elsewhere.read("target.jpg"), "not to be touched");
  // symlink_status does not follow links, so a regular file here means the link itself was
  // replaced.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.at("result1-1080.jpg"))));
}

TEST(BatchCopies, PlannedRunsCarryTheirCopiesHome) {
  ScratchDir dir;
  dir.populate(4);
  const std::string plan = dir.at("plan");
  // -n 2 splits the four items into two runs, and their directories are printed one per line.
  const ProcessResult planned =
      runBatch({"--plan", plan, "-n", "2", "--copies", "webp@540:70", dir.path()});
  ASSERT_EQ(planned.status, 0) << planned.err;
  const auto runs = splitLines(planned.out);
  ASSERT_EQ(runs.size(), 2u);
  // One run as a cluster's task runs it, one by postergen alone.
  const ProcessResult task = runBatch({"--run-planned", runs[0]});
  ASSERT_EQ(task.status, 0) << task.err;
  ASSERT_EQ(runPostergenIn(runs[1]).status, 0);
  // The lone postergen could not write item 4's copy: collect makes it.
  ASSERT_EQ(std::remove((runs[1] + "/result2-540.webp").c_str()), 0);
  const ProcessResult collected = runBatch({"--collect", plan});
  ASSERT_EQ(collected.status, 0) << collected.err;
  EXPECT_THAT(collected.err, HasSubstr("4 of 4 posters written with 4 copies"));
  for (int i = 1; i <= 4; ++i) {
    const Surface copy = loadRgba(dir.at(copyOf(i, "-540.webp")));
    ASSERT_TRUE(copy) << i;
    EXPECT_EQ(copy->w, 540);
    EXPECT_EQ(copy->h, 960);
  }
  EXPECT_THAT(dir.read("contact-sheet.html"), HasSubstr("data-copies=\"4\""));
}

struct RefusedCopies {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

class RefusedCopiesTest : public testing::TestWithParam<RefusedCopies> {};

// Each case must be refused as a usage error, with status 2, and its message must name the
// problem.
TEST_P(RefusedCopiesTest, AreAUsageErrorNamingTheProblem) {
  const ProcessResult result = runBatch(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr(GetParam().says));
}

// Each case's name field becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Copies, RefusedCopiesTest,
    testing::Values(
        RefusedCopies{"not_a_format", {"--copies", "jpeg@1080,gif", "."}, "'gif' is not FORMAT"},
        RefusedCopies{"too_wide", {"--copies", "webp@4000", "."}, "'webp@4000' is not FORMAT"},
        RefusedCopies{"twice", {"--copies", "avif,avif:60", "."}, "asks again for its AVIF copy"},
        RefusedCopies{"with_collect", {"--copies", "jpeg", "--collect", "plan"}, "--copies goes"}),
    [](const testing::TestParamInfo<RefusedCopies>& info) { return info.param.name; });

}  // namespace
