/*
 * Turns postergen-batch's argument list into a BatchOptions, or into the first error found. A
 * static table maps each long option name to its short letter, whether it takes a value, and a
 * setter lambda that checks the value and stores it. parseOptions walks the arguments, resolves
 * the long or short form to a table entry, takes the value from the same token or the next one,
 * and calls that entry's setter. Only after the whole list is read does it check the positional
 * DIRECTORY and the options that belong only with --items, or only with a plain batch or --plan.
 * usageText and helpText hold the text that --help prints.
 */
#include "batch/cli/options.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <map>

#include "copies/copy_encoding.h"

namespace {

// Only plain decimal digits pass: no sign, spaces or hex, though leading zeros do ("007" gives 7).
// The cap of 9 digits keeps std::stoi below INT_MAX (999,999,999 < 2,147,483,647), so it cannot
// throw. Both bounds are inclusive.
std::optional<int> parseCount(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const int value = std::stoi(text);
  if (value < low || value > high) return std::nullopt;
  return value;
}

using Setter = std::function<std::string(BatchOptions&, const std::string&)>;

// One entry of the option table, keyed by its long name without the leading dashes.
struct OptionRule {
  char shortName;  // 0 when there is none
  bool takesValue;
  Setter set;  // returns an error, or empty
};

// --plan, --run-planned and --collect: each takes a directory and excludes
// the others.
Setter modeSetter(BatchOptions::Action mode, const std::string& name) {
  // Any mode already set is refused, so repeating the same mode (--plan A --plan B) fails too. For
  // an empty directory the action and directory are stored before the error is returned, but
  // parseOptions stops there anyway.
  return [mode, name](BatchOptions& o, const std::string& v) -> std::string {
    using A = BatchOptions::Action;
    if (o.action == A::kPlan || o.action == A::kRunPlanned || o.action == A::kCollect)
      return "--plan, --run-planned and --collect exclude each other";
    o.action = mode;
    o.planDirectory = v;
    return v.empty() ? name + " wants a directory" : "";
  };
}

const std::map<std::string, OptionRule>& rules() {
  using A = BatchOptions::Action;
  // Built once, on first use. A std::map lookup needs the exact long name, so abbreviations such
  // as --job are unknown options.
  static const std::map<std::string, OptionRule> table = {
      {"jobs",
       {'j', true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          // The bound is checked here; how many jobs the machine can really run is not.
          const auto n = parseCount(v, 1, 4096);
          if (!n) return "--jobs wants a whole number from 1 to 4096, not '" + v + "'";
          o.jobs = *n;
          return "";
        }}},
      {"memory",
       {'m', true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          // Sizes follow parseByteSize: binary units, fractions allowed, at least one byte.
          const auto bytes = parseByteSize(v);
          if (!bytes) return "--memory wants a size such as 6G or 800M, not '" + v + "'";
          o.memoryBytes = *bytes;
          return "";
        }}},
      {"items-per-run",
       {'n', true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          // The upper bound is the per-run item limit that usageText states as 1..1004.
          const auto n = parseCount(v, 1, kMaxItemsPerRun);
          if (!n)
            return "--items-per-run wants a whole number from 1 to " +
                   std::to_string(kMaxItemsPerRun) + ", not '" + v + "'";
          o.itemsPerRun = *n;
          return "";
        }}},
      {"resume",
       {0, false,
        [](BatchOptions& o, const std::string&) -> std::string {
          o.resume = true;
          return "";
        }}},
      {"plan", {0, true, modeSetter(A::kPlan, "--plan")}},
      {"run-planned", {0, true, modeSetter(A::kRunPlanned, "--run-planned")}},
      {"collect", {0, true, modeSetter(A::kCollect, "--collect")}},
      {"stall",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          // 0 is accepted and stored as is; the message calls it "none".
          const auto n = parseCount(v, 0, 100000000);
          if (!n) return "--stall wants a number of seconds, 0 for none, not '" + v + "'";
          o.stallSeconds = *n;
          return "";
        }}},
      {"postergen",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          o.postergen = v;
          return v.empty() ? "--postergen wants a path" : "";
        }}},
      {"strict",
       {0, false,
        [](BatchOptions& o, const std::string&) -> std::string {
          o.strict = true;
          return "";
        }}},
      {"no-contact-sheet",
       {0, false,
        [](BatchOptions& o, const std::string&) -> std::string {
          o.contactSheet = false;
          return "";
        }}},
      {"items",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          o.items = v;
          return v.empty() ? "--items wants a spreadsheet (CSV or tab-delimited text)" : "";
        }}},
      {"font",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          o.font = v;
          return v.empty() ? "--font wants a font file" : "";
        }}},
      {"background",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          o.background = v;
          return v.empty() ? "--background wants an image file" : "";
        }}},
      {"font-size",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          const auto n = parseCount(v, 1, 65535);
          if (!n) return "--font-size wants a point size from 1 to 65535, not '" + v + "'";
          o.fontSize = *n;
          return "";
        }}},
      {"encoding",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          o.encoding = v;
          return v.empty() ? "--encoding wants the name of an encoding, such as GB18030" : "";
        }}},
      {"copies",
       {0, true,
        [](BatchOptions& o, const std::string& v) -> std::string {
          // Each spec is checked against canEncode, so a format this build cannot write is refused
          // here, before any batch work starts.
          const std::string error = parseCopySpecs(v, o.copies);
          if (!error.empty()) return error;
          for (const CopySpec& spec : o.copies)
            if (!canEncode(spec.format))
              return std::string("--copies: this build cannot write ") +
                     copyFormatName(spec.format);
          return "";
        }}},
      {"quiet",
       {'q', false,
        [](BatchOptions& o, const std::string&) -> std::string {
          o.quiet = true;
          return "";
        }}},
      {"help",
       {'h', false,
        [](BatchOptions& o, const std::string&) -> std::string {
          // These set the action unconditionally, so --help after --plan DIR replaces kPlan. A
          // mode given after --help still succeeds, because modeSetter only refuses the three
          // modes.
          o.action = A::kHelp;
          return "";
        }}},
      {"version",
       {0, false,
        [](BatchOptions& o, const std::string&) -> std::string {
          o.action = A::kVersion;
          return "";
        }}},
  };
  return table;
}

