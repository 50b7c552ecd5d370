#include "GlyphlessFont.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace ardux_format {
namespace {

// Big-endian table bytes.
class Bytes {
 public:
  Bytes& u16(int v) {
    data.push_back(char((v >> 8) & 0xFF));
    data.push_back(char(v & 0xFF));
    return *this;
  }
  Bytes& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
  Bytes& zeros(size_t n) {
    data.append(n, '\0');
    return *this;
  }
  std::string data;
};

uint32_t checksum(const std::string& t) {
  uint32_t sum = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
      word = (word << 8) | (i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u);
    }
    sum += word;
  }
  return sum;
}

std::string build() {
  const int em = kGlyphlessUnitsPerEm, adv = kGlyphlessAdvance;
  const int asc = kGlyphlessAscent, desc = kGlyphlessDescent;
  std::map<std::string, std::string> t;  // ordered by tag, as the directory must be

  Bytes head;
  head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5);
  head.u16(0x000B).u16(em).zeros(16);                // flags, units per em, created and modified
  head.u16(0).u16(desc & 0xFFFF).u16(adv).u16(asc);  // glyph box
  head.u16(0).u16(3).u16(2).u16(0).u16(0);  // style, smallest size, direction, short loca, format
  t["head"] = head.data;

  Bytes hhea;
  hhea.u32(0x00010000).u16(asc).u16(desc & 0xFFFF).u16(0).u16(adv).u16(0).u16(0).u16(adv);
  hhea.u16(1).u16(0).u16(0).zeros(8).u16(0).u16(2);  // caret, reserved, format, two metrics
  t["hhea"] = hhea.data;

  Bytes maxp;
  maxp.u32(0x00010000).u16(2).zeros(8).u16(2).zeros(16);  // two glyphs, two zones
  t["maxp"] = maxp.data;

  Bytes hmtx;
  hmtx.u16(adv).u16(0).u16(adv).u16(0);
  t["hmtx"] = hmtx.data;

  Bytes loca;  // both glyphs empty: all offsets 0
  loca.u16(0).u16(0).u16(0);
  t["loca"] = loca.data;
  t["glyf"] = std::string();

  // Unicode map: the space to glyph 1, and the closing segment.
  Bytes cmap;
  cmap.u16(0).u16(1).u16(3).u16(1).u32(12);
  cmap.u16(4).u16(32).u16(0).u16(4).u16(4).u16(1).u16(0);   // format 4, 2 segments
  cmap.u16(0x20).u16(0xFFFF).u16(0).u16(0x20).u16(0xFFFF);  // ends, pad, starts
  cmap.u16((1 - 0x20) & 0xFFFF).u16(1).u16(0).u16(0);       // deltas, range offsets
  t["cmap"] = cmap.data;

  // Names (Windows, Unicode, US English): family, style, full name, PostScript name.
  const std::pair<int, std::string> names[] = {
      {1, "GlyphLessFont"}, {2, "Regular"}, {4, "GlyphLessFont"}, {6, "GlyphLessFont"}};
  Bytes name, strings;
  const int count = static_cast<int>(std::size(names));
  name.u16(0).u16(count).u16(6 + 12 * count);
  for (const auto& [id, text] : names) {
    name.u16(3).u16(1).u16(0x409).u16(id).u16(int(text.size() * 2)).u16(int(strings.data.size()));
    for (const char c : text) strings.u16(c);
  }
  t["name"] = name.data + strings.data;

  Bytes os2;
  os2.u16(1).u16(adv).u16(400).u16(5).u16(0);  // version 1, width, weight, width class, embeddable
  os2.zeros(20).u16(0).zeros(10).zeros(16);    // sub/superscripts, class, panose, ranges
  os2.data += "NONE";
  os2.u16(0x40).u16(0x20).u16(0xFFFF);  // regular; first and last character
  os2.u16(asc).u16(desc & 0xFFFF).u16(0).u16(asc).u16(-desc);
  os2.u32(1).u32(0);  // Latin-1 code page
  t["OS/2"] = os2.data;

  Bytes post;
  post.u32(0x00030000).u32(0).u16(-100 & 0xFFFF).u16(50).u32(1).zeros(16);
  t["post"] = post.data;

  const int n = static_cast<int>(t.size());
  int power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  Bytes font;
  font.u32(0x00010000).u16(n).u16(16 * power).u16(log2).u16(16 * (n - power));
  uint32_t offset = 12 + 16 * n;
  std::string body;
  size_t headAt = 0;
  for (const auto& [tag, table] : t) {
    font.data += tag;
    font.u32(checksum(table)).u32(offset).u32(static_cast<uint32_t>(table.size()));
    if (tag == "head") headAt = offset;
    std::string padded = table;
    padded.append((4 - padded.size() % 4) % 4, '\0');
    body += padded;
    offset += static_cast<uint32_t>(padded.size());
  }
  std::string out = font.data + body;
  const uint32_t adjust = 0xB1B0AFBAu - checksum(out);
  for (int k = 0; k < 4; ++k) out[headAt + 8 + k] = char((adjust >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace

const std::string& glyphlessFont() {
  static const std::string font = build();
  return font;
}

}  // namespace ardux_format
