/*
 * Names, finds, moves and makes the copies of posters at home, and sizes the memory that making
 * them takes. moveCopiesHome brings home the copies a run wrote. Those it leaves, and those
 * staleCopies finds missing or older than a poster already home, go to CopyMaker::make. CopyMaker
 * keeps one queue under one mutex: make starts the worker threads on its first item, and each
 * worker pops an item and decodes and writes its copies with the lock released. finish waits on
 * settled_ until the queue is empty and no worker is busy, then moves the counts and failures
 * gathered in made_ and failures_ into the report.
 */
#include "batch/engine/poster_copies.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "batch/platform/machine.h"
#include "contract/run_contract.h"
#include "copies/copy_encoding.h"
#include "platform/cpus.h"
#include "png/png_reader.h"
#include "resources/image_header.h"

namespace {

// As many as the thumbnails': at the lowest priority they take the time
// the runs leave.
constexpr int kMaxCopyThreads = 4;

// A name that does not end in the poster suffix, or is only the suffix, is returned whole.
std::string stemOf(const std::string& poster) {
  const size_t suffix = std::strlen(kPosterFile.suffix);
  return poster.size() > suffix &&
                 poster.compare(poster.size() - suffix, suffix, kPosterFile.suffix) == 0
             ? poster.substr(0, poster.size() - suffix)
             : poster;
}

// One writer's: the largest copy being made, and the bytes of all of them.
int64_t copiesMemoryOfWriter(const std::vector<CopySpec>& specs) {
  int64_t largest = 0;
  int64_t files = 0;
  for (const CopySpec& spec : specs) {
    largest = std::max(largest, copyEncodingBytes(spec, kPosterWidth, kPosterHeight));
    // A spec width of 0 stands for the poster's width; each copy counts one byte per pixel for its
    // file held until the poster is written.
    files += int64_t{spec.width ? spec.width : kPosterWidth} *
             copyHeight(spec, kPosterWidth, kPosterHeight);
  }
  return largest + files;
}

}  // namespace

std::string copyAtHome(const Home& home, int item, const CopySpec& spec) {
  return copyFileName(stemOf(home.posterFile(item)), spec);
}

std::vector<CopySpec> staleCopies(const Home& home, int item) {
  std::vector<CopySpec> stale;
  const Directory& posters = home.posterDirectory();
  int64_t poster = 0;
  // When the poster's modification time cannot be read, every copy counts as stale.
  if (!modifiedTime(posters, home.posterFile(item), poster)) return home.copies;
  for (const CopySpec& spec : home.copies) {
    const std::string name = copyAtHome(home, item, spec);
    int64_t copy = 0;
    // A copy with exactly the poster's time is not stale; only an older, missing, non-regular or
    // unreadable one is.
    if (!isRegularFile(posters, name) || !modifiedTime(posters, name, copy) || copy < poster)
      stale.push_back(spec);
  }
  return stale;
}

std::vector<CopySpec> moveCopiesHome(const Home& home, const Directory& folder,
                                     const std::string& poster, int item) {
  std::vector<CopySpec> left;
  for (const CopySpec& spec : home.copies) {
    // The name in the run follows the run's poster name, while the name at home follows the home's
    // poster file for the item.
    const std::string name = copyFileName(stemOf(poster), spec);
    // A non-empty Problem from moveFile counts the copy as left, for making from the poster.
    if (!isRegularFile(folder, name) ||
        moveFile(folder, name, home.posterDirectory(), copyAtHome(home, item, spec)))
      left.push_back(spec);
  }
  return left;
}

Problem writeCopyRequest(const Directory& run, const std::vector<CopySpec>& specs) {
  return writeNewFile(run, kCopyRequestName, copyRequestText(specs));
}

std::vector<CopySpec> readCopyRequest(const Directory& run) {
  std::vector<CopySpec> specs;
  // A request that cannot be parsed, or is over 4096 bytes as read, asks for no copies.
  return parseCopyRequest(readSmallFile(run, kCopyRequestName, 4096), specs)
             ? specs
             : std::vector<CopySpec>{};
}

// Between 1 and 4 threads: 2 allowed CPUs give 2, 16 give 4, and 0 gives 1.
int copyMakerThreads() { return std::max(1, std::min(kMaxCopyThreads, allowedCpuCount())); }

int64_t copiesMemoryOfRun(const std::vector<CopySpec>& specs, int cpus) {
  // A CPU count below 1 counts as one writer.
  return specs.empty() ? 0 : std::max(1, cpus) * copiesMemoryOfWriter(specs);
}

int64_t copyMakerMemory(const std::vector<CopySpec>& specs) {
  // Each thread may hold a whole decoded poster at 4 bytes a pixel, plus one writer's copies.
  return specs.empty() ? 0
                       : copyMakerThreads() * (int64_t{kPosterWidth} * kPosterHeight * 4 +
                                               copiesMemoryOfWriter(specs));
}

CopyMaker::CopyMaker(const Home& home) : home_(home) {}

