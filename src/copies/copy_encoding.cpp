/*
 * Turns a poster's RGBA pixels into the bytes of its copies. encodeCopies goes through the
 * requested specs, resamples once for each distinct narrower width, and hands each copy's pixels
 * to encodeAtSize, which picks the libjpeg, libwebp or libheif writer by format. Each writer
 * reports a failure as words in the copy's problem and leaves its bytes empty. The JPEG and WebP
 * writers share one sRGB profile, built on first use, and canEncode caches whether libheif has an
 * AV1 encoder. copyEncodingBytes estimates memory using the same test for whether a copy is
 * scaled.
 */
#include "copies/copy_encoding.h"

#ifdef POSTERGEN_HAVE_HEIF
#include <libheif/heif.h>
#endif
#include <jpeglib.h>
#include <lcms2.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "copies/resample.h"

namespace {

// AOM's speed for AVIF copies (0 slowest .. 9 fastest): 8 is as small as 7
// at half its time; 6 is 7% smaller at three times 8's; 9 is 16% larger.
constexpr int kAvifSpeed = 8;
// libwebp's effort (0 fastest .. 6): 2 takes under half of its default 4's
// time for files 4% larger, 1.02 times sharp's (measured on 1080 x 1920
// copies of photographic posters).
constexpr int kWebpMethod = 2;

// sRGB, as Little CMS makes it (ICC v4, its curves parametric: a few
// hundred bytes); made once.
const std::string& srgbProfile() {
  // Built on the first call; C++ makes that static initialisation thread-safe, so writers running
  // side by side share one. The first save, with a null buffer, reports the size, and the second
  // fills the buffer. On any failure the string is empty, and both writers then embed no profile.
  static const std::string profile = [] {
    std::string bytes;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    if (srgb && cmsSaveProfileToMem(srgb, nullptr, &size) && size) {
      bytes.resize(size);
      if (!cmsSaveProfileToMem(srgb, bytes.data(), &size)) bytes.clear();
    }
    if (srgb) cmsCloseProfile(srgb);
    return bytes;
  }();
  return profile;
}

// ANDs a row's alpha bytes, so the result stays 255 only if every pixel is opaque, and it stops at
// the first row that is not. The answer lets WebP import RGBX and AVIF use RGB, dropping an alpha
// channel that carries nothing.
bool opaque(const uint8_t* rgba, int width, int height, size_t pitch) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rgba + static_cast<size_t>(y) * pitch;
    uint8_t all = 255;
    for (int x = 0; x < width; ++x) all &= row[4 * x + 3];
    if (all != 255) return false;
  }
  return true;
}

// manager comes first, so the jpeg_error_mgr pointer that libjpeg hands back in info->err can be
// cast to the whole struct to reach jump.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to encodeJpeg's
// setjmp.
void jpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Over white, a row at a time, as libjpeg takes it.
void overWhite(const uint8_t* rgba, int width, unsigned char* rgb) {
  // Computes (c·a + 255·(255−a) + 127) / 255, rounded to nearest. a=255 keeps c, a=0 gives 255,
  // and c=0 at a=128 gives (32385+127)/255 = 127.
  for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    const unsigned a = rgba[3];
    for (int c = 0; c < 3; ++c)
      rgb[c] = static_cast<unsigned char>((rgba[c] * a + 255 * (255 - a) + 127) / 255);
  }
}

EncodedCopy encodeJpeg(const uint8_t* rgba, int width, int height, size_t pitch, int quality) {
  jpeg_compress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegError;
  // jpeg_mem_dest allocates and grows this buffer with malloc; it is freed at the end on both the
  // success and the error path.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  EncodedCopy copy;
  // copy stays untouched until the last call that may fail has returned.
  if (setjmp(failure.jump) == 0) {
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // force_baseline TRUE keeps the quantisation tables within baseline limits. optimize_coding
    // builds Huffman tables for this image, at the cost of an extra pass.
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    // The ICC marker must be written after jpeg_start_compress and before the first scanline,
    // which is why it goes here.
    const std::string& profile = srgbProfile();
    if (!profile.empty())
      jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(profile.data()),
                             static_cast<unsigned>(profile.size()));
    // Rows go in one at a time through a single row buffer, each laid over white first, so only
    // width × 3 bytes of RGB are held beside the compressor.
    while (info.next_scanline < info.image_height) {
      overWhite(rgba + static_cast<size_t>(info.next_scanline) * pitch, width, row.data());
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    copy.bytes.assign(reinterpret_cast<const char*>(buffer), size);
  } else {
    // A libjpeg error lands here through the jump. The library's own message becomes the problem,
    // and bytes stay empty.
    char message[JMSG_LENGTH_MAX];
    failure.manager.format_message(reinterpret_cast<j_common_ptr>(&info), message);
    copy.problem = message;
  }
  // Both paths reach this point, so the compressor and the output buffer are released whether or
  // not encoding finished.
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return copy;
}

