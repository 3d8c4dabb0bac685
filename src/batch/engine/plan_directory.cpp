/*
 * Writes a plan directory of run directories, with a line-based plan file naming the home, the
 * copies and each run's items, then reads that file back either for a single run or to gather the
 * runs' posters home. writePlan makes every run directory first and writes the plan file last,
 * removing the runs it made if any step fails, so a plan file appears only once all its runs
 * exist. collectPlan locks the home, moves each run's posters and copies home, and hands the
 * copies still lacking to a CopyMaker. It keeps the logs of failed runs through a LogKeeper. It
 * then removes the plan directory, or rewrites the plan with only the runs whose posters could not
 * be moved. parsePlan reads back what planText writes, with item 0 written as "-".
 */
#include "batch/engine/plan_directory.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>

#include "batch/engine/outcome.h"
#include "batch/engine/poster_copies.h"
#include "batch/engine/run_directory.h"
#include "batch/platform/directory.h"
#include "batch/platform/machine.h"

namespace {

const char kPlanFile[] = "postergen-batch.plan";
const char kPlanHeading[] = "postergen-batch plan 1";
// The size limit given to readSmallFile whenever the plan file is read back: 256 MiB.
constexpr size_t kPlanLimit = size_t{256} << 20;

// Pads the number with zeros to at least four digits, or to the digits of count when it has more:
// index 7 of 12 gives "run-0007", and index 7 of 12345 gives "run-00007".
std::string runName(size_t index, size_t count) {
  std::string number = std::to_string(index);
  const size_t width = std::max<size_t>(4, std::to_string(count).size());
  return "run-" + std::string(width - number.size(), '0') + number;
}

struct PlanRun {
  std::string name;
  std::vector<int> items;  // 0: already home
};

struct Plan {
  std::string home;
  std::vector<PlanRun> runs;
  std::vector<ItemFailure> failures;
  std::vector<CopySpec> copies;
};

// Rejects the text unless its first line is exactly the heading and its second is "home " with a
// non-empty path; after those, lines starting with a word other than run, copies or failed are
// skipped.
bool parsePlan(const std::string& text, Plan& plan) {
  std::istringstream in(text);
  std::string heading;
  std::string homeLine;
  if (!std::getline(in, heading) || heading != kPlanHeading || !std::getline(in, homeLine) ||
      homeLine.rfind("home ", 0) != 0 || homeLine.size() == 5)
    return false;
  plan.home = homeLine.substr(5);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "run") {
      PlanRun run;
      fields >> run.name;
      // The name is opened as a subdirectory of the plan directory, so a path separator is
      // refused; the prefix test also refuses an empty name.
      if (run.name.find_first_of("/\\") != std::string::npos || run.name.rfind("run-", 0) != 0)
        return false;
      for (std::string item; fields >> item;)
        run.items.push_back(item == "-" ? 0 : std::atoi(item.c_str()));
      plan.runs.push_back(run);
    } else if (word == "copies") {
      std::string specs;
      fields >> specs;
      // A non-empty result from parseCopySpecs rejects the whole plan.
      if (!parseCopySpecs(specs, plan.copies).empty()) return false;
    } else if (word == "failed") {
      ItemFailure failure;
      fields >> failure.item;
      // The reason is the rest of the line after the item number, spaces included.
      std::getline(fields >> std::ws, failure.reason);
      plan.failures.push_back(failure);
    }
  }
  return true;
}

// Copies go before the runs, and failures after them; each item 0 is written as "-" so that
// parsePlan reads it back as 0.
std::string planText(const std::string& home, const std::vector<CopySpec>& copies,
                     const std::vector<PlanRun>& runs, const std::vector<ItemFailure>& failures) {
  std::string text = std::string(kPlanHeading) + "\nhome " + home + "\n";
  if (!copies.empty()) text += "copies " + copySpecsText(copies) + "\n";
  for (const PlanRun& run : runs) {
    text += "run " + run.name;
    for (int item : run.items) text += item ? " " + std::to_string(item) : " -";
    text += "\n";
  }
  for (const ItemFailure& failure : failures)
    text += "failed " + std::to_string(failure.item) + " " + failure.reason + "\n";
  return text;
}

// What --run-planned left: "item <i>: <reason>" for each item it could not make.
std::map<int, std::string> failuresIn(const std::string& summary) {
  std::map<int, std::string> reasons;
  std::istringstream in(summary);
  bool inFailures = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("postergen-batch: ", 0) == 0) {
      // A "postergen-batch: " heading opens or closes the failures section: "postergen-batch: 2
      // items failed:" opens it, and any other heading closes it.
      inFailures = line.size() > 8 && line.compare(line.size() - 8, 8, " failed:") == 0;
      continue;
    }
    if (!inFailures || line.rfind("item ", 0) != 0) continue;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // atoi reads the number right after "item ", so "item 4: no caption" maps 4 to "no caption".
    reasons[std::atoi(line.c_str() + 5)] = line.substr(colon + 2);
  }
  return reasons;
}

// The home's .postergen-batch/logs, made when the first failed run's logs
// need a place.
class LogKeeper {
 public:
  explicit LogKeeper(const Directory& home) : home_(home) {}

