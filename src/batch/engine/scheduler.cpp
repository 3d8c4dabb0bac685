/*
 * Carries out the planned postergen runs. Each round of the loop starts queued runs while jobs and
 * the memory budget allow, waits for output, ends silent runs and finishes those whose output
 * streams have both closed. Log lines are parsed as they arrive so that posters can move home
 * early; finishing a run moves what remains and queues its missing items again in halves. A stop
 * signal ends the runs and empties the queue. The report, the progress line and the CPU slots are
 * shared by all runs and updated throughout.
 */
#include "batch/engine/scheduler.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "batch/engine/cpu_share.h"
#include "batch/engine/outcome.h"
#include "batch/engine/run_directory.h"
#include "batch/platform/child.h"
#include "batch/platform/directory.h"
#include "batch/platform/machine.h"
#include "contract/run_contract.h"
#include "platform/cpus.h"

namespace {

using Clock = std::chrono::steady_clock;

// Caps a run's kept standard output and any single kept log line, so a run that writes a great
// deal cannot grow memory without bound.
constexpr size_t kMaxKeptOutput = 64 * 1024;
// After SIGTERM for a stall, how long a run gets before SIGKILL.
constexpr auto kKillGrace = std::chrono::seconds(10);

// State of one running postergen, owned by active_. done and stuck are indexed by run item j-1,
// and bringHome sets at most one of them for each item.
struct ActiveRun {
  int id = 0;
  // Index into slotTaken_, taken when the run starts and freed in finishEnded; it chooses the CPU
  // share passed to spawnPostergen.
  int slot = 0;  // its share of the CPUs
  PlannedRun run;
  std::string name;  // run-<id>
  Directory directory;
  Directory thumbnails;  // where postergen writes the thumbnails, when asked
  Child child;
  Handle log;  // run.log, written as the output comes
  std::string out;
  std::string pendingLine;
  std::string lastLogged;   // the last SDL_Log line, for the reason of a failure
  std::string lastOther;    // the last other line, when there is none
  std::vector<int> shown;   // the numbers its items go by in messages
  std::vector<bool> done;   // per run item: its poster is home
  std::vector<bool> stuck;  // per run item: its poster could not be moved home
  // Time of the last output, or of the stall signal, which restarts the count toward kKillGrace.
  Clock::time_point heard = Clock::now();
  bool stalled = false;
};

class Scheduler {
 public:
  // There is one slot per job, and at least one.
  Scheduler(const BatchSetup& setup, Progress& progress, BatchReport& report)
      : setup_(setup),
        progress_(progress),
        report_(report),
        cpus_(allowedCpus()),
        slotTaken_(static_cast<size_t>(std::max(1, setup.jobs)), false) {}

  void run(const std::vector<PlannedRun>& runs) {
    queue_.assign(runs.begin(), runs.end());
    while (!queue_.empty() || !active_.empty()) {
      startWhatFits();
      // With no run active, startWhatFits waives the budget check, so a run costlier than the
      // whole budget still starts alone.
      if (active_.empty()) continue;
      waitForOutput();
      watchForStalls();
      finishEnded();
      // Progress counts posters moved home, not runs finished.
      progress_.update(report_.written);
    }
    // Now that no run holds their files open (Windows refuses to remove a
    // file that another process has open), what could not go before goes.
    for (const std::string& name : leftovers_) removeTree(*setup_.work, name);
    if (stoppedBy_) report_.stoppedBy = stoppedBy_;
  }

 private:
  void startWhatFits() {
    // Signals are checked before starting, so none is started after a signal that arrived between
    // rounds.
    if (stopSignalCount() > stopsSeen_) stop();
    while (!stoppedBy_ && !abandoned_ && !waitingForResources_ && !queue_.empty() &&
           static_cast<int>(active_.size()) < setup_.jobs &&
           (active_.empty() || activeCost_ + queue_.front().cost <= setup_.budget)) {
      PlannedRun next = std::move(queue_.front());
      queue_.pop_front();
      start(std::move(next));
    }
    // After a stop, queued runs are dropped unstarted, and their items are neither written nor
    // listed as failures.
    if (stoppedBy_) queue_.clear();
  }

