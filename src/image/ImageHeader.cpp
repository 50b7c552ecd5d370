/*
 * Reads the width and height of an image from its header bytes without decoding pixels.
 * readImageHeaderSize matches the leading signature and passes one Bytes view to the parser for
 * that format. A parser either returns sizeOf with both sides, or a default ImageHeaderSize when
 * the header is short or malformed. Bytes does not own the buffer, and its be, le and operator[]
 * do no checking, so a parser must ask has or starts before it reads. No state is kept between
 * calls.
 */
#include "ardux/ImageHeader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

namespace {

// Bounds-checked big- and little-endian reads over one buffer.
class Bytes {
 public:
  Bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  size_t size() const { return size_; }
  // Compares by subtraction because at + n could wrap for a huge offset. The first test keeps
  // size_ - at from going below zero.
  bool has(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
  // Precondition: has(at, n) is true and n is at most 8, the bytes a uint64_t can hold. The bytes
  // 01 02 give 258.
  uint64_t be(size_t at, size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | data_[at + i];
    return v;
  }
  // Same preconditions as be, but walks from the last byte down, so 01 02 gives 513.
  uint64_t le(size_t at, size_t n) const {
    uint64_t v = 0;
    for (size_t i = n; i > 0; --i) v = v << 8 | data_[at + i - 1];
    return v;
  }
  // A literal's bytes, embedded NULs included.
  template <size_t N>
  bool starts(size_t at, const char (&text)[N]) const {
    // N counts the literal's closing NUL, hence N - 1. memcmp is needed because signatures such as
    // "II*\0" contain NULs that would end a string comparison.
    return has(at, N - 1) && std::memcmp(data_ + at, text, N - 1) == 0;
  }
  // The result is not NUL-terminated; callers pair it with a length.
  const char* text(size_t at) const { return reinterpret_cast<const char*>(data_) + at; }
  unsigned char operator[](size_t at) const { return data_[at]; }

 private:
  const unsigned char* data_;
  size_t size_;
};

// Marks the size as known even when a side is 0, and applies no upper limit.
ImageHeaderSize sizeOf(uint64_t width, uint64_t height) {
  ImageHeaderSize s;
  s.known = true;
  s.width = static_cast<int64_t>(width);
  s.height = static_cast<int64_t>(height);
  return s;
}

ImageHeaderSize png(const Bytes& b) {
  // After the 8-byte signature come a 4-byte chunk length and the chunk type at 12, so the two
  // sides sit at 16 and 20.
  if (!b.has(16, 8) || !b.starts(12, "IHDR")) return {};
  return sizeOf(b.be(16, 4), b.be(20, 4));
}

ImageHeaderSize jpeg(const Bytes& b) {
  // Starts after the two-byte FF D8 marker and hops from segment to segment until a frame header
  // turns up.
  size_t at = 2;
  while (b.has(at, 2)) {
    if (b[at] != 0xFF) return {};
    while (b.has(at + 1, 1) && b[at + 1] == 0xFF) ++at;  // fill bytes
    if (!b.has(at + 1, 1)) return {};
    const unsigned marker = b[at + 1];
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA || !b.has(at, 2)) return {};    // no frame header first
    const size_t length = static_cast<size_t>(b.be(at, 2));
    // C4, C8 and CC lie inside the range of frame markers but do not start a frame, so they are
    // stepped over like other segments.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Seven bytes cover the length (2), the sample precision (1), the height (2) and the width
      // (2); the height is stored first.
      if (length < 7 || !b.has(at, 7)) return {};
      return sizeOf(b.be(at + 5, 2), b.be(at + 3, 2));
    }
    // The length includes its own two bytes, so adding it to at lands on the next marker, and
    // anything below 2 is invalid.
    if (length < 2) return {};
    at += length;
  }
  return {};
}

