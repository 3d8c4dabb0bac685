#include "poster/png_export.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "poster/export_queue.h"

namespace {

// A failure's message is logged in its export's turn, with SDL's error
// text as it is now.
void fail(long ticket, const char* format) {
  settleExport(ticket,
               [format, error = std::string(SDL_GetError())] { SDL_Log(format, error.c_str()); });
}

// Reads the target's pixels into the writer's layout, each row after the
// place of its filter type byte. A band of rows at a time, because SDL
// reads a whole read into a buffer of its own first: so that buffer is a
// band, not a second poster.
constexpr int kReadBackRows = 64;

bool readBack(SDL_Renderer* renderer, int w, int h, uint8_t* rows) {
  const size_t pitch = filteredPngPitch(w);
  for (int y = 0; y < h; y += kReadBackRows) {
    const SDL_Rect band{0, y, w, SDL_min(kReadBackRows, h - y)};
    // SDL_PIXELFORMAT_RGBA32 is the target's SDL_PIXELFORMAT_ABGR8888 on
    // little-endian machines, and lies in memory as PNG's R, G, B, A on all.
    if (SDL_RenderReadPixels(renderer, &band, SDL_PIXELFORMAT_RGBA32, rows + y * pitch + 1,
                             static_cast<int>(pitch)) != 0)
      return false;
  }
  return true;
}

// The export's target, where one is needed, made by the first export and
// kept for the next ones of its size: a poster-sized texture made and
// destroyed for every poster cost the renderer fresh memory each time (Mesa
// zeroes every new one). An export that fails before its pixels are read
// destroys it, as if it were its own.
SDL_Texture* kept = nullptr;
int keptW = 0;
int keptH = 0;

// A render target of 8-bit colours without alpha, as the canvas is (the
// display's format), is read where it is: copied onto an RGBA target it
// gives the same bytes, its colours as they are and every pixel opaque,
// which reading it as RGBA gives too. Others are copied, so that a texture
// with alpha is laid over transparent black by its own blend mode.
bool readsInPlace(Uint32 format, int access) {
  if (access != SDL_TEXTUREACCESS_TARGET) return false;
  switch (format) {
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_RGBX8888:
    case SDL_PIXELFORMAT_BGRX8888: return true;
    default: return false;
  }
}

SDL_Texture* exportTarget(SDL_Renderer* renderer, int w, int h) {
  if (kept && (keptW != w || keptH != h)) releaseExportTarget();
  if (!kept) {
    kept = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    keptW = w;
    keptH = h;
  }
  return kept;
}

}  // namespace

void releaseExportTarget() {
  SDL_DestroyTexture(kept);
  kept = nullptr;
}

void saveTextureAsPng(SDL_Texture* texture, const char* path) {
  const long ticket = beginExport();
  SDL_Renderer* renderer = AppState::renderer;
  Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
  int access = 0;
  int w = 0;
  int h = 0;
  if (SDL_QueryTexture(texture, &format, &access, &w, &h) != 0)
    return fail(ticket, "Failed querying texture: %s\n");
  if (readsInPlace(format, access)) {
    if (SDL_SetRenderTarget(renderer, texture) != 0)
      return fail(ticket, "Failed setting render target: %s\n");
  } else {
    SDL_Texture* target = exportTarget(renderer, w, h);
    if (!target) return fail(ticket, "Failed creating render texture: %s\n");
    if (SDL_SetRenderTarget(renderer, target) != 0) {
      fail(ticket, "Failed setting render target: %s\n");
      return releaseExportTarget();
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    if (SDL_RenderCopy(renderer, texture, nullptr, nullptr) != 0) {
      fail(ticket, "Failed copying texture data: %s\n");
      return releaseExportTarget();
    }
  }
  ByteBuffer rows = takePosterBuffer(w, h);
  if (!rows) {
    settleExport(ticket, [] { SDL_Log("Failed allocating memory\n"); });
    return releaseExportTarget();
  }
  if (!readBack(renderer, w, h, rows.get())) {
    fail(ticket, "Failed reading pixel data: %s\n");
    givePosterBufferBack(std::move(rows), w, h);
    return releaseExportTarget();
  }
  writePosterAsync(ticket, std::move(rows), w, h, path);
}
