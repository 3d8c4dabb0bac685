#include "batch/cli/commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "app/run_configuration.h"
#include "batch/engine/cpu_share.h"
#include "batch/engine/home.h"
#include "batch/engine/outcome.h"
#include "batch/engine/plan_directory.h"
#include "batch/engine/poster_copies.h"
#include "batch/engine/preflight.h"
#include "batch/engine/report.h"
#include "batch/engine/scheduler.h"
#include "batch/engine/sheet_home.h"
#include "batch/platform/directory.h"
#include "batch/platform/machine.h"
#include "contact_sheet/sheet_writer.h"
#include "platform/cpus.h"
#include "spreadsheet/item_sheet.h"

namespace {

constexpr int kUsageStatus = 2;
// Beyond this, size.txt is surely wrong; each item is a file or two anyway.
constexpr int32_t kMaxBatchItems = 1000000;

// A home opened and locked, its items sorted into those to make, those up
// to date and those that cannot be made.
struct Batch {
  std::string error;
  Home home;
  std::vector<Handle> locks;
  std::vector<int> items;  // to make, in order
  ItemCheck check;
  std::vector<int> upToDate;  // --resume: left alone
  // Posters left alone whose copies are to be made from them.
  std::vector<std::pair<int, std::vector<CopySpec>>> staleCopies;
  int jobs = 1;
  int runCpus = 1;  // the CPUs of the largest run's share
  int64_t budget = 0;
};

Batch prepare(const BatchOptions& options, const std::string& directory, bool resume,
              bool postersLocked = false) {
  Batch batch;
  batch.home = openHome(directory, batch.error);
  if (!batch.error.empty()) return batch;
  // A planned run asks for its copies as it asks postergen.
  batch.home.copies = options.action == BatchOptions::Action::kRunPlanned
                          ? readCopyRequest(*batch.home.directory)
                          : options.copies;
  Problem problem;
  batch.locks = lockHome(batch.home, problem, postersLocked);
  if (problem) {
    batch.error = problem.text;
    return batch;
  }
  if (batch.home.itemCount > kMaxBatchItems) {
    batch.error = "size.txt asks for " + std::to_string(batch.home.itemCount) +
                  " items, more than the " + std::to_string(kMaxBatchItems) + " one batch makes";
    return batch;
  }
  std::vector<int> wanted;
  for (int item = 1; item <= batch.home.itemCount && !stopSignal(); ++item) {
    if (!batch.home.hasItem(item)) continue;
    if (resume && posterUpToDate(batch.home, item)) {
      batch.upToDate.push_back(item);
      std::vector<CopySpec> stale = staleCopies(batch.home, item);
      if (!stale.empty()) batch.staleCopies.emplace_back(item, std::move(stale));
    } else {
      wanted.push_back(item);
    }
  }
  if (!stopSignal()) batch.check = checkItems(batch.home, wanted);
  for (const ItemCost& cost : batch.check.costs) batch.items.push_back(cost.item);
  const int cpus = allowedCpuCount();
  batch.jobs =
      options.jobs ? options.jobs : defaultJobs(cpus, static_cast<int>(batch.items.size()));
  batch.runCpus = largestCpuShare(cpus, batch.jobs);
  batch.budget = options.memoryBytes ? options.memoryBytes : availableMemory() / 10 * 8;
  // The thumbnails and the copies made from posters' files are made beside
  // the runs.
  if (options.contactSheet && options.action == BatchOptions::Action::kRun)
    batch.budget = std::max<int64_t>(0, batch.budget - thumbnailMemory());
  batch.budget = std::max<int64_t>(0, batch.budget - copyMakerMemory(batch.home.copies));
  return batch;
}

// --items: the sheet read and laid out as the batch's home in
// DIRECTORY/.postergen-items, under DIRECTORY's lock, which it keeps.
struct StagedSheet {
  std::string error;
  std::string home;  // the home's path
  Handle lock;
  std::vector<ItemFailure> failures;  // the rows that cannot be made
  std::map<int, std::string> labels;  // the rows that failed, by their lines
};

// The folder and name of a path as given on the command line.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

// A regular file named on the command line or found in DIRECTORY, as an
// absolute path; empty, with why, when it is missing or no regular file.
std::string inputFile(const std::string& path, bool followLinks, std::string& problem) {
  const auto [folder, name] = splitPath(path);
  const std::string absolute = absoluteDirectory(folder);
  Problem opened;
  const Directory directory = absolute.empty() ? Directory() : openDirectory(absolute, opened);
  const FileKind kind = directory ? kindOf(directory, name) : FileKind::kMissing;
  if (kind == FileKind::kMissing) {
    problem = path + " does not exist";
  } else if (kind != FileKind::kRegular || (!followLinks && !isRegularFile(directory, name))) {
    problem = path + " is " +
              (kind == FileKind::kFifo        ? "a FIFO"
               : kind == FileKind::kDirectory ? "a directory"
               : kind == FileKind::kRegular   ? "a link"
                                              : "not a regular file") +
              ", not a regular file";
  } else {
    return joinPath(absolute, name);
  }
  return "";
}

// Rows whose copies would be one file (paris's at 1080 and the full-size
// copy of a row named paris-1080; Windows does not tell case apart) fail,
// as rows sharing a poster's name do.
void refuseSharedCopies(ItemSheet& sheet, const std::vector<CopySpec>& copies) {
  std::map<std::string, std::vector<size_t>> byFile;
  for (size_t i = 0; i < sheet.rows.size(); ++i)
    for (const CopySpec& spec : copies) {
      std::string file = copyFileName(sheet.rows[i].name, spec);
      for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      byFile[file].push_back(i);
    }
  std::vector<bool> shared(sheet.rows.size(), false);
  for (const auto& [file, indices] : byFile) {
    if (indices.size() < 2) continue;
    std::string lines;
    for (const size_t i : indices)
      lines += (lines.empty() ? "" : ", ") + std::to_string(sheet.rows[i].line);
    for (const size_t i : indices) {
      if (shared[i]) continue;
      shared[i] = true;
      const SheetRow& row = sheet.rows[i];
      sheet.failures.push_back({row.row, row.line, row.name,
                                "a copy of its poster would be " + file +
                                    ", as would one of the rows on lines " + lines});
    }
  }
  std::vector<SheetRow> kept;
  for (size_t i = 0; i < sheet.rows.size(); ++i)
    if (!shared[i]) kept.push_back(std::move(sheet.rows[i]));
  sheet.rows = std::move(kept);
  std::sort(sheet.failures.begin(), sheet.failures.end(),
            [](const RowFailure& a, const RowFailure& b) { return a.row < b.row; });
}

// A sheet of 100,000 rows of long captions is a few hundred MB at most.
constexpr size_t kMaxSheetBytes = size_t{512} << 20;

StagedSheet stageItems(const BatchOptions& options) {
  StagedSheet staged;
  // The folder the posters go to is made if it is not there (its parent
  // must be).
  std::error_code ignored;
  std::filesystem::create_directory(std::filesystem::u8path(options.directory), ignored);
  const std::string posters = absoluteDirectory(options.directory);
  if (posters.empty()) {
    staged.error = options.directory + " is not a directory";
    return staged;
  }
  Problem problem;
  const Directory directory = openDirectory(posters, problem);
  if (!problem) staged.lock = lockDirectory(directory, problem);
  if (problem) {
    staged.error = problem.text;
    return staged;
  }
  const std::string sheetPath = inputFile(options.items, false, staged.error);
  if (sheetPath.empty()) return staged;
  const auto [sheetFolder, sheetName] = splitPath(sheetPath);
  const Directory folder = openDirectory(sheetFolder, problem);
  std::FILE* readable = folder ? openRegularFile(folder, sheetName, false) : nullptr;
  if (!readable) {
    staged.error = options.items + " cannot be read: " + std::strerror(errno);
    return staged;
  }
  std::fclose(readable);
  const std::string bytes = readSmallFile(folder, sheetName, kMaxSheetBytes + 1);
  if (bytes.size() > kMaxSheetBytes) {
    staged.error = options.items + " is larger than 512 MiB";
    return staged;
  }
  SheetInputs inputs;
  inputs.sheetFolder = sheetFolder;
  inputs.fontShown = options.font.empty() ? joinPath(options.directory, kFontName) : options.font;
  inputs.backgroundShown = options.background.empty() ? joinPath(options.directory, kBackgroundName)
                                                      : options.background;
  std::string why;
  inputs.font = inputFile(inputs.fontShown, true, why);
  if (inputs.font.empty()) {
    staged.error = "no font: " + why + (options.font.empty() ? "; pass --font FILE" : "");
    return staged;
  }
  inputs.background = inputFile(inputs.backgroundShown, true, why);
  if (inputs.background.empty()) {
    staged.error =
        "no background: " + why + (options.background.empty() ? "; pass --background FILE" : "");
    return staged;
  }
  inputs.fontSize = options.fontSize;
  if (!inputs.fontSize) {
    std::istringstream size(readSmallFile(directory, kRunConfigurationName, 1 << 16));
    int32_t count = 0;
    int32_t points = 0;
    readRunConfigurationFrom(size, count, points);
    inputs.fontSize = points;
    if (points < 1 || points > 65535) {
      staged.error = "no font size: pass --font-size N, or put it second in " +
                     joinPath(options.directory, kRunConfigurationName);
      return staged;
    }
  }
  ItemSheet sheet;
  why = readItemSheet(bytes, sheetName, options.encoding, sheet);
  if (!why.empty()) {
    const bool said =
        why.rfind("is ", 0) == 0 || why.rfind("has ", 0) == 0 || why.rfind("looks ", 0) == 0;
    staged.error = options.items + (said ? " " : ": ") + why;
    return staged;
  }
  refuseSharedCopies(sheet, options.copies);
  why = stageSheet(directory, posters, sheet, inputs);
  if (!why.empty()) {
    staged.error = why;
    return staged;
  }
  for (const RowFailure& failure : sheet.failures) {
    staged.failures.push_back({failure.row, failure.reason});
    staged.labels[failure.row] = rowLabel(failure.line, failure.name);
  }
  staged.home = joinPath(posters, kSheetHomeName);
  return staged;
}

PlanLimits limitsOf(const BatchOptions& options, const Batch& batch, int64_t fixedBytes) {
  PlanLimits limits;
  // At least one run per job, so that every job has work.
  const int64_t share = (static_cast<int64_t>(batch.items.size()) + batch.jobs - 1) / batch.jobs;
  limits.itemsPerRun =
      static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(options.itemsPerRun, share)));
  limits.runBudget = batch.budget / batch.jobs;
  limits.fixedBytes = fixedBytes + copiesMemoryOfRun(batch.home.copies, batch.runCpus);
  limits.decodingThreads = batch.runCpus;
  return limits;
}