  void start(PlannedRun run) {
    auto active = std::make_unique<ActiveRun>();
    // Every attempt takes an id, even one that fails to start, so each run-<id> name is new within
    // the batch.
    active->id = ++runCount_;
    active->name = "run-" + std::to_string(active->id);
    Problem problem;
    active->directory = makeRunDirectory(*setup_.work, active->name, setup_.home, run.items,
                                         problem, static_cast<bool>(setup_.posterHome));
    if (active->directory && setup_.posterHome) {
      // If the thumbnail folder cannot be opened, this is ignored, and posterHome is then given a
      // null folder.
      Problem none;
      active->thumbnails = openSubdirectory(active->directory, kThumbnailRequestName, none);
    }
    if (active->directory) active->log = createFile(active->directory, "run.log", problem);
    if (active->log) {
      std::string heading = "postergen-batch: run " + std::to_string(active->id) + " of items";
      for (int item : run.items) heading += " " + std::to_string(setup_.home.shownItem(item));
      heading += " (as items 1 to " + std::to_string(run.items.size()) + " of the run)\n";
      writeAll(active->log, heading, "run.log");
      // A free slot always exists here, because active runs are fewer than jobs and each one holds
      // a single slot.
      active->slot = static_cast<int>(std::find(slotTaken_.begin(), slotTaken_.end(), false) -
                                      slotTaken_.begin());
      problem = spawnPostergen(setup_.postergen, active->directory, active->child,
                               cpuShare(cpus_, setup_.jobs, active->slot));
    }
    // Handles are dropped before removeTree, since open files can block removal.
    if (problem) {
      active->log = Handle();
      active->directory = Directory();
      removeTree(*setup_.work, active->name);
      // The run goes back to the front of the queue, and starting pauses until finishEnded clears
      // the flag. With nothing active, nothing would free resources, so its items fail instead.
      if (wantOfResources(problem) && !active_.empty()) {
        // Another run's end frees what this one lacks.
        waitingForResources_ = true;
        queue_.push_front(std::move(run));
        return;
      }
      for (int item : run.items)
        report_.failures.push_back({setup_.home.shownItem(item), problem.text});
      return;
    }
    for (int item : run.items) active->shown.push_back(setup_.home.shownItem(item));
    active->done.assign(run.items.size(), false);
    active->stuck.assign(run.items.size(), false);
    active->run = std::move(run);
    // Cost and slot are taken only after a successful spawn; finishEnded gives back exactly these.
    activeCost_ += active->run.cost;
    slotTaken_[static_cast<size_t>(active->slot)] = true;
    active_.push_back(std::move(active));
  }

  void waitForOutput() {
    std::vector<Child*> children;
    for (const auto& active : active_) children.push_back(&active->child);
    for (Output& output : ::waitForOutput(children, 1000)) {
      // output.child indexes children, which is built in the same order as active_.
      ActiveRun& active = *active_[output.child];
      active.heard = Clock::now();
      if (output.log) {
        readLog(active, output.text, output.ended);
      } else {
        active.out += output.text;
        // Truncation keeps the start of standard output and drops the rest.
        if (active.out.size() > kMaxKeptOutput) active.out.resize(kMaxKeptOutput);
      }
    }
    for (const auto& active : active_) samplePeak(active->child);
    if (stopSignalCount() > stopsSeen_) stop();
  }

  // The first signal asks runs to stop and a later one kills them. stopsSeen_ makes each signal
  // count once.
  void stop() {
    // A second signal stops the runs without waiting for them.
    const Ending ending = stoppedBy_ ? Ending::kKill : Ending::kStop;
    stopsSeen_ = stopSignalCount();
    if (!stoppedBy_) stoppedBy_ = stopSignal();
    for (const auto& active : active_) endChild(active->child, ending);
  }

  void watchForStalls() {
    // A stallSeconds of zero or less turns stall watching off.
    if (setup_.stallSeconds <= 0) return;
    const Clock::time_point now = Clock::now();
    for (const auto& active : active_) {
      if (!active->stalled && now - active->heard > std::chrono::seconds(setup_.stallSeconds)) {
        active->stalled = true;
        active->heard = now;
        endChild(active->child, Ending::kStall);
      } else if (active->stalled && now - active->heard > kKillGrace) {
        endChild(active->child, Ending::kKill);
      }
    }
  }