// libwebp's words for its errors.
const char* webpError(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad dimensions";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "a partition overflowed";
    default: return "the encoder failed";
  }
}

EncodedCopy encodeWebp(const uint8_t* rgba, int width, int height, size_t pitch, int quality) {
  EncodedCopy copy;
  WebPConfig config;
  WebPPicture picture;
  // Both calls fail when the linked libwebp does not match the ABI of the headers.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality)) ||
      !WebPPictureInit(&picture)) {
    copy.problem = "libwebp is not the version it was built with";
    return copy;
  }
  config.method = kWebpMethod;
  picture.width = width;
  picture.height = height;
  // For an opaque image, the RGBX import ignores the fourth byte, so libwebp stores no alpha.
  const bool imported = opaque(rgba, width, height, pitch)
                            ? WebPPictureImportRGBX(&picture, rgba, static_cast<int>(pitch))
                            : WebPPictureImportRGBA(&picture, rgba, static_cast<int>(pitch));
  WebPMemoryWriter written;
  WebPMemoryWriterInit(&written);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &written;
  // error_code is set by whichever of the import or the encode failed.
  if (!imported || !WebPEncode(&config, &picture)) {
    copy.problem = std::string("WebP: ") + webpError(picture.error_code);
  } else {
    // The profile goes in a chunk of the container beside the image.
    const WebPData image{written.mem, written.size};
    const std::string& profile = srgbProfile();
    const WebPData icc{reinterpret_cast<const uint8_t*>(profile.data()), profile.size()};
    WebPMux* mux = WebPMuxNew();
    WebPData assembled{nullptr, 0};
    // With copy_data 0, the mux points at written.mem and the static profile instead of copying
    // them, so the mux is deleted before the memory writer is cleared below. The ICCP chunk is
    // added only when a profile was made. Assembling allocates new bytes; they are copied out
    // before WebPDataClear frees them.
    if (mux && WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK &&
        (profile.empty() || WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK) &&
        WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) {
      copy.bytes.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    } else {
      copy.problem = "WebP: the container cannot be assembled";
    }
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
  }
  WebPMemoryWriterClear(&written);
  // Reached on every path after the early return, so the picture's buffers are freed after
  // failures too.
  WebPPictureFree(&picture);
  return copy;
}

#ifdef POSTERGEN_HAVE_HEIF
// One functor with an overload per libheif type lets HeifPointer<T> free each kind of object with
// its own release function.
struct HeifDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
  void operator()(heif_image* image) const { heif_image_release(image); }
  void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
template <typename T>
using HeifPointer = std::unique_ptr<T, HeifDeleter>;

// libheif's writer callback. It appends each chunk to the std::string passed as userdata and
// always reports success.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* bytes) {
  static_cast<std::string*>(bytes)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// AV1 through libheif and its AOM encoder, as sharp writes AVIF: 4:4:4, the
// quality libheif maps to AV1's quantizer, one thread (the writers run side
// by side already).
EncodedCopy encodeAvif(const uint8_t* rgba, int width, int height, size_t pitch, int quality) {
  EncodedCopy copy;
  HeifPointer<heif_context> context(heif_context_alloc());
  heif_encoder* found = nullptr;
  if (!context ||
      heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &found).code) {
    copy.problem = "AVIF: libheif has no AV1 encoder";
    return copy;
  }
  HeifPointer<heif_encoder> encoder(found);
  heif_encoder_set_lossy_quality(encoder.get(), quality);
  heif_encoder_set_parameter_integer(encoder.get(), "speed", kAvifSpeed);
  heif_encoder_set_parameter_integer(encoder.get(), "threads", 1);
  heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");
  // Decided once, this value drives the image's chroma, the plane copy and save_alpha_channel, so
  // the three always agree.
  const bool alpha = !opaque(rgba, width, height, pitch);
  heif_image* made = nullptr;
  heif_error error =
      heif_image_create(width, height, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &made);
  HeifPointer<heif_image> image(made);
  // The plane is added only if the image was created; either failure is reported in libheif's own
  // words.
  if (!error.code)
    error = heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8);
  if (error.code) {
    copy.problem = std::string("AVIF: ") + error.message;
    return copy;
  }
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  // Each row is addressed by its own stride, so padding in libheif's plane is allowed for. With
  // alpha, whole 4-byte rows are copied; without it, only each pixel's first three bytes are
  // copied.
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rgba + static_cast<size_t>(y) * pitch;
    uint8_t* out = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
    if (alpha) {
      std::memcpy(out, in, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x, in += 4, out += channels) std::memcpy(out, in, 3);
  }
  // The nclx box declares BT.709 primaries, the sRGB transfer curve, the BT.601 matrix and full
  // range; this is how an AVIF copy says it is sRGB.
  HeifPointer<heif_color_profile_nclx> nclx(heif_nclx_color_profile_alloc());
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  heif_image_set_nclx_color_profile(image.get(), nclx.get());
  HeifPointer<heif_encoding_options> options(heif_encoding_options_alloc());
  options->save_alpha_channel = alpha ? 1 : 0;
  error =
      heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr);
  // Writer API version 1; the output goes into copy.bytes through appendBytes.
  heif_writer writer{1, appendBytes};
  if (!error.code) error = heif_context_write(context.get(), &writer, &copy.bytes);
  // Clearing bytes means a write that fails partway leaves no partial file behind.
  if (error.code) {
    copy.bytes.clear();
    copy.problem = std::string("AVIF: ") + error.message;
  }
  return copy;
}
#endif

}  // namespace

