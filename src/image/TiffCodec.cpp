// TIFF read by our own code: every page (directory) of classic TIFF and
// BigTIFF, in strips or tiles, uncompressed, LZW, Deflate, PackBits (with
// the horizontal predictor) or CCITT fax (Group 3 and 4), 1 to 16 bits per sample, grey (either
// polarity), RGB, palette and CMYK, with an alpha sample; samples stored together or in planes.
// Every offset and count is checked against the data before use.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "FaxDecoder.h"
#include "ImageCodecs.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads numbers out of the file's bytes in the file's own byte order and offset size.
// directories() finds the pages, and tag() and one() then look up values in the directory at one
// of the offsets it returned. Each read goes through get(), which holds the bounds check.
class Tiff {
 public:
  Tiff(const unsigned char* d, size_t n) : d_(d), n_(n) {
    if (n < 8) throw std::invalid_argument("the TIFF header is cut short");
    // The byte order must be known before the first get(). A first byte other than 'I' is taken as
    // big-endian, and the version read in that order must then come out as 42 or 43.
    little_ = d[0] == 'I';
    const uint64_t version = get(2, 2);
    big_ = version == 43;
    if (!big_ && version != 42) throw std::invalid_argument("not a TIFF file");
    // BigTIFF keeps its first directory offset in bytes 8 to 15, so its header needs 16 bytes
    // where the classic one needs 8.
    if (big_ && n < 16) throw std::invalid_argument("the TIFF header is cut short");
    first_ = big_ ? get(8, 8) : get(4, 4);
  }

  // Reads k bytes, at most 8, as one unsigned number, most significant byte first into v. With the
  // little-endian bytes 2A 00 the loop takes 00, then 2A, and gives 42.
  uint64_t get(uint64_t at, size_t k) const {
    // Written as a subtraction because at + k could wrap around for a huge 64-bit offset and pass
    // the test.
    if (at > n_ || k > n_ - at) throw std::invalid_argument("a TIFF offset points past the end");
    uint64_t v = 0;
    for (size_t i = 0; i < k; ++i) v = v << 8 | d_[at + (little_ ? k - 1 - i : i)];
    return v;
  }

  // The offsets of the directories, in order (at most 65,536; a loop ends the chain).
  std::vector<uint64_t> directories() const {
    std::vector<uint64_t> found;
    uint64_t at = first_;
    while (at != 0 && found.size() < 65536) {
      // Offsets must rise strictly, so no directory can come up twice. A link to the same or an
      // earlier place ends the list without an error, and the pages found so far stand.
      if (!found.empty() && at <= found.back()) break;
      const uint64_t count = get(at, big_ ? 8 : 2);
      const uint64_t entries = at + (big_ ? 8 : 2);
      const uint64_t entrySize = big_ ? 20 : 12;
      // Dividing the remaining bytes by the entry size keeps count * entrySize below from
      // wrapping, and shows that the whole entry table lies in the data.
      if (count > (n_ - std::min<uint64_t>(entries, n_)) / entrySize) {
        throw std::invalid_argument("a TIFF directory runs past the end");
      }
      found.push_back(at);
      const uint64_t next = entries + count * entrySize;
      // A file that stops right after its entries has no room for a link, so this directory counts
      // as the last one.
      if (next + (big_ ? 8 : 4) > n_) break;
      at = get(next, big_ ? 8 : 4);
    }
    if (found.empty()) throw std::invalid_argument("the TIFF has no pages");
    return found;
  }