  void readLog(ActiveRun& active, const std::string& text, bool ended) {
    writeAll(active.log, text, "run.log");
    active.pendingLine += text;
    size_t start = 0;
    // The complete lines are handed on and the unfinished tail is kept: "a\nb" logs "a" and leaves
    // "b" pending.
    for (size_t end; (end = active.pendingLine.find('\n', start)) != std::string::npos;
         start = end + 1)
      logLine(active, active.pendingLine.substr(start, end - start));
    active.pendingLine.erase(0, start);
    // A tail longer than the cap is dropped rather than kept growing.
    if (active.pendingLine.size() > kMaxKeptOutput) active.pendingLine.clear();
    if (!ended) return;
    // At the stream's end, a last line without a newline is still read.
    if (!active.pendingLine.empty()) logLine(active, active.pendingLine);
    active.pendingLine.clear();
  }

  void logLine(ActiveRun& active, const std::string& line) {
    const bool logged = isLogLine(line);
    (logged ? active.lastLogged : active.lastOther) = line.substr(0, kMaxKeptOutput);
    // Warnings are filed under the item numbers used in messages, through active.shown.
    if (logged) noteWarning(logLineText(line).substr(0, kMaxKeptOutput), active.shown, report_);
    // A hint to look now rather than at the run's end; the file decides.
    const int j = savedItem(line);
    if (j >= 1 && j <= static_cast<int>(active.run.items.size())) bringHome(active, j);
  }

  // Moves the run's poster j home when it exists.
  void bringHome(ActiveRun& active, int j) {
    if (active.done[j - 1] || active.stuck[j - 1]) return;
    const std::string local = posterName(j);
    // If the poster is not there yet, it is looked for again later, and at the latest in finish.
    if (!isRegularFile(active.directory, local)) return;
    const int item = active.run.items[j - 1];
    // Its copies first: a poster at home has the copies postergen made.
    const std::vector<CopySpec> left = moveCopiesHome(setup_.home, active.directory, local, item);
    const Problem problem = moveFile(active.directory, local, setup_.home.posterDirectory(),
                                     setup_.home.posterFile(item));
    if (!problem) {
      active.done[j - 1] = true;
      ++report_.written;
      report_.made.push_back(item);
      if (setup_.copyMaker) {
        // The maker is told how many copies came home and makes the rest: with 3 copies and 1
        // left, it counts 2 and makes 1.
        setup_.copyMaker->count(static_cast<int>(setup_.home.copies.size() - left.size()));
        setup_.copyMaker->make(item, left);
      }
      if (setup_.posterHome)
        setup_.posterHome(item, active.thumbnails ? &active.thumbnails : nullptr,
                          itemFileName(kThumbnailFile, j));
      return;
    }
    // A stuck poster stays in the run directory, so finish keeps that directory instead of
    // removing it.
    active.stuck[j - 1] = true;
    report_.postersKept = true;
    report_.failures.push_back({setup_.home.shownItem(item),
                                "cannot move the poster home: " + problem.text +
                                    "; it is kept as " + joinPath(active.directory.path, local)});
  }

  void finishEnded() {
    for (size_t i = 0; i < active_.size();) {
      // A run is finished only once both of its output streams have closed. After an erase, i is
      // not advanced.
      if (active_[i]->child.outOpen || active_[i]->child.errOpen) {
        ++i;
        continue;
      }
      finish(*active_[i]);
      activeCost_ -= active_[i]->run.cost;
      slotTaken_[static_cast<size_t>(active_[i]->slot)] = false;
      active_.erase(active_.begin() + static_cast<long>(i));
      // A run ended and freed resources, so a run waiting for them may try again.
      waitingForResources_ = false;
    }
  }

