// CCITT fax (Group 3 and 4) decoding of one TIFF strip or tile.
#ifndef ARDUX_SRC_FAX_DECODER_H
#define ARDUX_SRC_FAX_DECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ardux_codec {

struct FaxLayout {
  int compression = 4;          // TIFF's: 2 modified Huffman, 3 T.4, 4 T.6
  bool twoDimensional = false;  // T.4 with two-dimensional rows allowed
  bool lsbFirst = false;        // fill order 2: bits from the least significant
  int64_t width = 0;
  size_t rows = 0;
};

// Decodes `rows` rows into `out` (already sized and zeroed, (width + 7) / 8
// bytes a row), a black pixel as a 1 bit; throws std::invalid_argument.
void unFax(const unsigned char* data, size_t size, const FaxLayout& layout,
           std::vector<unsigned char>& out);

}  // namespace ardux_codec

#endif  // ARDUX_SRC_FAX_DECODER_H
