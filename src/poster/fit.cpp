/*
 * Places pictures on the poster: a background covers all of it, and a photograph is scaled into
 * its box and centred there.
 */
#include "poster/fit.h"

#include "contract/run_contract.h"

SDL_Rect fitIntoBox(int w, int h, SDL_Rect box) {
  const PictureSize fitted = fittedSize(w, h, box.w, box.h);
  const int fittedW = static_cast<int>(fitted.w);
  const int fittedH = static_cast<int>(fitted.h);
  // Each offset is half the space left over, rounded down by integer division, so an odd leftover
  // puts the spare pixel after the picture.
  return SDL_Rect{box.x + (box.w - fittedW) / 2, box.y + (box.h - fittedH) / 2, fittedW, fittedH};
}

SDL_Rect backgroundPlace(int, int) { return SDL_Rect{0, 0, kPosterWidth, kPosterHeight}; }

SDL_Rect photographPlace(int w, int h) { return fitIntoBox(w, h, kPhotographBox); }
