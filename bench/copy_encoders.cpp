// Times each copy of the given posters, one core, all in memory, as
// postergen makes them from a poster's pixels: one line per SPEC,
//   SPEC seconds=S bytes=N
// Usage: copy_encoders SPEC[,SPEC...] POSTER.png...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "copies/copy_encoding.h"
#include "png/png_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pixels as RGBA rows of 4 bytes per pixel, packed with no padding, so main passes width * 4 as
// the row stride.
struct Poster {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// Each decoded row is appended in order. The result is true only when readPngRows reports kRead.
bool readPoster(const char* path, Poster& poster) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  const PngRows rows = readPngRows(file, 1 << 16, int64_t{1} << 28, [&](const uint8_t* row, int w) {
    poster.rgba.insert(poster.rgba.end(), row, row + 4 * w);
  });
  std::fclose(file);
  // Width and height are stored even on failure; main then exits without using the poster.
  poster.width = rows.width;
  poster.height = rows.height;
  return rows.outcome == PngRows::Outcome::kRead;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<CopySpec> specs;
  // parseCopySpecs returns an empty string on success; any error text prints the usage line and
  // exits with status 2.
  if (argc < 3 || !parseCopySpecs(argv[1], specs).empty()) {
    std::fprintf(stderr, "usage: copy_encoders SPEC[,SPEC...] POSTER.png...\n");
    return 2;
  }
  std::vector<Poster> posters(static_cast<size_t>(argc - 2));
  for (int i = 2; i < argc; ++i)
    if (!readPoster(argv[i], posters[static_cast<size_t>(i - 2)])) {
      std::fprintf(stderr, "copy_encoders: cannot read %s\n", argv[i]);
      return 1;
    }
  for (const CopySpec& spec : specs) {
    double seconds = 0;
    size_t bytes = 0;
    for (const Poster& poster : posters) {
      // Only encodeCopy is timed, not reading the PNGs. Seconds and bytes are summed over every
      // poster for each spec.
      const auto begin = Clock::now();
      const EncodedCopy copy = encodeCopy(poster.rgba.data(), poster.width, poster.height,
                                          static_cast<size_t>(poster.width) * 4, spec);
      seconds += std::chrono::duration<double>(Clock::now() - begin).count();
      // An empty result means the encoder failed; the whole run stops with status 1 and its
      // problem text.
      if (copy.bytes.empty()) {
        std::fprintf(stderr, "copy_encoders: %s\n", copy.problem.c_str());
        return 1;
      }
      bytes += copy.bytes.size();
    }
    // The line is named by the file name copyFileName gives the spec for a poster named "copy".
    std::printf("%s seconds=%.3f bytes=%zu\n", copyFileName("copy", spec).c_str(), seconds, bytes);
  }
  return 0;
}
