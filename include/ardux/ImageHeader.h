// The pixel size an image file declares in its header, read without decoding
// it, so that a forged or huge size is refused before the decoder allocates.
#ifndef ARDUX_IMAGE_HEADER_H
#define ARDUX_IMAGE_HEADER_H

#include <cstddef>
#include <cstdint>

struct ImageHeaderSize {
  bool known = false;  // the format was recognised and its size read
  int64_t width = 0;
  int64_t height = 0;
};

// Reads the size from the header of a PNG, JPEG, JPEG 2000, BMP, WebP,
// PBM/PGM/PPM/PAM, PFM, TIFF (the largest of its pages), Sun raster or
// Radiance HDR file held in data. A format it does not know, or a header cut
// short, gives known = false.
ImageHeaderSize readImageHeaderSize(const unsigned char* data, size_t size);

#endif  // ARDUX_IMAGE_HEADER_H