  // The values of one tag of the directory at `at`; empty when absent.
  std::vector<uint64_t> tag(uint64_t at, uint16_t wanted) const {
    const uint64_t count = get(at, big_ ? 8 : 2);
    const uint64_t entrySize = big_ ? 20 : 12;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t e = at + (big_ ? 8 : 2) + i * entrySize;
      // With a repeated tag the first entry wins, since the loop returns at the first match.
      if (get(e, 2) != wanted) continue;
      const uint64_t type = get(e + 2, 2);
      const uint64_t n = big_ ? get(e + 4, 8) : get(e + 4, 4);
      size_t size = 0;
      switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
          size = 1;
          break;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3:
        case 8:
          size = 2;
          break;  // SHORT, SSHORT
        case 4:
        case 9:
        case 13:
          size = 4;
          break;  // LONG, SLONG, IFD
        case 16:
        case 17:
        case 18:
          size = 8;
          break;  // LONG8, SLONG8, IFD8
        default:
          // A tag of any other type is treated as absent, so one() gives its fallback for it.
          return {};
      }
      // Bounds n before it is used: n * size cannot wrap after this, and the vector below cannot
      // be made larger than the file could fill.
      if (n > n_ / size) throw std::invalid_argument("a TIFF tag is larger than the file");
      const uint64_t inlineBytes = big_ ? 8 : 4;
      // Values that fit the entry's last field are stored there; otherwise that field holds their
      // offset. In a classic file two SHORTs take 4 bytes and sit inline, while three take 6 and
      // are found through the offset.
      const uint64_t valuesAt =
          n * size <= inlineBytes ? e + (big_ ? 12 : 8) : get(e + (big_ ? 12 : 8), big_ ? 8 : 4);
      if (valuesAt > n_ || n * size > n_ - valuesAt) {
        throw std::invalid_argument("a TIFF tag points past the end");
      }
      std::vector<uint64_t> values(static_cast<size_t>(n));
      // Values are widened without their sign, so a negative SSHORT or SLONG comes back as a large
      // positive number.
      for (uint64_t k = 0; k < n; ++k) values[k] = get(valuesAt + k * size, size);
      return values;
    }
    return {};
  }

  // The first value of a tag, or the fallback when the tag is absent, of an unhandled type or has
  // a count of zero.
  uint64_t one(uint64_t at, uint16_t wanted, uint64_t fallback) const {
    const std::vector<uint64_t> v = tag(at, wanted);
    return v.empty() ? fallback : v[0];
  }

  const unsigned char* data() const { return d_; }
  size_t size() const { return n_; }
  bool little() const { return little_; }

 private:
  // Borrowed, not copied: the caller's buffer must outlive this object.
  const unsigned char* d_;
  size_t n_;
  bool little_ = true;
  bool big_ = false;
  uint64_t first_ = 0;
};

