// The copies of a poster that postergen-batch --copies asks for: JPEG, WebP
// or AVIF, at the poster's size or scaled to a width (the height keeps the
// poster's 9:16), at a quality. How they are named beside the poster, how
// the batch asks postergen for them through the run directory
// (kCopyRequestName) and how messages name them. Pure: no files, no codecs.
#ifndef POSTERGEN_COPIES_COPY_SPEC_H_
#define POSTERGEN_COPIES_COPY_SPEC_H_

#include <string>
#include <vector>

enum class CopyFormat { kJpeg, kWebp, kAvif };

struct CopySpec {
  CopyFormat format = CopyFormat::kJpeg;
  int width = 0;    // 0: the poster's own size
  int quality = 0;  // 1..100
  bool operator==(const CopySpec& other) const {
    return format == other.format && width == other.width && quality == other.quality;
  }
};

// The widest a scaled copy may be: the poster's own width.
constexpr int kMaxCopyWidth = 2160;

// "jpeg@1080,webp@1080:75,avif": each SPEC FORMAT[@WIDTH][:QUALITY], the
// quality defaulting to JPEG and WebP 80, AVIF 50; a width of the poster's
// own is its own size. Returns an error naming the SPEC that is not one,
// or two that would be the same file; else empty.
std::string parseCopySpecs(const std::string& text, std::vector<CopySpec>& specs);

// The size of a copy of a posterWidth x posterHeight poster.
int copyHeight(const CopySpec& spec, int posterWidth, int posterHeight);

// "JPEG", "WebP", "AVIF".
const char* copyFormatName(CopyFormat format);

// ".jpg", ".webp", ".avif".
const char* copyExtension(CopyFormat format);

// A copy's file name, from its poster's name without ".png":
// "<stem>.<ext>", or "<stem>-<WIDTH>.<ext>" for a scaled copy.
std::string copyFileName(const std::string& stem, const CopySpec& spec);

// How messages name a copy: "its JPEG copy", "its WebP copy 1080 wide".
std::string copyDescription(const CopySpec& spec);

// The specs as parseCopySpecs reads them: "jpeg@1080:80,avif:50".
std::string copySpecsText(const std::vector<CopySpec>& specs);

// The request file's text, a line "<format> <width> <quality>" per copy,
// and back; parseCopyRequest is false for text the batch did not write.
std::string copyRequestText(const std::vector<CopySpec>& specs);
bool parseCopyRequest(const std::string& text, std::vector<CopySpec>& specs);

#endif  // POSTERGEN_COPIES_COPY_SPEC_H_
