// A poster's copy as the bytes of its file, from the poster's pixels:
// scaled (copies/resample.h) when the copy is narrower, then encoded by
// libjpeg, libwebp or libheif (AV1) at the copy's quality. Every copy is sRGB
// and says so (an sRGB profile in JPEG and WebP, the colour description
// in AVIF's nclx); WebP and AVIF keep transparency, JPEG lays it over
// white. Nothing but the pixels goes in: no metadata of the photographs.
// Any thread may encode.
#ifndef POSTERGEN_COPIES_COPY_ENCODING_H_
#define POSTERGEN_COPIES_COPY_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "copies/copy_spec.h"

struct EncodedCopy {
  std::string bytes;    // empty when it could not be made
  std::string problem;  // why not, in words
};

// rgba: width x height RGBA pixels, each row pitch bytes after the one
// before.
EncodedCopy encodeCopy(const uint8_t* rgba, int width, int height, size_t pitch,
                       const CopySpec& spec);

// Each of the copies, in order; copies of one width share its scaling.
std::vector<EncodedCopy> encodeCopies(const uint8_t* rgba, int width, int height, size_t pitch,
                                      const std::vector<CopySpec>& specs);

// Whether this build writes the format (AVIF needs libheif with an AV1
// encoder).
bool canEncode(CopyFormat format);

// The most memory making this copy of a width x height poster takes,
// beyond the poster's own pixels, and the copy's bytes at the most: its
// scaled pixels and its encoder's (libheif's and AV1's hold about 28 bytes a
// pixel, measured at 1080 x 1920 and 2160 x 3840).
int64_t copyEncodingBytes(const CopySpec& spec, int width, int height);

#endif  // POSTERGEN_COPIES_COPY_ENCODING_H_
