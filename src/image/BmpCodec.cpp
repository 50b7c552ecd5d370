// Windows bitmaps: 1, 4 and 8 bits with a palette, 16, 24 and 32 bits,
// uncompressed or with bit fields; OS/2 1.x headers too. Every offset is
// checked against the data before it is read.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ImageCodecs.h"

namespace {

// Works from the last byte down, so the first byte ends up lowest: 34 12 with n = 2 gives 0x1234.
// Nothing is bounds-checked here; callers must have n bytes, at most 4, in range.
uint32_t le(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A channel's value from a bit-field mask, scaled to 0..255.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  // Shifts the mask down to its lowest set bit: 0x7C00 gives shift 10 and max 31. A zero mask must
  // return first, as the loop would never end on it.
  explicit Field(uint32_t m) : mask(m) {
    if (m == 0) return;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    max = m;
  }
  // With max 31 a value of 16 gives 16 * 255 / 31 = 131. The product is 64-bit because a wide mask
  // would overflow 32 bits; an absent channel returns before the division by zero.
  uchar of(uint32_t pixel) const {
    if (max == 0) return 0;
    return static_cast<uchar>(((pixel & mask) >> shift) * 255ull / max);
  }
};

}  // namespace

namespace ardux_codec {

cv::Mat decodeBmp(const unsigned char* d, size_t n) {
  if (n < 26) throw std::invalid_argument("the BMP header is cut short");
  const uint32_t dataAt = le(d + 10, 4);
  const uint32_t headerSize = le(d + 14, 4);
  int64_t width = 0, height = 0;
  int bits = 0;
  uint32_t compression = 0, colours = 0;
  size_t paletteAt = 14 + static_cast<size_t>(headerSize);
  int paletteEntry = 4;
  if (headerSize == 12) {
    width = le(d + 18, 2);
    height = le(d + 20, 2);
    bits = static_cast<int>(le(d + 24, 2));
    paletteEntry = 3;
  } else if (headerSize >= 40 && n >= 54) {
    width = static_cast<int32_t>(le(d + 18, 4));
    height = static_cast<int32_t>(le(d + 22, 4));
    bits = static_cast<int>(le(d + 28, 2));
    compression = le(d + 30, 4);
    colours = le(d + 46, 4);
  } else {
    throw std::invalid_argument("unknown BMP header");
  }
  // A negative height marks rows stored from the top down. Negating it as 64 bits keeps even the
  // lowest 32-bit value from overflowing.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0) throw std::invalid_argument("BMP width is not positive");
  // Must come before the stride arithmetic and the allocation: it holds each side to 2^30, so the
  // casts to int below lose nothing.
  checkDecodedSize(width, height);

  uint32_t masks[4] = {0, 0, 0, 0};  // R, G, B, A
  if (compression == 3 || compression == 6) {
    const size_t at = 54;  // after a 40-byte header, or inside a longer one
    const int count = headerSize == 40 ? (compression == 6 ? 4 : 3) : (headerSize >= 56 ? 4 : 3);
    if (at + 4 * static_cast<size_t>(count) > n) throw std::invalid_argument("BMP masks cut short");
    for (int i = 0; i < count; ++i) masks[i] = le(d + at + 4 * i, 4);
    if (headerSize == 40) paletteAt += 4 * static_cast<size_t>(count);
    if (bits != 16 && bits != 32) throw std::invalid_argument("BMP bit fields need 16 or 32 bits");
  } else if (compression != 0) {
    throw std::invalid_argument("compressed BMP (method " + std::to_string(compression) +
                                ") is not read");
  } else if (bits == 16) {
    // Plain 16-bit pixels have five bits a channel, so default masks send them down the same path
    // as bit fields.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  }

  std::vector<cv::Vec3b> palette;
  if (bits <= 8) {
    if (bits != 1 && bits != 4 && bits != 8) throw std::invalid_argument("unsupported BMP depth");
    // A count of 0, or one too large for the depth, means the full table: 16 entries at 4 bits.
    size_t entries = colours == 0 || colours > (1u << bits) ? (1u << bits) : colours;
    if (paletteAt > n) throw std::invalid_argument("BMP palette cut short");
    // A palette that runs into the end of the data is kept as far as it goes. Pixel indexes past
    // it fall back to entry 0, which exists because an empty palette is refused.
    entries = std::min(entries, (n - paletteAt) / paletteEntry);
    if (entries == 0) throw std::invalid_argument("BMP palette cut short");
    for (size_t i = 0; i < entries; ++i) {
      const unsigned char* e = d + paletteAt + i * paletteEntry;
      palette.emplace_back(e[0], e[1], e[2]);
    }
  } else if (bits != 16 && bits != 24 && bits != 32) {
    throw std::invalid_argument("unsupported BMP depth");
  }

  // Rows are padded to 4 bytes: 10 pixels of 24 bits need 30 bytes, and (240 + 31) / 32 * 4 gives
  // 32.
  const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  if (dataAt > n || stride * static_cast<size_t>(height) > n - dataAt) {
    throw std::invalid_argument("the BMP pixels are cut short");
  }
  const bool alpha = masks[3] != 0;
  // A palette of greys gives a grey image.
  const bool grey = !palette.empty() &&
                    std::all_of(palette.begin(), palette.end(),
                                [](const cv::Vec3b& c) { return c[0] == c[1] && c[1] == c[2]; });
  cv::Mat image(static_cast<int>(height), static_cast<int>(width),
                grey    ? CV_8UC1
                : alpha ? CV_8UC4
                        : CV_8UC3);
  const Field r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
  const bool fields = masks[0] || masks[1] || masks[2];
  for (int y = 0; y < image.rows; ++y) {
    const unsigned char* row = d + dataAt + stride * (topDown ? y : image.rows - 1 - y);
    uchar* out = image.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x, out += image.channels()) {
      if (bits <= 8) {
        const int perByte = 8 / bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const int shift = 8 - bits * (x % perByte + 1);
        const size_t index = (row[x / perByte] >> shift) & ((1 << bits) - 1);
        const cv::Vec3b& c = palette[index < palette.size() ? index : 0];
        out[0] = c[0];
        // A grey image has one channel, so writing two more would spill into the next pixels.
        if (!grey) out[1] = c[1], out[2] = c[2];
      } else if (bits == 24 || (bits == 32 && !fields)) {
        // Bytes are stored blue, green, red, as OpenCV orders them; the fourth byte of a 32-bit
        // pixel without masks is ignored.
        const unsigned char* p = row + static_cast<size_t>(x) * (bits / 8);
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
      } else {
        const uint32_t pixel = le(row + static_cast<size_t>(x) * (bits / 8), bits / 8);
        out[0] = b.of(pixel), out[1] = g.of(pixel), out[2] = r.of(pixel);
        if (alpha) out[3] = a.of(pixel);
      }
    }
  }
  if (alpha) {
    // Many writers leave the alpha bits 0: such an image is opaque, not empty.
    cv::Mat a;
    cv::extractChannel(image, a, 3);
    if (cv::countNonZero(a) == 0) {
      cv::Mat bgr(image.size(), CV_8UC3);
      cv::mixChannels(image, bgr, {0, 0, 1, 1, 2, 2});
      image = bgr;
    }
  }
  return image;
}

}  // namespace ardux_codec
