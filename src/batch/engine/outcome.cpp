/*
 * Makes sense of what a postergen run left behind. It recognises its log lines by a prefix and
 * pulls the item number out of the line announcing a saved poster. It also words how the process
 * ended and picks the message to show from its output or, failing that, its log. renameItemFiles
 * is the shared scanner that rewrites per-item file names in text: withItemNames uses it to turn a
 * run's own item numbers into the batch's, and failureReason joins that message to
 * describeTermination's.
 */
#include "batch/engine/outcome.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include "contract/run_contract.h"

namespace {

// Space, tab, CR and LF are trimmed; text of nothing else comes back empty.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Letters, digits and underscore count as part of a name, so renameItemFiles renames only whole
// names.
bool isNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

bool isLogLine(const std::string& line) {
  return line.compare(0, std::strlen(kLogLinePrefix), kLogLinePrefix) == 0;
}

std::string logLineText(const std::string& line) {
  return isLogLine(line) ? line.substr(std::strlen(kLogLinePrefix)) : "";
}

// Returns 0 for any line that is not the saved-poster line, else the item, 1 to 9999.
int savedItem(const std::string& line) {
  // The format's text around its %s, the poster's name, and the name's
  // own text around its number.
  const std::string format = kSavedPosterFormat;
  const size_t name = format.find("%s");
  const std::string head = kLogLinePrefix + format.substr(0, name) + kPosterFile.prefix;
  // The tail is everything after %s up to the format's last character that is not a newline; a
  // format ending "%s\n" leaves only the poster suffix.
  const std::string tail =
      kPosterFile.suffix + format.substr(name + 2, format.find_last_not_of('\n') - name - 1);
  if (line.compare(0, head.size(), head) != 0) return 0;
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == ' ')) --end;
  // The + 1 demands at least one digit between head and tail.
  if (end < head.size() + tail.size() + 1 ||
      line.compare(end - tail.size(), tail.size(), tail) != 0)
    return 0;
  const std::string digits = line.substr(head.size(), end - tail.size() - head.size());
  // Up to four digits with no leading zero: "result007.png" gives 0, never 7.
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  return std::stoi(digits);
}

std::string describeTermination(const Termination& how) {
  // A Windows exception code wins over a signal, printed as eight hex digits, so 3221225477 reads
  // 0xC0000005.
  if (how.exception) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(how.exception));
    return std::string("ended by Windows exception ") + code;
  }
  if (how.signalled) {
    // The usual ones by name, the same on every platform.
    static const std::pair<int, const char*> kNames[] = {
        {1, "Hangup"}, {2, "Interrupt"},           {6, "Aborted"},
        {9, "Killed"}, {11, "Segmentation fault"}, {15, "Terminated"}};
    std::string text = "ended by signal " + std::to_string(how.code);
    for (const auto& [number, name] : kNames)
      if (number == how.code) text += std::string(" (") + name + ")";
    return text;
  }
  const std::string status = "status " + std::to_string(how.code);
  switch (how.code) {
    // Status 0 means the run exited normally yet wrote no poster.
    case 0: return status + ": the run ended without writing the poster";
    case seenStatus(kExitUnloadable):
      return status + ": an input cannot be opened or decoded, or the font size is out of range";
    case seenStatus(kExitUnrenderable):
      return status + ": an image cannot become a texture or the caption cannot be rendered";
    case kExitTooManyItems: return status + ": size.txt asks for more items than one run holds";
    default: return status;
  }
}

// Prefers the text of the last log line; with none, the last nonblank line of any kind; an empty
// log gives an empty string.
std::string lastLogLine(const std::string& log) {
  std::istringstream in(log);
  std::string lastLogged;
  std::string lastAny;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.empty()) continue;
    lastAny = line;
    if (isLogLine(line)) lastLogged = logLineText(line);
  }
  return lastLogged.empty() ? lastAny : lastLogged;
}

std::string postergenMessage(const std::string& out, const std::string& log) {
  const std::string message = trimmed(out);
  // postergen's own output, trimmed, wins over anything in the log.
  return message.empty() ? lastLogLine(log) : message;
}

std::string renameItemFiles(const std::string& text, const ItemFileRename& rename) {
  static const ItemFile kNames[] = {kPhotographFile, kPosterFile, kCaptionFile};
  std::string mapped;
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const ItemFile& file : kNames) {
      size_t end = 0;
      // A match counts only at a name boundary on both sides, so "xd7.txt" and "d7.txt2" are left
      // alone; a zero item means no name starts here.
      const int item = at > 0 && isNameChar(text[at - 1]) ? 0 : itemFileAt(file, text, at, end);
      if (!item || (end < text.size() && isNameChar(text[end]))) continue;
      const std::optional<std::string> name = rename(file, item);
      // When rename declines, the next kind is tried, and failing all of them the character is
      // copied as it is.
      if (!name) continue;
      mapped += *name;
      at = end;
      replaced = true;
      break;
    }
    if (!replaced) mapped += text[at++];
  }
  return mapped;
}

std::string withItemNames(const std::string& text, const std::vector<int>& items) {
  return renameItemFiles(text, [&items](ItemFile file, int j) -> std::optional<std::string> {
    // A run's item j stands for items[j - 1]: with items {42}, result1.png becomes result42.png,
    // and a j beyond the list is left as it is.
    if (j > static_cast<int>(items.size())) return std::nullopt;
    return itemFileName(file, items[j - 1]);
  });
}

std::string failureReason(const std::string& postergenSaid, const Termination& how, int item) {
  // The item ran alone, as item 1 of its run.
  const std::string message =
      postergenSaid.empty() ? "no message" : withItemNames(postergenSaid, {item});
  return message + " (" + describeTermination(how) + ")";
}