int fail(const std::string& message) {
  std::cerr << "postergen-batch: " << message << "\n";
  return kUsageStatus;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

BatchReport reportOf(const BatchOptions& options, const Batch& batch) {
  BatchReport report;
  report.strict = options.strict;
  report.total = static_cast<int>(batch.items.size() + batch.check.failures.size());
  report.skipped = static_cast<int>(batch.upToDate.size());
  report.failures = batch.check.failures;
  return report;
}

// The report in the sheet's words: its rows by their lines and posters,
// their files as the sheet names them.
void inSheetTerms(const Home& home, BatchReport& report) {
  if (!home.fromSheet()) return;
  for (int item = 1; item <= home.itemCount; ++item)
    if (home.hasItem(item)) report.labels[item] = home.label(item);
  for (ItemFailure& failure : report.failures) failure.reason = home.inOwnTerms(failure.reason);
  for (auto& [item, texts] : report.warnings) {
    std::set<std::string> own;
    for (const std::string& text : texts) own.insert(home.inOwnTerms(text));
    texts = std::move(own);
  }
}

// A stop signal at any point ends the batch with its status, never 0.
int finish(BatchReport& report, std::chrono::steady_clock::time_point start,
           SheetWriter* sheet = nullptr, const Home* home = nullptr) {
  if (home) inSheetTerms(*home, report);
  if (stopSignal() && !report.stoppedBy) report.stoppedBy = stopSignal();
  report.seconds = secondsSince(start);
  if (sheet) sheet->write(report);
  std::cerr << summaryText(report);
  return exitStatus(report);
}

// A batch that cannot run after all: its page says why, too, in the
// sheet's words where the home is one.
int failWithSheet(const std::string& message, BatchReport& report,
                  std::chrono::steady_clock::time_point start, SheetWriter* sheet,
                  const Home& home) {
  if (!sheet) return fail(message);
  inSheetTerms(home, report);
  report.error = message;
  report.seconds = secondsSince(start);
  sheet->write(report);
  fail(message);
  if (!report.contactSheet.empty())
    std::cerr << "postergen-batch: contact sheet: " << report.contactSheet << "\n";
  return kUsageStatus;
}

// Runs the batch's items in work directory .postergen-batch of the home.
void runItems(const BatchOptions& options, const Batch& batch, const std::string& postergen,
              const PlanLimits& plannedLimits, bool preflight, BatchReport& report,
              CopyMaker& copyMaker, SheetWriter* sheet = nullptr) {
  const Home& home = batch.home;
  Problem problem = clearLeftover(*home.directory, kWorkDirectoryName);
  Directory work;
  if (!problem) work = makePrivateDirectory(*home.directory, kWorkDirectoryName, problem);
  if (!work) {
    for (int item : batch.items) report.failures.push_back({home.shownItem(item), problem.text});
    return;
  }
  BatchSetup setup;
  setup.limits = plannedLimits;
  PreflightResult result;
  // True when the font or the background fails to load, or a stop signal came.
  const auto preflightFails = [&]() {
    result = runPreflight(postergen, home, work, options.stallSeconds, batch.runCpus);
    if (!result.failure.empty() && !result.stoppedBy)
      report.error = "the preflight run failed: " + result.failure;
    return result.stoppedBy || !result.failure.empty();
  };
  if (preflight) {
    const int64_t background = backgroundBytes(home);
    PlanLimits unmeasured = plannedLimits;
    unmeasured.fixedBytes = unmeasuredFixedBytes(background, batch.runCpus) +
                            copiesMemoryOfRun(home.copies, batch.runCpus);
    if (background >= 0 && fitsByCountAlone(batch.check.costs, unmeasured)) {
      // The memory budget does not shape the plan, so nothing needs
      // measuring first: the runs start at once, and a run that fails
      // before the first poster is made brings the preflight in to tell
      // whether the inputs they all share are at fault.
      setup.limits = unmeasured;
      setup.sharedInputsFail = [&]() { return preflightFails() && !result.stoppedBy; };
    } else if (preflightFails()) {
      work = Directory();
      removeTree(*home.directory, kWorkDirectoryName);
      return;
    } else {
      setup.limits.fixedBytes = result.fixedBytes + copiesMemoryOfRun(home.copies, batch.runCpus);
    }
  }
  setup.home = home;
  setup.postergen = postergen;
  setup.work = &work;
  setup.jobs = batch.jobs;
  setup.budget = batch.budget;
  setup.stallSeconds = options.stallSeconds;
  setup.copyMaker = &copyMaker;
  if (sheet)
    setup.posterHome = [sheet](int item, const Directory* folder, const std::string& thumbnail) {
      sheet->posterHome(item, folder, thumbnail);
    };
  setup.costByItem.resize(static_cast<size_t>(home.itemCount) + 1);
  for (const ItemCost& cost : batch.check.costs) setup.costByItem[cost.item] = cost;
  Progress progress(report.total, !options.quiet, errorIsTerminal());
  runBatch(setup, planRuns(batch.check.costs, setup.limits), progress, report);
  progress.clear();
  if (kindOf(work, kPreflightDirectoryName) != FileKind::kMissing)
    removeTree(work, kPreflightDirectoryName);
  if (report.logsKept.empty() && !report.postersKept) {
    work = Directory();
    removeTree(*home.directory, kWorkDirectoryName);
  }
}

// The batch of DIRECTORY, or with --items of the sheet laid out in it, the
// rows that cannot be made among the items that fail.
Batch prepareDirectoryOrSheet(const BatchOptions& options, StagedSheet& staged) {
  if (!options.items.empty()) {
    staged = stageItems(options);
    if (!staged.error.empty()) {
      Batch refused;
      refused.error = staged.error;
      return refused;
    }
  }
  Batch batch = prepare(options, staged.home.empty() ? options.directory : staged.home,
                        options.resume, !staged.home.empty());
  batch.check.failures.insert(batch.check.failures.end(), staged.failures.begin(),
                              staged.failures.end());
  return batch;
}

}  // namespace

