// Scales RGBA pixels down to a smaller size as a resize tool would: each
// output pixel the area average of the block it stands for where the sizes
// divide by one whole factor (2160 x 3840 to 1080 x 1920 or 720 x 1280),
// else Lanczos-3 over its footprint. Colour is weighted by alpha, so that
// transparent pixels lend no colour to their neighbours. Works in the
// pixels' own (sRGB) values, as image tools do by default.
#ifndef POSTERGEN_COPIES_RESAMPLE_H_
#define POSTERGEN_COPIES_RESAMPLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

struct RgbaImage {
  std::vector<uint8_t> pixels;  // rows of width x 4 bytes, no gaps
  int width = 0;
  int height = 0;
};

// rgba: width x height, each row pitch bytes after the one before. The
// output is at most the input's size each way; throws std::bad_alloc when
// memory runs out.
RgbaImage resampleRgba(const uint8_t* rgba, int width, int height, size_t pitch, int outWidth,
                       int outHeight);

// Whether the sizes divide by one whole factor, for which the area average
// is used.
bool dividesEvenly(int width, int height, int outWidth, int outHeight);

#endif  // POSTERGEN_COPIES_RESAMPLE_H_