ImageHeaderSize bmp(const Bytes& b) {
  if (!b.has(14, 4)) return {};
  const uint64_t header = b.le(14, 4);
  // A 12-byte info header stores 16-bit sides; the others are read as signed 32-bit sides.
  if (header == 12) {
    if (!b.has(18, 4)) return {};
    return sizeOf(b.le(18, 2), b.le(20, 2));
  }
  if (!b.has(18, 8)) return {};
  const int32_t width = static_cast<int32_t>(b.le(18, 4));
  const int32_t height = static_cast<int32_t>(b.le(22, 4));
  // A negative height marks rows stored top to bottom. Widening before the negation matters:
  // -2147483648 has no positive counterpart in 32 bits.
  const int64_t w = width < 0 ? -static_cast<int64_t>(width) : width;
  const int64_t h = height < 0 ? -static_cast<int64_t>(height) : height;
  return sizeOf(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
}

ImageHeaderSize webp(const Bytes& b) {
  if (b.starts(12, "VP8 ") && b.has(26, 4)) {
    // Only the low 14 bits are the size; the upper two hold a scaling hint.
    return sizeOf(b.le(26, 2) & 0x3FFF, b.le(28, 2) & 0x3FFF);
  }
  if (b.starts(12, "VP8L") && b.has(21, 4)) {
    // Two 14-bit fields packed back to back, each storing the side minus one: 639 means 640
    // pixels.
    const uint64_t bits = b.le(21, 4);
    return sizeOf((bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1);
  }
  if (b.starts(12, "VP8X") && b.has(24, 6)) {
    return sizeOf(b.le(24, 3) + 1, b.le(27, 3) + 1);
  }
  return {};
}

// Whitespace-separated header numbers of the Netpbm family and PFM, with
// '#' comments running to the end of their line.
bool netpbmNumber(const Bytes& b, size_t& at, uint64_t& value) {
  // Loops because a comment may be followed by more whitespace and another comment.
  for (;;) {
    while (b.has(at, 1) && std::isspace(b[at])) ++at;
    if (!b.has(at, 1) || b[at] != '#') break;
    while (b.has(at, 1) && b[at] != '\n' && b[at] != '\r') ++at;
  }
  if (!b.has(at, 1) || !std::isdigit(b[at])) return false;
  value = 0;
  for (; b.has(at, 1) && std::isdigit(b[at]); ++at) {
    // Tested before the multiplication, so value stays below about 11 * 2^40 and cannot wrap.
    if (value > (uint64_t{1} << 40)) return false;
    value = value * 10 + (b[at] - '0');
  }
  return true;
}

ImageHeaderSize netpbm(const Bytes& b) {
  // Skips 'P' and the kind character. PFM files can share this path because their width and height
  // also come first.
  size_t at = 2;
  uint64_t width = 0, height = 0;
  if (!netpbmNumber(b, at, width) || !netpbmNumber(b, at, height)) return {};
  return sizeOf(width, height);
}

// PAM: "P7\n" then lines "WIDTH n", "HEIGHT n", ... up to "ENDHDR".
ImageHeaderSize pam(const Bytes& b) {
  uint64_t width = 0, height = 0;
  bool haveWidth = false, haveHeight = false;
  // Skips "P7" and the whitespace byte that the caller has already checked.
  size_t at = 3;
  while (b.has(at, 1)) {
    size_t end = at;
    while (b.has(end, 1) && b[end] != '\n') ++end;
    std::string line(b.text(at), end - at);
    // Without a final newline this points one past the end, which has rejects, ending the loop.
    at = end + 1;
    if (line.rfind("ENDHDR", 0) == 0) break;
    for (const auto& [key, value, seen] : {std::make_tuple("WIDTH", &width, &haveWidth),
                                           std::make_tuple("HEIGHT", &height, &haveHeight)}) {
      const size_t n = std::strlen(key);
      // Whitespace must follow the key, so a longer word that begins with WIDTH is not taken for
      // it.
      if (line.compare(0, n, key) == 0 && line.size() > n &&
          std::isspace(static_cast<unsigned char>(line[n]))) {
        // Limiting the view to this line keeps a key without a number from picking up digits from
        // the next line.
        const Bytes rest(reinterpret_cast<const unsigned char*>(line.data()), line.size());
        size_t pos = n;
        *seen = netpbmNumber(rest, pos, *value);
      }
    }
  }
  if (!haveWidth || !haveHeight) return {};
  return sizeOf(width, height);
}

// TIFF and BigTIFF: the largest page, following at most a few thousand IFDs.
ImageHeaderSize tiff(const Bytes& b) {
  const bool little = b[0] == 'I';
  auto read = [&](size_t at, size_t n) { return little ? b.le(at, n) : b.be(at, n); };
  if (!b.has(4, 4)) return {};
  const bool big = read(2, 2) == 43;
  if (big && !b.has(8, 8)) return {};
  uint64_t ifd = big ? read(8, 8) : read(4, 4);
  // A classic entry is tag 2, type 2, count 4, value 4; BigTIFF widens the last two to 8 bytes
  // each.
  const size_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, nextBytes = big ? 8 : 4;
  uint64_t widest = 0, highest = 0;
  bool any = false;
  for (int page = 0; page < 4096 && ifd != 0; ++page) {
    if (ifd >= b.size() || !b.has(static_cast<size_t>(ifd), countBytes)) return {};
    const size_t start = static_cast<size_t>(ifd);
    const uint64_t count = read(start, countBytes);
    // Bounding count by division first keeps the later multiplications by entryBytes from
    // overflowing.
    if (count > (b.size() - start) / entryBytes) return {};
    uint64_t width = 0, height = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const size_t entry = start + countBytes + static_cast<size_t>(i) * entryBytes;
      if (!b.has(entry, entryBytes)) return {};
      const uint64_t tag = read(entry, 2);
      const uint64_t type = read(entry + 2, 2);
      const size_t valueAt = entry + (big ? 12 : 8);
      uint64_t value = 0;
      // A SHORT sits at the start of the value field in either byte order, so only two bytes are
      // read.
      if (type == 3) {
        value = read(valueAt, 2);  // SHORT
      } else if (type == 4) {
        value = read(valueAt, 4);  // LONG
      } else if (type == 16 && big) {
        value = read(valueAt, 8);  // LONG8
      } else {
        continue;
      }
      if (tag == 256) width = value;
      if (tag == 257) height = value;
    }
    any = true;
    // Each side is maximised separately: pages of 100x50 and 40x80 give 100x80.
    if (width > widest) widest = width;
    if (height > highest) highest = height;
    const size_t next = start + countBytes + static_cast<size_t>(count) * entryBytes;
    if (!b.has(next, nextBytes)) break;
    const uint64_t following = read(next, nextBytes);
    if (following <= ifd) break;  // pages only move forward: no loops
    ifd = following;
  }
  // Only a first offset of 0 leads here with any still false.
  if (!any) return {};
  return sizeOf(widest, highest);
}

ImageHeaderSize jpeg2000Codestream(const Bytes& b, size_t at) {
  // SOC, SIZ marker, Lsiz, Rsiz, then Xsiz Ysiz XOsiz YOsiz.
  if (!b.has(at, 24) || b.be(at, 2) != 0xFF4F || b.be(at + 2, 2) != 0xFF51) return {};
  const uint64_t x = b.be(at + 8, 4), y = b.be(at + 12, 4);
  const uint64_t x0 = b.be(at + 16, 4), y0 = b.be(at + 20, 4);
  // Guards the unsigned subtractions below, which would wrap to huge sizes.
  if (x0 > x || y0 > y) return {};
  return sizeOf(x - x0, y - y0);
}

// JP2: boxes at the top level; the header box holds the image header box.
ImageHeaderSize jp2(const Bytes& b) {
  size_t at = 0;
  size_t end = b.size();
  while (b.has(at, 8)) {
    uint64_t length = b.be(at, 4);
    size_t header = 8;
    // Length 1 means a 64-bit length follows the type; length 0 means the box runs to the end.
    if (length == 1) {
      if (!b.has(at, 16)) return {};
      length = b.be(at + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = end - at;
    }
    // A box must at least cover its own header, so at always advances, and must not run past its
    // parent.
    if (length < header || length > end - at) return {};
    if (b.starts(at + 4, "jp2h")) {
      // Steps into the box instead of over it, and narrows end so that its children are measured
      // against it.
      end = at + static_cast<size_t>(length);
      at += header;
      continue;
    }
    if (b.starts(at + 4, "ihdr")) {
      if (!b.has(at + header, 8)) return {};
      return sizeOf(b.be(at + header + 4, 4), b.be(at + header, 4));
    }
    at += static_cast<size_t>(length);
  }
  return {};
}

// Radiance HDR: text lines up to an empty one, then "-Y H +X W" (or a turn of it).
ImageHeaderSize radiance(const Bytes& b) {
  size_t at = 0;
  bool blank = false;
  while (b.has(at, 1) && at < 65536) {
    size_t end = at;
    while (b.has(end, 1) && b[end] != '\n') ++end;
    if (!b.has(end, 1)) return {};
    if (blank) {
      const std::string line(b.text(at), end - at);
      char a[3] = {}, c[3] = {};
      unsigned long long first = 0, second = 0;
      // "%2s" writes at most two characters and a NUL, filling the three-byte arrays exactly.
      if (std::sscanf(line.c_str(), "%2s %llu %2s %llu", a, &first, c, &second) != 4) return {};
      // Index 1 skips the sign. "-Y 480 +X 640" has the height first and gives 640x480; "+X 640 -Y
      // 480" gives the same.
      const bool yFirst = a[1] == 'Y';
      return yFirst ? sizeOf(second, first) : sizeOf(first, second);
    }
    blank = end == at;
    at = end + 1;
  }
  return {};
}

}  // namespace

ImageHeaderSize readImageHeaderSize(const unsigned char* data, size_t size) {
  const Bytes b(data, size);
  if (b.starts(0, "\x89PNG\r\n\x1A\n")) return png(b);
  if (b.has(0, 3) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg(b);
  if (b.starts(0, "BM")) return bmp(b);
  if (b.starts(0, "RIFF") && b.starts(8, "WEBP")) return webp(b);
  // '*' is 42, classic TIFF, and '+' is 43, BigTIFF, each in both byte orders.
  if (b.starts(0, "II*\0") || b.starts(0, "MM\0*") || b.starts(0, "II+\0") ||
      b.starts(0, "MM\0+")) {
    return tiff(b);
  }
  if (b.starts(0, "P7") && b.has(2, 1) && std::isspace(b[2])) return pam(b);
  if (b.has(0, 2) && b[0] == 'P' && ((b[1] >= '1' && b[1] <= '6') || b[1] == 'F' || b[1] == 'f')) {
    return netpbm(b);
  }
  if (b.has(0, 4) && b.be(0, 4) == 0x59A66A95 && b.has(4, 8)) {
    return sizeOf(b.be(4, 4), b.be(8, 4));  // Sun raster
  }
  if (b.starts(0, "\0\0\0\x0CjP  \r\n\x87\n")) return jp2(b);
  if (b.has(0, 2) && b.be(0, 2) == 0xFF4F) return jpeg2000Codestream(b, 0);
  if (b.starts(0, "#?")) return radiance(b);
  return {};
}
