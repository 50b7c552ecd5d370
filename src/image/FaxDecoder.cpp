// CCITT fax decoding for TIFF: modified Huffman (compression 2), T.4 one- and
// two-dimensional with EOLs (3) and T.6 (4). Rows come out packed one bit a
// pixel, most significant bit first, a black run as 1 bits. Every read is
// checked against the data; each step consumes at least one bit, so damaged
// data ends in an error, never a loop.
#include "FaxDecoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ardux_codec {

namespace {

// Codes as written in ITU-T T.4, tables 2 and 3: {run, code}.
struct Code {
  int run;
  const char* bits;
};

// Run 0 has a code because each run must end in a code below 64, even after an exact multiple of
// 64, and because a row that begins with black still opens with a white run.
const Code kWhite[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},
    {4, "1011"},         {5, "1100"},         {6, "1110"},         {7, "1111"},
    {8, "10011"},        {9, "10100"},        {10, "00111"},       {11, "01000"},
    {12, "001000"},      {13, "000011"},      {14, "110100"},      {15, "110101"},
    {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},
    {24, "0101000"},     {25, "0101011"},     {26, "0010011"},     {27, "0100100"},
    {28, "0011000"},     {29, "00000010"},    {30, "00000011"},    {31, "00011010"},
    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},    {35, "00010100"},
    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},
    {44, "00101101"},    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},
    {48, "00001011"},    {49, "01010010"},    {50, "01010011"},    {51, "01010100"},
    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},    {55, "01011000"},
    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

