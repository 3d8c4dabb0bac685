// What passes between postergen and the programs that start it and read
// what it says (postergen-batch, scripts): the names in its working
// directory, the log lines that are read back, and the exit statuses. Both
// programs take them from here, so neither can change one without the
// other; tests/contract_test.cpp runs postergen and reads it with the
// batch's own readers.
#ifndef POSTERGEN_CONTRACT_RUN_CONTRACT_H_
#define POSTERGEN_CONTRACT_RUN_CONTRACT_H_

#include <cstdint>
#include <string>

// The most items one run holds: size.txt asking for more ends it with
// kExitTooManyItems. The batch gives each run at most this many.
constexpr int kMaxItemsPerRun = 1004;

// The shared inputs of a working directory.
constexpr const char* kRunConfigurationName = "size.txt";
constexpr const char* kFontName = "font.ttf";
constexpr const char* kBackgroundName = "bg.png";

// Item i's files: prefix, the decimal digits of i (no sign, no leading
// zeros), suffix.
struct ItemFile {
  const char* prefix;
  const char* suffix;
};
constexpr ItemFile kCaptionFile{"d", ".txt"};
constexpr ItemFile kPhotographFile{"city_photo", ".jpeg"};
constexpr ItemFile kPosterFile{"result", ".png"};

inline std::string itemFileName(ItemFile file, int item) {
  return file.prefix + std::to_string(item) + file.suffix;
}

// The item whose file name of this kind begins at text[at] (its digits
// without a leading zero, at most 9 of them), with end set past the name;
// 0 when none begins there.
inline int itemFileAt(ItemFile file, const std::string& text, size_t at, size_t& end) {
  const std::string prefix = file.prefix;
  const std::string suffix = file.suffix;
  if (text.compare(at, prefix.size(), prefix) != 0) return 0;
  size_t digitsEnd = at + prefix.size();
  while (digitsEnd < text.size() && digitsEnd - at - prefix.size() < 9 && text[digitsEnd] >= '0' &&
         text[digitsEnd] <= '9')
    ++digitsEnd;
  if (digitsEnd == at + prefix.size() || text[at + prefix.size()] == '0' ||
      text.compare(digitsEnd, suffix.size(), suffix) != 0)
    return 0;
  end = digitsEnd + suffix.size();
  return std::stoi(text.substr(at + prefix.size(), digitsEnd - at - prefix.size()));
}

// The item a whole name of this kind is for, or 0.
inline int itemOfFileName(ItemFile file, const std::string& name) {
  size_t end = 0;
  const int item = itemFileAt(file, name, 0, end);
  return end == name.size() ? item : 0;
}

// A run asks for thumbnails by holding a directory of this name: postergen
// then writes each poster's thumbnail there (thumbnail/thumbnail.h), whole
// and before its poster, named as the poster but for kThumbnailSuffix.
// A thumbnail that cannot be written is left out, without a word; whoever
// asked makes it from the poster.
constexpr const char* kThumbnailRequestName = ".postergen-thumbnails";
constexpr ItemFile kThumbnailFile{"result", ".jpg"};

// A run asks for copies of its posters (copies/copy_spec.h) by holding a
// file of this name, as copyRequestText writes it: postergen then writes
// each poster's copies beside it, whole, after the poster and before its
// "Saved" line (so never older than the poster), named by copyFileName from
// the poster's name. A copy that cannot be made or written is left out,
// without a word; whoever asked makes it from the poster, or says why it
// cannot.
constexpr const char* kCopyRequestName = ".postergen-copies";

// Every poster is this size; a photograph is drawn into a square box of
// kPhotographBoxSide (poster/fit.h places it).
constexpr int kPosterWidth = 2160;
constexpr int kPosterHeight = 3840;
constexpr int kPhotographBoxSide = 1292;

// The size a w x h picture (each at least 1) is drawn at in a box: it fills
// the box in one dimension and keeps its aspect ratio, the other side
// truncated.
struct PictureSize {
  int64_t w, h;
};
inline PictureSize fittedSize(int64_t w, int64_t h, int64_t boxW, int64_t boxH) {
  const double pictureRatio = static_cast<double>(w) / static_cast<double>(h);
  const double boxRatio = static_cast<double>(boxW) / static_cast<double>(boxH);
  if (pictureRatio > boxRatio)
    return {boxW, static_cast<int64_t>(static_cast<double>(h) * static_cast<double>(boxW) /
                                       static_cast<double>(w))};
  if (pictureRatio < boxRatio)
    return {static_cast<int64_t>(static_cast<double>(w) * static_cast<double>(boxH) /
                                 static_cast<double>(h)),
            boxH};
  return {boxW, boxH};
}

// postergen keeps a picture at the size it is drawn, reduced on its
// decoding threads, when that size has fewer pixels than the picture and
// the renderer picks pixels as it scales (its default) rather than
// filtering them; the batch counts its memory so.
inline bool drawnSmaller(PictureSize picture, PictureSize drawn) {
  return drawn.w >= 1 && drawn.h >= 1 && drawn.w * drawn.h < picture.w * picture.h;
}

// Exit statuses of a run that ends early. A POSIX parent sees the low eight
// bits (seenStatus): 174, 173 and 2. A run that reaches its end returns 0,
// also when a poster could not be written.
constexpr int kExitUnloadable = -114514;    // an input cannot be opened or decoded
constexpr int kExitUnrenderable = -114515;  // an image or caption cannot be drawn
constexpr int kExitTooManyItems = 2;        // size.txt asks for more than a run holds
constexpr int seenStatus(int status) { return status & 0xFF; }

// Every log line goes to standard error through SDL_Log, which puts this
// before it.
constexpr const char* kLogLinePrefix = "INFO: ";
// Logged with the poster's file name once the poster is whole at that name.
constexpr const char* kSavedPosterFormat = "Saved texture as PNG to \"%s\"\n";
// A warning begins so, followed by the name of the file it concerns.
constexpr const char* kWarningPrefix = "Warning:";

#endif  // POSTERGEN_CONTRACT_RUN_CONTRACT_H_
