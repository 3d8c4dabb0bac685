/*
 * Decodes text that has a byte-order mark, plus the encodings handled without the platform, into
 * UTF-8. fromByteOrderMark strips a UTF-8 mark, or passes the UTF-16 after a mark to utf16ToUtf8,
 * which joins surrogate pairs and writes each code point through appendUtf8. convertToUtf8
 * normalizes the encoding's name, handles UTF-8 and both UTF-16 byte orders itself, and hands
 * every other name to namedToUtf8.
 */
#include "spreadsheet/text_encoding.h"

#include <cctype>
#include <cstdint>

#include "captions/utf8_check.h"

namespace {

// Writes one to four bytes, chosen by the code point's size: U+00E9 becomes C3 A9.
void appendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The bytes before from, the mark, are skipped. What remains must be a whole number of 2-byte
// units.
bool utf16ToUtf8(const std::string& bytes, size_t from, bool bigEndian, std::string& text,
                 std::string& problem) {
  if ((bytes.size() - from) % 2) {
    problem = "it is UTF-16 with an odd number of bytes";
    return false;
  }
  auto unit = [&](size_t at) -> uint32_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  text.clear();
  // Reserves 3 output bytes for each 2-byte unit.
  text.reserve((bytes.size() - from) * 3 / 2);
  for (size_t at = from; at < bytes.size(); at += 2) {
    uint32_t c = unit(at);
    // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < bytes.size()) {
      const uint32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // A lone surrogate, or a low one first, is refused. at is a byte offset into the whole input,
    // mark included.
    if (c >= 0xD800 && c <= 0xDFFF) {
      problem = "its UTF-16 has an unpaired surrogate at byte " + std::to_string(at);
      return false;
    }
    appendUtf8(c, text);
  }
  return true;
}

}  // namespace

bool fromByteOrderMark(const std::string& bytes, std::string& text, std::string& problem) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = bytes.substr(3);
    return true;
  }
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return utf16ToUtf8(bytes, 2, false, text, problem);
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return utf16ToUtf8(bytes, 2, true, text, problem);
  text = bytes;
  return true;
}

bool convertToUtf8(const std::string& bytes, const std::string& encoding, std::string& text,
                   std::string& problem) {
  // Drops '-' and '_' and uppercases, so "utf-8" and "UTF_16le" match. namedToUtf8 still gets the
  // name as the user spelled it.
  std::string name;
  for (char c : encoding)
    if (c != '-' && c != '_')
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "UTF8") {
    const size_t bad = firstNonUtf8Byte(bytes);
    if (bad != std::string::npos) {
      problem = "byte " + std::to_string(bad) + " is not UTF-8";
      return false;
    }
    text = bytes;
    return true;
  }
  if (name == "UTF16LE" || name == "UTF16BE")
    return utf16ToUtf8(bytes, 0, name == "UTF16BE", text, problem);
  return namedToUtf8(bytes, encoding, text, problem);
}
