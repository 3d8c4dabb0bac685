// A poster's copies: what --copies accepts, how copies are named and
// requested, how they are scaled, and the files' bytes as decoders read
// them back.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#ifdef POSTERGEN_HAVE_HEIF
#include <libheif/heif.h>
#endif

#include "copies/copy_encoding.h"
#include "copies/copy_spec.h"
#include "copies/resample.h"
#include "support/scratch_run.h"

namespace {

struct SpecCase {
  const char* text;
  // An empty list means the text must be refused. Otherwise the list is exactly what
  // parseCopySpecs must produce, in the order the specs were written.
  std::vector<CopySpec> specs;  // empty: refused
};

// A width of 0 means the poster's own size. The quality defaults to 80 for JPEG and WebP and to 50
// for AVIF. "jpeg@2160" reads as width 0, so "webp,webp@2160" names one file twice, just as two
// specs with the same format and width do even when their qualities differ. Refusals also cover
// capitals, widths outside 1..2160, qualities outside 1..100, a quality written before the width,
// and empty or space-padded parts.
const SpecCase kSpecCases[] = {
    {"jpeg", {{CopyFormat::kJpeg, 0, 80}}},
    {"jpg@1080", {{CopyFormat::kJpeg, 1080, 80}}},
    {"webp@720:75", {{CopyFormat::kWebp, 720, 75}}},
    {"avif", {{CopyFormat::kAvif, 0, 50}}},
    {"avif:100", {{CopyFormat::kAvif, 0, 100}}},
    {"jpeg@2160", {{CopyFormat::kJpeg, 0, 80}}},  // the poster's own width is its own size
    {"jpeg@1080,webp@1080,avif",
     {{CopyFormat::kJpeg, 1080, 80}, {CopyFormat::kWebp, 1080, 80}, {CopyFormat::kAvif, 0, 50}}},
    {"jpeg@1080,jpeg:90", {{CopyFormat::kJpeg, 1080, 80}, {CopyFormat::kJpeg, 0, 90}}},
    {"", {}},
    {"png", {}},
    {"JPEG", {}},
    {"jpeg@0", {}},
    {"jpeg@2161", {}},
    {"jpeg@-5", {}},
    {"jpeg:0", {}},
    {"jpeg:101", {}},
    {"jpeg:80@1080", {}},
    {"jpeg@", {}},
    {"jpeg@1080,", {}},
    {",jpeg", {}},
    {"jpeg@1080 ", {}},
    {"jpeg@1080,jpeg@1080:90", {}},  // the same file twice
    {"webp,webp@2160", {}},
};

// Each SpecCase runs as its own test, so a failing text is reported by itself.
class CopySpecs : public testing::TestWithParam<SpecCase> {};

TEST_P(CopySpecs, AreReadOrRefusedByName) {
  const SpecCase& c = GetParam();
  std::vector<CopySpec> specs;
  // The result is an error message, empty when the text parses. `specs` is only compared when that
  // message is empty.
  const std::string error = parseCopySpecs(c.text, specs);
  // A refusal must say something and must begin with "--copies", so the user can tell which option
  // was wrong.
  if (c.specs.empty()) {
    EXPECT_NE(error, "") << c.text;
    EXPECT_EQ(error.find("--copies"), 0u) << error;
    return;
  }
  ASSERT_EQ(error, "") << c.text;
  EXPECT_EQ(specs, c.specs);
  // The plan writes them down and reads them back; postergen reads them
  // from the run directory's request.
  std::vector<CopySpec> again;
  // Both written forms must round-trip: the --copies text the plan writes, and the request text
  // postergen reads back.
  EXPECT_EQ(parseCopySpecs(copySpecsText(specs), again), "");
  EXPECT_EQ(again, specs);
  std::vector<CopySpec> requested;
  ASSERT_TRUE(parseCopyRequest(copyRequestText(specs), requested));
  EXPECT_EQ(requested, specs);
}

INSTANTIATE_TEST_SUITE_P(Copies, CopySpecs, testing::ValuesIn(kSpecCases));

// Here the second spec is misspelt, and the message must quote that spec, in single quotes, rather
// than the first one.
TEST(CopySpecs, ARefusalNamesTheSpecThatIsNotOne) {
  std::vector<CopySpec> specs;
  EXPECT_NE(parseCopySpecs("jpeg@1080,wepb@1080", specs).find("'wepb@1080'"), std::string::npos);
}

TEST(CopyRequest, TextTheBatchDidNotWriteAsksForNothing) {
  std::vector<CopySpec> specs;
  // A request line holds a format, a width and a quality. Each text here is refused: empty text, a
  // missing or extra field, the "jpg" spelling that --copies accepts, an unknown format, a width
  // of 4000 and a quality of 0.
  for (const char* text : {"", "jpeg 1080\n", "jpeg 1080 80 extra\n", "jpg 0 80\n", "png 0 80\n",
                           "jpeg 4000 80\n", "jpeg 0 0\n"})
    EXPECT_FALSE(parseCopyRequest(text, specs)) << text;
}

// A non-zero width is added to the poster's name as "-width" before the format's extension. Width
// 0 adds nothing.
TEST(CopyNames, FollowThePosterAndTheWidth) {
  EXPECT_EQ(copyFileName("result7", {CopyFormat::kJpeg, 1080, 80}), "result7-1080.jpg");
  EXPECT_EQ(copyFileName("result7", {CopyFormat::kWebp, 0, 80}), "result7.webp");
  EXPECT_EQ(copyFileName("paris", {CopyFormat::kAvif, 720, 50}), "paris-720.avif");
  EXPECT_EQ(copyDescription({CopyFormat::kWebp, 1080, 80}), "its WebP copy 1080 wide");
  EXPECT_EQ(copyDescription({CopyFormat::kJpeg, 0, 80}), "its JPEG copy");
}

// For a 2160 x 3840 poster the height is width x 3840 / 2160, rounded to nearest: 1000 gives
// 1777.8, so 1778, and 1 gives 1.78, so 2. Width 0 gives the poster's own 3840.
TEST(CopySizes, KeepThePostersNineBySixteen) {
  const struct {
    int width, height;
  } sizes[] = {{1080, 1920}, {720, 1280}, {540, 960}, {1000, 1778}, {1, 2}, {0, 3840}};
  for (const auto& size : sizes)
    EXPECT_EQ(copyHeight({CopyFormat::kJpeg, size.width, 80}, 2160, 3840), size.height)
        << size.width;
}

// width x height pixels from a function of their place.
template <typename F>
std::vector<uint8_t> pixelsOf(int width, int height, F rgba) {
  // Rows are packed at width x 4 bytes. The size_t casts keep the product from overflowing int on
  // large pictures.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> p = rgba(x, y);
      std::memcpy(&pixels[(static_cast<size_t>(y) * width + x) * 4], p.data(), 4);
    }
  return pixels;
}

