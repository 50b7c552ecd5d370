// The Netpbm family: PBM, PGM and PPM (plain P1-P3 and raw P4-P6), PAM (P7)
// and PFM (Pf grey, PF colour). Values are scaled from the file's maximum to
// 8 bits (maximum up to 255) or 16 bits.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ImageCodecs.h"

namespace {

// A cursor over bytes it does not own. number, endHeader and line check the end themselves; before
// using here, callers must ask done or left.
class Reader {
 public:
  Reader(const unsigned char* d, size_t n) : d_(d), n_(n) {}
  size_t at() const { return at_; }
  void skip(size_t k) { at_ += k; }
  // skip does no checking and may move at_ past n_; returning 0 then avoids an unsigned wrap.
  size_t left() const { return at_ < n_ ? n_ - at_ : 0; }
  const unsigned char* here() const { return d_ + at_; }
  // A decimal number after whitespace and '#' comments.
  uint64_t number(const char* what) {
    for (;;) {
      while (at_ < n_ && std::isspace(d_[at_])) ++at_;
      if (at_ >= n_ || d_[at_] != '#') break;
      while (at_ < n_ && d_[at_] != '\n' && d_[at_] != '\r') ++at_;
    }
    if (at_ >= n_ || !std::isdigit(d_[at_])) throw std::invalid_argument(std::string("no ") + what);
    uint64_t v = 0;
    for (; at_ < n_ && std::isdigit(d_[at_]); ++at_) {
      // Checked before multiplying, so v cannot overflow 64 bits.
      if (v > (uint64_t{1} << 40)) throw std::invalid_argument(std::string(what) + " too large");
      v = v * 10 + (d_[at_] - '0');
    }
    return v;
  }
  // One whitespace character ends a header before binary data.
  void endHeader() {
    // Takes exactly one byte: the next one is already pixel data and may happen to have the value
    // of a space or newline.
    if (at_ >= n_ || !std::isspace(d_[at_])) throw std::invalid_argument("header cut short");
    ++at_;
  }
  std::string line() {
    size_t end = at_;
    while (end < n_ && d_[end] != '\n') ++end;
    std::string s(reinterpret_cast<const char*>(d_) + at_, end - at_);
    // The newline is consumed but not returned; a last line without one leaves the cursor at the
    // end, so done becomes true.
    at_ = end < n_ ? end + 1 : n_;
    return s;
  }
  bool done() const { return at_ >= n_; }

 private:
  const unsigned char* d_;
  size_t n_;
  size_t at_ = 0;
};

cv::Mat pfm(Reader& r, bool colour) {
  const uint64_t width = r.number("width"), height = r.number("height");
  // The scale: its sign gives the byte order (negative: little endian).
  while (!r.done() && std::isspace(*r.here())) r.skip(1);
  // Collected as text because number accepts neither a sign nor a decimal point.
  std::string scale;
  while (!r.done() && !std::isspace(*r.here())) {
    scale += static_cast<char>(*r.here());
    r.skip(1);
  }
  r.endHeader();
  if (scale.empty()) throw std::invalid_argument("no PFM scale");
  // Only the sign is used: "-1.0" selects little endian and "1.0" big endian, and the magnitude
  // does not change the samples.
  const bool little = scale[0] == '-';
  ardux_codec::checkDecodedSize(static_cast<int64_t>(width), static_cast<int64_t>(height));
  const int channels = colour ? 3 : 1;
  const size_t rowBytes = static_cast<size_t>(width) * channels * 4;
  if (rowBytes * height > r.left()) throw std::invalid_argument("the PFM data is cut short");
  cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_32FC(channels));
  for (int y = 0; y < image.rows; ++y) {
    // With 3 rows, y = 0 reads file row 2 and y = 2 reads file row 0.
    const unsigned char* in = r.here() + rowBytes * (image.rows - 1 - y);  // bottom row first
    float* out = image.ptr<float>(y);
    for (size_t i = 0; i < static_cast<size_t>(width) * channels; ++i, in += 4) {
      // Assembling the value from single bytes makes the result independent of the host's byte
      // order.
      uint32_t bits =
          little ? (uint32_t(in[3]) << 24 | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0])
                 : (uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3]);
      float v;
      // Copies the bit pattern; a pointer cast from uint32_t to float would break the aliasing
      // rules.
      std::memcpy(&v, &bits, 4);
      const size_t x = i / channels, c = i % channels;
      out[x * channels + (colour ? 2 - c : 0)] = v;  // RGB to BGR
    }
  }
  return image;
}

}  // namespace