// TIFF's LZW: codes of 9 to 12 bits, most significant bit first, the width
// growing one code early. Fills out exactly or throws.
void unLzw(const unsigned char* in, size_t n, Bytes& out) {
  // The clear code 256 is the bit 1 followed by eight 0 bits. Packed most significant bit first it
  // starts with the byte 80; packed the other way it gives 00 and then a byte with its lowest bit
  // set, which is what this looks for.
  if (n >= 2 && in[0] == 0 && (in[1] & 1)) throw std::invalid_argument("old-style LZW is not read");
  // Each table string is kept as the code of its prefix plus its last byte. Its first byte and
  // length are stored too, so adding an entry never needs a walk along the chain.
  std::vector<uint16_t> prefix(4096);
  std::vector<unsigned char> suffix(4096), first(4096);
  std::vector<uint16_t> length(4096);
  for (int i = 0; i < 256; ++i) suffix[i] = first[i] = static_cast<unsigned char>(i), length[i] = 1;
  std::vector<unsigned char> stack(4096);
  size_t written = 0, bitPos = 0;
  int width = 9, next = 258, previous = -1;
  // Stops as soon as out is full, so a stream without an end code is accepted if it gave enough
  // bytes.
  while (written < out.size()) {
    if (bitPos + width > n * 8) break;
    uint32_t code = 0;
    for (int b = 0; b < width; ++b, ++bitPos)
      code = code << 1 | (in[bitPos / 8] >> (7 - bitPos % 8) & 1);
    if (code == 256) {
      // With previous at -1 the next code must be a plain byte and adds no entry. Old entries stay
      // in the arrays but cannot be reached, because a code above next is refused.
      width = 9, next = 258, previous = -1;
      continue;
    }
    if (code == 257) break;
    int emit = static_cast<int>(code);
    if (previous < 0) {
      if (code > 255) throw std::invalid_argument("damaged LZW data");
    } else if (static_cast<int>(code) > next || (static_cast<int>(code) == next && next >= 4096)) {
      throw std::invalid_argument("damaged LZW data");
    } else if (next < 4096) {
      // The new entry: the previous string and the first byte of this one
      // (of the previous one when this code is the entry being made).
      prefix[next] = static_cast<uint16_t>(previous);
      first[next] = first[previous];
      // For the bytes "aaa" the codes are 97, then 258 while next is still 258. Entry 258 is then
      // "a" plus the first byte of "a", and it must be complete before it is written out below.
      suffix[next] = static_cast<int>(code) == next ? first[previous] : first[code];
      length[next] = static_cast<uint16_t>(length[previous] + 1);
      ++next;
      // Adding entry 510 makes next 511, which is 512 - 1, so the following code is already read
      // with 10 bits. At 12 bits the width stays, and a full table takes no more entries until a
      // clear code.
      if (next >= (1 << width) - 1 && width < 12) ++width;
    }
    // Write the string of emit, last byte first into the stack.
    size_t k = length[emit];
    int c = emit;
    // The length ends the walk, not a marker in prefix. Strings grow by one byte per entry from
    // 258 to 4095, so none exceeds the 4096 bytes of stack.
    for (size_t i = k; i > 0; --i) {
      stack[i - 1] = suffix[c];
      c = prefix[c];
    }
    // The last string may reach past the end of the block; its surplus bytes are dropped.
    const size_t take = std::min(k, out.size() - written);
    std::memcpy(out.data() + written, stack.data(), take);
    written += take;
    previous = emit;
  }
  if (written < out.size()) throw std::invalid_argument("the LZW data is cut short");
}

// Expands runs until out is full. A head of 2 copies the next 3 bytes, a head of -2 repeats the
// next byte 3 times, and -128 does nothing.
void unPackBits(const unsigned char* in, size_t n, Bytes& out) {
  size_t at = 0, written = 0;
  while (written < out.size()) {
    if (at >= n) throw std::invalid_argument("the PackBits data is cut short");
    const int8_t head = static_cast<int8_t>(in[at++]);
    if (head >= 0) {
      const size_t k = std::min<size_t>(head + 1, out.size() - written);
      if (k > n - at) throw std::invalid_argument("the PackBits data is cut short");
      std::memcpy(out.data() + written, in + at, k);
      // The full run length is skipped even when k was cut to the room left. That can put at
      // beyond n, but out is then full and the loop ends.
      at += head + 1, written += k;
    } else if (head != -128) {
      if (at >= n) throw std::invalid_argument("the PackBits data is cut short");
      const size_t k = std::min<size_t>(1 - head, out.size() - written);
      std::memset(out.data() + written, in[at++], k);
      written += k;
    }
  }
}

void unDeflate(const unsigned char* in, size_t n, Bytes& out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) throw std::invalid_argument("cannot start zlib");
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(std::min<size_t>(n, UINT32_MAX));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Everything is decoded in one call, as out has its final size. Z_BUF_ERROR is tolerated below
  // because a stream longer than the block also ends that way; the test on written catches the one
  // that ran out of input.
  const int status = inflate(&z, Z_FINISH);
  const size_t written = out.size() - z.avail_out;
  // Released before the status is judged, so the throw leaves no zlib state behind.
  inflateEnd(&z);
  if ((status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK) || written < out.size()) {
    throw std::invalid_argument("the Deflate data is damaged or cut short");
  }
}

// The layout of one page.
struct Page {
  uint64_t width = 0, height = 0;
  int bits = 1, samples = 1, photometric = 1, compression = 1, planar = 1, predictor = 1;
  int fillOrder = 1;
  uint64_t t4Options = 0;
  bool tiled = false;
  uint64_t blockWidth = 0, blockHeight = 0;  // a tile, or the image width by rows per strip
  // Parallel lists with one entry per strip or tile, in the order decodeTiff computes as index.
  std::vector<uint64_t> offsets, counts;
  std::vector<uint64_t> colourMap;
  int alphaSample = -1;  // the sample index of alpha, or -1
};