  void finish(ActiveRun& active) {
    const Termination how = reap(active.child);
    ++report_.runs;
    report_.largestPeakBytes = std::max(report_.largestPeakBytes, active.child.peakBytes);
    std::vector<int> missing;
    // A last pass over every item picks up posters whose "Saved" line was never seen.
    for (size_t j = 1; j <= active.run.items.size(); ++j) {
      bringHome(active, static_cast<int>(j));
      if (!active.done[j - 1] && !active.stuck[j - 1]) missing.push_back(active.run.items[j - 1]);
    }
    const bool keep =
        std::find(active.stuck.begin(), active.stuck.end(), true) != active.stuck.end();
    writeAll(active.log,
             "postergen-batch: standard output: " + active.out + "\npostergen-batch: " +
                 (active.stalled ? "stopped after no progress for " +
                                       std::to_string(setup_.stallSeconds) + " s, "
                                 : "") +
                 describeTermination(how) + ", peak memory " +
                 std::to_string(active.child.peakBytes / (1024 * 1024)) + " MiB, " +
                 std::to_string(missing.size()) + " posters missing\n",
             "run.log");
    active.log = Handle();
    // The shared inputs are questioned only while the batch has written no poster.
    if (!missing.empty() && !stoppedBy_ && report_.written == 0) checkSharedInputs();
    // After a stop or once the batch is abandoned, missing items are neither queued again nor
    // reported.
    if (!missing.empty() && !stoppedBy_ && !abandoned_) {
      keepLog(active);
      if (active.run.items.size() == 1) {
        const int item = setup_.home.shownItem(missing[0]);
        report_.failures.push_back(
            {item, active.stalled ? "no progress for " + std::to_string(setup_.stallSeconds) + " s"
                                  : withItemNames(failureReason(lastWords(active), how, missing[0]),
                                                  setup_.home.shownItems)});
      } else {
        // Pushing the halves last-first onto the front leaves them in order at the head of the
        // queue, ahead of older planned runs.
        const auto halves = splitInHalves(missing);
        for (auto half = halves.rbegin(); half != halves.rend(); ++half)
          queue_.push_front(PlannedRun{*half, costOf(*half)});
      }
    }
    // The directory handle is closed before its tree is removed.
    active.directory = Directory();
    if (keep) return;
    removeTree(*setup_.work, active.name);
    // A directory that could not be removed is tried again after every run has ended.
    if (kindOf(*setup_.work, active.name) != FileKind::kMissing) leftovers_.push_back(active.name);
  }

  // The first failure before any poster may be the font's or the
  // background's; then every run fails alike, and the batch ends.
  void checkSharedInputs() {
    // The check is made at most once per batch, and only when a callback is set.
    if (!setup_.sharedInputsFail || sharedChecked_) return;
    sharedChecked_ = true;
    const bool fail = setup_.sharedInputsFail();
    // Signals that arrived during the callback are handled before deciding.
    if (stopSignalCount() > stopsSeen_) stop();
    if (!fail || stoppedBy_) return;
    abandoned_ = true;
    queue_.clear();
    for (const auto& active : active_)
      endChild(active->child, Ending::kStop);  // reaped ones: no-ops
  }

  static std::string lastWords(const ActiveRun& active) {
    // The last SDL_Log line is preferred, and the last other line is used when there is none.
    return postergenMessage(active.out,
                            active.lastLogged.empty() ? active.lastOther : active.lastLogged);
  }

  int64_t costOf(const std::vector<int>& items) const {
    std::vector<ItemCost> costs;
    // costByItem is indexed by item number, so every item must lie within its size.
    for (int item : items) costs.push_back(setup_.costByItem[item]);
    return runCost(costs, setup_.limits);
  }

  void keepLog(const ActiveRun& active) {
    // The logs directory is made on the first kept log. If it cannot be made, the log stays in the
    // run directory.
    if (!logs_) {
      Problem problem;
      logs_ = makePrivateDirectory(*setup_.work, "logs", problem);
      if (!logs_) return;
    }
    // An empty Problem from moveFile means success, and only then does the report name the logs
    // folder.
    if (!moveFile(active.directory, "run.log", logs_, active.name + ".log"))
      report_.logsKept = joinPath(logs_.path, "");
  }

  const BatchSetup& setup_;
  Progress& progress_;
  BatchReport& report_;
  const std::vector<int> cpus_;  // the batch's, shared among the run slots
  std::vector<bool> slotTaken_;
  std::deque<PlannedRun> queue_;
  std::vector<std::unique_ptr<ActiveRun>> active_;
  Directory logs_;
  std::vector<std::string> leftovers_;  // run directories not yet removed
  // The sum of the active runs' costs, compared with the budget before each start.
  int64_t activeCost_ = 0;
  // How many stop signals have been handled, compared against stopSignalCount().
  int stopsSeen_ = 0;
  int runCount_ = 0;
  int stoppedBy_ = 0;
  // Set when a run could not start for want of resources, and cleared when any run ends.
  bool waitingForResources_ = false;
  bool sharedChecked_ = false;
  bool abandoned_ = false;  // the shared inputs are at fault
};

}  // namespace

void runBatch(const BatchSetup& setup, const std::vector<PlannedRun>& runs, Progress& progress,
              BatchReport& report) {
  Scheduler(setup, progress, report).run(runs);
}