// A linear scan over the table in key order. The letters in use (j, m, n, q, h) are distinct, so
// at most one entry matches.
const std::pair<const std::string, OptionRule>* byShortName(char c) {
  for (const auto& entry : rules())
    if (entry.second.shortName == c) return &entry;
  return nullptr;
}

}  // namespace

// Splits the text into a leading run of digits and dots and a unit, read case-insensitively from
// the shift table, where K, M, G and T are powers of 1024. "1.5g" gives 1.5 × 2^30 = 1610612736,
// and "800M" gives 838860800. An empty unit means bytes. A space before the unit ("6 G") leaves "
// G", which is not in the table, so it is refused.
std::optional<int64_t> parseByteSize(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
    ++i;
  const std::string number = text.substr(0, i);
  // This refuses no digits at all, a lone ".", two or more dots ("1.2.3"), and numbers longer than
  // 15 characters. ".5K" and "1." still pass.
  if (number.empty() || number == "." || number.find('.') != number.rfind('.') ||
      number.size() > 15)
    return std::nullopt;
  std::string unit;
  for (char c : text.substr(i))
    unit += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::map<std::string, int> shifts = {
      {"", 0},     {"B", 0},  {"K", 10},  {"KB", 10},  {"KIB", 10}, {"M", 20},  {"MB", 20},
      {"MIB", 20}, {"G", 30}, {"GB", 30}, {"GIB", 30}, {"T", 40},   {"TB", 40}, {"TIB", 40}};
  const auto shift = shifts.find(unit);
  if (shift == shifts.end()) return std::nullopt;
  // std::ldexp(1.0, s) is 2^s. The product is a double, so the cast below truncates: "1.5" gives 1
  // byte.
  const double bytes = std::stod(number) * std::ldexp(1.0, shift->second);
  // Fractions below one byte ("0.5") are refused, and so is anything above 9.0e18, which keeps the
  // result under the int64 maximum of about 9.22e18.
  if (!(bytes >= 1) || bytes > 9.0e18) return std::nullopt;
  return static_cast<int64_t>(bytes);
}

