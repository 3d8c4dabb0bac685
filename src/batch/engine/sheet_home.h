// A batch from a spreadsheet (--items): its rows laid out as a working
// directory in DIRECTORY/.postergen-items, which the batch runs as its home
// like any other: each row's caption written as d<row>.txt, its photograph,
// the font and the background linked, size.txt, and the file items.txt
// that names each row's poster and where the posters go (DIRECTORY). A
// caption file is rewritten only when the row's caption changed, and the
// font size has a file of its own, so that --resume makes again exactly
// the rows whose photograph, caption, font, background or font size
// changed.
#ifndef POSTERGEN_BATCH_ENGINE_SHEET_HOME_H_
#define POSTERGEN_BATCH_ENGINE_SHEET_HOME_H_

#include <string>

#include "batch/engine/home.h"
#include "batch/platform/directory.h"
#include "spreadsheet/item_sheet.h"

constexpr const char* kSheetHomeName = ".postergen-items";
constexpr const char* kSheetItemsName = "items.txt";
constexpr const char* kSheetFontSizeName = "font-size.txt";

// What the rows share, as the user gave it (shown in messages) and as an
// absolute path.
struct SheetInputs {
  std::string sheetFolder;  // absolute: relative photographs are found from here
  std::string font, fontShown;
  std::string background, backgroundShown;
  int fontSize = 0;
};

// Lays the sheet's rows out in directory/.postergen-items (directory is at
// directoryPath, absolute); rows whose photograph's path cannot be a link's
// target are moved to the sheet's failures. Returns an error, or empty.
std::string stageSheet(const Directory& directory, const std::string& directoryPath,
                       ItemSheet& sheet, const SheetInputs& inputs);

// How messages name a sheet's row: "line 9 (paris)", or "line 9" for a
// row without a poster's name.
std::string rowLabel(long line, const std::string& poster);

// Fills the sheet's part of a home from its items.txt; false, with why,
// when the file is not one stageSheet wrote.
bool readSheetHome(Home& home, std::string& error);

#endif  // POSTERGEN_BATCH_ENGINE_SHEET_HOME_H_
