#include "copies/resample.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLobes = 3;

double sinc(double x) { return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

double lanczos(double x) { return std::fabs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// Each output sample's input range and weights, summing to 1; indices
// past an edge take the edge's sample.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // count[o] of them for o, after those of o - 1
  std::vector<size_t> at;      // where o's weights begin
  int most = 0;
};

Taps lanczosTaps(int in, int out) {
  Taps taps;
  const double scale = static_cast<double>(in) / out;
  const double support = kLobes * std::max(1.0, scale);
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    const int start = static_cast<int>(std::floor(centre - support)) + 1;
    const int end = static_cast<int>(std::ceil(centre + support)) - 1;
    const int lo = std::clamp(start, 0, in - 1);
    const int hi = std::clamp(end, 0, in - 1);
    std::vector<double> w(static_cast<size_t>(hi - lo + 1), 0.0);
    double sum = 0;
    for (int j = start; j <= end; ++j) {
      const double v = lanczos((j - centre) / std::max(1.0, scale));
      w[static_cast<size_t>(std::clamp(j, 0, in - 1) - lo)] += v;
      sum += v;
    }
    taps.first.push_back(lo);
    taps.count.push_back(hi - lo + 1);
    taps.at.push_back(taps.weights.size());
    for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
    taps.most = std::max(taps.most, hi - lo + 1);
  }
  return taps;
}

// Rounded to the nearest, within 0..255.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Lanczos-3, a row of the output at a time: each input row is filtered
// across once, into a ring of the rows the next output rows need.
RgbaImage lanczosResample(const uint8_t* rgba, int width, int height, size_t pitch, int outWidth,
                          int outHeight) {
  const Taps across = lanczosTaps(width, outWidth);
  const Taps down = lanczosTaps(height, outHeight);
  const size_t ringRows = static_cast<size_t>(down.most);
  const size_t rowFloats = static_cast<size_t>(outWidth) * 4;
  std::vector<float> ring(ringRows * rowFloats);
  std::vector<float> weighted(static_cast<size_t>(width) * 4);
  int nextRow = 0;
  // Colour weighted by alpha (r x a, g x a, b x a, a), filtered across.
  const auto filterRow = [&](int y) {
    const uint8_t* in = rgba + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x) {
      const float a = in[4 * x + 3];
      for (int c = 0; c < 3; ++c) weighted[4 * x + c] = in[4 * x + c] * a;
      weighted[4 * x + 3] = a;
    }
    float* out = &ring[static_cast<size_t>(y) % ringRows * rowFloats];
    for (int o = 0; o < outWidth; ++o) {
      float sum[4] = {0, 0, 0, 0};
      const float* w = &across.weights[across.at[o]];
      const float* p = &weighted[4 * static_cast<size_t>(across.first[o])];
      for (int k = 0; k < across.count[o]; ++k, p += 4)
        for (int c = 0; c < 4; ++c) sum[c] += w[k] * p[c];
      for (int c = 0; c < 4; ++c) out[4 * o + c] = sum[c];
    }
  };
  RgbaImage image;
  image.width = outWidth;
  image.height = outHeight;
  image.pixels.resize(static_cast<size_t>(outWidth) * outHeight * 4);
  std::vector<float> sums(rowFloats);
  for (int o = 0; o < outHeight; ++o) {
    const int first = down.first[o];
    const int end = first + down.count[o];
    for (nextRow = std::max(nextRow, first); nextRow < end; ++nextRow) filterRow(nextRow);
    std::fill(sums.begin(), sums.end(), 0.0f);
    const float* w = &down.weights[down.at[o]];
    for (int k = 0; k < down.count[o]; ++k) {
      const float* row = &ring[static_cast<size_t>(first + k) % ringRows * rowFloats];
      for (size_t i = 0; i < rowFloats; ++i) sums[i] += w[k] * row[i];
    }
    uint8_t* out = &image.pixels[static_cast<size_t>(o) * rowFloats];
    for (int x = 0; x < outWidth; ++x) {
      const float a = sums[4 * x + 3];
      const float unweight = a > 0.5f ? 1.0f / a : 0.0f;
      for (int c = 0; c < 3; ++c) out[4 * x + c] = toByte(sums[4 * x + c] * unweight);
      out[4 * x + 3] = toByte(a);
    }
  }
  return image;
}

