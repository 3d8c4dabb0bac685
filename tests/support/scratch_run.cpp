/*
 * Helpers for the end-to-end poster tests: a temporary directory is filled with a run's inputs,
 * the postergen binary runs in it as a child process, and image files and colour profiles are
 * built as inputs. ScratchDir::populate writes size.txt, the font, a background and one caption
 * and photograph per item. run forks, sends the child's stdout and stderr to files next to the
 * directory, applies the requested environment and execs the binary, then gathers exit status,
 * peak memory and both streams into a RunResult. runTraced adds an LD_PRELOAD tracer and returns
 * its lines too. The image writers make PNG, JPEG, GIF, TIFF, WebP and, with libheif, HEIC and
 * AVIF files, some built byte by byte so that headers can claim sizes or carry metadata of the
 * test's choosing; loadRgba and pixelAt read results back as ABGR8888, whose four bytes are taken
 * in order as r, g, b, a.
 */
#include "support/scratch_run.h"

#include <SDL_image.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#ifdef POSTERGEN_HAVE_HEIF
#include <libheif/heif.h>
#endif
#include <lcms2.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Keeps only lines that begin with "INFO: " and strips that prefix, so other output on stderr
// never reaches the comparisons. A line that is exactly the prefix becomes an empty string.
std::vector<std::string> RunResult::logLines() const {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  const std::string prefix = "INFO: ";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  // rfind starting at position 0 can only match at the start, so this is a starts-with test; an
  // empty prefix matches every line.
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// Every channel, alpha included, may differ by at most tolerance; a tolerance of 0 requires exact
// equality, which is how samePixels uses it.
bool near(Rgba x, Rgba y, int tolerance) {
  return std::abs(x.r - y.r) <= tolerance && std::abs(x.g - y.g) <= tolerance &&
         std::abs(x.b - y.b) <= tolerance && std::abs(x.a - y.a) <= tolerance;
}

std::string describe(Rgba c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a) + ")";
}

// mkdtemp replaces the six X's in place and creates the directory, so the pattern string becomes
// the path. run's .stdout, .stderr and .trace files are named after it and sit beside it, not
// inside it.
ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "postergen-XXXXXX");
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Setting POSTERGEN_KEEP_SCRATCH keeps the directory for inspection. Removal errors go into an
  // error_code, because an exception leaving a destructor would end the process.
  if (!std::getenv("POSTERGEN_KEEP_SCRATCH")) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the next call. An existing file is truncated, which lets tests replace files
  // that populate wrote; failures are not reported.
  std::ofstream(at(name), std::ios::binary) << bytes;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(at(name), std::ios::binary);
  // Reads the whole file as bytes. A missing file gives an empty string, not an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchDir::exists(const std::string& name) const { return fs::exists(at(name)); }

void ScratchDir::makeDirectory(const std::string& name) const { fs::create_directory(at(name)); }

void ScratchDir::copyFrom(const std::string& source, const std::string& name) const {
  // overwrite_existing lets a test replace a file populate already wrote, such as font.ttf.
  fs::copy_file(source, at(name), fs::copy_options::overwrite_existing);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // directory_iterator's order is unspecified, so the names are sorted to make listings
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

Rgba photoColour(int item) {
  static const Rgba palette[] = {{220, 30, 30, 255},  {30, 160, 40, 255},  {40, 60, 220, 255},
                                 {230, 200, 20, 255}, {160, 40, 180, 255}, {20, 180, 190, 255}};
  // The six colours repeat, so item 7 gets item 1's colour. item must be at least 1, because (item
  // - 1) % 6 is negative for 0 or below.
  return palette[(item - 1) % 6];
}

bool postergenStartsThreads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // Counts the CPUs in this process's affinity mask, not all CPUs in the machine, and is true only
  // for two or more.
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
}