namespace {

// The copy of pixels already at its size.
EncodedCopy encodeAtSize(const uint8_t* rgba, int width, int height, size_t pitch,
                         const CopySpec& spec) {
  // The JPEG and WebP cases always return. AVIF returns only when built with libheif and an AV1
  // encoder exists; otherwise it falls through to the "cannot write AVIF" problem.
  switch (spec.format) {
    case CopyFormat::kJpeg: return encodeJpeg(rgba, width, height, pitch, spec.quality);
    case CopyFormat::kWebp: return encodeWebp(rgba, width, height, pitch, spec.quality);
    case CopyFormat::kAvif:
#ifdef POSTERGEN_HAVE_HEIF
      if (canEncode(CopyFormat::kAvif)) return encodeAvif(rgba, width, height, pitch, spec.quality);
#endif
      break;
  }
  EncodedCopy none;
  none.problem = "this build cannot write AVIF";
  return none;
}

}  // namespace

std::vector<EncodedCopy> encodeCopies(const uint8_t* rgba, int width, int height, size_t pitch,
                                      const std::vector<CopySpec>& specs) {
  std::vector<EncodedCopy> copies(specs.size());
  std::vector<bool> done(specs.size(), false);
  for (size_t i = 0; i < specs.size(); ++i) {
    if (done[i]) continue;
    // Only a narrower width is resampled. A width at or above the poster's is encoded at poster
    // size, so a copy is never enlarged.
    const bool scaled = specs[i].width && specs[i].width < width;
    RgbaImage image;
    if (scaled) {
      // A bad_alloc fails only copy i. Later specs of the same width are still not done, so each
      // tries resampling again on its own turn.
      try {
        image = resampleRgba(rgba, width, height, pitch, specs[i].width,
                             copyHeight(specs[i], width, height));
      } catch (const std::bad_alloc&) {
        copies[i].problem = "out of memory";
        done[i] = true;
        continue;
      }
    }
    // This copy, and the later ones of its width.
    for (size_t j = i; j < specs.size(); ++j) {
      if (done[j] ||
          (scaled ? specs[j].width != specs[i].width : specs[j].width && specs[j].width < width))
        continue;
      // Resampled rows are packed tightly, so their pitch is width × 4.
      copies[j] = scaled ? encodeAtSize(image.pixels.data(), image.width, image.height,
                                        static_cast<size_t>(image.width) * 4, specs[j])
                         : encodeAtSize(rgba, width, height, pitch, specs[j]);
      done[j] = true;
    }
  }
  return copies;
}

EncodedCopy encodeCopy(const uint8_t* rgba, int width, int height, size_t pitch,
                       const CopySpec& spec) {
  return encodeCopies(rgba, width, height, pitch, {spec})[0];
}

bool canEncode(CopyFormat format) {
#ifdef POSTERGEN_HAVE_HEIF
  // The libheif query runs once and is cached for every later call.
  static const bool av1 = heif_have_encoder_for_format(heif_compression_AV1) != 0;
  return format != CopyFormat::kAvif || av1;
#else
  return format != CopyFormat::kAvif;
#endif
}

// For jpeg@1080 of a 2160 × 3840 poster: 1080 × 1920 = 2,073,600 pixels. The scaled pixels add
// 8,294,400 bytes and the encoder 2,073,600 + 1,048,576, for a total of 11,416,576 bytes.
int64_t copyEncodingBytes(const CopySpec& spec, int width, int height) {
  const int64_t pixels = int64_t{spec.width && spec.width < width ? spec.width : width} *
                         copyHeight(spec, width, height);
  // The 4 bytes a pixel for resampled RGBA are counted under the same narrower-width test that
  // encodeCopies uses.
  const int64_t scaled = spec.width && spec.width < width ? 4 * pixels : 0;
  switch (spec.format) {
    case CopyFormat::kJpeg: return scaled + pixels + (int64_t{1} << 20);
    case CopyFormat::kWebp: return scaled + 4 * pixels + (int64_t{1} << 20);
    case CopyFormat::kAvif: return scaled + 28 * pixels + (int64_t{8} << 20);
  }
  // Reached only for a format value that none of the cases names.
  return scaled;
}