int runCommand(const BatchOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  StagedSheet staged;
  Batch batch = prepareDirectoryOrSheet(options, staged);
  if (!batch.error.empty()) return fail(batch.error);
  BatchReport report = reportOf(options, batch);
  report.labels = staged.labels;
  std::optional<SheetWriter> sheet;
  if (options.contactSheet) {
    sheet.emplace(batch.home);
    for (int item : batch.upToDate) sheet->posterHome(item);
  }
  SheetWriter* const page = sheet ? &*sheet : nullptr;
  CopyMaker copyMaker(batch.home);
  for (const auto& [item, specs] : batch.staleCopies) copyMaker.make(item, specs);
  if (batch.items.empty() || stopSignal()) {
    copyMaker.finish(report);
    return finish(report, start, page, &batch.home);
  }
  const std::string postergen = findPostergen(options.postergen);
  if (postergen.empty())
    return failWithSheet(options.postergen.empty()
                             ? "cannot find postergen beside postergen-batch or on PATH"
                             : "cannot run " + options.postergen + ": not an executable file",
                         report, start, page, batch.home);
  runItems(options, batch, postergen, limitsOf(options, batch, 0), true, report, copyMaker, page);
  copyMaker.finish(report);
  if (!report.error.empty()) return failWithSheet(report.error, report, start, page, batch.home);
  return finish(report, start, page, &batch.home);
}

