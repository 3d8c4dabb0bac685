/*
 * Reads and writes copy requests in two forms: the command line's comma list of
 * FORMAT[@WIDTH][:QUALITY] (parseCopySpecs, copySpecsText) and the request file's line per copy
 * (copyRequestText, parseCopyRequest). Both readers go through parseOne, so they share its format
 * names, ranges and defaults. Width 0 means the poster's own size throughout. A table of formats
 * supplies the names, extensions and default qualities used to name and describe copies.
 */
#include "copies/copy_spec.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

struct FormatName {
  CopyFormat format;
  const char* name;   // on the command line and in the request
  const char* shown;  // in messages
  const char* extension;
  int defaultQuality;
};

// The qualities web teams know from sharp's defaults.
constexpr FormatName kFormats[] = {
    {CopyFormat::kJpeg, "jpeg", "JPEG", ".jpg", 80},
    {CopyFormat::kWebp, "webp", "WebP", ".webp", 80},
    {CopyFormat::kAvif, "avif", "AVIF", ".avif", 50},
};

const FormatName& named(CopyFormat format) {
  for (const FormatName& f : kFormats)
    if (f.format == format) return f;
  // A value missing from the table falls back to the JPEG entry.
  return kFormats[0];
}

// A whole number of 1 to 4 digits from low to high, or -1.
int smallNumber(const std::string& text, int low, int high) {
  // With at most four digits and nothing else, stoi can neither throw nor overflow. Leading zeros
  // pass, so "0080" is 80.
  if (text.empty() || text.size() > 4) return -1;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  const int value = std::stoi(text);
  return value >= low && value <= high ? value : -1;
}

bool parseOne(const std::string& text, CopySpec& spec) {
  const size_t colon = text.find(':');
  const size_t at = text.find('@');
  // '@' must come before ':'. The format runs to the first of them, or takes the whole text when
  // neither is present.
  if (at != std::string::npos && colon != std::string::npos && at > colon) return false;
  const std::string format = text.substr(0, std::min(at, colon));
  const FormatName* found = nullptr;
  for (const FormatName& f : kFormats)
    if (format == f.name || (f.format == CopyFormat::kJpeg && format == "jpg")) found = &f;
  if (!found) return false;
  spec.format = found->format;
  spec.width = 0;
  if (at != std::string::npos) {
    spec.width = smallNumber(
        text.substr(at + 1, colon == std::string::npos ? colon : colon - at - 1), 1, kMaxCopyWidth);
    if (spec.width < 0) return false;
    // A width of kMaxCopyWidth is stored as 0, the full-size copy, so it names the same copy as
    // giving no width.
    if (spec.width == kMaxCopyWidth) spec.width = 0;
  }
  // "webp@1080:75" gives WebP, 1080, 75; "jpg" gives JPEG at full size with quality 80.
  spec.quality = found->defaultQuality;
  if (colon != std::string::npos) {
    spec.quality = smallNumber(text.substr(colon + 1), 1, 100);
    if (spec.quality < 0) return false;
  }
  return true;
}

}  // namespace

std::string parseCopySpecs(const std::string& text, std::vector<CopySpec>& specs) {
  specs.clear();
  std::istringstream list(text);
  std::string item;
  bool any = false;
  while (std::getline(list, item, ',')) {
    any = true;
    CopySpec spec;
    if (!parseOne(item, spec))
      return "--copies: '" + item +
             "' is not FORMAT[@WIDTH][:QUALITY], FORMAT jpeg, webp or avif, WIDTH 1 to " +
             std::to_string(kMaxCopyWidth) + ", QUALITY 1 to 100";
    // Duplicates are judged by format and width, not quality. Because the largest width is stored
    // as 0, "jpeg" and jpeg at kMaxCopyWidth clash.
    for (const CopySpec& earlier : specs)
      if (earlier.format == spec.format && earlier.width == spec.width)
        return "--copies: '" + item + "' asks again for " + copyDescription(spec);
    specs.push_back(spec);
  }
  // getline yields no item for empty text or a trailing comma, so both are caught here. An empty
  // item elsewhere fails parseOne because its format is empty. After any error, specs still holds
  // the specs parsed before it.
  if (!any || text.back() == ',') return "--copies wants FORMAT[@WIDTH][:QUALITY][,...]";
  return "";
}

int copyHeight(const CopySpec& spec, int posterWidth, int posterHeight) {
  if (!spec.width || posterWidth <= 0) return posterHeight;
  // Rounded to the nearest row: 1080 of 2160 x 3840 is 1080 x 1920.
  const long long scaled = 2LL * spec.width * posterHeight / posterWidth;
  // Halving the doubled quotient plus one rounds halves up. Width 1000 of 2160 × 3840 gives
  // 7,680,000 / 2160 = 3555, then 3556 / 2 = 1778. At least one row is kept.
  return static_cast<int>(std::max(1LL, (scaled + 1) / 2));
}

const char* copyFormatName(CopyFormat format) { return named(format).shown; }

const char* copyExtension(CopyFormat format) { return named(format).extension; }

std::string copyFileName(const std::string& stem, const CopySpec& spec) {
  // "result1" with WebP at 1080 gives "result1-1080.webp"; a full-size copy gets only the
  // extension.
  return stem + (spec.width ? "-" + std::to_string(spec.width) : "") + copyExtension(spec.format);
}

std::string copyDescription(const CopySpec& spec) {
  return std::string("its ") + named(spec.format).shown + " copy" +
         (spec.width ? " " + std::to_string(spec.width) + " wide" : "");
}

std::string copySpecsText(const std::vector<CopySpec>& specs) {
  std::string text;
  for (const CopySpec& spec : specs)
    text += (text.empty() ? "" : ",") + std::string(named(spec.format).name) +
            (spec.width ? "@" + std::to_string(spec.width) : "") + ":" +
            std::to_string(spec.quality);
  return text;
}

std::string copyRequestText(const std::vector<CopySpec>& specs) {
  std::string text;
  for (const CopySpec& spec : specs)
    text += std::string(named(spec.format).name) + " " + std::to_string(spec.width) + " " +
            std::to_string(spec.quality) + "\n";
  return text;
}

bool parseCopyRequest(const std::string& text, std::vector<CopySpec>& specs) {
  specs.clear();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string format, width, quality, more;
    // Each line must hold exactly three fields.
    if (!(fields >> format >> width >> quality) || (fields >> more)) return false;
    CopySpec spec;
    // The line is rebuilt as command-line text so that parseOne checks it. "jpg" is refused
    // because copyRequestText writes only "jpeg", and an empty request returns false.
    if (!parseOne(format + (width == "0" ? "" : "@" + width) + ":" + quality, spec) ||
        format == "jpg")
      return false;
    specs.push_back(spec);
  }
  return !specs.empty();
}