CopyMaker::~CopyMaker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CopyMaker::make(int item, std::vector<CopySpec> specs) {
  if (specs.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(item, std::move(specs));
    // Threads start with the first item, so a CopyMaker given no work starts none.
    if (threads_.empty())
      for (int i = 0; i < copyMakerThreads(); ++i) threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void CopyMaker::count(int copies) {
  // Locked because workers call count from makeCopies as well.
  std::lock_guard<std::mutex> lock(mutex_);
  made_ += copies;
}

void CopyMaker::work() {
  lowerThisThreadsPriority();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // On stopping, a worker returns without taking anything left in the queue.
    if (stopping_) return;
    const auto [item, specs] = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    // The lock is released while copies are made, so that make and the other workers are not held
    // up.
    lock.unlock();
    std::string problem;
    try {
      problem = makeCopies(item, specs);
    } catch (const std::bad_alloc&) {
      // Running out of memory fails this item's copies instead of ending the batch.
      problem = "the poster is written, but its copies cannot be made: out of memory";
    }
    lock.lock();
    // The third field marks the poster as home, so the summary does not count the item among those
    // not made.
    if (!problem.empty()) failures_.push_back({home_.shownItem(item), problem, true});
    --busy_;
    settled_.notify_all();
  }
}

std::string CopyMaker::makeCopies(int item, const std::vector<CopySpec>& specs) {
  const std::string poster = home_.posterFile(item);
  const std::string notMade = "the poster is written, but " + copyDescription(specs[0]) +
                              (specs.size() > 1 ? " and others" : "") + " cannot be made: ";
  std::FILE* file = openRegularFile(home_.posterDirectory(), poster, false);
  if (!file) return notMade + poster + " cannot be opened: " + std::strerror(errno);
  std::vector<uint8_t> pixels;
  PngRows rows;
  try {
    // Room for the full poster at 4 bytes a pixel; the callback appends each row's w × 4 bytes.
    pixels.reserve(size_t{4} * kPosterWidth * kPosterHeight);
    rows = readPngRows(file, kMaxImageSide, int64_t{kPosterWidth} * kPosterHeight,
                       [&pixels](const uint8_t* row, int w) {
                         pixels.insert(pixels.end(), row, row + 4 * static_cast<size_t>(w));
                       });
  } catch (const std::bad_alloc&) {
    // Running out of memory while decoding is reported like a damaged file, with its own reason.
    rows.outcome = PngRows::Outcome::kDamaged;
    rows.problem = "out of memory";
  }
  // The file is closed before encoding, since the pixels are all read by now.
  std::fclose(file);
  if (rows.outcome != PngRows::Outcome::kRead)
    return notMade + poster +
           " cannot be read: " + (rows.problem.empty() ? "it is no PNG" : rows.problem);
  const std::vector<EncodedCopy> copies = encodeCopies(pixels.data(), rows.width, rows.height,
                                                       static_cast<size_t>(rows.width) * 4, specs);
  // Assigning an empty vector frees the decoded pixels before the copies are written, so the
  // thread then holds only the encoded copies.
  pixels = std::vector<uint8_t>();
  int made = 0;
  std::vector<std::string> failed;  // "its WebP copy 1080 wide: why"
  for (size_t i = 0; i < specs.size(); ++i) {
    const CopySpec& spec = specs[i];
    const EncodedCopy& copy = copies[i];
    const std::string name = copyAtHome(home_, item, spec);
    Problem written;
    if (!copy.bytes.empty())
      written = writeWhole(home_.posterDirectory(), name, [&copy](const ByteSink& write) {
        write(copy.bytes.data(), copy.bytes.size());
        return std::string();
      });
    // An empty encoding fails with the encoder's reason; otherwise a failed write fails with its
    // own.
    if (copy.bytes.empty() || written) {
      failed.push_back(copyDescription(spec) + ": " +
                       (copy.bytes.empty() ? copy.problem : written.text));
      continue;
    }
    ++made;
  }
  count(made);
  if (failed.empty()) return "";
  // With one failure, its description moves into the sentence: "its WebP copy 1080 wide: disk
  // full" becomes "the poster is written, but its WebP copy 1080 wide cannot be: disk full".
  if (failed.size() == 1) {
    const size_t colon = failed[0].find(": ");
    return "the poster is written, but " + failed[0].substr(0, colon) + " cannot be" +
           failed[0].substr(colon);
  }
  // With several, their count leads and each reason follows, separated by "; ".
  std::string problem =
      "the poster is written, but " + std::to_string(failed.size()) + " of its copies cannot be: ";
  for (size_t i = 0; i < failed.size(); ++i) problem += (i ? "; " : "") + failed[i];
  return problem;
}

void CopyMaker::finish(BatchReport& report) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait times out every 200 ms so that a stop signal, which notifies nothing, is still seen;
  // after one, the queue is emptied and only the items begun are waited for.
  while (!queue_.empty() || busy_) {
    if (stopSignal()) queue_.clear();
    settled_.wait_for(lock, std::chrono::milliseconds(200));
  }
  report.copies += made_;
  // Reset so that a later finish adds only what was made since.
  made_ = 0;
  report.failures.insert(report.failures.end(), failures_.begin(), failures_.end());
  failures_.clear();
}