const Code kBlack[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Make-up codes shared by both colours.
const Code kExtended[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// The two-dimensional mode codes (T.4 table 4); `run` is the mode.
enum Mode { Pass = 100, Horizontal = 101, Vertical0 = 200 };  // Vk = Vertical0 + k
// Vertical modes carry their offset in the value, so row2d gets it back by subtracting Vertical0:
// 198 means two pixels to the left of b1.
const Code kModes[] = {
    {Pass, "0001"},         {Horizontal, "001"},       {Vertical0, "1"},
    {Vertical0 + 1, "011"}, {Vertical0 + 2, "000011"}, {Vertical0 + 3, "0000011"},
    {Vertical0 - 1, "010"}, {Vertical0 - 2, "000010"}, {Vertical0 - 3, "0000010"},
};

constexpr int kPeek = 13;  // the longest code

// A table indexed by the next 13 bits: the value and length of the code they
// start with, length 0 when none.
struct Lookup {
  std::array<int16_t, 1 << kPeek> value{};
  std::array<uint8_t, 1 << kPeek> length{};
  // Gives each code all the slots whose leading bits match it, so one array access decodes it
  // whatever bits follow. Black run 2, "11", has length 2 and fills the 2048 slots from 3 << 11 =
  // 6144.
  void add(const Code* codes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const std::string bits = codes[i].bits;
      const int len = static_cast<int>(bits.size());
      uint32_t code = 0;
      for (char c : bits) code = code << 1 | (c == '1');
      const uint32_t first = code << (kPeek - len);
      for (uint32_t k = 0; k < (1u << (kPeek - len)); ++k) {
        // No code may be the start of another in the same table. A filled slot shows that a table
        // entry breaks this, which is an error in the constants and not in the input, hence
        // logic_error.
        if (length[first + k] != 0) throw std::logic_error("fax codes overlap");
        value[first + k] = static_cast<int16_t>(codes[i].run);
        length[first + k] = static_cast<uint8_t>(len);
      }
    }
  }
};

// Index 0 is white, 1 is black and 2 holds the two-dimensional modes, so a colour can be passed
// straight in as the index. The tables are built once, on the first call, and C++ makes that
// initialisation thread-safe.
const Lookup& lookup(int which) {
  static const std::array<Lookup, 3> tables = [] {
    std::array<Lookup, 3> t;
    t[0].add(kWhite, std::size(kWhite));
    t[0].add(kExtended, std::size(kExtended));
    t[1].add(kBlack, std::size(kBlack));
    t[1].add(kExtended, std::size(kExtended));
    t[2].add(kModes, std::size(kModes));
    return t;
  }();
  return tables[which];
}

// A bit cursor over data it does not own, so the buffer must outlive it. pos_ never passes bits_:
// skip() checks first, align() clamps and eol() stops at the end. The subtraction in skip() relies
// on this.
class Bits {
 public:
  Bits(const unsigned char* d, size_t n, bool reversed)
      : d_(d), bits_(n * 8), reversed_(reversed) {}

  // Does no range check, so callers compare `at` with bits_ first. With reversed_ set, bit 0 of a
  // byte comes first, otherwise bit 7.
  int bit(size_t at) const {
    const unsigned char b = d_[at / 8];
    return reversed_ ? (b >> (at % 8)) & 1 : (b >> (7 - at % 8)) & 1;
  }
  // The next `k` bits, zeros past the end.
  uint32_t peek(int k) const {
    uint32_t v = 0;
    // Zero padding lets read() look 13 bits ahead even when the last code is shorter than that and
    // ends the data.
    for (int i = 0; i < k; ++i) v = v << 1 | (pos_ + i < bits_ ? bit(pos_ + i) : 0);
    return v;
  }
  void skip(size_t k) {
    if (k > bits_ - pos_) throw std::invalid_argument("the fax data is cut short");
    pos_ += k;
  }
  // Looks up the next 13 bits but consumes only the length of the code found. A code that matched
  // only thanks to the padding is still refused, because skip() counts real bits.
  int read(const Lookup& table) {
    const uint32_t v = peek(kPeek);
    if (table.length[v] == 0) {
      // With fewer than 13 real bits left, the padding may be what spoiled the match, so this is
      // reported as cut short and not as a bad code.
      if (pos_ + kPeek > bits_) throw std::invalid_argument("the fax data is cut short");
      throw std::invalid_argument("the fax data holds a bad code");
    }
    skip(table.length[v]);
    return table.value[v];
  }
  // Skips fill and an EOL (eleven or more zeros, then a one) if one comes next.
  bool eol() {
    // Needs eleven real zero bits, as padding alone would look like the start of an EOL. When it
    // returns false nothing has been consumed. Zeros that reach the end without a one make skip()
    // throw.
    if (peek(11) != 0 || pos_ + 11 > bits_) return false;
    while (pos_ < bits_ && bit(pos_) == 0) ++pos_;
    skip(1);
    return true;
  }
  // Rounds up to the next whole byte: position 9 becomes 16, and 16 stays.
  void align() { pos_ = std::min(bits_, (pos_ + 7) / 8 * 8); }
  bool done() const { return pos_ >= bits_; }

 private:
  const unsigned char* d_;
  size_t bits_;
  size_t pos_ = 0;
  bool reversed_;
};

// A run: make-up codes, then one terminating code.
int64_t run(Bits& in, int colour) {
  int64_t total = 0;
  for (;;) {
    const int r = in.read(lookup(colour));
    total += r;
    // Codes of 64 and more are make-up codes and keep the loop going. A white run of 130 is the
    // code for 128, then the one for 2.
    if (r < 64) return total;
    // Keeps the sum far from overflow, so callers can add it to a position before comparing with
    // the width.
    if (total > (int64_t{1} << 30)) throw std::invalid_argument("a fax run is too long");
  }
}

// Sets the pixels from `from` up to but not including `to`. It only ORs bits in, so the row must
// start zeroed, and callers check both ends against the width. Pixel 10 is bit 0x20 of byte 1.
void paint(unsigned char* row, int64_t from, int64_t to) {
  for (int64_t x = from; x < to; ++x) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
}

void tooWide() { throw std::invalid_argument("a fax row runs past its width"); }

// One row coded as runs; `changes` gets where its colour changes.
void row1d(Bits& in, unsigned char* row, int64_t width, std::vector<int64_t>& changes) {
  // Rows start with white, so even entries of `changes` turn the row black and odd ones white. A
  // zero-length run is recorded too, since leaving it out would shift that parity. White 3 then
  // black 5 in a width of 8 gives {3, 8}.
  int64_t a0 = 0;
  int colour = 0;
  while (a0 < width) {
    const int64_t a1 = a0 + run(in, colour);
    if (a1 > width) tooWide();
    if (colour) paint(row, a0, a1);
    changes.push_back(a1);
    a0 = a1;
    colour ^= 1;
  }
}

// One row coded against the one above, whose changes are `ref` (followed by
// at least three entries of the width).
void row2d(Bits& in, unsigned char* row, int64_t width, const std::vector<int64_t>& ref,
           std::vector<int64_t>& changes) {
  // Starts just left of the row, so that a change at pixel 0 of the row above still counts as
  // right of a0. Painting and run lengths use `start`, which is clamped to 0.
  int64_t a0 = -1;
  int colour = 0;
  size_t i = 0;  // where the search for b1 starts (the changes never decrease)
  while (a0 < width) {
    // b1: the first change right of a0 to the opposite colour of a0's.
    while (i > 0 && ref[i - 1] > a0) --i;
    while (ref[i] <= a0 || static_cast<int>(i % 2) != colour) ++i;
    const int64_t b1 = ref[i], b2 = ref[i + 1];
    const int64_t start = std::max<int64_t>(a0, 0);
    const int mode = in.read(lookup(2));
    if (mode == Pass) {
      if (colour) paint(row, start, b2);
      // The colour stays and no change is recorded, as the same run goes on past b2 into the next
      // mode.
      a0 = b2;
    } else if (mode == Horizontal) {
      const int64_t a1 = start + run(in, colour);
      const int64_t a2 = a1 + run(in, colour ^ 1);
      if (a1 > width || a2 > width) tooWide();
      // Only one of the two runs is black: the first if the current colour is black, otherwise the
      // second. From the row's start, white 4 and black 3 paint pixels 4 to 6, and the colour is
      // the same again at a2 = 7.
      paint(row, colour ? start : a1, colour ? a1 : a2);
      changes.push_back(a1);
      changes.push_back(a2);
      a0 = a2;
    } else {
      // Remaining modes are 197 to 203, offsets of -3 to 3: b1 = 10 with mode 198 gives a1 = 8.
      // Refusing an a1 left of `start` keeps the recorded changes from decreasing, which the
      // search for b1 needs.
      const int64_t a1 = b1 + (mode - Vertical0);
      if (a1 < start || a1 > width) tooWide();
      if (colour) paint(row, start, a1);
      changes.push_back(a1);
      a0 = a1;
      colour ^= 1;
    }
  }
}

}  // namespace