// Stops at the first error: parsed.error then holds the message, and parsed.options holds what was
// set up to that point.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  std::vector<std::string> positional;
  // Sets the error and returns a copy of parsed, so each caller can write "return fail(...)".
  auto fail = [&parsed](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is positional, even words that begin with '-'.
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // A lone "-", and any word not starting with '-', is positional.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    const std::pair<const std::string, OptionRule>* option = nullptr;
    std::optional<std::string> attached;
    // The name runs up to '='. For "--jobs=4", equals is 6, substr(2, 4) gives "jobs", and "4" is
    // attached. Without '=', npos is passed as the length, so the whole rest is the name.
    // "--jobs=" attaches an empty value, which the setter then refuses.
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      const auto found =
          rules().find(arg.substr(2, equals == std::string::npos ? equals : equals - 2));
      if (found == rules().end()) return fail("unknown option '" + arg + "'");
      option = &*found;
      if (equals != std::string::npos) attached = arg.substr(equals + 1);
    } else {
      option = byShortName(arg[1]);
      if (!option) return fail("unknown option '" + arg + "'");
      if (arg.size() > 2) attached = arg.substr(2);
    }
    const std::string name = "--" + option->first;
    std::string value;
    // The next argument is taken as the value even when it looks like an option: "--jobs -q" makes
    // "-q" the job count, which parseCount refuses.
    if (option->second.takesValue) {
      if (attached) {
        value = *attached;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return fail(name + " wants a value");
      }
    } else if (attached) {
      return fail(name + " takes no value");
    }
    // Flags get an empty value; their setters ignore it.
    const std::string error = option->second.set(parsed.options, value);
    if (!error.empty()) return fail(error);
  }
  // Each word that is not an option counts, including those after "--".
  if (positional.size() > 1)
    return fail("one DIRECTORY at most, not " + std::to_string(positional.size()));
  if (!positional.empty()) {
    // Both modes read their directories from the plan, so a DIRECTORY given with them is refused
    // rather than ignored.
    if (parsed.options.action == BatchOptions::Action::kCollect ||
        parsed.options.action == BatchOptions::Action::kRunPlanned)
      return fail(std::string(parsed.options.action == BatchOptions::Action::kCollect
                                  ? "--collect"
                                  : "--run-planned") +
                  " takes no DIRECTORY: the plan knows where its posters go");
    parsed.options.directory = positional[0];
  }
  const BatchOptions& o = parsed.options;
  // A nonzero fontSize counts as given, because parseCount never stores 0 for --font-size.
  const bool forItems =
      !o.font.empty() || !o.background.empty() || o.fontSize || !o.encoding.empty();
  if (forItems && o.items.empty())
    return fail("--font, --background, --font-size and --encoding go with --items FILE");
  // These checks run after every argument is read, so the options may appear in any order.
  if (!o.items.empty() && o.action != BatchOptions::Action::kRun &&
      o.action != BatchOptions::Action::kPlan)
    return fail("--items goes with a batch or --plan, not with --run-planned or --collect");
  if (!o.copies.empty() && o.action != BatchOptions::Action::kRun &&
      o.action != BatchOptions::Action::kPlan)
    return fail("--copies goes with a batch or --plan: the plan knows its copies");
  return parsed;
}

// The text gives the most items a run holds as it stands.
static_assert(kMaxItemsPerRun == 1004, "usageText says 1..1004");