int runPlannedCommand(const BatchOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const std::string run = absoluteDirectory(options.planDirectory);
  if (run.empty()) return fail(options.planDirectory + " is not a directory");
  BatchOptions asHome = options;
  asHome.jobs = 1;
  // A task run again after a partial success carries on.
  Batch batch = prepare(asHome, run, true);
  if (!batch.error.empty()) return fail(batch.error);
  batch.home.shownItems = plannedItems(run);
  for (ItemFailure& failure : batch.check.failures) {
    failure.item = batch.home.shownItem(failure.item);
    failure.reason = withItemNames(failure.reason, batch.home.shownItems);
  }
  BatchReport report = reportOf(options, batch);
  CopyMaker copyMaker(batch.home);
  for (const auto& [item, specs] : batch.staleCopies) copyMaker.make(item, specs);
  if (!batch.items.empty() && !stopSignal()) {
    const std::string postergen = findPostergen(options.postergen);
    if (postergen.empty()) return fail("cannot find postergen beside postergen-batch or on PATH");
    // The plan sized the run: all of it at once first, then halves of what failed.
    PlanLimits limits;
    limits.itemsPerRun = static_cast<int>(batch.items.size());
    limits.runBudget = std::numeric_limits<int64_t>::max() / 2;
    limits.fixedBytes = assumedFixedBytesOnCpus(batch.runCpus) +
                        copiesMemoryOfRun(batch.home.copies, batch.runCpus);
    limits.decodingThreads = batch.runCpus;
    runItems(asHome, batch, postergen, limits, false, report, copyMaker);
  }
  copyMaker.finish(report);
  const int status = finish(report, start);
  replaceFile(*batch.home.directory, kRunSummaryName, summaryText(report));
  return status;
}

