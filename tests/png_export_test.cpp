// The two ways an export reads a texture, on SDL's software renderer in
// this process: a render target without alpha (the canvas) where it is, any
// other texture copied onto an RGBA target first. Reading the canvas where
// it is gives the bytes the copy gives; a texture with alpha is laid over
// transparent black by its blend mode. (The posters of both renderers are
// compared with the canvas read where it is in drawn_size_test.cpp.)
#include "poster/png_export.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "poster/export_queue.h"
#include "support/scratch_run.h"

namespace {

class PngExport : public testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("", 0, 0, 0, 0, SDL_WINDOW_BORDERLESS);
    AppState::renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    ASSERT_TRUE(AppState::renderer) << SDL_GetError();
    home = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    startPosterWriters(1);  // written here, as each is handed over
  }
  void TearDown() override {
    finishPosterWrites();
    releaseExportTarget();
    if (home) {
      EXPECT_EQ(chdir(home), 0);
    }
    std::free(home);
    SDL_DestroyRenderer(AppState::renderer);
    AppState::renderer = nullptr;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // A target of the format, half opaque red-green, half a translucent blue.
  SDL_Texture* drawn(Uint32 format) {
    SDL_Renderer* renderer = AppState::renderer;
    SDL_Texture* texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_TARGET, 64, 32);
    SDL_SetRenderTarget(renderer, texture);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 200, 120, 40, 255);
    SDL_RenderClear(renderer);
    const SDL_Rect right{32, 0, 32, 32};
    SDL_SetRenderDrawColor(renderer, 10, 60, 250, 128);
    SDL_RenderFillRect(renderer, &right);
    return texture;
  }

  // What the texture gives copied onto a cleared RGBA target, as RGBA.
  std::vector<uint8_t> copied(SDL_Texture* texture) {
    SDL_Renderer* renderer = AppState::renderer;
    SDL_Texture* target =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 64, 32);
    SDL_SetRenderTarget(renderer, target);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    std::vector<uint8_t> pixels(64 * 32 * 4);
    SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), 64 * 4);
    SDL_DestroyTexture(target);
    return pixels;
  }

  std::vector<uint8_t> exported(SDL_Texture* texture, const std::string& name) {
    saveTextureAsPng(texture, name.c_str());
    const Surface png = loadRgba(dir.at(name));
    if (!png) return {};
    const auto* bytes = static_cast<const uint8_t*>(png->pixels);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < png->h; ++y)
      pixels.insert(pixels.end(), bytes + y * png->pitch, bytes + y * png->pitch + png->w * 4);
    return pixels;
  }

  ScratchDir dir;
  SDL_Window* window = nullptr;
  char* home = nullptr;
};

TEST_F(PngExport, ACanvasWithoutAlphaReadWhereItIsGivesWhatItsCopyGives) {
  for (const Uint32 format : {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888}) {
    SDL_Texture* canvas = drawn(format);
    const std::vector<uint8_t> expected = copied(canvas);
    EXPECT_EQ(exported(canvas, "canvas.png"), expected) << SDL_GetPixelFormatName(format);
    EXPECT_EQ(expected[3], 255);  // opaque, the blue half too
    EXPECT_EQ(expected[(32 * 4) + 3], 255);
    SDL_DestroyTexture(canvas);
  }
}

TEST_F(PngExport, ATextureWithAlphaIsLaidOverTransparentBlackFirst) {
  SDL_Texture* texture = drawn(SDL_PIXELFORMAT_ARGB8888);
  ASSERT_EQ(SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND), 0);
  const std::vector<uint8_t> expected = copied(texture);
  EXPECT_EQ(exported(texture, "blended.png"), expected);
  EXPECT_EQ(exported(texture, "again.png"), expected);  // the kept target, cleared again
  // Blended: the translucent half's blue is weighed by its alpha.
  EXPECT_LT(expected[32 * 4 + 2], 250);
  SDL_DestroyTexture(texture);
}

}  // namespace
