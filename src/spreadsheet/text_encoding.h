// Text in other encodings than UTF-8, as spreadsheets save it, turned into
// UTF-8: a byte-order mark says UTF-8 or UTF-16 by itself; any other
// encoding is named by the user with iconv's names (GB18030, Shift_JIS,
// Windows-1252, ...). One file per platform does the named ones (iconv on
// POSIX, Windows' code pages on Windows).
#ifndef POSTERGEN_SPREADSHEET_TEXT_ENCODING_H_
#define POSTERGEN_SPREADSHEET_TEXT_ENCODING_H_

#include <string>

// The bytes, without a UTF-8 or UTF-16 byte-order mark, in UTF-8 when they
// start with a UTF-16 one; false, with why, when UTF-16 is broken (an
// unpaired surrogate, an odd length). Bytes without a mark are left as
// they are.
bool fromByteOrderMark(const std::string& bytes, std::string& text, std::string& problem);

// The bytes, in the encoding named, as UTF-8; false, with why, when the
// name is unknown or the bytes are not of that encoding. UTF-8 and UTF-16
// (LE, BE) are known everywhere; the others through namedToUtf8.
bool convertToUtf8(const std::string& bytes, const std::string& encoding, std::string& text,
                   std::string& problem);

// The platform's part of convertToUtf8: iconv on POSIX, Windows' code pages
// on Windows (text_encoding_posix.cpp, text_encoding_win32.cpp).
bool namedToUtf8(const std::string& bytes, const std::string& encoding, std::string& text,
                 std::string& problem);

#endif  // POSTERGEN_SPREADSHEET_TEXT_ENCODING_H_