int planCommand(const BatchOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  StagedSheet staged;
  Batch batch = prepareDirectoryOrSheet(options, staged);
  if (!batch.error.empty()) return fail(batch.error);
  BatchReport report = reportOf(options, batch);
  report.labels = staged.labels;
  if (stopSignal()) return finish(report, start, nullptr, &batch.home);
  const PlanLimits limits = limitsOf(options, batch, assumedFixedBytesOnCpus(batch.runCpus));
  const std::vector<PlannedRun> runs = planRuns(batch.check.costs, limits);
  if (runs.empty()) {
    std::cerr << "postergen-batch: nothing to plan: " << batch.upToDate.size() << " up to date, "
              << batch.check.failures.size() << " that cannot be made; no plan written\n";
    return finish(report, start, nullptr, &batch.home);
  }
  const std::string problem =
      writePlan(batch.home, runs, batch.check.failures, options.planDirectory, std::cout);
  if (stopSignal()) return finish(report, start, nullptr, &batch.home);
  if (!problem.empty()) return fail(problem);
  if (!options.quiet) {
    std::cerr << "postergen-batch: " << batch.items.size() << " items planned as " << runs.size()
              << " runs (" << batch.upToDate.size() << " up to date, left out)\n";
    inSheetTerms(batch.home, report);
    for (const ItemFailure& failure : report.failures)
      std::cerr << itemName(report, failure.item) << ": " << failure.reason
                << " (not planned; --collect reports it)\n";
  }
  return 0;
}

int collectCommand(const BatchOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  BatchReport report;
  report.strict = options.strict;
  const std::string problem = collectPlan(options.planDirectory, report, [&](const Home& home) {
    inSheetTerms(home, report);
    if (!options.contactSheet) return;
    report.seconds = secondsSince(start);
    SheetWriter(home).write(report);
  });
  if (!problem.empty()) return fail(problem);
  return finish(report, start);
}
