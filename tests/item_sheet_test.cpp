// Spreadsheets as Excel, LibreOffice, Numbers and InDesign's users save
// them, read into rows; the names a poster can have; and what cannot be
// read at all.
#include "spreadsheet/item_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using testing::HasSubstr;

// row numbers data rows from 1 below the header; line is the file line where the row begins, which
// differs once empty rows or quoted line breaks come before it.
struct Expected {
  int row;
  long line;
  std::string photo, caption, name;
};

// An empty encoding means none was named, as without --encoding.
struct SheetCase {
  const char* what;
  std::string fileName;
  std::string bytes;
  std::vector<Expected> rows;
  std::string encoding = "";
};

void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.what; }

class SheetTable : public testing::TestWithParam<SheetCase> {};

// An empty returned string means the sheet as a whole was read; rows that fail alone would land in
// failures, which must stay empty here.
TEST_P(SheetTable, GivesEveryRowAsItsCellsHoldIt) {
  const SheetCase& c = GetParam();
  ItemSheet sheet;
  ASSERT_EQ(readItemSheet(c.bytes, c.fileName, c.encoding, sheet), "") << c.what;
  EXPECT_TRUE(sheet.failures.empty()) << sheet.failures[0].reason;
  ASSERT_EQ(sheet.rows.size(), c.rows.size()) << c.what;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_EQ(sheet.rows[i].row, c.rows[i].row) << c.what << " " << i;
    EXPECT_EQ(sheet.rows[i].line, c.rows[i].line) << c.what << " " << i;
    EXPECT_EQ(sheet.rows[i].photo, c.rows[i].photo) << c.what << " " << i;
    EXPECT_EQ(sheet.rows[i].caption, c.rows[i].caption) << c.what << " " << i;
    EXPECT_EQ(sheet.rows[i].name, c.rows[i].name) << c.what << " " << i;
  }
}

// "上海，夜" in UTF-16LE, and the same in GB18030.
const std::string kShanghaiUtf16 = "\x0a\x4e\x77\x6d\x0c\xff\x1c\x59"s;
const std::string kShanghaiGb18030 = "\xc9\xcf\xba\xa3\xa3\xac\xd2\xb9"s;
const std::string kShanghai = "上海，夜";

// Widens each char with a zero byte: "ab" gives 'a', 0, 'b', 0. Right only for ASCII.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Spreadsheets, SheetTable,
    testing::Values(
        SheetCase{
            "plain CSV, columns in any order and case",
            "items.csv",
            "Caption,NAME,Photo\nHello,paris,photos/p.jpg\nWorld,rome,/abs/r.jpg\n",
            {{1, 2, "photos/p.jpg", "Hello", "paris"}, {2, 3, "/abs/r.jpg", "World", "rome"}}},
        SheetCase{"InDesign's @ before the image column, Excel's CR LF and BOM",
                  "merge.csv",
                  "\xEF\xBB\xBF"
                  "@photo,caption\r\na.jpg,One\r\nb.jpg,Two\r\n",
                  {{1, 2, "a.jpg", "One", "result1"}, {2, 3, "b.jpg", "Two", "result2"}}},
        SheetCase{"quoted cells: commas, doubled quotes and a line break kept",
                  "q.csv",
                  "photo,caption\n\"a,b.jpg\",\"He said \"\"hi\"\"\nand left\"\nc.jpg,x\n",
                  {{1, 2, "a,b.jpg", "He said \"hi\"\nand left", "result1"},
                   {2, 4, "c.jpg", "x", "result2"}}},
        SheetCase{"empty rows skipped, their numbers kept",
                  "gaps.csv",
                  "photo,caption\n\na.jpg,1\n,\nb.jpg,2",
                  {{2, 3, "a.jpg", "1", "result2"}, {4, 5, "b.jpg", "2", "result4"}}},
        SheetCase{"tab-delimited by extension, a comma in a cell",
                  "items.tsv",
                  "photo\tcaption\na.jpg\tone, two\n",
                  {{1, 2, "a.jpg", "one, two", "result1"}}},
        SheetCase{
            "Excel's Unicode Text: UTF-16LE with a BOM, tab-delimited .txt",
            "unicode.txt",
            "\xFF\xFE"s + utf16le("photo\tcaption\r\na.jpg\t") + kShanghaiUtf16 + utf16le("\r\n"),
            {{1, 2, "a.jpg", kShanghai, "result1"}}},
        SheetCase{"a semicolon where the locale's list separator is one",
                  "europe.csv",
                  "photo;caption\na.jpg;Grüße, alle\n",
                  {{1, 2, "a.jpg", "Grüße, alle", "result1"}}},
        SheetCase{"classic Mac OS line ends",
                  "mac.csv",
                  "photo,caption\ra.jpg,1\rb.jpg,2\r",
                  {{1, 2, "a.jpg", "1", "result1"}, {2, 3, "b.jpg", "2", "result2"}}},
        SheetCase{"GB18030, as a Chinese Windows saves, named with --encoding",
                  "cn.csv",
                  "photo,caption\na.jpg," + kShanghaiGb18030 + "\n",
                  {{1, 2, "a.jpg", kShanghai, "result1"}},
                  "GB18030"},
        SheetCase{"other columns ignored, an empty name cell takes result<row>",
                  "extra.csv",
                  "id,photo,caption,name,notes\n7,a.jpg,x,,n\n8,b.jpg,y,b,m\n",
                  {{1, 2, "a.jpg", "x", "result1"}, {2, 3, "b.jpg", "y", "b"}}}));

