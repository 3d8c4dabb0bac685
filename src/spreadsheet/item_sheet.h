// A spreadsheet of items, as spreadsheets save it: a row per poster after a
// header row, RFC 4180 CSV (quoted fields, doubled quotes, commas and line
// breaks inside quotes) or tab-delimited text, in UTF-8 (with or without a
// byte-order mark), UTF-16 with a byte-order mark, or an encoding the user
// names. The columns are found by their headers, in any order and any case,
// with or without InDesign's leading @: photo, caption and, optionally,
// name. Pure: bytes in, rows out.
#ifndef POSTERGEN_SPREADSHEET_ITEM_SHEET_H_
#define POSTERGEN_SPREADSHEET_ITEM_SHEET_H_

#include <string>
#include <vector>

struct SheetRow {
  int row = 0;          // 1: the first row after the header, as the sheet numbers its rows
  long line = 0;        // the line the row begins on; the header's first line is 1
  std::string photo;    // as the cell holds it: a path, relative to the sheet's folder or not
  std::string caption;  // as the cell holds it, line breaks and all
  std::string name;     // the poster's file name without ".png": the name cell, or result<row>
};

// A row that cannot be made, found before anything runs.
struct RowFailure {
  int row = 0;
  long line = 0;
  std::string name;  // as the row names its poster, or empty
  std::string reason;
};

struct ItemSheet {
  std::vector<SheetRow> rows;  // in order; the rows that failed are left out
  std::vector<RowFailure> failures;
  int lastRow = 0;  // the number of the last row, empty rows included
};

// Reads the sheet. fileName names it in messages, and its extension says
// the delimiter (.csv: a comma, or a semicolon where the header has no
// comma; .tsv, .tab: a tab; any other: a tab where the header has one).
// encoding, when not empty, is what bytes without a byte-order mark are in.
// Rows with too few or too many fields, without a photograph, or whose
// poster name cannot be a file name or is another row's fail alone; empty
// rows are skipped. Returns why the sheet cannot be read at all (it is no
// text, a workbook, not UTF-8 without --encoding, has no header, lacks a
// column), or empty.
std::string readItemSheet(const std::string& bytes, const std::string& fileName,
                          const std::string& encoding, ItemSheet& sheet);

// Why name cannot be a poster's name (a file name on Linux and on Windows,
// in the folder the posters go to), or empty.
std::string posterNameProblem(const std::string& name);

#endif  // POSTERGEN_SPREADSHEET_ITEM_SHEET_H_