void unFax(const unsigned char* data, size_t size, const FaxLayout& layout,
           std::vector<unsigned char>& out) {
  const int64_t width = layout.width;
  const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
  // The row functions write without checking the size of `out`, so this check is what bounds them.
  if (width <= 0 || out.size() < rowBytes * layout.rows) {
    throw std::invalid_argument("fax rows of no size");
  }
  Bits in(data, size, layout.lsbFirst);
  // The row above the first one counts as all white, which is a list holding nothing but the width
  // entries.
  std::vector<int64_t> ref(3, width), changes;
  for (size_t r = 0; r < layout.rows; ++r) {
    unsigned char* row = out.data() + r * rowBytes;
    changes.clear();
    bool twoD = layout.compression == 4;
    if (layout.compression == 3) {
      // The EOL is optional here, so the result is ignored and data without EOLs decodes as well.
      in.eol();
      if (layout.twoDimensional) {
        // A tag bit precedes each row: 1 for a row coded as runs, 0 for one coded against the row
        // above.
        twoD = in.peek(1) == 0;
        in.skip(1);
      }
    }
    if (in.done()) throw std::invalid_argument("the fax data is cut short");
    if (twoD) {
      row2d(in, row, width, ref, changes);
    } else {
      row1d(in, row, width, changes);
    }
    // In modified Huffman data each row starts on a byte boundary.
    if (layout.compression == 2) in.align();
    // The finished row becomes the reference, after one-dimensional rows too, since a
    // two-dimensional row may follow. The three width entries that row2d relies on are added after
    // the swap; the old list is cleared on the next pass.
    ref.swap(changes);
    ref.insert(ref.end(), 3, width);
  }
}

}  // namespace ardux_codec
