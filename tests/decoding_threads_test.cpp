// Many small photographs of every format postergen reads, decoded side by
// side on the decoding threads and written side by side by the writers, on
// both renderers: every poster is written, in order, with its own
// photograph. The ThreadSanitizer build runs it too, where it is the run
// that meets every reader on two threads at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_run.h"

namespace {

constexpr int kPerFormat = 4;

// The photograph's box, which a square photograph fills: its centre.
constexpr int kPhotoCentreX = 443 + 1292 / 2;
constexpr int kPhotoCentreY = 711 + 1292 / 2;

class DecodingThreads : public testing::TestWithParam<const char*> {};

TEST_P(DecodingThreads, EveryFormatSideBySideGivesEveryPosterItsPhotograph) {
  if (!postergenStartsThreads()) GTEST_SKIP() << kNoThreadsHere;
  if (!*GetParam() && !openGlRendersHere()) GTEST_SKIP() << kNoOpenGlHere;
  const std::vector<ImageFormat> formats = formatsRead();
  const int items = kPerFormat * static_cast<int>(formats.size());
  ScratchDir dir;
  dir.populate(0);
  dir.write("size.txt", std::to_string(items) + " 24\n");
  for (int i = 1; i <= items; ++i) {
    dir.write("d" + std::to_string(i) + ".txt", "Caption " + std::to_string(i));
    saveAs(solidSurface(8, 8, photoColour(i)), dir.at("city_photo" + std::to_string(i) + ".jpeg"),
           formats[i % formats.size()]);
  }
  std::map<std::string, std::string> env;
  if (*GetParam()) env["SDL_VIDEODRIVER"] = GetParam();
  const RunResult run = dir.run(env);
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  std::vector<std::string> saved;
  for (int i = 1; i <= items; ++i)
    saved.push_back("Saved texture as PNG to \"result" + std::to_string(i) + ".png\"");
  EXPECT_EQ(linesStartingWith(run.logLines(), "Saved"), saved);
  for (int i = 1; i <= items; ++i) {
    const Surface poster = loadRgba(dir.at("result" + std::to_string(i) + ".png"));
    ASSERT_TRUE(poster) << i;
    // Lossy formats (JPEG, HEIC, AVIF) come back near their colour.
    const Rgba photo = pixelAt(poster, kPhotoCentreX, kPhotoCentreY);
    EXPECT_TRUE(near(photo, photoColour(i), 12))
        << "item " << i << ": " << describe(photo) << " for " << describe(photoColour(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, DecodingThreads, testing::Values("", "dummy"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? info.param : "default");
                         });

}  // namespace