// says need only be part of the message.
struct RefusedCase {
  const char* what;
  std::string fileName;
  std::string bytes;
  std::string says;
  std::string encoding = "";
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class RefusedSheets : public testing::TestWithParam<RefusedCase> {};

// A sheet that cannot be read at all gives a single line that names the problem.
TEST_P(RefusedSheets, SayWhyInOneLine) {
  const RefusedCase& c = GetParam();
  ItemSheet sheet;
  const std::string problem = readItemSheet(c.bytes, c.fileName, c.encoding, sheet);
  EXPECT_THAT(problem, HasSubstr(c.says)) << c.what;
  EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Spreadsheets, RefusedSheets,
    testing::Values(
        RefusedCase{"an .xlsx workbook", "items.xlsx", "PK\x03\x04 and the rest", "save it as"},
        RefusedCase{"an .xls workbook", "items.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 more",
                    "Excel 97-2003"},
        RefusedCase{"Windows-1252 without --encoding names its line", "w.csv",
                    "photo,caption\na.jpg,ok\nb.jpg,caf\xE9\n",
                    "line 3 is not UTF-8: pass --encoding"},
        RefusedCase{"UTF-16 without a BOM", "u.txt", utf16le("photo\tcaption\n"),
                    "--encoding UTF-16LE"},
        RefusedCase{"no caption column", "n.csv", "photo,text\na.jpg,x\n", "no caption column"},
        RefusedCase{"no photo column", "n.csv", "image,caption\na.jpg,x\n", "no photo column"},
        RefusedCase{"two photo columns", "n.csv", "photo,caption,@Photo\na,b,c\n",
                    "two columns called photo"},
        RefusedCase{"an empty file", "e.csv", "", "no header row"},
        RefusedCase{"an unclosed quote", "q.csv", "photo,caption\na.jpg,\"never\nclosed\n",
                    "begins on line 2 is never closed"},
        RefusedCase{"an encoding nobody has", "x.csv", "photo,caption\n", "no encoding is called",
                    "NO-SUCH-ENCODING"}));

// A row that cannot become a poster goes to failures with its row and its line, one past the row
// here because no cell spans lines; the other rows are still read. A name shared regardless of
// case fails every row that has it, each naming all the lines involved.
TEST(ItemSheet, RowsThatCannotBeMadeFailAloneWithTheirLines) {
  ItemSheet sheet;
  ASSERT_EQ(readItemSheet("photo,caption,name\n"
                          "a.jpg,1,ok\n"
                          "b.jpg,2\n"            // too few fields
                          "c.jpg,3,x,extra\n"    // too many
                          ",4,nophoto\n"         // no photograph
                          "e.jpg,5,../escape\n"  // would leave the folder
                          "f.jpg,6,Paris\n"      // shared, ignoring case,
                          "g.jpg,7,paris\n"      // by these two
                          "h.jpg,8,CON\n"        // a device on Windows
                          "i.jpg,9,ok2\n",
                          "s.csv", "", sheet),
            "");
  // Only rows 1 and 9 are left; lastRow still counts all nine data rows, failed ones included.
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows[0].name, "ok");
  EXPECT_EQ(sheet.rows[1].name, "ok2");
  ASSERT_EQ(sheet.failures.size(), 7u);
  const std::vector<std::pair<int, std::string>> expected = {
      {2, "line 3 has 2 fields, where the header has 3"},
      {3, "line 4 has 4 fields, where the header has 3"},
      {4, "it has no photo"},
      {5, "path separator"},
      {6, "shared by the rows on lines 7, 8"},
      {7, "shared by the rows on lines 7, 8"},
      {8, "device's name on Windows"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sheet.failures[i].row, expected[i].first) << i;
    EXPECT_EQ(sheet.failures[i].line, expected[i].first + 1) << i;
    EXPECT_THAT(sheet.failures[i].reason, HasSubstr(expected[i].second)) << i;
  }
  EXPECT_EQ(sheet.lastRow, 9);
}

// An empty result means the name is accepted. Device names fail in any case and with an extension
// (lpt1, Aux.final), but not as part of a longer word (con-cert, COM10); a 201-character name
// fails.
TEST(ItemSheet, PosterNamesMustBeFileNamesOnLinuxAndWindows) {
  for (const std::string& fine :
       std::vector<std::string>{"paris", "上海 2026", "a.b", "con-cert", "COM10", "résumé"})
    EXPECT_EQ(posterNameProblem(fine), "") << fine;
  for (const std::string& bad : std::vector<std::string>{
           "", ".", "..", ".hidden", "a/b", "a\\b", "tab\there", "ends.", "ends ", "nul",
           "Aux.final", "lpt1", "what?", "a:b", std::string(201, 'x')})
    EXPECT_NE(posterNameProblem(bad), "") << bad;
}

}  // namespace