// Whether rows [y, y + count) are opaque throughout.
bool opaqueRows(const uint8_t* rgba, int width, size_t pitch, int y, int count) {
  uint8_t all = 255;
  for (int row = y; row < y + count; ++row) {
    const uint8_t* in = rgba + static_cast<size_t>(row) * pitch;
    for (int x = 0; x < width; ++x) all &= in[4 * x + 3];
  }
  return all == 255;
}

// The mean of each factor x factor block, colour weighted by alpha, in
// whole numbers: at most 255 x 255 x 16 x 16 per sum. Where a block's rows
// are opaque the weights are all alike, and the sums are plain ones, which
// the compiler vectorises.
RgbaImage areaAverage(const uint8_t* rgba, int width, size_t pitch, int outWidth, int outHeight,
                      int factor) {
  RgbaImage image;
  image.width = outWidth;
  image.height = outHeight;
  image.pixels.resize(static_cast<size_t>(outWidth) * outHeight * 4);
  std::vector<uint32_t> sums(static_cast<size_t>(outWidth) * 4);
  std::vector<uint16_t> columns(static_cast<size_t>(width) * 4);  // at most 16 x 255
  const uint32_t n = static_cast<uint32_t>(factor * factor);
  int shift = -1;  // n's, where it is a power of two
  for (int bits = 0; bits < 9; ++bits)
    if (n == 1u << bits) shift = bits;
  for (int o = 0; o < outHeight; ++o) {
    uint8_t* out = &image.pixels[static_cast<size_t>(o) * outWidth * 4];
    if (opaqueRows(rgba, width, pitch, o * factor, factor)) {
      std::fill(columns.begin(), columns.end(), uint16_t{0});
      for (int dy = 0; dy < factor; ++dy) {
        const uint8_t* in = rgba + static_cast<size_t>(o * factor + dy) * pitch;
        for (size_t i = 0; i < columns.size(); ++i)
          columns[i] = static_cast<uint16_t>(columns[i] + in[i]);
      }
      if (factor == 2) {  // the common case, in a form the compiler vectorises
        for (size_t i = 0; i < static_cast<size_t>(outWidth) * 4; ++i)
          out[i] = static_cast<uint8_t>(
              (columns[i + (i & ~size_t{3})] + columns[i + (i & ~size_t{3}) + 4] + 2) >> 2);
        continue;
      }
      for (int x = 0; x < outWidth; ++x)
        for (int c = 0; c < 4; ++c) {
          uint32_t sum = 0;
          for (int dx = 0; dx < factor; ++dx)
            sum += columns[4 * (static_cast<size_t>(x) * factor + dx) + c];
          out[4 * x + c] =
              static_cast<uint8_t>(shift >= 0 ? (sum + n / 2) >> shift : (sum + n / 2) / n);
        }
      continue;
    }
    std::fill(sums.begin(), sums.end(), 0u);
    for (int dy = 0; dy < factor; ++dy) {
      const uint8_t* in = rgba + static_cast<size_t>(o * factor + dy) * pitch;
      for (int x = 0; x < outWidth; ++x) {
        uint32_t* s = &sums[4 * static_cast<size_t>(x)];
        for (int dx = 0; dx < factor; ++dx, in += 4) {
          const uint32_t a = in[3];
          s[0] += in[0] * a;
          s[1] += in[1] * a;
          s[2] += in[2] * a;
          s[3] += a;
        }
      }
    }
    for (int x = 0; x < outWidth; ++x) {
      const uint32_t* s = &sums[4 * static_cast<size_t>(x)];
      for (int c = 0; c < 3; ++c)
        out[4 * x + c] = s[3] ? static_cast<uint8_t>((s[c] + s[3] / 2) / s[3]) : 0;
      out[4 * x + 3] = static_cast<uint8_t>((s[3] + n / 2) / n);
    }
  }
  return image;
}

}  // namespace

bool dividesEvenly(int width, int height, int outWidth, int outHeight) {
  return outWidth > 0 && outHeight > 0 && width % outWidth == 0 && height % outHeight == 0 &&
         width / outWidth == height / outHeight && width / outWidth <= 16;
}

RgbaImage resampleRgba(const uint8_t* rgba, int width, int height, size_t pitch, int outWidth,
                       int outHeight) {
  if (dividesEvenly(width, height, outWidth, outHeight))
    return areaAverage(rgba, width, pitch, outWidth, outHeight, width / outWidth);
  return lanczosResample(rgba, width, height, pitch, outWidth, outHeight);
}