// Asked in a child, as postergen asks for its renderer, so that the
// driver's threads and allocations stay out of the test's process.
bool openGlRendersHere() {
  // The static lambda runs once per process, so later calls reuse the answer without forking
  // again.
  static const bool openGl = [] {
    const pid_t child = fork();
    if (child == 0) {
      SDL_Init(SDL_INIT_VIDEO);
      // A zero-size borderless window is enough to learn which renderer SDL picks when asked for
      // acceleration and render-target support.
      SDL_Window* window = SDL_CreateWindow("", 0, 0, 0, 0, SDL_WINDOW_BORDERLESS);
      SDL_Renderer* renderer =
          window ? SDL_CreateRenderer(window, -1,
                                      SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE)
                 : nullptr;
      SDL_RendererInfo info{};
      const bool found = renderer && SDL_GetRendererInfo(renderer, &info) == 0 &&
                         std::strncmp(info.name, "opengl", 6) == 0;
      // _exit skips the atexit handlers and static destructors copied from the test process, and
      // the exit status carries the answer. A crash or a failed fork counts as no OpenGL.
      _exit(found ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return openGl;
}

void ScratchDir::populate(int items, int fontSize) const {
  // The item count and font size go on one line, in the form readRunConfigurationFrom reads.
  write("size.txt", std::to_string(items) + " " + std::to_string(fontSize) + "\n");
  copyFrom(kLatinFont, "font.ttf");
  savePng(solidSurface(1080, 1920, {200, 220, 240, 255}), at("bg.png"));
  for (int i = 1; i <= items; ++i) {
    write("d" + std::to_string(i) + ".txt", "Caption " + std::to_string(i));
    // Item i's photograph is (400 + i) by 300 pixels in photoColour(i); for example, item 3 is
    // 403x300.
    saveJpeg(solidSurface(400 + i, 300, photoColour(i)),
             at("city_photo" + std::to_string(i) + ".jpeg"));
  }
}

namespace {

// A missing file reads as empty, so a child that never created its output files gives an empty out
// and log.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Output goes to files rather than pipes, so the parent can wait for the child first and read
// afterwards without the child blocking on a full pipe.
RunResult ScratchDir::run(const std::map<std::string, std::string>& env) const {
  const std::string outPath = path_ + ".stdout";
  const std::string errPath = path_ + ".stderr";
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Each setup step that fails in the child exits with its own status, from 120 to 123, which
    // shows up in RunResult::status. _exit keeps the forked copy of the test process from running
    // its handlers.
    if (chdir(path_.c_str()) != 0) _exit(120);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(121);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
#ifdef POSTERGEN_SANITIZED
    // OpenGL drivers leak by themselves; leaks are looked for where SDL's
    // software renderer does all the work.
    const auto driver = env.find("SDL_VIDEODRIVER");
    const bool software = driver != env.end() && driver->second == "dummy";
    // The final 0 keeps any ASAN_OPTIONS already in the environment.
    setenv("ASAN_OPTIONS", software ? "detect_leaks=1" : "detect_leaks=0", 0);
#endif
    for (const auto& [name, value] : env) {
      // kOneCpu is never exported. Instead the child pins itself to the CPU it is running on, and
      // that affinity carries across execl, so postergen sees a single CPU.
      if (name == kOneCpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(123);
      } else {
        // Overwrites any inherited value, so a test's setting wins over the test process's own
        // environment.
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    execl(POSTERGEN_BINARY, POSTERGEN_BINARY, "--ignored", "argument", static_cast<char*>(nullptr));
    // Reached only when execl fails.
    _exit(122);
  }
  int status = 0;
  rusage usage{};
  // wait4 also returns the child's resource use; ru_maxrss is its peak resident size, in kilobytes
  // on Linux.
  wait4(child, &status, 0, &usage);
  RunResult result;
  // A child killed by a signal is reported as 128 plus the signal number, as shells do; for
  // example, SIGABRT (6) gives 134.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peakKib = usage.ru_maxrss;
  result.out = slurp(outPath);
  result.log = slurp(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

RunResult ScratchDir::runTraced(std::vector<std::string>& trace,
                                std::map<std::string, std::string> env) const {
  // Removing the trace file first keeps lines from an earlier traced run of the same directory
  // from being read back when this run writes none.
  const std::string tracePath = path_ + ".trace";
  std::remove(tracePath.c_str());
  // env is taken by value, so these two entries leave the caller's map alone. The lines read back
  // come from the file named in POSTERGEN_TRACE_FILE.
  env["LD_PRELOAD"] = POSTERGEN_TRACER;
  env["POSTERGEN_TRACE_FILE"] = tracePath;
  RunResult result = run(env);
  std::istringstream in(slurp(tracePath));
  // trace is cleared only after the run, and then holds one entry per line of the file, in order.
  trace.clear();
  for (std::string line; std::getline(in, line);) trace.push_back(line);
  std::remove(tracePath.c_str());
  return result;
}

Surface solidSurface(int w, int h, Rgba colour) {
  // A solid surface is the quadrant surface with all four quadrants the same colour.
  Rgba quadrants[4] = {colour, colour, colour, colour};
  return quadrantSurface(w, h, quadrants);
}

Surface quadrantSurface(int w, int h, const Rgba quadrants[4]) {
  Surface s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888));
  if (!s) throw std::runtime_error(SDL_GetError());
  for (int q = 0; q < 4; ++q) {
    // q % 2 picks the left or right half and q / 2 the top or bottom, giving the order top-left,
    // top-right, bottom-left, bottom-right. The right and bottom halves take the odd pixel, so w =
    // 5 gives widths 2 and 3, and the four rectangles cover the surface exactly.
    const SDL_Rect r{q % 2 ? w / 2 : 0, q / 2 ? h / 2 : 0, q % 2 ? w - w / 2 : w / 2,
                     q / 2 ? h - h / 2 : h / 2};
    const Rgba c = quadrants[q];
    SDL_FillRect(s.get(), &r, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
  }
  return s;
}

// Red and green are gradients across x and y, and blue runs along the diagonal; each adds noise
// from a minstd_rand seeded with seed, so the same seed always gives the same pixels. seed also
// shifts red by 37 per unit. Bytes are written in memory order r, g, b, a, as pixelAt reads them.
Surface noisySurface(int w, int h, uint32_t seed) {
  Surface s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888));
  if (!s) throw std::runtime_error(SDL_GetError());
  std::minstd_rand noise(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < w; ++x) {
      const int n = static_cast<int>(noise() % 48);
      row[4 * x + 0] = static_cast<uint8_t>((x * 255 / w + n + seed * 37) % 256);
      row[4 * x + 1] = static_cast<uint8_t>((y * 255 / h + n) % 256);
      row[4 * x + 2] = static_cast<uint8_t>(((x + y) * 127 / (w + h) + 2 * n) % 256);
      row[4 * x + 3] = 255;
    }
  }
  return s;
}

namespace {

// Most significant byte first, which is how PNG stores lengths and CRCs.
std::string bigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  // As the PNG format defines, the CRC covers the chunk type and data but not the length.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return bigEndian32(static_cast<uint32_t>(data.size())) + body +
         bigEndian32(static_cast<uint32_t>(crc));
}

}  // namespace

// The header states w by h, but the image data holds none of those pixels. Chunks come in the
// order signature, IHDR, IDAT, IEND.
std::string pngClaiming(uint32_t w, uint32_t h) {
  // 8-bit RGBA; the image data is one empty compressed stream.
  const std::string ihdr = bigEndian32(w) + bigEndian32(h) + std::string("\x08\x06\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
         pngChunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) + pngChunk("IEND", "");
}

// A real 16x16 JPEG is encoded into a 64 KiB buffer and trimmed to the bytes written. Then the
// size in its frame header is rewritten, so the file claims w by h while holding data for 16x16.
std::string jpegClaiming(uint16_t w, uint16_t h) {
  std::string jpeg(64 * 1024, '\0');
  SDL_RWops* out = SDL_RWFromMem(jpeg.data(), static_cast<int>(jpeg.size()));
  if (!out || IMG_SaveJPG_RW(solidSurface(16, 16, {90, 90, 90, 255}).get(), out, 0, 95) != 0)
    throw std::runtime_error(SDL_GetError());
  // SDL_RWtell after the save gives the encoded length.
  jpeg.resize(static_cast<size_t>(SDL_RWtell(out)));
  SDL_RWclose(out);
  // The baseline frame header: FF C0, length, precision, height, width.
  const size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos) throw std::runtime_error("no frame header");
  // Height comes before width, each as two bytes with the high byte first.
  jpeg[sof + 5] = static_cast<char>(h >> 8);
  jpeg[sof + 6] = static_cast<char>(h & 0xFF);
  jpeg[sof + 7] = static_cast<char>(w >> 8);
  jpeg[sof + 8] = static_cast<char>(w & 0xFF);
  return jpeg;
}

void savePng(const Surface& surface, const std::string& path) {
  if (IMG_SavePNG(surface.get(), path.c_str()) != 0) throw std::runtime_error(SDL_GetError());
}

namespace {

// A GIF of one colour: a two-entry palette and 3-bit codes, a clear code
// before every pixel so that the code size never grows.
void saveSolidGif(int w, int h, Rgba colour, const std::string& path) {
  // GIF stores 16-bit values low byte first.
  auto u16 = [](int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  // After width and height come the flags, background index and aspect bytes. The two-entry global
  // palette follows, with entry 0 set to the colour and entry 1 to black.
  std::string gif = "GIF89a" + u16(w) + u16(h) + std::string{'\x80', 0, 0};
  gif += {static_cast<char>(colour.r),
          static_cast<char>(colour.g),
          static_cast<char>(colour.b),
          0,
          0,
          0};
  // The image descriptor covers the whole screen with no local palette. It is followed by the LZW
  // minimum code size 2, which makes codes start at 3 bits, with clear code 4 and end code 5.
  gif += "\x2C" + u16(0) + u16(0) + u16(w) + u16(h) + std::string(1, '\0') + "\x02";
  std::string codes;
  uint32_t bits = 0;
  int count = 0;
  // Codes are packed least significant bit first. Each call adds 3 bits and flushes whole bytes,
  // so at most 7 bits stay pending.
  auto put = [&](uint32_t code) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      codes += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  // Each pixel costs two codes, or 6 bits. For 16x16 that is 256 pairs, 1536 bits and 192 bytes,
  // plus one more byte for the end code.
  for (int i = 0; i < w * h; ++i) {
    put(4);  // clear
    put(0);  // the pixel, palette entry 0
  }
  put(5);  // end of information
  // The end code can leave up to 7 bits pending; they go out in one last byte padded with zeros.
  if (count) codes += static_cast<char>(bits & 0xFF);
  // Data is split into sub-blocks of at most 255 bytes, each preceded by its length; 600 bytes
  // give blocks of 255, 255 and 90.
  for (size_t at = 0; at < codes.size(); at += 255) {
    const std::string block = codes.substr(at, 255);
    gif += static_cast<char>(block.size()) + block;
  }
  // A zero-length block ends the image data, and the trailer byte ends the file.
  gif += std::string(1, '\0') + ";";
  std::ofstream(path, std::ios::binary) << gif;
}

// The RGBA bytes are written as one strip of 8-bit samples, with the fourth sample marked as
// unassociated, that is not premultiplied, alpha. Rows are taken by pitch, so padding between rows
// is skipped.
void saveTiff(const Surface& rgba, const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("cannot write " + path);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, rgba->w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rgba->h);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rgba->h);
  for (int y = 0; y < rgba->h; ++y)
    TIFFWriteScanline(tiff, static_cast<uint8_t*>(rgba->pixels) + y * rgba->pitch, y, 0);
  TIFFClose(tiff);
}

void saveWebp(const Surface& rgba, const std::string& path) {
  uint8_t* bytes = nullptr;
  // pitch is passed as the stride, so row padding is skipped. A size of 0 means encoding failed;
  // the buffer belongs to libwebp and is released with WebPFree.
  const size_t size = WebPEncodeLosslessRGBA(static_cast<const uint8_t*>(rgba->pixels), rgba->w,
                                             rgba->h, rgba->pitch, &bytes);
  if (!size) throw std::runtime_error("cannot encode " + path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), size);
  WebPFree(bytes);
}

}  // namespace

