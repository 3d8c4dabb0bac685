/*
 * Opens a batch's home directory, refuses a shared input that exists but is no regular file, reads
 * the run configuration and, when a sheet's items file is present, the sheet's rows. The Home that
 * results maps item numbers to where their posters go, how messages label them and how a run's
 * file names read in the sheet's terms. The other functions dereference home.directory, and for a
 * sheet home.posters, so they need a Home that openHome opened without error. posterUpToDate
 * weighs modification times and the poster's PNG header, and checkItems reads each photograph's
 * header to price a run's memory or name why the item fails.
 */
#include "batch/engine/home.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/run_configuration.h"
#include "batch/engine/outcome.h"
#include "batch/engine/sheet_home.h"
#include "batch/platform/directory.h"
#include "batch/platform/machine.h"
#include "contract/run_contract.h"
#include "png/png_reader.h"
#include "resources/image_header.h"

namespace {

const char* describeKind(FileKind kind) {
  switch (kind) {
    case FileKind::kFifo: return "a FIFO";
    case FileKind::kDirectory: return "a directory";
    case FileKind::kDevice: return "a device";
    default: return "not a regular file";
  }
}

// Missing and regular both give an empty string, so only a name that exists as something else is
// an error, as in "bg.png is a FIFO, not a regular file".
std::string notAFile(const std::string& name, FileKind kind) {
  if (kind == FileKind::kMissing || kind == FileKind::kRegular) return "";
  return name + " is " + describeKind(kind) + ", not a regular file";
}

// All conditions must hold: a poster whose header has the right size but that was cut short still
// fails the final IEND test.
bool wholePoster(std::FILE* file) {
  const ImageHeader header = readImageHeader(file);
  return header.outcome == ImageHeader::Outcome::kRead && std::strcmp(header.format, "PNG") == 0 &&
         header.width == kPosterWidth && header.height == kPosterHeight && pngEndsWithIend(file);
}

}  // namespace

// Outside 1..shownItems.size(), which includes an empty list, the item is returned as it is: with
// shownItems {4, 9}, item 2 shows as 9 and item 3 as 3.
int Home::shownItem(int item) const {
  return item >= 1 && item <= static_cast<int>(shownItems.size()) ? shownItems[item - 1] : item;
}

bool Home::hasItem(int item) const {
  if (item < 1 || item > itemCount) return false;
  // rows is indexed by item with rows[0] unused, so the item must be below rows.size(), and an
  // empty poster name marks a row the sheet cannot make.
  return !fromSheet() || (item < static_cast<int>(rows.size()) && !rows[item].poster.empty());
}

const Directory& Home::posterDirectory() const { return fromSheet() ? *posters : *directory; }

std::string Home::posterFile(int item) const {
  // An item the sheet lacks keeps the working directory's result<i>.png name.
  return fromSheet() && hasItem(item) ? rows[item].poster + ".png" : posterName(item);
}

std::string Home::label(int item) const {
  if (!fromSheet() || !hasItem(item)) return "item " + std::to_string(item);
  return rowLabel(rows[item].line, rows[item].poster);
}

std::string Home::inOwnTerms(const std::string& text) const {
  if (!fromSheet()) return text;
  const std::string items =
      renameItemFiles(text, [this](ItemFile file, int item) -> std::optional<std::string> {
        // nullopt leaves the name as renameItemFiles found it, so a run's files for items the
        // sheet lacks keep their own names.
        if (!hasItem(item)) return std::nullopt;
        // By their text: the same literal need not be at one address.
        if (std::strcmp(file.prefix, kPhotographFile.prefix) == 0) return rows[item].photo;
        if (std::strcmp(file.prefix, kPosterFile.prefix) == 0) return rows[item].poster + ".png";
        // The only other kind renameItemFiles passes is the caption, which a sheet has no file
        // for, so its line is named instead.
        return "the caption of line " + std::to_string(rows[item].line);
      });
  // A second left-to-right pass swaps the shared font and background names for the names the sheet
  // gave them, copying every other character one at a time; an empty shown name leaves that file's
  // name untouched.
  std::string own;
  for (size_t at = 0; at < items.size();) {
    bool replaced = false;
    for (const auto& [name, shown] : {std::pair<std::string, std::string>{kFontName, fontShown},
                                      {kBackgroundName, backgroundShown}}) {
      // Once one name has been swapped at this position the other is skipped, and the outer loop
      // carries on from the new position.
      if (replaced || shown.empty() || items.compare(at, name.size(), name) != 0) continue;
      own += shown;
      at += name.size();
      replaced = true;
    }
    if (!replaced) own += items[at++];
  }
  return own;
}

// The caller must check error: on each failure the Home is returned only partly filled.
Home openHome(const std::string& path, std::string& error) {
  Home home;
  home.path = absoluteDirectory(path);
  // absoluteDirectory gives an empty path for anything that is not a directory.
  if (home.path.empty()) {
    error = path + " is not a directory";
    return home;
  }
  Problem problem;
  home.directory = std::make_shared<Directory>(openDirectory(home.path, problem));
  if (problem) {
    error = problem.text;
    return home;
  }
  for (const std::string& name :
       {std::string(kRunConfigurationName), std::string(kFontName), std::string(kBackgroundName)}) {
    // Each name's kind is checked before any read, so a FIFO or device among them is never opened;
    // error ends up empty only when all three pass.
    error = notAFile(home, name);
    if (!error.empty()) return home;
  }
  // At most 1 << 16, that is 65536, bytes are read.
  std::istringstream size(readSmallFile(*home.directory, kRunConfigurationName, 1 << 16));
  readRunConfigurationFrom(size, home.itemCount, home.fontSize);
  // Any kind of file under the sheet's name makes the home a sheet's, and readSheetHome can still
  // set error.
  if (kindOf(*home.directory, kSheetItemsName) != FileKind::kMissing) readSheetHome(home, error);
  return home;
}

