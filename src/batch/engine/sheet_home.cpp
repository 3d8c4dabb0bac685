#include "batch/engine/sheet_home.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "contract/run_contract.h"

namespace {

constexpr const char* kItemsHeader = "postergen-batch items 1";
// items.txt holds a line a row, so a sheet of 100,000 rows is a few MB.
constexpr size_t kItemsLimit = size_t{256} << 20;

bool isAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
          (path[2] == '/' || path[2] == '\\'));
}

bool hasControl(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool holds(const Directory& directory, const std::string& name, const std::string& text) {
  return isRegularFile(directory, name) && readSmallFile(directory, name, text.size() + 1) == text;
}

// Writes name only when it does not hold text already, so that its time
// says when it last changed.
Problem keepOrWrite(const Directory& directory, const std::string& name, const std::string& text) {
  return holds(directory, name, text) ? Problem{} : replaceFile(directory, name, text);
}

// A caption is written afresh when the batch begins from the sheet, so it
// needs no sync to the disk: one that a crash cuts short differs from the
// sheet next time and is written again.
Problem writeCaption(const Directory& directory, const std::string& name, const std::string& text,
                     bool again) {
  if (!again && holds(directory, name, text)) return Problem{};
  removeTree(directory, name);
  return writeNewFile(directory, name, text);
}

// A line of items.txt: tab-separated fields, the first its kind ("row",
// "posters", "font", "background").
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream split(line);
  for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
  return fields;
}

Problem relink(const Directory& directory, const std::string& name, const std::string& target) {
  if (linksTo(directory, name, target)) return Problem{};
  removeTree(directory, name);
  return linkTo(directory, name, target);
}

}  // namespace

std::string stageSheet(const Directory& directory, const std::string& directoryPath,
                       ItemSheet& sheet, const SheetInputs& inputs) {
  for (const std::string* shown : {&inputs.fontShown, &inputs.backgroundShown})
    if (hasControl(*shown)) return "the path " + *shown + " holds a control character";
  Problem problem;
  const Directory home = openOrMakeSubdirectory(directory, kSheetHomeName, problem);
  if (!home) return problem.text;
  problem = relink(home, kFontName, inputs.font);
  if (!problem) problem = relink(home, kBackgroundName, inputs.background);
  // What every row shares: a new font, background or size makes every
  // poster again.
  if (!problem)
    problem = keepOrWrite(
        home, kSheetFontSizeName,
        std::to_string(inputs.fontSize) + "\n" + inputs.font + "\n" + inputs.background + "\n");
  if (!problem)
    problem =
        keepOrWrite(home, kRunConfigurationName,
                    std::to_string(sheet.lastRow) + " " + std::to_string(inputs.fontSize) + "\n");
  if (problem) return problem.text;

  // The photographs the rows had last time: a row given another one has
  // its caption file written again, so that its poster is made again even
  // where the other photograph is older than the poster.
  std::map<int, std::string> before;
  std::istringstream earlier(readSmallFile(home, kSheetItemsName, kItemsLimit));
  for (std::string line; std::getline(earlier, line);) {
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.size() == 6 && fields[0] == "row") before[std::atoi(fields[1].c_str())] = fields[5];
  }
  std::ostringstream items;
  items << kItemsHeader << "\nposters\t" << directoryPath << "\nfont\t" << inputs.fontShown
        << "\nbackground\t" << inputs.backgroundShown << "\n";
  std::vector<SheetRow> staged;
  std::set<int> kept;
  for (SheetRow& row : sheet.rows) {
    if (hasControl(row.photo)) {
      sheet.failures.push_back(
          {row.row, row.line, row.name, "its photo's path holds a control character"});
      continue;
    }
    const std::string photo =
        isAbsolute(row.photo) ? row.photo : joinPath(inputs.sheetFolder, row.photo);
    const std::string caption = itemFileName(kCaptionFile, row.row);
    const auto last = before.find(row.row);
    problem =
        writeCaption(home, caption, row.caption, last == before.end() || last->second != photo);
    if (!problem) problem = relink(home, itemFileName(kPhotographFile, row.row), photo);
    if (problem) return problem.text;
    items << "row\t" << row.row << "\t" << row.line << "\t" << row.name << "\t" << row.photo << "\t"
          << photo << "\n";
    kept.insert(row.row);
    staged.push_back(std::move(row));
  }
  sheet.rows = std::move(staged);
  // What earlier sheets left of rows this one no longer has.
  for (const std::string& name : listDirectory(directory, kSheetHomeName))
    for (const ItemFile& file : {kCaptionFile, kPhotographFile}) {
      const int item = itemOfFileName(file, name);
      if (item && !kept.count(item)) removeTree(home, name);
    }
  problem = replaceFile(home, kSheetItemsName, items.str());
  return problem ? problem.text : "";
}

std::string rowLabel(long line, const std::string& poster) {
  return "line " + std::to_string(line) + (poster.empty() ? "" : " (" + poster + ")");
}

bool readSheetHome(Home& home, std::string& error) {
  std::istringstream items(readSmallFile(*home.directory, kSheetItemsName, kItemsLimit));
  std::string line;
  if (!std::getline(items, line) || line != kItemsHeader) {
    error = joinPath(home.path, kSheetItemsName) + " was not written by postergen-batch --items";
    return false;
  }
  home.rows.assign(static_cast<size_t>(std::max(0, home.itemCount)) + 1, Home::Row{});
  while (std::getline(items, line)) {
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.empty()) continue;
    // A path is the rest of its line, whatever it holds.
    const std::string rest = line.substr(std::min(line.size(), fields[0].size() + 1));
    if (fields[0] == "posters") home.postersPath = rest;
    if (fields[0] == "font") home.fontShown = rest;
    if (fields[0] == "background") home.backgroundShown = rest;
    if (fields.size() != 6 || fields[0] != "row") continue;
    const long item = std::strtol(fields[1].c_str(), nullptr, 10);
    if (item < 1 || item > home.itemCount || fields[3].empty()) continue;
    home.rows[item] = {fields[3], std::strtol(fields[2].c_str(), nullptr, 10), fields[4]};
  }
  Problem problem;
  home.posters = std::make_shared<Directory>(openDirectory(home.postersPath, problem));
  if (problem) {
    error = problem.text;
    return false;
  }
  return true;
}