std::vector<ImageFormat> formatsRead() {
  std::vector<ImageFormat> formats{ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kGif,
                                   ImageFormat::kBmp, ImageFormat::kTiff, ImageFormat::kWebp};
#ifdef POSTERGEN_HAVE_HEIF
  formats.push_back(ImageFormat::kHeic);
  formats.push_back(ImageFormat::kAvif);
#endif
  return formats;
}

void saveAs(const Surface& surface, const std::string& path, ImageFormat format) {
  // The ABGR8888 copy feeds the writers that read bytes directly, while PNG, JPEG and BMP get the
  // original surface. GIF takes only pixel (0, 0), because saveSolidGif stores a single colour.
  const Surface rgba(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_ABGR8888, 0));
  switch (format) {
    case ImageFormat::kPng: return savePng(surface, path);
    case ImageFormat::kJpeg: return saveJpeg(surface, path);
    case ImageFormat::kGif: return saveSolidGif(surface->w, surface->h, pixelAt(rgba, 0, 0), path);
    case ImageFormat::kBmp:
      if (SDL_SaveBMP(surface.get(), path.c_str()) != 0) throw std::runtime_error(SDL_GetError());
      return;
    case ImageFormat::kTiff: return saveTiff(rgba, path);
    case ImageFormat::kWebp: return saveWebp(rgba, path);
    case ImageFormat::kHeic:
    case ImageFormat::kAvif:
#ifdef POSTERGEN_HAVE_HEIF
      return saveHeif(surface, path, format == ImageFormat::kAvif);
#else
      throw std::runtime_error("this build reads no HEIF");
#endif
  }
}