// Reads the image as though its rows are packed at width x 4 bytes.
const uint8_t* pixelAt(const RgbaImage& image, int x, int y) {
  return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
}

TEST(Resampling, AWholeFactorAveragesEachBlock) {
  // 2 x 2 blocks: a checker of 10 and 20 averages to 15; the last block
  // has one transparent pixel, whose colour lends nothing.
  const auto pixels = pixelsOf(4, 2, [](int x, int y) -> std::array<uint8_t, 4> {
    if (x == 3 && y == 1) return {255, 0, 0, 0};
    const uint8_t v = (x + y) % 2 ? 20 : 10;
    return {v, v, v, 255};
  });
  // 4 x 2 into 2 x 1 is a whole factor of 2 each way, so this case takes the block-averaging path.
  // The stride passed to resampleRgba is 16, which is 4 pixels x 4 bytes.
  ASSERT_TRUE(dividesEvenly(4, 2, 2, 1));
  const RgbaImage image = resampleRgba(pixels.data(), 4, 2, 16, 2, 1);
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.height, 1);
  EXPECT_EQ(pixelAt(image, 0, 0)[0], 15);
  EXPECT_EQ(pixelAt(image, 0, 0)[3], 255);
  // (10 + 20 + 20) / 3 in colour, 3 / 4 opaque.
  EXPECT_EQ(pixelAt(image, 1, 0)[0], 17);
  // 255 x 3 / 4 is 191.25, so 191.
  EXPECT_EQ(pixelAt(image, 1, 0)[3], 191);
}

TEST(Resampling, LanczosKeepsAFlatColourAndOpaqueAlpha) {
  // 216 into 100 is not a whole factor, so this case takes the Lanczos path.
  ASSERT_FALSE(dividesEvenly(216, 384, 100, 178));
  const auto pixels = pixelsOf(216, 384, [](int, int) -> std::array<uint8_t, 4> {
    return {200, 100, 50, 255};
  });
  const RgbaImage image = resampleRgba(pixels.data(), 216, 384, 216 * 4, 100, 178);
  ASSERT_EQ(image.width, 100);
  ASSERT_EQ(image.height, 178);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      ASSERT_EQ(std::memcmp(pixelAt(image, x, y), "\xC8\x64\x32\xFF", 4), 0) << x << "," << y;
}

