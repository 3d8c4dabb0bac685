// The poster writers and a reader of the log that does not keep up (the
// batch's pipe, a paused terminal): the posters are written all the same,
// and their outcomes are logged, in order, once the reader reads again.
#include "poster/export_queue.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpus.h"
#include "support/scratch_run.h"

namespace {

// SDL's log output, held at its first line until released.
struct StalledLog {
  // The mutex guards open and lines; logWhenReleased waits on released under it, so open must be
  // set while holding it for no waiter to miss the change.
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::vector<std::string> lines;
};

// Every SDL log call lands here and blocks until the test sets open, so whichever thread logs
// first is stalled; after release, lines are appended in the order callers get the mutex, and a
// trailing newline is dropped so they compare equal to the bare messages.
void logWhenReleased(void* data, int, SDL_LogPriority, const char* message) {
  auto& log = *static_cast<StalledLog*>(data);
  std::unique_lock<std::mutex> lock(log.mutex);
  log.released.wait(lock, [&log] { return log.open; });
  std::string line = message;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  log.lines.push_back(line);
}

bool allWritten(const ScratchDir& dir, int posters) {
  for (int i = 1; i <= posters; ++i)
    if (!dir.exists("result" + std::to_string(i) + ".png")) return false;
  return true;
}

// Checks that writing posters never waits on a blocked log, and that no log line is lost or
// reordered once the log flows again.
TEST(PosterWriters, AStalledLogHoldsUpNoPosterAndLosesNoLine) {
  if (allowedCpuCount() < 2)
    GTEST_SKIP() << "with one CPU each poster is written and logged on the thread that hands it "
                    "over, which a stalled log holds up by design";
  // SIGALRM ends the whole run after 120 seconds if a stalled log deadlocks the writers, instead
  // of hanging the suite; alarm(0) cancels it at the end.
  alarm(120);
  ScratchDir dir;
  // The posters get relative names, so the test works inside the scratch directory and returns to
  // the saved directory afterwards.
  char* const home = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  SDL_LogOutputFunction before = nullptr;
  void* beforeData = nullptr;
  SDL_LogGetOutputFunction(&before, &beforeData);
  StalledLog log;
  SDL_LogSetOutputFunction(logWhenReleased, &log);

  constexpr int kPosters = 6;
  constexpr int kSide = 8;
  startPosterWriters(kPosters);
  // The hand-over runs on its own thread because it may block on the closed log; the main thread
  // stays free to poll for the files and then open the log.
  std::thread handOver([] {
    for (int i = 1; i <= kPosters; ++i) {
      const long ticket = beginExport();
      ByteBuffer rows = takePosterBuffer(kSide, kSide);
      ASSERT_TRUE(rows);
      std::memset(rows.get(), 0x80, filteredPngSize(kSide, kSide));
      writePosterAsync(ticket, std::move(rows), kSide, kSide,
                       "result" + std::to_string(i) + ".png");
    }
  });
  // Polls for up to 20 seconds while the log is still closed: files appearing in that time show
  // the writes did not wait for their log lines.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!allWritten(dir, kPosters) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(allWritten(dir, kPosters)) << "the posters waited for the log";

  {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.open = true;
  }
  log.released.notify_all();
  // Release, join, finishPosterWrites, then restore the old output function: lines logged before
  // finishPosterWrites returns still reach this callback.
  handOver.join();
  finishPosterWrites();
  SDL_LogSetOutputFunction(before, beforeData);
  EXPECT_EQ(chdir(home), 0);
  std::free(home);

  ASSERT_EQ(log.lines.size(), static_cast<size_t>(kPosters));
  for (int i = 1; i <= kPosters; ++i)
    EXPECT_EQ(log.lines[i - 1], "Saved texture as PNG to \"result" + std::to_string(i) + ".png\"");
  alarm(0);
}

}  // namespace