std::vector<Handle> lockHome(const Home& home, Problem& problem, bool postersLocked) {
  std::vector<Handle> locks;
  // The posters' folder is locked only when the home's own lock succeeded; the locks last only as
  // long as the returned handles, so the caller must keep the vector alive.
  locks.push_back(lockDirectory(*home.directory, problem));
  if (!problem && home.fromSheet() && !postersLocked)
    locks.push_back(lockDirectory(*home.posters, problem));
  return locks;
}

std::string captionName(int item) { return itemFileName(kCaptionFile, item); }
std::string photoName(int item) { return itemFileName(kPhotographFile, item); }
std::string posterName(int item) { return itemFileName(kPosterFile, item); }

const std::vector<std::string>& sharedInputs() {
  static const std::vector<std::string> names = {kFontName, kBackgroundName};
  return names;
}

std::string notAFile(const Home& home, const std::string& name) {
  return notAFile(name, kindOf(*home.directory, name));
}

bool posterUpToDate(const Home& home, int item) {
  if (!home.hasItem(item)) return false;
  const Directory& directory = *home.directory;
  const Directory& posters = home.posterDirectory();
  const std::string poster = home.posterFile(item);
  int64_t made = 0;
  if (!isRegularFile(posters, poster) || !modifiedTime(posters, poster, made)) return false;
  std::vector<std::string> inputs = sharedInputs();
  // A sheet's size.txt changes with its rows, its font size alone in a file
  // of its own.
  inputs.insert(inputs.end(), {home.fromSheet() ? kSheetFontSizeName : kRunConfigurationName,
                               captionName(item), photoName(item)});
  // An input that is missing, or whose time cannot be read, is skipped; equal times count as
  // stale, so a poster and caption both stamped 1000 make the item run again.
  for (const std::string& name : inputs) {
    int64_t input = 0;
    if (modifiedTime(directory, name, input) && made <= input) return false;
  }
  // The file is opened only once the cheaper checks of time and kind have passed.
  std::FILE* file = openRegularFile(posters, poster, false);
  if (!file) return false;
  const bool whole = wholePoster(file);
  std::fclose(file);
  return whole;
}

namespace {

// The header of an image of the home, or why it cannot be read or would be
// refused.
ImageHeader headerOf(const Home& home, const std::string& name, std::string& failure) {
  ImageHeader header;
  std::FILE* file = openRegularFile(*home.directory, name, true);
  if (!file) {
    failure = "cannot open " + name + ": " + std::strerror(errno);
    return header;
  }
  header = readImageHeader(file);
  std::fclose(file);
  // failure is set either by the failed open or by imageRefusal's verdict on the header.
  failure = imageRefusal(name, header);
  return header;
}

}  // namespace

int64_t backgroundBytes(const Home& home) {
  std::string failure;
  const ImageHeader header = headerOf(home, kBackgroundName, failure);
  // An unread header also gives -1, even when no failure text was set.
  if (!failure.empty() || header.outcome != ImageHeader::Outcome::kRead) return -1;
  // A 2160 x 3840 background comes to 8294400 pixels, 33177600 bytes.
  return header.width * header.height * 4;
}

ItemCheck checkItems(const Home& home, const std::vector<int>& items) {
  // Asked to filter when it scales, the renderer draws from pictures at
  // their own size (the runs get the batch's environment).
  const char* scaling = std::getenv("SDL_RENDER_SCALE_QUALITY");
  // True only when the variable is set, nonempty and neither "0" nor "nearest": "linear" gives
  // true, "" and "nearest" give false.
  const bool keepTheirSize =
      scaling && std::strcmp(scaling, "0") != 0 && std::strcmp(scaling, "nearest") != 0 && *scaling;
  ItemCheck check;
  check.costs.reserve(items.size());
  for (int item : items) {
    const std::string photo = photoName(item);
    const FileKind photoKind = kindOf(*home.directory, photo);
    // The first failure wins, in order: caption kind, photograph kind, a missing photograph
    // reported as ENOENT, then the header's refusal. A missing caption is no failure here.
    std::string failure = notAFile(home, captionName(item));
    if (failure.empty()) failure = notAFile(photo, photoKind);
    if (failure.empty() && photoKind == FileKind::kMissing)
      failure = photo + ": " + std::strerror(ENOENT);
    ImageHeader header;
    if (failure.empty()) header = headerOf(home, photo, failure);
    if (!failure.empty()) {
      // Failures carry the number shown in messages, costs the item's own number.
      check.failures.push_back({home.shownItem(item), failure});
      continue;
    }
    // Within the decode limits, so well inside 64 bits. A picture reduced
    // to its drawn size is held at that size while the run lasts.
    const int64_t pixels = header.width * header.height;
    const PictureSize fitted =
        fittedSize(header.width, header.height, kPhotographBoxSide, kPhotographBoxSide);
    const bool reduced = !keepTheirSize && drawnSmaller({header.width, header.height}, fitted);
    const int64_t drawn = reduced ? fitted.w * fitted.h : pixels;
    // A JPEG drawn smaller than it is is decoded a row at a time into its
    // drawn size (held twice as its format changes); others are decoded whole.
    const bool rowByRow = reduced && std::strcmp(header.format, "JPEG") == 0;
    // A JPEG of 4000 x 3000 fitted to 1000 x 750 costs 2 * 750000 * 4 + 4000 * 4 = 6016000 bytes;
    // undecoded row by row it would cost 48000000.
    const int64_t decoded = rowByRow ? 2 * drawn * 4 + header.width * 4 : pixels * 4;
    check.costs.push_back({item, drawn * 4, true, decoded});
  }
  return check;
}