TEST(Resampling, LanczosLendsNoColourFromTransparentPixels) {
  // Left half opaque green, right half transparent red: no red may show.
  const auto pixels = pixelsOf(216, 64, [](int x, int) -> std::array<uint8_t, 4> {
    return x < 108 ? std::array<uint8_t, 4>{0, 255, 0, 255} : std::array<uint8_t, 4>{255, 0, 0, 0};
  });
  const RgbaImage image = resampleRgba(pixels.data(), 216, 64, 216 * 4, 70, 20);
  for (int x = 0; x < image.width; ++x) {
    const uint8_t* p = pixelAt(image, x, 10);
    // Only pixels with alpha above 8 are checked, since near-transparent pixels may carry any
    // colour.
    if (p[3] > 8) {
      EXPECT_LE(p[0], 1) << x;
    }
  }
  // Output column 0 lies deep in the opaque half and column 69 deep in the transparent half, so
  // neither edge may pick up alpha from the other side.
  EXPECT_EQ(pixelAt(image, 0, 10)[3], 255);
  EXPECT_EQ(pixelAt(image, 69, 10)[3], 0);
}

TEST(Resampling, LanczosFollowsASteepRampWhereItsCentresFall) {
  // A ramp of 2.4 levels a pixel stays that ramp, sampled at each output
  // pixel's centre: half an input pixel off would be 1.2 levels off. The
  // ramp's levels are cut to whole numbers, half a level low on average.
  const auto pixels = pixelsOf(108, 8, [](int x, int) -> std::array<uint8_t, 4> {
    // Integer division makes the ramp 255 / 107, about 2.38 levels a pixel, with each level cut
    // down.
    const auto v = static_cast<uint8_t>(x * 255 / 107);
    return {v, v, v, 255};
  });
  const RgbaImage image = resampleRgba(pixels.data(), 108, 8, 108 * 4, 50, 4);
  // Columns 0 to 3 and 46 to 49 are left out, where the filter's reach passes the picture's edges.
  for (int x = 4; x < 46; ++x) {
    // Worked example: output column 4 maps to (4.5 x 108 / 50) - 0.5 = 9.22 in the input. Its
    // expected level is 9.22 x 255 / 107 - 0.5, about 21.5.
    const double centre = (x + 0.5) * 108 / 50 - 0.5;
    EXPECT_NEAR(pixelAt(image, x, 2)[0], centre * 255 / 107 - 0.5, 1.0) << x;
  }
}

// A poster-like picture: a gradient, a block of detail, and, when asked, a
// transparent corner.
std::vector<uint8_t> posterLike(int width, int height, bool transparentCorner) {
  // The red channel ramps across, green ramps down, and blue alternates 200 and 40 in 16-pixel
  // squares. The transparent corner covers the top-left quarter-width by quarter-height block,
  // which is x < 108 and y < 192 at 432 x 768.
  return pixelsOf(width, height, [=](int x, int y) -> std::array<uint8_t, 4> {
    if (transparentCorner && x < width / 4 && y < height / 4) return {0, 0, 0, 0};
    const auto r = static_cast<uint8_t>(x * 255 / width);
    const auto g = static_cast<uint8_t>(y * 255 / height);
    const auto b = static_cast<uint8_t>((x / 16 + y / 16) % 2 ? 200 : 40);
    return {r, g, b, 255};
  });
}

Surface decodedBySdl(const std::string& bytes) {
  // Passing 1 to IMG_Load_RW makes it close the RWops. A failed load is handed back as is, empty.
  SDL_RWops* in = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  Surface loaded(IMG_Load_RW(in, 1));
  if (!loaded) return loaded;
  return Surface(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ABGR8888, 0));
}

