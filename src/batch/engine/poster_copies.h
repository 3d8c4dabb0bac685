// The copies --copies asks for, at home: beside each poster, named from
// its file's name (result7-1080.jpg, paris.webp). postergen writes them
// with the poster when its run directory asks (kCopyRequestName); the
// batch moves them home before the poster, and makes from the poster's
// file those that postergen could not write and those that a poster kept
// by --resume lacks or holds older than itself, on threads of its own. A
// copy that cannot be made fails its item, with the reason; the poster
// stays.
#ifndef POSTERGEN_BATCH_ENGINE_POSTER_COPIES_H_
#define POSTERGEN_BATCH_ENGINE_POSTER_COPIES_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/engine/home.h"
#include "batch/engine/report.h"
#include "batch/platform/directory.h"
#include "copies/copy_spec.h"

// The file name of the item's copy at home.
std::string copyAtHome(const Home& home, int item, const CopySpec& spec);

// The copies of the item's poster at home that are missing, no regular
// file, or older than the poster.
std::vector<CopySpec> staleCopies(const Home& home, int item);

// Moves home, as the item's, the copies postergen wrote beside the poster
// named poster in folder; returns those it did not find there, or could
// not move.
std::vector<CopySpec> moveCopiesHome(const Home& home, const Directory& folder,
                                     const std::string& poster, int item);

// The request for copies in a run directory, and the copies a planned
// run directory asks for.
Problem writeCopyRequest(const Directory& run, const std::vector<CopySpec>& specs);
std::vector<CopySpec> readCopyRequest(const Directory& run);

// What making these copies adds to a postergen run on this many CPUs (one
// writer each, a copy at a time, holding the copies made until the poster
// is written).
int64_t copiesMemoryOfRun(const std::vector<CopySpec>& specs, int cpus);

// The threads that make copies from posters' files, and what they hold at
// most, which the batch takes from its memory budget.
int copyMakerThreads();
int64_t copyMakerMemory(const std::vector<CopySpec>& specs);

class CopyMaker {
 public:
  explicit CopyMaker(const Home& home);
  ~CopyMaker();
  CopyMaker(const CopyMaker&) = delete;
  CopyMaker& operator=(const CopyMaker&) = delete;

  // Makes the item's copies in specs from its poster at home.
  void make(int item, std::vector<CopySpec> specs);
  // Counts copies that came home made.
  void count(int copies);

  // Waits for the copies queued (after a stop signal, only for those
  // begun), then adds to report the copies made and the items whose
  // copies could not be.
  void finish(BatchReport& report);

 private:
  void work();
  // Makes them; the reason one could not be, or empty.
  std::string makeCopies(int item, const std::vector<CopySpec>& specs);

  const Home& home_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::deque<std::pair<int, std::vector<CopySpec>>> queue_;
  int busy_ = 0;
  bool stopping_ = false;
  int made_ = 0;
  std::vector<ItemFailure> failures_;
  std::vector<std::thread> threads_;
};

#endif  // POSTERGEN_BATCH_ENGINE_POSTER_COPIES_H_