// Collects the tags of one directory and fills in defaults. Apart from unequal sample sizes and
// sample formats, it leaves the decision on what can be read to decodeTiff.
Page readPage(const Tiff& t, uint64_t at) {
  Page p;
  p.width = t.one(at, 256, 0);
  p.height = t.one(at, 257, 0);
  const std::vector<uint64_t> bits = t.tag(at, 258);
  p.bits = bits.empty() ? 1 : static_cast<int>(bits[0]);
  for (uint64_t b : bits) {
    if (b != bits[0]) throw std::invalid_argument("TIFF samples of different sizes are not read");
  }
  p.compression = static_cast<int>(t.one(at, 259, 1));
  p.photometric = static_cast<int>(t.one(at, 262, 1));
  p.samples = static_cast<int>(t.one(at, 277, 1));
  p.planar = static_cast<int>(t.one(at, 284, 1));
  p.predictor = static_cast<int>(t.one(at, 317, 1));
  p.fillOrder = static_cast<int>(t.one(at, 266, 1));
  p.t4Options = t.one(at, 292, 0);
  if (t.one(at, 339, 1) != 1)
    throw std::invalid_argument("TIFF samples other than unsigned integers are not read");
  p.tiled = !t.tag(at, 322).empty();
  if (p.tiled) {
    p.blockWidth = t.one(at, 322, 0);
    p.blockHeight = t.one(at, 323, 0);
    p.offsets = t.tag(at, 324);
    p.counts = t.tag(at, 325);
  } else {
    p.blockWidth = p.width;
    // Without a rows-per-strip tag the image is a single strip. The clamp matters because some
    // files store 4294967295 to mean the same, which decodeTiff would refuse as a block height.
    p.blockHeight = std::min<uint64_t>(t.one(at, 278, p.height), p.height);
    p.offsets = t.tag(at, 273);
    p.counts = t.tag(at, 279);
  }
  p.colourMap = t.tag(at, 320);
  const int colour = p.photometric == 2 ? 3 : p.photometric == 5 ? 4 : 1;
  // The first sample past the colours is alpha (writers often leave it unnamed).
  if (p.samples > colour) p.alphaSample = colour;
  return p;
}

}  // namespace

