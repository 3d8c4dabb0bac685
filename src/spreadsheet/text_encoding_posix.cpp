/*
 * Converts bytes in a user-named encoding to UTF-8 with iconv, reusing one output buffer chunk
 * after chunk until all the input is consumed.
 */
#include <errno.h>
#include <iconv.h>

#include "spreadsheet/text_encoding.h"

bool namedToUtf8(const std::string& bytes, const std::string& encoding, std::string& text,
                 std::string& problem) {
  const iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    problem = "no encoding is called " + encoding + " here (iconv's names: GB18030, Shift_JIS, " +
              "Windows-1252, ...)";
    return false;
  }
  text.clear();
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  bool ok = true;
  while (inLeft > 0) {
    char* next = &out[0];
    size_t outLeft = out.size();
    const size_t done = iconv(converter, &in, &inLeft, &next, &outLeft);
    text.append(out.data(), out.size() - outLeft);
    if (done != static_cast<size_t>(-1)) continue;
    // E2BIG means the buffer filled up. What was written has already been appended, so the loop
    // goes on from where iconv stopped.
    if (errno == E2BIG) continue;
    // inLeft now counts from the first byte iconv could not convert, so this is that byte's
    // offset.
    problem = "byte " + std::to_string(bytes.size() - inLeft) + " is not " + encoding;
    ok = false;
    break;
  }
  iconv_close(converter);
  return ok;
}