namespace ardux_codec {

// Parses the header for the kind, then sends every sample through put, which scales it and chooses
// its channel. PFM branches off early because its float samples are not scaled. Malformed headers
// and short data throw std::invalid_argument.
cv::Mat decodeNetpbm(const unsigned char* d, size_t n) {
  if (n < 3 || d[0] != 'P') throw std::invalid_argument("not a Netpbm file");
  const char kind = static_cast<char>(d[1]);
  Reader r(d, n);
  r.skip(2);
  if (kind == 'F' || kind == 'f') return pfm(r, kind == 'F');
  // maxval stays 1 for P1 and P4, whose headers carry no maximum.
  uint64_t width = 0, height = 0, maxval = 1, depth = 1;
  bool plain = false, bits = false;
  if (kind == '7') {
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMax = false;
    std::string tuple;
    // Drops the rest of the "P7" line so that the loop starts at the first field.
    r.line();
    for (;;) {
      if (r.done()) throw std::invalid_argument("PAM header without ENDHDR");
      const std::string line = r.line();
      if (line.rfind("ENDHDR", 0) == 0) break;
      // A reader confined to this line, so a field without a value throws instead of taking a
      // number from the next line.
      Reader field(reinterpret_cast<const unsigned char*>(line.data()), line.size());
      auto key = [&](const char* k) {
        const size_t len = std::strlen(k);
        return line.compare(0, len, k) == 0 && line.size() > len &&
               std::isspace(static_cast<unsigned char>(line[len]));
      };
      if (key("WIDTH")) field.skip(5), width = field.number("width"), haveWidth = true;
      if (key("HEIGHT")) field.skip(6), height = field.number("height"), haveHeight = true;
      if (key("DEPTH")) field.skip(5), depth = field.number("depth"), haveDepth = true;
      if (key("MAXVAL")) field.skip(6), maxval = field.number("maxval"), haveMax = true;
      // Skips the 8-letter key and one separator. key has made sure that the line has at least 9
      // characters, so substr cannot throw.
      if (key("TUPLTYPE")) tuple = line.substr(9);
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMax) {
      throw std::invalid_argument("PAM header lacks a field");
    }
    if (depth < 1 || depth > 4) throw std::invalid_argument("PAM depth must be 1 to 4");
    bits = tuple.rfind("BLACKANDWHITE", 0) == 0 && maxval == 1;
  } else if (kind >= '1' && kind <= '6') {
    plain = kind <= '3';
    bits = kind == '1' || kind == '4';
    depth = kind == '3' || kind == '6' ? 3 : 1;
    width = r.number("width");
    height = r.number("height");
    if (!bits) maxval = r.number("maximum value");
    // Raw data starts right after one whitespace byte; the plain readers skip whitespace on their
    // own.
    if (!plain) r.endHeader();
  } else {
    throw std::invalid_argument("not a Netpbm file");
  }
  // The lower bound keeps put from dividing by zero; the upper one keeps a sample within two
  // bytes.
  if (maxval < 1 || maxval > 65535) throw std::invalid_argument("Netpbm maximum out of range");
  checkDecodedSize(static_cast<int64_t>(width), static_cast<int64_t>(height));
  const bool wide = maxval > 255;
  const int channels = static_cast<int>(depth);
  cv::Mat image(static_cast<int>(height), static_cast<int>(width),
                CV_MAKETYPE(wide ? CV_16U : CV_8U, channels));
  const uint64_t top = wide ? 65535 : 255;
  // Samples in file order (R, G, B, A); stored as B, G, R, A.
  auto put = [&](int y, size_t i, uint64_t v) {
    // A sample above the declared maximum would scale beyond top and wrap in the narrowing cast.
    if (v > maxval) v = maxval;
    // PAM is excluded because there 1 already means white.
    if (bits && kind != '7') v = v ? 0 : 1;  // PBM: 1 is black
    // Adding half of maxval rounds to nearest: v = 50 with maxval = 100 gives (12750 + 50) / 100 =
    // 128.
    const uint64_t scaled = (v * top + maxval / 2) / maxval;
    const size_t x = i / channels, c = i % channels;
    // Swaps red and blue and leaves alpha in slot 3; images of one or two channels keep the file
    // order.
    const size_t slot = x * channels + (channels >= 3 && c < 3 ? 2 - c : c);
    if (wide) {
      image.ptr<uint16_t>(y)[slot] = static_cast<uint16_t>(scaled);
    } else {
      image.ptr<uint8_t>(y)[slot] = static_cast<uint8_t>(scaled);
    }
  };
  const size_t samples = static_cast<size_t>(width) * channels;
  if (plain) {
    for (int y = 0; y < image.rows; ++y) {
      for (size_t i = 0; i < samples; ++i) {
        if (bits) {  // PBM digits need no separators
          // Skips separators by hand, since number would read "1011" as one value instead of four
          // pixels.
          while (!r.done() && (std::isspace(*r.here()) || *r.here() == '#')) {
            if (*r.here() == '#') {
              while (!r.done() && *r.here() != '\n') r.skip(1);
            } else {
              r.skip(1);
            }
          }
          if (r.done() || (*r.here() != '0' && *r.here() != '1')) {
            throw std::invalid_argument("the PBM data is cut short");
          }
          put(y, i, *r.here() - '0');
          r.skip(1);
        } else {
          put(y, i, r.number("sample"));
        }
      }
    }
    return image;
  }
  if (bits && kind == '4') {
    // Each row is padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    if (rowBytes * height > r.left()) throw std::invalid_argument("the PBM data is cut short");
    for (int y = 0; y < image.rows; ++y) {
      const unsigned char* row = r.here() + rowBytes * y;
      // The leftmost pixel is the highest bit: x = 0 shifts row[0] by 7, and x = 9 shifts row[1]
      // by 6.
      for (size_t x = 0; x < width; ++x) put(y, x, row[x / 8] >> (7 - x % 8) & 1);
    }
    return image;
  }
  const size_t sampleBytes = wide ? 2 : 1;
  const size_t rowBytes = samples * sampleBytes;
  // Checking the total once keeps the row reads below inside the buffer.
  if (rowBytes * height > r.left()) throw std::invalid_argument("the Netpbm data is cut short");
  for (int y = 0; y < image.rows; ++y) {
    const unsigned char* row = r.here() + rowBytes * y;
    for (size_t i = 0; i < samples; ++i) {
      // Two-byte samples are stored with the high byte first.
      put(y, i, wide ? (uint64_t(row[2 * i]) << 8 | row[2 * i + 1]) : row[i]);
    }
  }
  return image;
}

}  // namespace ardux_codec