namespace ardux_codec {

// Walks only the chain of directories and reads no page's tags, so a page counted here can still
// be refused by decodeTiff.
size_t tiffPageCount(const unsigned char* data, size_t size) {
  return Tiff(data, size).directories().size();
}

// Decodes one page in three stages: refuse layouts the loops cannot handle, unpack each strip or
// tile into raw, then turn raw into grey or BGR, with alpha where kept. The result is 16-bit for
// 16-bit samples and for palette pages, otherwise 8-bit. Bad input throws std::invalid_argument.
cv::Mat decodeTiff(const unsigned char* data, size_t size, size_t pageIndex) {
  const Tiff t(data, size);
  const std::vector<uint64_t> dirs = t.directories();
  if (pageIndex >= dirs.size()) throw std::invalid_argument("the TIFF has no such page");
  const Page p = readPage(t, dirs[pageIndex]);
  // Must come before raw is allocated, since these sizes are just numbers from the file.
  checkDecodedSize(static_cast<int64_t>(p.width), static_cast<int64_t>(p.height));

  const bool fax = p.compression >= 2 && p.compression <= 4;
  if (p.compression != 1 && p.compression != 5 && p.compression != 8 && p.compression != 32946 &&
      p.compression != 32773 && !fax) {
    throw std::invalid_argument(
        "TIFF compression " + std::to_string(p.compression) +
        " is not read (uncompressed, LZW, Deflate, PackBits and CCITT fax are)");
  }
  if (fax && (p.bits != 1 || p.samples != 1 || p.photometric > 1)) {
    throw std::invalid_argument("CCITT fax TIFF that is not one-bit black and white");
  }
  if (p.compression == 3 && (p.t4Options & 2)) {
    throw std::invalid_argument("CCITT fax TIFF with uncompressed runs is not read");
  }
  if (p.fillOrder != 1 && p.fillOrder != 2)
    throw std::invalid_argument("TIFF fill order " + std::to_string(p.fillOrder) + " is not read");
  if (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8 && p.bits != 16) {
    throw std::invalid_argument("TIFF samples of " + std::to_string(p.bits) + " bits are not read");
  }
  const int colour = p.photometric == 2 ? 3 : p.photometric == 5 ? 4 : 1;
  if (p.photometric > 3 && p.photometric != 5) {
    throw std::invalid_argument("TIFF photometric interpretation " + std::to_string(p.photometric) +
                                " is not read");
  }
  if (p.samples < colour || p.samples > 16)
    throw std::invalid_argument("TIFF samples do not fit its colours");
  // The exact size, 768 entries for 8 bits, is what lets the palette lookup further down index
  // colourMap without a check.
  if (p.photometric == 3 && (p.bits > 16 || p.colourMap.size() != 3u * (size_t{1} << p.bits))) {
    throw std::invalid_argument("TIFF palette missing or of the wrong size");
  }
  if (p.planar == 2 && p.bits < 8)
    throw std::invalid_argument("TIFF planes of under 8 bits are not read");
  if (p.predictor != 1 && (p.predictor != 2 || p.bits < 8)) {
    throw std::invalid_argument("TIFF predictor " + std::to_string(p.predictor) + " is not read");
  }
  // Zero would divide by zero in across and down. The upper limits, with at most 16 samples of 16
  // bits, keep the byte counts computed below within 64 bits.
  if (p.blockWidth == 0 || p.blockHeight == 0 || p.blockWidth > (1u << 24) ||
      p.blockHeight > (1u << 24)) {
    throw std::invalid_argument("TIFF strips or tiles of no size");
  }

  // The samples as stored, up to 4 kept (colour, then alpha), raw values
  // for a palette, scaled to 8 bits for grey of fewer bits.
  const int kept = std::min(p.samples, 4);
  const bool wide = p.bits == 16;
  cv::Mat raw(static_cast<int>(p.height), static_cast<int>(p.width),
              CV_MAKETYPE(wide ? CV_16U : CV_8U, kept));
  // Rounded up so that a partly used block counts: a width of 1000 with tiles of 256 gives 1255 /
  // 256, which is 4.
  const uint64_t across = (p.width + p.blockWidth - 1) / p.blockWidth;
  const uint64_t down = (p.height + p.blockHeight - 1) / p.blockHeight;
  const int planes = p.planar == 2 ? p.samples : 1;
  const int perPixel = p.planar == 2 ? 1 : p.samples;
  if (p.offsets.size() < across * down * planes || p.counts.size() < p.offsets.size()) {
    throw std::invalid_argument("TIFF strip or tile offsets are missing");
  }
  // Rows start on a whole byte, so 10 one-bit pixels take 2 bytes.
  const size_t rowBytes = (static_cast<size_t>(p.blockWidth) * perPixel * p.bits + 7) / 8;
  // A tile may reach past the image, but not by more than the image itself.
  const uint64_t imageBytes = (p.width * perPixel * p.bits + 7) / 8 * p.height;
  // The extra 1 MiB admits small images in ordinary tiles: a 10 by 10 grey image in a tile of 256
  // by 256 needs 65,536 bytes, far above twice its own 100.
  if (rowBytes * p.blockHeight > 2 * imageBytes + (1u << 20)) {
    throw std::invalid_argument("TIFF tiles far larger than the image");
  }
  Bytes block;
  for (int plane = 0; plane < planes; ++plane) {
    for (uint64_t by = 0; by < down; ++by) {
      for (uint64_t bx = 0; bx < across; ++bx) {
        // Blocks run left to right, then down, then plane by plane. With 4 across and 3 down,
        // plane 1, row 2, column 1 is (3 + 2) * 4 + 1 = 21.
        const size_t index = static_cast<size_t>((plane * down + by) * across + bx);
        const uint64_t at = p.offsets[index], count = p.counts[index];
        if (at > size || count > size - at)
          throw std::invalid_argument("a TIFF strip runs past the end");
        // A strip at the foot of the image holds only the rows left.
        const uint64_t rows =
            p.tiled ? p.blockHeight : std::min(p.blockHeight, p.height - by * p.blockHeight);
        // The size set here is what the decoders have to fill. In an image 100 rows high with
        // strips of 32, the fourth strip has 4 rows, and asking for 32 would make it look cut
        // short.
        block.assign(rowBytes * rows, 0);
        const unsigned char* in = data + at;
        switch (p.compression) {
          case 1:
            if (count < block.size()) throw std::invalid_argument("a TIFF strip is cut short");
            std::memcpy(block.data(), in, block.size());
            break;
          case 5:
            unLzw(in, count, block);
            break;
          case 8:
          case 32946:
            unDeflate(in, count, block);
            break;
          case 2:
          case 3:
          case 4: {
            ardux_codec::FaxLayout layout;
            layout.compression = p.compression;
            layout.twoDimensional = (p.t4Options & 1) != 0;
            layout.lsbFirst = p.fillOrder == 2;
            // The block's width, not the part inside the image, because tile rows are coded with
            // their padding.
            layout.width = static_cast<int64_t>(p.blockWidth);
            layout.rows = static_cast<size_t>(rows);
            ardux_codec::unFax(in, count, layout, block);
            break;
          }
          default:
            unPackBits(in, count, block);
            break;
        }
        for (uint64_t r = 0; r < rows; ++r) {
          unsigned char* row = block.data() + r * rowBytes;
          // Must come before the predictor, whose 16-bit sums carry from the low byte into the
          // high one.
          if (wide && t.little() == false) {
            for (size_t i = 0; i + 1 < rowBytes; i += 2) std::swap(row[i], row[i + 1]);
          }
          // Each sample is stored as the difference from the same sample one pixel to the left,
          // hence the step of perPixel. Sums wrap: the bytes 10, 5, 250 become 10, 15, 9.
          if (p.predictor == 2) {
            const size_t n = static_cast<size_t>(p.blockWidth) * perPixel;
            if (wide) {
              // For 16-bit samples rowBytes is even, so each row starts at an offset fit for
              // uint16_t.
              auto* v = reinterpret_cast<uint16_t*>(row);
              for (size_t i = perPixel; i < n; ++i)
                v[i] = static_cast<uint16_t>(v[i] + v[i - perPixel]);
            } else {
              for (size_t i = perPixel; i < n; ++i)
                row[i] = static_cast<unsigned char>(row[i] + row[i - perPixel]);
            }
          }
          const uint64_t y = by * p.blockHeight + r;
          // Rows below the image are tile padding; the width a few lines down cuts the padding on
          // the right in the same way.
          if (y >= p.height) break;
          const uint64_t x0 = bx * p.blockWidth;
          const uint64_t width = std::min(p.blockWidth, p.width - x0);
          for (uint64_t x = 0; x < width; ++x) {
            for (int s = 0; s < perPixel; ++s) {
              const int sample = p.planar == 2 ? plane : s;
              // Planes beyond the kept samples are still unpacked before this point, so damage in
              // them still throws.
              if (sample >= kept) continue;
              const size_t i = static_cast<size_t>(x) * perPixel + s;
              uint32_t v;
              if (wide) {
                uint16_t w;
                std::memcpy(&w, row + 2 * i, 2);
                v = w;
              } else if (p.bits == 8) {
                v = row[i];
              } else {
                const size_t bit = i * p.bits;
                // As bits divides 8, no sample crosses a byte. For 2 bits and i = 5, bit is 10, so
                // byte 1 is shifted right by 4 and masked with 3.
                v = (row[bit / 8] >> (8 - p.bits - bit % 8)) & ((1u << p.bits) - 1);
                // Stretches the range to 0 to 255: a 4-bit 5 becomes 85 and 15 becomes 255.
                // Palette values are left alone because they are indices.
                if (p.photometric != 3) v = v * 255 / ((1u << p.bits) - 1);
              }
              // raw is interleaved whatever the file's arrangement, so with planes each pass fills
              // one channel of every pixel.
              const size_t slot = static_cast<size_t>(x0 + x) * kept + sample;
              if (wide) {
                raw.ptr<uint16_t>(static_cast<int>(y))[slot] = static_cast<uint16_t>(v);
              } else {
                raw.ptr<uint8_t>(static_cast<int>(y))[slot] = static_cast<uint8_t>(v);
              }
            }
          }
        }
      }
    }
  }

  // Samples to grey, grey+alpha, BGR or BGRA.
  const bool alpha = p.alphaSample >= 0 && p.alphaSample < kept;
  const int depth = wide ? CV_16U : CV_8U;
  const double top = wide ? 65535.0 : 255.0;
  if (p.photometric == 0 || p.photometric == 1) {
    cv::Mat grey;
    cv::extractChannel(raw, grey, 0);
    // Only the grey channel is inverted; alpha is taken from raw unchanged.
    if (p.photometric == 0) grey = top - grey;  // white is zero
    if (!alpha) return grey;
    cv::Mat a, out;
    cv::extractChannel(raw, a, p.alphaSample);
    cv::merge(std::vector<cv::Mat>{grey, a}, out);
    return out;
  }
  if (p.photometric == 3) {
    cv::Mat out(raw.size(), CV_16UC3);
    const size_t entries = size_t{1} << p.bits;
    for (int y = 0; y < raw.rows; ++y) {
      uint16_t* o = out.ptr<uint16_t>(y);
      for (int x = 0; x < raw.cols; ++x, o += 3) {
        const size_t idx = wide ? raw.ptr<uint16_t>(y)[x * kept] : raw.ptr<uint8_t>(y)[x * kept];
        // The map holds all reds, then all greens, then all blues. For 8 bits, index 7 finds blue
        // at 519, green at 263 and red at 7.
        o[0] = static_cast<uint16_t>(p.colourMap[2 * entries + idx]);
        o[1] = static_cast<uint16_t>(p.colourMap[entries + idx]);
        o[2] = static_cast<uint16_t>(p.colourMap[idx]);
      }
    }
    return out;
  }
  cv::Mat out(raw.size(), CV_MAKETYPE(depth, alpha ? 4 : 3));
  if (p.photometric == 2) {
    // Pairs of source and target channel: red 0 goes to 2, green stays at 1 and blue 2 goes to 0,
    // giving BGR.
    std::vector<int> from = {0, 2, 1, 1, 2, 0};
    if (alpha) from.insert(from.end(), {p.alphaSample, 3});
    cv::mixChannels(raw, out, from);
    return out;
  }
  // CMYK: each colour is (1 - C)(1 - K).
  cv::Mat c, m, yel, k;
  cv::extractChannel(raw, c, 0);
  cv::extractChannel(raw, m, 1);
  cv::extractChannel(raw, yel, 2);
  cv::extractChannel(raw, k, 3);
  // The share of light that black lets through, scaled to top. With C and K both 51 in 8 bits, red
  // is 204 * 204 / 255, about 163. The factor 1 / top is passed to mul so that the product is
  // scaled before it is clipped to the depth.
  cv::Mat white = top - k;
  std::vector<cv::Mat> planesOut = {(top - yel).mul(white, 1.0 / top),
                                    (top - m).mul(white, 1.0 / top),
                                    (top - c).mul(white, 1.0 / top)};
  if (alpha) {
    cv::Mat a;
    cv::extractChannel(raw, a, p.alphaSample);
    planesOut.push_back(a);
  }
  cv::merge(planesOut, out);
  return out;
}

}  // namespace ardux_codec
