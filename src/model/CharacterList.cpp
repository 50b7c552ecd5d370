/*
 * Splits the text of a character list into one string per line and refuses a line that is not
 * valid UTF-8.
 */
#include "ardux/CharacterList.h"

#include <stdexcept>

bool isValidUtf8(const char* text, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < size) {
    const unsigned char b = p[i];
    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) low = 0xA0;   // overlong
      if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) low = 0x90;   // overlong
      if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      // Reached by 0x80 to 0xC1, which are continuation bytes or overlong leads, and by 0xF5 and
      // above.
      return false;
    }
    // With two bytes left of a three-byte character, 2 <= 2 fails here, so the reads below stay
    // inside text.
    if (size - i <= need) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (size_t k = 2; k <= need; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += need + 1;
  }
  return true;
}

std::vector<std::string> parseCharacterList(const std::string& content, const std::string& name) {
  size_t at = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::vector<std::string> entries;
  size_t lineNumber = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    size_t stop = end;
    if (stop > at && content[stop - 1] == '\r') --stop;
    ++lineNumber;
    if (!isValidUtf8(content.data() + at, stop - at)) {
      throw std::runtime_error("character list " + name + ": line " + std::to_string(lineNumber) +
                               " is not valid UTF-8");
    }
    // Empty lines stay as empty entries, because callers number entries by position: "a\n\nb\n"
    // gives "a", "" and "b". The final newline adds no fourth entry.
    entries.emplace_back(content, at, stop - at);
    at = end + 1;
  }
  return entries;
}