// The option list is text written by hand. Its ranges (1..1004, 1..100 and the others) must agree
// with the checks in the table above, and the static_assert guards only the items-per-run bound.
std::string usageText() {
  return R"text(Usage: postergen-batch [OPTIONS] [DIRECTORY]          (DIRECTORY defaults to .)
       postergen-batch --plan DIR [OPTIONS] [DIRECTORY]
       postergen-batch --run-planned RUN
       postergen-batch --collect DIR
       postergen-batch --items FILE [OPTIONS] DIRECTORY
Makes every poster of DIRECTORY, laid out as postergen's working directory, with
as many postergen runs as it takes, several at once; with --items, a poster for
every row of a spreadsheet, into DIRECTORY.
  -j, --jobs N           postergen processes at once, each on its share of the
                         CPUs (default: one for every two CPUs it may use, at
                         most one per item)
  -m, --memory SIZE      memory for all of them together, e.g. 6G or 800M
                         (default: 80% of available memory)
  -n, --items-per-run K  at most K items per postergen run, 1..1004 (default 1004)
      --resume           skip each item whose result<i>.png is whole and newer than
                         all of its inputs
      --stall SECONDS    end a run that logs nothing this long (default 600, 0: never)
      --strict           count an item that postergen warned of (a damaged photograph,
                         characters the font lacks, ...) as failed
      --plan DIR         write the runs as working directories under DIR, print each
                         one's path on its own line, and run nothing
      --run-planned RUN  run one planned run directory, as one task of a cluster job,
                         retrying failing items in halves; 0 when all were made
      --collect DIR      after the planned runs have run: move their posters home,
                         report the items without one, remove DIR
      --no-contact-sheet do not write DIRECTORY/contact-sheet.html, the page that shows
                         every item's thumbnail, caption, warnings or failure
      --postergen PATH   the postergen to run (default: the one beside postergen-batch,
                         else the one on PATH)
      --items FILE       the items from FILE, CSV or tab-delimited text with a header
                         row: photo (a path, from FILE's folder), caption (the text)
                         and name (the poster's file name without .png; default
                         result<row>); the posters go into DIRECTORY
      --font FILE        with --items: the font (default DIRECTORY/font.ttf)
      --background FILE  with --items: the background (default DIRECTORY/bg.png)
      --font-size N      with --items: the point size (default DIRECTORY/size.txt's)
      --encoding NAME    with --items: what FILE is in when it is not UTF-8 or UTF-16
                         with a byte-order mark (GB18030, Shift_JIS, Windows-1252, ...)
      --copies SPEC[,SPEC...]  beside each poster, copies to publish: SPEC is
                         FORMAT[@WIDTH][:QUALITY], FORMAT jpeg, webp or avif, WIDTH
                         up to 2160 (the height keeps 9:16), QUALITY 1..100 (default
                         80, AVIF 50); e.g. jpeg@1080,webp@1080 writes
                         result<i>-1080.jpg and result<i>-1080.webp
  -q, --quiet            no progress display
  -h, --help             the whole help
      --version          the version
Exit status: 0 every poster written, 1 some items failed, 2 usage error or a batch
that cannot run (or its directory is in use by another postergen-batch); 130, 143
or 129 when stopped by SIGINT, SIGTERM or SIGHUP (on Windows, Ctrl-C's own status).
)text";
}

// Appends the explanation of the batch's workings, the commands for several machines and the
// environment notes to usageText.
std::string helpText() {
  return usageText() + R"text(
How it works:
  Each item is checked first, without running postergen: an input that is no
  regular file (a FIFO, a device, a directory), a missing photograph, or one
  whose header postergen would refuse fails its item at once with the reason.
  Consecutive items are planned into runs within each job's share of --memory
  (a run's fixed cost plus width x height x 4 bytes per photograph). When that
  share shapes the plan, a preflight run with no items first measures the fixed
  cost; else the runs start at once. A preflight checks font.ttf and bg.png
  before the runs, or when a run fails before the first poster is home.
  Runs work in DIRECTORY/.postergen-batch/, which the batch makes itself and
  writes only through folders it holds open. An item is done when its poster
  is moved home to result<i>.png, whole (across drives: copied beside it,
  flushed, renamed). A run that fails, or logs nothing for --stall seconds,
  is run again for the items it did not write, in halves, until each failing
  item has run alone; the summary names each as "item <i>: <postergen's
  message> (<status and its meaning>)", and the logs of the runs that failed
  stay in .postergen-batch/logs/. postergen's warnings are listed under their
  items. One batch at a time works in a directory: a second one (or --plan or
  --collect) refuses at once, naming the first's process ID. Ctrl-C ends the
  runs, moves home what they finished and reports; --resume carries on.
  At the end DIRECTORY/contact-sheet.html shows every item: a thumbnail of its
  poster (in DIRECTORY/contact-sheet/), its caption, warnings or failure.
Over several machines (a file system all of them see):
  postergen-batch --plan /shared/plan -n 50 -j 1 --memory 4G /shared/posters > runs.txt
  then, for each line RUN of runs.txt, anywhere:  postergen-batch --run-planned RUN
  and at the end:  postergen-batch --collect /shared/plan
  With nothing to plan, --plan prints no path and makes no plan.
Environment: passed to postergen unchanged. SDL_VIDEODRIVER=dummy makes each
  postergen use SDL's software renderer; SDL_RENDER_SCALE_QUALITY=linear scales
  with linear filtering (less moire on fine patterns; posters then differ from
  the default's).
)text";
}