void saveJpeg(const Surface& surface, const std::string& path, int quality) {
  if (IMG_SaveJPG(surface.get(), path.c_str(), quality) != 0)
    throw std::runtime_error(SDL_GetError());
}

void saveJpegAs(const Surface& surface, const std::string& path, JpegKind kind,
                const std::string& app1, const std::string& iccProfile) {
  // libjpeg is driven directly so that colour space, progressive mode, the Adobe marker, APP1 data
  // and an ICC profile can all be chosen.
  Surface rgba(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_ABGR8888, 0));
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!rgba || !file) throw std::runtime_error("cannot write " + path);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = rgba->w;
  cinfo.image_height = rgba->h;
  // kCmyk, kCmykPlain and kYcck write four samples per pixel. Only kCmykPlain writes them
  // uninverted, and it is also the one written with no Adobe marker.
  const bool cmyk =
      kind == JpegKind::kCmyk || kind == JpegKind::kCmykPlain || kind == JpegKind::kYcck;
  const bool inverted = kind != JpegKind::kCmykPlain;
  const bool gray = kind == JpegKind::kGrayscale;
  cinfo.input_components = cmyk ? 4 : gray ? 1 : 3;
  cinfo.in_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults has to follow in_color_space, because it chooses the file's colour space
  // from it; kYcck then overrides that choice.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (kind == JpegKind::kProgressive) jpeg_simple_progression(&cinfo);
  if (kind == JpegKind::kYcck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  if (kind == JpegKind::kCmykPlain) cinfo.write_Adobe_marker = FALSE;
  // libjpeg takes markers only after jpeg_start_compress and before the first scanline, which is
  // why they are written here.
  jpeg_start_compress(&cinfo, TRUE);
  if (!app1.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  if (!iccProfile.empty())
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(iccProfile.data()),
                           static_cast<unsigned>(iccProfile.size()));
  // Each scanline is converted from the ABGR8888 copy, four bytes per pixel, into a buffer sized
  // for the output components, then written on its own.
  std::vector<JSAMPLE> row(static_cast<size_t>(rgba->w) * cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const auto* src = static_cast<const uint8_t*>(rgba->pixels) + cinfo.next_scanline * rgba->pitch;
    for (int x = 0; x < rgba->w; ++x) {
      const uint8_t* p = src + 4 * x;
      JSAMPLE* out = &row[static_cast<size_t>(x) * cinfo.input_components];
      if (gray) {
        // Luma with weights 0.299, 0.587 and 0.114; pure red, 255, gives 76.
        out[0] = static_cast<JSAMPLE>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
      } else if (cmyk) {
        // The uncalibrated conversion; Adobe's marker means inverted samples.
        const int k = std::min({255 - p[0], 255 - p[1], 255 - p[2]});
        // k is how far the brightest channel is from white, and each ink is its channel's
        // remaining darkness scaled to the range left above k. For (200, 100, 50): k = 55, cyan 0,
        // magenta 100*255/200 = 127, yellow 150*255/200 = 191. When k is 255 the other inks are
        // set to 0, so there is no division by zero.
        for (int c = 0; c < 4; ++c) {
          const int ink = c == 3 ? k : k == 255 ? 0 : (255 - p[c] - k) * 255 / (255 - k);
          out[c] = static_cast<JSAMPLE>(inverted ? 255 - ink : ink);
        }
      } else {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

// Builds an APP1 payload: the Exif identifier, then a minimal TIFF structure in the chosen byte
// order whose single IFD holds one Orientation entry. Offsets count from the TIFF header, so IFD0
// at 8 comes right after the 8-byte header.
std::string exifWithOrientation(int orientation, bool bigEndian) {
  auto u16 = [bigEndian](int v) {
    const char hi = static_cast<char>((v >> 8) & 0xFF);
    const char lo = static_cast<char>(v & 0xFF);
    return bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  };
  // A 32-bit value is two 16-bit halves in the same byte order, with the high half first when
  // big-endian.
  auto u32 = [&u16, bigEndian](int v) {
    return bigEndian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16);
  };
  std::string exif("Exif\0\0", 6);
  exif += bigEndian ? "MM" : "II";
  exif += u16(42) + u32(8);               // TIFF header, IFD0 at 8
  exif += u16(1);                         // one entry
  exif += u16(0x0112) + u16(3) + u32(1);  // Orientation, SHORT, 1 value
  exif += u16(orientation) + u16(0);      // the value, padded to 4 bytes
  exif += u32(0);                         // no next IFD
  return exif;
}

// A file SDL_image cannot read gives a null Surface. Anything that loads is converted to ABGR8888,
// so pixelAt's byte order holds whatever format the file had.
Surface loadRgba(const std::string& path) {
  Surface loaded(IMG_Load(path.c_str()));
  if (!loaded) return nullptr;
  return Surface(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ABGR8888, 0));
}

Rgba pixelAt(const Surface& s, int x, int y) {
  // There is no bounds check: x and y must lie inside s, and s must be ABGR8888, as loadRgba and
  // the surface makers produce.
  const auto* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

namespace {

// The first call, with no buffer, only reports the size; the second fills the bytes. The profile
// is closed here, so callers must not use it afterwards.
std::string savedProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

std::string adobeRgbProfile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return savedProfile(profile);
}

std::string srgbProfile() { return savedProfile(cmsCreate_sRGBProfile()); }

std::string displayP3Profile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  // Parametric type 4 takes five parameters; these are the sRGB transfer curve, so this profile
  // differs from sRGB only in its primaries.
  const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return savedProfile(profile);
}

// Builds a CMYK output profile from a lookup table alone. Each CMYK grid point is turned into RGB
// by the plain formula below, red and blue are swapped, and the result goes to Lab through sRGB,
// so an image tagged with this profile decodes with red and blue exchanged.
std::string cmykProfileSwappingRedAndBlue() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab =
      cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
  auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> int {
    // in: ink, 0 to 65535; the formula, then red and blue swapped
    cmsUInt16Number rgb[3];
    // Each channel is (1 - ink) times (1 - black), scaled to 16 bits, and stored at 2 - c, so
    // channel 0 ends up in blue. For example, full cyan with no black gives 0 for red, stored in
    // the blue slot.
    for (int c = 0; c < 3; ++c)
      rgb[2 - c] = static_cast<cmsUInt16Number>((65535.0 - in[c]) * (65535.0 - in[3]) / 65535.0);
    cmsDoTransform(transform, rgb, out, 1);
    return 1;
  };
  // 17 grid points on each of the 4 inputs and 3 outputs. The sampler fills every point, with the
  // sRGB-to-Lab transform passed as its cargo.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, sample, toLab, 0);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  // An output-class CMYK profile with Lab as its connection space; only the AToB0 table and the
  // media white point are written as tags.
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return savedProfile(profile);
}

// Converts sRGB pixels into the given profile's space, leaving alpha as it is, so the result holds
// the values a file tagged with that profile needs in order to look like the input.
Surface inProfile(const Surface& srgb, const std::string& profile) {
  Surface out(SDL_ConvertSurfaceFormat(srgb.get(), SDL_PIXELFORMAT_ABGR8888, 0));
  cmsHPROFILE from = cmsCreate_sRGBProfile();
  cmsHPROFILE to =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_RGBA_8, to, TYPE_RGBA_8,
                                               INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
  // Rows are transformed in place, since the input and output formats are the same size.
  for (int y = 0; y < out->h; ++y) {
    auto* row = static_cast<uint8_t*>(out->pixels) + y * out->pitch;
    cmsDoTransform(transform, row, row, static_cast<cmsUInt32Number>(out->w));
  }
  cmsDeleteTransform(transform);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return out;
}

// compressBound leaves room for the worst case, and compress then sets size to the real length.
// iCCP must come before IDAT, which putting it right after IHDR satisfies.
std::string withIccpChunk(const std::string& png, const std::string& profile) {
  uLongf size = compressBound(profile.size());
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
           reinterpret_cast<const Bytef*>(profile.data()), profile.size());
  compressed.resize(size);
  // After the signature (8 bytes) and IHDR (25): the profile's name, a NUL
  // and the compression method (0, zlib).
  return png.substr(0, 33) + pngChunk("iCCP", std::string("test\0\0", 6) + compressed) +
         png.substr(33);
}