// Alpha is left out of the error sum. Identical pixels give 99, so that the log of an infinite
// ratio is never taken.
double psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
  double sum = 0;
  for (size_t i = 0; i < pixels * 4; ++i)
    if (i % 4 != 3) sum += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = sum / (pixels * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(CopyFiles, JpegIsOverWhiteAtItsSizeWithAnSrgbProfileAndNothingElse) {
  const auto pixels = posterLike(432, 768, true);
  const EncodedCopy copy =
      encodeCopy(pixels.data(), 432, 768, 432 * 4, {CopyFormat::kJpeg, 216, 80});
  ASSERT_NE(copy.bytes, "") << copy.problem;
  const Surface decoded = decodedBySdl(copy.bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->w, 216);
  EXPECT_EQ(decoded->h, 384);
  // The transparent corner is white.
  const auto* corner = static_cast<const uint8_t*>(decoded->pixels) + 20 * decoded->pitch + 20 * 4;
  EXPECT_GE(corner[0], 250);
  EXPECT_GE(corner[2], 250);
  // Here the file's raw bytes are searched for the ICC_PROFILE marker and the Exif tag.
  EXPECT_NE(copy.bytes.find("ICC_PROFILE"), std::string::npos);
  EXPECT_EQ(copy.bytes.find("Exif"), std::string::npos);
}

TEST(CopyFiles, WebpKeepsTransparencyAndCarriesAnSrgbProfile) {
  const auto pixels = posterLike(432, 768, true);
  // Width 0 keeps the poster's own 432 x 768.
  const EncodedCopy copy = encodeCopy(pixels.data(), 432, 768, 432 * 4, {CopyFormat::kWebp, 0, 80});
  ASSERT_NE(copy.bytes, "") << copy.problem;
  WebPData data{reinterpret_cast<const uint8_t*>(copy.bytes.data()), copy.bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  ASSERT_NE(demux, nullptr);
  EXPECT_TRUE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG);
  EXPECT_TRUE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG);
  EXPECT_FALSE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG);
  WebPDemuxDelete(demux);
  int width = 0, height = 0;
  uint8_t* rgba = WebPDecodeRGBA(data.bytes, data.size, &width, &height);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(width, 432);
  EXPECT_EQ(height, 768);
  EXPECT_EQ(rgba[(20 * 432 + 20) * 4 + 3], 0);
  EXPECT_EQ(rgba[(700 * 432 + 400) * 4 + 3], 255);
  // Hard edges of colour lose to chroma subsampling; the picture is there.
  EXPECT_GE(psnr(rgba + 400 * 432 * 4, pixels.data() + 400 * 432 * 4, 368 * 432), 25);
  WebPFree(rgba);
}

TEST(CopyFiles, AnOpaquePosterGivesWebpNoAlpha) {
  const auto pixels = posterLike(216, 384, false);
  // With no transparent corner every pixel is opaque, so the file must not declare alpha.
  const EncodedCopy copy = encodeCopy(pixels.data(), 216, 384, 216 * 4, {CopyFormat::kWebp, 0, 80});
  WebPData data{reinterpret_cast<const uint8_t*>(copy.bytes.data()), copy.bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  ASSERT_NE(demux, nullptr);
  EXPECT_FALSE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG);
  WebPDemuxDelete(demux);
}

#ifdef POSTERGEN_HAVE_HEIF
TEST(CopyFiles, AvifSaysSrgbInItsNclxAndKeepsTransparency) {
  if (!canEncode(CopyFormat::kAvif)) GTEST_SKIP() << "this libheif has no AV1 encoder";
  const auto pixels = posterLike(432, 768, true);
  const EncodedCopy copy =
      encodeCopy(pixels.data(), 432, 768, 432 * 4, {CopyFormat::kAvif, 216, 50});
  ASSERT_NE(copy.bytes, "") << copy.problem;
  // Bytes 4 to 11 hold the first box's type and its major brand.
  EXPECT_EQ(copy.bytes.substr(4, 8), "ftypavif");
  heif_context* context = heif_context_alloc();
  ASSERT_EQ(heif_context_read_from_memory_without_copy(context, copy.bytes.data(),
                                                       copy.bytes.size(), nullptr)
                .code,
            heif_error_Ok);
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(heif_context_get_primary_image_handle(context, &handle).code, heif_error_Ok);
  EXPECT_EQ(heif_image_handle_get_width(handle), 216);
  EXPECT_EQ(heif_image_handle_get_height(handle), 384);
  EXPECT_TRUE(heif_image_handle_has_alpha_channel(handle));
  // Zero metadata blocks means no Exif or XMP is carried.
  EXPECT_EQ(heif_image_handle_get_number_of_metadata_blocks(handle, nullptr), 0);
  heif_color_profile_nclx* nclx = nullptr;
  ASSERT_EQ(heif_image_handle_get_nclx_color_profile(handle, &nclx).code, heif_error_Ok);
  EXPECT_EQ(nclx->color_primaries, heif_color_primaries_ITU_R_BT_709_5);
  EXPECT_EQ(nclx->transfer_characteristics, heif_transfer_characteristic_IEC_61966_2_1);
  EXPECT_EQ(nclx->full_range_flag, 1);
  heif_nclx_color_profile_free(nclx);
  heif_image* image = nullptr;
  ASSERT_EQ(
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
          .code,
      heif_error_Ok);
  int stride = 0;
  const uint8_t* rgba = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  // The bounds 8 and 247 leave room for lossy alpha. Pixel (10, 10) of the 216 x 384 copy lies in
  // the transparent corner, and (200, 300) lies outside it.
  EXPECT_LE(rgba[10 * stride + 10 * 4 + 3], 8);
  EXPECT_GE(rgba[300 * stride + 200 * 4 + 3], 247);
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
}
#endif

}  // namespace