  // Moves what the run said into logs/<run>/; returns where, or empty.
  std::string keep(const Directory& run, const std::string& name) {
    // The logs directory is made on first need; if making it fails, the next call tries again
    // because logs_ is still empty.
    if (!logs_ && !open()) return "";
    Problem problem;
    const Directory kept = makePrivateDirectory(logs_, name, problem);
    if (!kept) return "";
    for (const char* file : {"postergen.log", "postergen.out", kRunSummaryName})
      if (isRegularFile(run, file)) moveFile(run, file, kept, file);
    const Directory work = openSubdirectory(run, kWorkDirectoryName, problem);
    const Directory logs = work ? openSubdirectory(work, "logs", problem) : Directory();
    if (logs)
      for (const std::string& log : listDirectory(logs, ".")) moveFile(logs, log, kept, log);
    // The path returned is that of the logs directory holding every run's folder, not the run's
    // own folder, so it is the same for each run.
    return joinPath(logs_.path, "");
  }

 private:
  bool open() {
    // When clearLeftover returns true for the work directory, nothing is made and keep returns
    // empty.
    if (clearLeftover(home_, kWorkDirectoryName)) return false;
    Problem problem;
    work_ = makePrivateDirectory(home_, kWorkDirectoryName, problem);
    if (work_) logs_ = makePrivateDirectory(work_, "logs", problem);
    return static_cast<bool>(logs_);
  }

  // Held by reference: the home's Directory must outlive the keeper.
  const Directory& home_;
  Directory work_;
  Directory logs_;
};

}  // namespace

std::string writePlan(const Home& home, const std::vector<PlannedRun>& runs,
                      const std::vector<ItemFailure>& failures, const std::string& planDirectory,
                      std::ostream& paths) {
  // The plan file is read line by line, so a line break in the path would split its home line.
  if (home.path.find('\n') != std::string::npos) return "the home's path holds a line break";
  std::error_code error;
  std::filesystem::create_directory(std::filesystem::u8path(planDirectory), error);
  if (error) return "cannot create " + planDirectory + ": " + error.message();
  const std::string root = absoluteDirectory(planDirectory);
  if (root.empty()) return planDirectory + " is not a directory";
  Problem problem;
  const Directory plan = openDirectory(root, problem);
  if (!plan) return problem.text;
  if (!listDirectory(plan, ".").empty()) return planDirectory + " is not an empty directory";
  std::vector<PlanRun> planned;
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::string name = runName(r + 1, runs.size());
    // A stop signal or a run that cannot be made removes every run directory made so far, leaving
    // the plan directory without a plan file.
    if (stopSignal() || !makeRunDirectory(plan, name, home, runs[r].items, problem)) {
      for (const PlanRun& run : planned) removeTree(plan, run.name);
      return stopSignal() ? "stopped" : problem.text;
    }
    planned.push_back({name, runs[r].items});
  }
  // The plan file comes last, after every run directory exists; if it cannot be written, the runs
  // are removed too.
  problem = replaceFile(plan, kPlanFile, planText(home.path, home.copies, planned, failures));
  if (problem) {
    for (const PlanRun& run : planned) removeTree(plan, run.name);
    return problem.text;
  }
  // Paths are printed only once the whole plan is in place.
  for (const PlanRun& run : planned) paths << joinPath(root, run.name) << '\n';
  return "";
}

std::vector<int> plannedItems(const std::string& runDirectory) {
  // The plan is read from the directory that holds runDirectory, so a path without a separator
  // gives no items; a 0 in the result marks an item already home.
  const size_t slash = runDirectory.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  Problem problem;
  const Directory parent = openDirectory(runDirectory.substr(0, slash), problem);
  Plan plan;
  if (!parent || !parsePlan(readSmallFile(parent, kPlanFile, kPlanLimit), plan)) return {};
  const std::string name = runDirectory.substr(slash + 1);
  for (const PlanRun& run : plan.runs)
    if (run.name == name) return run.items;
  return {};
}