#ifdef POSTERGEN_HAVE_HEIF
// Encodes through libheif with HEVC for HEIC or AV1 for AVIF. orientation goes into the encoding
// options, a nonzero exifOrientation into an Exif block, and an ICC profile and an nclx profile
// can both be attached.
void saveHeif(const Surface& surface, const std::string& path, bool avif, int orientation,
              int exifOrientation, const std::string& iccProfile, int nclxPrimaries, int bitDepth) {
  Surface rgb(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_RGB24, 0));
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  auto check = [](heif_error e) {
    if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
  };
  check(heif_context_get_encoder_for_format(
      context, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder));
  check(heif_encoder_set_lossy_quality(encoder, 90));
  const bool deep = bitDepth > 8;
  check(heif_image_create(rgb->w, rgb->h, heif_colorspace_RGB,
                          deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
                          &image));
  // The interleaved plane is created at bitDepth. Its stride can exceed the row's bytes, so rows
  // are addressed by stride.
  check(heif_image_add_plane(image, heif_channel_interleaved, rgb->w, rgb->h, bitDepth));
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < rgb->h; ++y) {
    const uint8_t* in = static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch;
    if (!deep) {
      std::memcpy(plane + y * stride, in, static_cast<size_t>(rgb->w) * 3);
      continue;
    }
    // Samples of bitDepth bits, little-endian in two bytes each.
    const int top = (1 << bitDepth) - 1;
    for (int i = 0; i < rgb->w * 3; ++i) {
      // Scales an 8-bit sample to the full range with rounding. At 10 bits, 255 becomes 1023 and
      // 128 becomes (128*1023 + 127)/255 = 514.
      const int v = (in[i] * top + 127) / 255;
      plane[y * stride + 2 * i] = static_cast<uint8_t>(v & 0xFF);
      plane[y * stride + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  if (!iccProfile.empty())
    check(heif_image_set_raw_color_profile(image, "prof", iccProfile.data(), iccProfile.size()));
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = static_cast<heif_orientation>(orientation);
  heif_color_profile_nclx* nclx = nullptr;
  if (nclxPrimaries) {
    nclx = heif_nclx_color_profile_alloc();
    check(heif_nclx_color_profile_set_color_primaries(nclx, nclxPrimaries));
    check(heif_nclx_color_profile_set_transfer_characteristics(nclx, 13));
    check(heif_nclx_color_profile_set_matrix_coefficients(nclx, 6));
    nclx->full_range_flag = 1;
    options->output_nclx_profile = nclx;
    options->macOS_compatibility_workaround_no_nclx_profile = 0;  // else no colr box is written
    check(heif_image_set_nclx_color_profile(image, nclx));
  }
  heif_image_handle* handle = nullptr;
  check(heif_context_encode_image(context, image, encoder, options, &handle));
  // Exif is attached after encoding, because it is tied to the image handle that encoding returns.
  if (exifOrientation) {
    const std::string exif = exifWithOrientation(exifOrientation);
    check(heif_context_add_exif_metadata(context, handle, exif.data(),
                                         static_cast<int>(exif.size())));
  }
  check(heif_context_write_to_file(context, path.c_str()));
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  if (nclx) heif_nclx_color_profile_free(nclx);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
}
#endif

#ifdef POSTERGEN_SANITIZED
// x265, which makes the tests' HEIC files, keeps a few blocks of its own to
// the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif
