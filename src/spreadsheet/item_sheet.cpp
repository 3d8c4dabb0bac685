/*
 * Turns the raw bytes of a saved spreadsheet into poster rows and per-row failures. readItemSheet
 * runs the steps in a fixed order: notText refuses workbook and PDF signatures, and decoded
 * produces UTF-8 from a byte-order mark, from a named encoding or from the bytes as they are.
 * delimiterFor then picks the separator from the extension and the first line, and splitRecords
 * cuts the text into records that remember the line they start on. The first non-empty record is
 * the header, and its photo, caption and name columns are found through headerName. Every later
 * record becomes a SheetRow or a RowFailure, rows whose names match without regard to case all
 * fail together, and the failures are finally sorted by row.
 */
#include "spreadsheet/item_sheet.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "captions/utf8_check.h"
#include "spreadsheet/text_encoding.h"

namespace {

// Counts bytes, not characters, so a name of 100 two-byte UTF-8 characters already reaches the
// limit.
constexpr size_t kMaxNameBytes = 200;
// Advice appended to the workbook messages and to the UTF-16 and UTF-8 messages in decoded.
const char* const kSaveAs = "save it as \"CSV UTF-8\" or as \"Unicode Text\"";

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Gives the lowered suffix from the last dot, dot included: "Items.CSV" gives ".csv". A dot that
// lies before the last slash, as in "v1.2/items", gives "", and so does a name without a dot.
std::string extensionOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lowered(fileName.substr(dot));
}

// Why the bytes are no text a sheet could be in, or empty.
std::string notText(const std::string& bytes) {
  // compare(0, n, literal) on a shorter input never equals the literal, so files shorter than a
  // signature pass on to decoding.
  if (bytes.compare(0, 4, "PK\x03\x04") == 0)
    return "is a workbook (.xlsx or .ods, a ZIP file), not text: " + std::string(kSaveAs);
  if (bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") == 0)
    return "is an Excel 97-2003 workbook (.xls), not text: " + std::string(kSaveAs);
  if (bytes.compare(0, 5, "%PDF-") == 0) return "is a PDF document, not text";
  return "";
}

long lineAt(const std::string& text, size_t offset) {
  long line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
      ++line;
  return line;
}

// The sheet as UTF-8, or why not.
std::string decoded(const std::string& bytes, const std::string& encoding, std::string& text) {
  std::string problem;
  const bool marked = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ||
                      bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
  // A byte-order mark wins over --encoding, so a marked UTF-16 file decodes whatever encoding is
  // named.
  if (marked) {
    if (!fromByteOrderMark(bytes, text, problem)) return problem;
  } else if (!encoding.empty()) {
    if (!convertToUtf8(bytes, encoding, text, problem)) return problem;
  } else {
    // NULs are looked for before UTF-8 is checked, because unmarked UTF-16 ASCII is valid UTF-8
    // with a zero in every other byte.
    if (bytes.find('\0') != std::string::npos) {
      size_t evenZeros = 0;
      size_t oddZeros = 0;
      for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 ? oddZeros : evenZeros);
      // More than a quarter of the bytes being zero at one parity is read as unmarked UTF-16. For
      // "a\0b\0", both zeros sit at odd offsets and 2 > 4/4, so UTF-16LE is suggested, since
      // little-endian puts the zero high byte second.
      if (oddZeros > bytes.size() / 4 || evenZeros > bytes.size() / 4)
        return "looks like UTF-16 without a byte-order mark: pass --encoding " +
               std::string(oddZeros > evenZeros ? "UTF-16LE" : "UTF-16BE") + ", or " + kSaveAs;
      return "is not text (it holds NUL bytes)";
    }
    text = bytes;
  }
  // Decoded output is checked too, and the line reported is counted in the decoded text, not in
  // the raw bytes.
  const size_t bad = firstNonUtf8Byte(text);
  if (bad != std::string::npos) {
    const std::string where = "line " + std::to_string(lineAt(text, bad));
    // The advice to pass --encoding is given only when neither a mark nor an encoding was used.
    return marked || !encoding.empty()
               ? where + " is not UTF-8 after decoding"
               : where + " is not UTF-8: pass --encoding NAME (GB18030, Shift_JIS, " +
                     "Windows-1252, ...) or " + kSaveAs;
  }
  // A NUL that survives decoding, such as an encoded U+0000, still refuses the whole sheet.
  if (text.find('\0') != std::string::npos) return "is not text (it holds NUL characters)";
  return "";
}

// A record's cells plus the line it starts on. A record counts as empty when every field is empty,
// so ",,," is as empty as a blank line, which yields one empty field.
struct Record {
  long line = 0;
  std::vector<std::string> fields;
  bool empty() const {
    return std::all_of(fields.begin(), fields.end(),
                       [](const std::string& f) { return f.empty(); });
  }
};

// RFC 4180, leniently as spreadsheets read it: a quote that does not open a
// field is taken as it is, and so is what follows a closing quote. Records
// end at CR LF, LF or a lone CR (classic Mac OS) outside quotes.
std::string splitRecords(const std::string& text, char delimiter, std::vector<Record>& records) {
  // line counts every break, including those inside quotes. fieldStart is true only at the start
  // of a record or right after a delimiter, so a quote opens a field only as its first character.
  Record record;
  std::string field;
  long line = 1;
  long quoteLine = 0;
  bool quoted = false;
  bool fieldStart = true;
  record.line = 1;
  auto endField = [&] {
    record.fields.push_back(std::move(field));
    field.clear();
    fieldStart = true;
  };
  // The next record starts on the line passed in, which the caller has already advanced past the
  // break.
  auto endRecord = [&](long next) {
    endField();
    records.push_back(std::move(record));
    record = Record();
    record.line = next;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool lineBreak = c == '\n' || c == '\r';
    const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (quoted) {
      // Inside quotes, a doubled quote adds one quote and a single one ends the quoting. The field
      // goes on, so "ab"cd reads as abcd.
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
        continue;
      }
      field += c;
      // A CR LF inside quotes is kept whole in the cell and counts as one line.
      if (crlf) field += text[++i];
      if (lineBreak) ++line;
      continue;
    }
    // A quote in mid-field, as in 5"x7, is kept as an ordinary character.
    if (c == '"' && fieldStart) {
      quoted = true;
      quoteLine = line;
      fieldStart = false;
      continue;
    }
    if (c == delimiter) {
      endField();
      continue;
    }
    // A lone CR, a LF, or CR LF ends the record. A blank line makes a record with one empty field,
    // which readItemSheet later skips as empty.
    if (lineBreak) {
      if (crlf) ++i;
      ++line;
      endRecord(line);
      continue;
    }
    field += c;
    fieldStart = false;
  }
  // An unclosed quote refuses the whole sheet and names the line where the quote opened.
  if (quoted)
    return "the quoted field that begins on line " + std::to_string(quoteLine) + " is never closed";
  // Flushes a last record that has no break after it. After a trailing break, field and record are
  // both empty, so no extra record appears, and empty text yields no records.
  if (!field.empty() || !record.fields.empty()) endRecord(line);
  return "";
}

// Trims ASCII whitespace, drops one leading @ and lowers the rest: " @Photo " gives "photo".
std::string headerName(const std::string& cell) {
  size_t begin = 0;
  size_t end = cell.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(cell[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(cell[end - 1]))) --end;
  if (begin < end && cell[begin] == '@') ++begin;
  return lowered(cell.substr(begin, end - begin));
}

// Only the first line is inspected. "list.txt" with the header "photo\tcaption" gets a tab, and
// "items.csv" with the header "photo;caption" gets ';'. A .csv never gets a tab, but any extension
// can get ';'.
char delimiterFor(const std::string& fileName, const std::string& text) {
  const std::string header = text.substr(0, text.find_first_of("\r\n"));
  const std::string extension = extensionOf(fileName);
  if (extension == ".tsv" || extension == ".tab") return '\t';
  if (extension != ".csv" && header.find('\t') != std::string::npos) return '\t';
  if (header.find(',') == std::string::npos && header.find(';') != std::string::npos) return ';';
  return ',';
}

}  // namespace

// The checks run in order and the first problem found is returned. Bytes of 0x80 and above pass,
// so UTF-8 names are allowed.
std::string posterNameProblem(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name.size() > kMaxNameBytes)
    return "it is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return "it holds a path separator (" + std::string(1, c) + ")";
    if (u < 0x20 || u == 0x7F) return "it holds a control character";
    if (std::string("<>:\"|?*").find(c) != std::string::npos)
      return "it holds " + std::string(1, c) + ", which Windows does not allow in a file name";
  }
  if (name == "." || name == "..") return "it is " + name + ", not a file name";
  // This comes after the "." and ".." check so that those two get their own message.
  if (name[0] == '.') return "it begins with a dot, which hides the file";
  if (name.back() == '.' || name.back() == ' ')
    return "it ends in a dot or a space, which Windows drops";
  // Only the part before the first dot, with trailing spaces removed and lowered, is compared:
  // "Con .txt" gives "con" and "LPT3.old" gives "lpt3", but "com0" is allowed. The message slices
  // the name itself, so it keeps the user's case.
  std::string device = name.substr(0, name.find('.'));
  while (!device.empty() && device.back() == ' ') device.pop_back();
  device = lowered(device);
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  bool reserved = std::find(std::begin(kDevices), std::end(kDevices), device) != std::end(kDevices);
  if ((device.size() == 4 &&
       (device.compare(0, 3, "com") == 0 || device.compare(0, 3, "lpt") == 0) && device[3] >= '1' &&
       device[3] <= '9'))
    reserved = true;
  if (reserved) return "it is a device's name on Windows (" + name.substr(0, device.size()) + ")";
  return "";
}

std::string readItemSheet(const std::string& bytes, const std::string& fileName,
                          const std::string& encoding, ItemSheet& sheet) {
  // Cleared first, so any early return leaves the sheet with no rows and no failures.
  sheet = ItemSheet();
  std::string problem = notText(bytes);
  if (!problem.empty()) return problem;
  std::string text;
  problem = decoded(bytes, encoding, text);
  if (!problem.empty()) return problem;
  std::vector<Record> records;
  problem = splitRecords(text, delimiterFor(fileName, text), records);
  if (!problem.empty()) return problem;
  // Blank records before the header are skipped, and row numbers count from the header found.
  const auto header =
      std::find_if(records.begin(), records.end(), [](const Record& r) { return !r.empty(); });
  if (header == records.end()) return "has no header row (photo, caption and name)";
  std::map<std::string, size_t> columns;
  for (size_t c = 0; c < header->fields.size(); ++c) {
    const std::string name = headerName(header->fields[c]);
    // Columns with other headers are ignored. Only a repeated photo, caption or name fails the
    // sheet.
    if (name != "photo" && name != "caption" && name != "name") continue;
    if (!columns.emplace(name, c).second)
      return "has two columns called " + name + " (line " + std::to_string(header->line) + ")";
  }
  for (const char* needed : {"photo", "caption"})
    if (!columns.count(needed))
      return "has no " + std::string(needed) + " column: its header (line " +
             std::to_string(header->line) + ") must name the columns photo and caption";
  const size_t width = header->fields.size();
  const auto named = columns.find("name");
  std::map<std::string, std::vector<size_t>> byName;  // lowered: Windows ignores case
  std::vector<SheetRow> rows;
  for (auto record = header + 1; record != records.end(); ++record) {
    // The row is the distance from the header, so empty records still use up numbers, and lastRow
    // follows every record, empty ones included.
    const int row = static_cast<int>(record - header);
    sheet.lastRow = row;
    if (record->empty()) continue;
    SheetRow item;
    item.row = row;
    item.line = record->line;
    // Read before the width check, so a row with the wrong width can still be named in its failure
    // when its name cell exists.
    const std::string given = named != columns.end() && named->second < record->fields.size()
                                  ? record->fields[named->second]
                                  : "";
    auto fail = [&](const std::string& reason) {
      sheet.failures.push_back({row, record->line, given, reason});
    };
    // Width is the header's field count, including ignored columns, so a row must match all of
    // them.
    if (record->fields.size() != width) {
      fail("line " + std::to_string(record->line) + " has " +
           std::to_string(record->fields.size()) + " fields, where the header has " +
           std::to_string(width));
      continue;
    }
    item.photo = record->fields[columns["photo"]];
    item.caption = record->fields[columns["caption"]];
    // Without a name cell, row 3 gets the name "result3".
    item.name = given.empty() ? "result" + std::to_string(row) : given;
    const std::string nameProblem = posterNameProblem(item.name);
    if (!nameProblem.empty()) {
      fail("its poster cannot be called " + item.name + ".png: " + nameProblem);
      continue;
    }
    if (item.photo.empty()) {
      fail("it has no photo");
      continue;
    }
    // The indices refer to rows, not to records, and each list is in row order.
    byName[lowered(item.name)].push_back(rows.size());
    rows.push_back(std::move(item));
  }
  std::vector<bool> shared(rows.size(), false);
  for (const auto& [name, indices] : byName) {
    if (indices.size() < 2) continue;
    std::string lines;
    for (const size_t i : indices)
      lines += (lines.empty() ? "" : ", ") + std::to_string(rows[i].line);
    for (const size_t i : indices) {
      shared[i] = true;
      sheet.failures.push_back(
          {rows[i].row, rows[i].line, rows[i].name,
           "its poster's name " + rows[i].name + ".png is shared by the rows on lines " + lines});
    }
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (!shared[i]) sheet.rows.push_back(std::move(rows[i]));
  // Each row gets at most one failure, because the shape, name and photo failures each continue
  // and only rows that passed them can share a name. Ordering by row alone is therefore complete,
  // even though the sort is not stable.
  std::sort(sheet.failures.begin(), sheet.failures.end(),
            [](const RowFailure& a, const RowFailure& b) { return a.row < b.row; });
  return "";
}
