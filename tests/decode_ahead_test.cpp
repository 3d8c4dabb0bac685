// The decoding threads stopped or outrun in ways a plain run never tries:
// a take after the last image, and a stop while the main thread is still
// answering a worker's question. Each must leave nothing dangling (the
// sanitizer builds see it) and hand back a decoded picture.
#include "resources/decode_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpus.h"
#include "support/scratch_run.h"

namespace {

constexpr int kSide = 16;

// Drawn into a 4 x 4 box, so that every picture is drawn smaller than it is
// and its worker asks the main thread for the renderer's picks.
SDL_Rect smallBox(int, int) { return {0, 0, 4, 4}; }

bool everyFourth(int, int, SDL_Rect destination, PixelPicks& picks) {
  picks.columns.clear();
  picks.rows.clear();
  for (int x = 0; x < destination.w; ++x) picks.columns.push_back(4 * x);
  for (int y = 0; y < destination.h; ++y) picks.rows.push_back(4 * y);
  return true;
}

class DecodeAhead : public testing::Test {
 protected:
  void SetUp() override {
    if (allowedCpuCount() < 2)
      GTEST_SKIP() << "with one CPU there are no decoding threads to stop or outrun";
    alarm(120);  // a wait that never ends fails the test instead of hanging it
    for (int i = 0; i < 4; ++i) {
      const std::string name = "photo" + std::to_string(i) + ".png";
      savePng(solidSurface(kSide, kSide, photoColour(i + 1)), dir.at(name));
      paths.push_back(dir.at(name));
    }
  }
  void TearDown() override {
    stopDecodingAhead();
    alarm(0);
  }

  std::vector<ImageToDecode> images(size_t count) const {
    std::vector<ImageToDecode> list;
    for (size_t i = 0; i < count; ++i) list.push_back({paths[i], true, smallBox});
    return list;
  }

  ScratchDir dir;
  std::vector<std::string> paths;
};

TEST_F(DecodeAhead, ATakeAfterTheLastImageIsDecodedOnTheSpot) {
  startDecodingAhead(images(2), TextureTarget{}, everyFourth);
  for (int i = 0; i < 2; ++i) {
    const DecodedImage image = takeDecodedImage(paths[i], true, smallBox);
    ASSERT_NE(image.surface, nullptr) << image.failure;
    EXPECT_EQ(image.surface->w, 4);
    SDL_FreeSurface(image.surface);
  }
  const DecodedImage late = takeDecodedImage(paths[2], true, smallBox);
  ASSERT_NE(late.surface, nullptr) << late.failure;
  EXPECT_EQ(late.surface->w, 4);
  SDL_FreeSurface(late.surface);
}

// The main thread is answering the first worker's question when another
// thread stops the decoders and they are gone before it has answered.
TEST_F(DecodeAhead, AStopWhileAQuestionIsAnsweredLeavesTheAnswerNowhere) {
  std::atomic<int> asked{0};
  auto stopWhileAnswering = [&asked](int w, int h, SDL_Rect destination, PixelPicks& picks) {
    if (asked++ == 0) std::thread(stopDecodingAhead).join();
    return everyFourth(w, h, destination, picks);
  };
  startDecodingAhead(images(4), TextureTarget{}, stopWhileAnswering);
  for (int i = 0; i < 4; ++i) {
    const DecodedImage image = takeDecodedImage(paths[i], true, smallBox);
    ASSERT_NE(image.surface, nullptr) << "image " << i << ": " << image.failure;
    // Reduced, or whole where its worker's question went unanswered.
    EXPECT_TRUE(image.surface->w == 4 || image.surface->w == kSide) << image.surface->w;
    EXPECT_EQ(
        pixelAt(Surface(SDL_ConvertSurfaceFormat(image.surface, SDL_PIXELFORMAT_ABGR8888, 0)), 0, 0)
            .r,
        photoColour(i + 1).r);
    SDL_FreeSurface(image.surface);
  }
  EXPECT_GE(asked, 1);
}

}  // namespace
