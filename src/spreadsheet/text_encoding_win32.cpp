/*
 * Converts bytes in a user-named encoding to UTF-8 through Windows code pages, going by way of
 * UTF-16. codePageOf maps an iconv-style name to a code page number, with 0 for unknown.
 * namedToUtf8 checks that the page is installed, then sizes and converts twice: first into wide
 * characters, then into UTF-8.
 */
#include <windows.h>

#include <cctype>
#include <map>

#include "spreadsheet/text_encoding.h"

namespace {

// iconv's names of the encodings spreadsheets are saved in, as Windows'
// code pages.
UINT codePageOf(std::string name) {
  // Uppercased so that "shift_jis" finds its entry in the table.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::map<std::string, UINT> pages = {
      {"GB18030", 54936},    {"GBK", 936},          {"GB2312", 936},       {"CP936", 936},
      {"SHIFT_JIS", 932},    {"SHIFT-JIS", 932},    {"SJIS", 932},         {"CP932", 932},
      {"WINDOWS-31J", 932},  {"EUC-JP", 20932},     {"BIG5", 950},         {"CP950", 950},
      {"EUC-KR", 949},       {"CP949", 949},        {"UHC", 949},          {"KOI8-R", 20866},
      {"KOI8-U", 21866},     {"ISO-8859-1", 28591}, {"LATIN1", 28591},     {"ISO-8859-2", 28592},
      {"ISO-8859-5", 28595}, {"ISO-8859-7", 28597}, {"ISO-8859-9", 28599}, {"ISO-8859-15", 28605},
      {"MACINTOSH", 10000},  {"CP437", 437},        {"CP850", 850},        {"CP866", 866}};
  const auto found = pages.find(name);
  if (found != pages.end()) return found->second;
  // Beyond the table, only WINDOWS-125d and CP125d are accepted: "cp1252" gives 1252 and
  // "windows-1258" gives 1258. Anything else gives 0.
  for (const char* prefix : {"WINDOWS-", "CP"}) {
    const std::string p = prefix;
    if (name.compare(0, p.size(), p) == 0 && name.size() == p.size() + 4 &&
        name.compare(p.size(), 3, "125") == 0 &&
        std::isdigit(static_cast<unsigned char>(name.back())))
      return static_cast<UINT>(std::stoi(name.substr(p.size())));
  }
  return 0;
}

}  // namespace

bool namedToUtf8(const std::string& bytes, const std::string& encoding, std::string& text,
                 std::string& problem) {
  UINT page = codePageOf(encoding);
  // A system without GB18030's code page (Wine has none) reads it as GBK,
  // GB18030's one- and two-byte part, which every common character is in;
  // a four-byte character is then refused as not of the encoding.
  if (page == 54936 && !IsValidCodePage(page)) page = 936;
  if (!page || !IsValidCodePage(page)) {
    problem = "no encoding is called " + encoding + " here (iconv's names: GB18030, Shift_JIS, " +
              "Windows-1252, ...)";
    return false;
  }
  text.clear();
  if (bytes.empty()) return true;
  // The conversion calls take int lengths, so larger input is refused before the cast.
  if (bytes.size() > 0x7FFFFFFF) {
    problem = "it is too large";
    return false;
  }
  const int size = static_cast<int>(bytes.size());
  // With a null buffer, the call returns the number of units needed. MB_ERR_INVALID_CHARS makes an
  // invalid sequence fail the call with 0.
  const int wide = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (wide <= 0) {
    problem = "it is not " + encoding;
    return false;
  }
  std::wstring units(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, units.data(), wide);
  // The same measure-then-fill pattern, this time into UTF-8.
  const int narrow =
      WideCharToMultiByte(CP_UTF8, 0, units.data(), wide, nullptr, 0, nullptr, nullptr);
  text.assign(static_cast<size_t>(narrow), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units.data(), wide, text.data(), narrow, nullptr, nullptr);
  return true;
}