std::string collectPlan(const std::string& planDirectory, BatchReport& report,
                        const std::function<void(const Home& home)>& atEnd) {
  const std::string root = absoluteDirectory(planDirectory);
  Problem problem;
  Directory planDir = root.empty() ? Directory() : openDirectory(root, problem);
  Plan plan;
  if (!planDir || !parsePlan(readSmallFile(planDir, kPlanFile, kPlanLimit), plan))
    return planDirectory + " holds no plan written by postergen-batch --plan";
  std::string error;
  Home owner = openHome(plan.home, error);
  if (!error.empty()) return error;
  owner.copies = plan.copies;
  const Directory& home = *owner.directory;
  const std::vector<Handle> locks = lockHome(owner, problem);
  if (problem) return problem.text;
  CopyMaker copyMaker(owner);
  // Indexed by item number from 1 to itemCount, with index 0 unused; it marks the items the plan
  // covers, so the loop after the runs makes copies only for posters outside it.
  std::vector<bool> planned(static_cast<size_t>(std::max(0, owner.itemCount)) + 1, false);

  LogKeeper logs(home);
  std::vector<PlanRun> kept;
  // Failures found at planning are reported and counted into the total here; the rewritten plan
  // drops them, so a later collect does not report them twice.
  report.failures = plan.failures;
  for (const ItemFailure& failure : plan.failures)
    if (failure.item >= 1 && failure.item <= owner.itemCount)
      planned[static_cast<size_t>(failure.item)] = true;
  report.total += static_cast<int>(plan.failures.size());
  for (const PlanRun& run : plan.runs) {
    // After a stop signal, each remaining run is kept whole, items and files, for a later
    // --collect.
    if (stopSignal()) {
      report.stoppedBy = stopSignal();
      kept.push_back(run);
      continue;
    }
    const std::string path = joinPath(root, run.name);
    Directory runDir = openSubdirectory(planDir, run.name, problem);
    const std::string summary = runDir ? readSmallFile(runDir, kRunSummaryName) : "";
    const std::map<int, std::string> reasons = failuresIn(summary);
    // Warnings come from the run's summary and from each line postergen logged, mapped to this
    // run's items.
    readWarnings(summary, report);
    const std::string log = runDir ? readSmallFile(runDir, "postergen.log") : "";
    const std::string said =
        runDir ? postergenMessage(readSmallFile(runDir, "postergen.out"), log) : "";
    std::istringstream logLines(log);
    for (std::string line; std::getline(logLines, line);)
      if (isLogLine(line)) noteWarning(logLineText(line), run.items, report);
    PlanRun left{run.name, {}};
    bool stuck = false;
    bool failed = false;
    for (size_t j = 1; j <= run.items.size(); ++j) {
      const int item = run.items[j - 1];
      // left keeps one slot per position, 0 unless the item's poster is stuck, so position j still
      // means the run's file result<j> in the rewritten plan.
      left.items.push_back(0);
      // An item of 0 was already brought home by an earlier collect.
      if (!item) continue;
      ++report.total;
      if (item <= owner.itemCount) planned[static_cast<size_t>(item)] = true;
      const std::string local = posterName(static_cast<int>(j));
      if (runDir && isRegularFile(runDir, local)) {
        // Copies are moved before the poster. Those not moved are subtracted from the copies
        // counted and made from the poster once it is home: with 3 copies asked and 1 not moved, 2
        // are counted and 1 is queued.
        const std::vector<CopySpec> unmoved = moveCopiesHome(owner, runDir, local, item);
        problem = moveFile(runDir, local, owner.posterDirectory(), owner.posterFile(item));
        if (!problem) {
          ++report.written;
          report.made.push_back(item);
          copyMaker.count(static_cast<int>(owner.copies.size() - unmoved.size()));
          copyMaker.make(item, unmoved);
          continue;
        }
        // The poster stays in the run directory, which is kept with this item so that a later
        // collect can retry the move.
        stuck = true;
        left.items.back() = item;
        report.failures.push_back({item, "cannot move the poster home: " + problem.text +
                                             "; it stays in " + joinPath(path, local)});
        continue;
      }
      failed = true;
      // The reason comes from the run's own summary first, else from postergen's message with the
      // run's file names given item numbers, else from a note that nothing was logged.
      const auto reason = reasons.find(item);
      if (reason != reasons.end()) {
        report.failures.push_back({item, reason->second});
      } else if (!said.empty()) {
        report.failures.push_back(
            {item, withItemNames(said, run.items) + " (no poster in " + path + ")"});
      } else {
        report.failures.push_back({item, "no poster in " + path + ", and no log: was it run?"});
      }
    }
    // Logs are kept only for runs in which some item had no poster; a run whose posters merely
    // could not be moved keeps its logs in place.
    if (failed && runDir) {
      const std::string where = logs.keep(runDir, run.name);
      if (!where.empty()) report.logsKept = where;
    }
    if (stuck) {
      kept.push_back(left);
    } else {
      // The open handle is dropped before the run's tree is removed.
      runDir = Directory();
      removeTree(planDir, run.name);
    }
  }
  // The posters the plan left out, up to date when it was made, get the
  // copies they lack.
  if (!owner.copies.empty())
    for (int item = 1; item <= owner.itemCount && !stopSignal(); ++item)
      if (!planned[static_cast<size_t>(item)] && owner.hasItem(item) &&
          isRegularFile(owner.posterDirectory(), owner.posterFile(item)))
        copyMaker.make(item, staleCopies(owner, item));
  // Waits for the queued copies so that their count and failures are in the report before it is
  // read.
  copyMaker.finish(report);
  // With no run kept, the whole plan directory goes, and problem is reset so that a per-run error
  // left in it is not returned.
  if (kept.empty()) {
    planDir = Directory();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(root), ignored);
    problem = Problem{};
  } else {
    report.planKept = root;
    // The rewritten plan holds only the kept runs and no failures, since those were all reported
    // now.
    problem = replaceFile(planDir, kPlanFile, planText(plan.home, plan.copies, kept, {}));
  }
  // Called while the home's locks are still held; they last until this function returns.
  atEnd(owner);
  return problem ? problem.text : "";
}
