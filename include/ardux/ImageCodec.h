// Image files decoded and encoded in memory by the library's own codecs over
// permissively licensed libraries (libpng, libjpeg-turbo, libwebp, zlib);
// BMP, the Netpbm family and TIFF are read by our own code.
//
// Formats read: PNG (1 to 16 bits, grey, palette, alpha), JPEG (grey, colour,
// CMYK; EXIF orientation applied), TIFF (every page; strips or tiles,
// uncompressed, LZW, Deflate or PackBits; 1 to 16 bits; grey, RGB, palette,
// CMYK, alpha), WebP (lossy and lossless, alpha), BMP (1, 4, 8, 16, 24 and
// 32 bits, uncompressed or bit fields), PBM/PGM/PPM (plain and raw), PAM
// and PFM. Formats written: PNG and JPEG.
#ifndef ARDUX_IMAGE_CODEC_H
#define ARDUX_IMAGE_CODEC_H

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// The number of pages of the image in data: the pages of a TIFF, 1 for the
// other formats read. Throws std::invalid_argument(reason) for bytes of no
// format read, or a TIFF whose first page cannot be found.
size_t imagePageCount(const unsigned char* data, size_t size);

// Decodes page `page` (from 0) of the image in data as it is stored: 8 or
// 16 bits (32-bit float for PFM) per sample, 1 (grey), 2 (grey, alpha),
// 3 (BGR) or 4 (BGRA) channels; a palette is expanded to BGR. The size each
// decoder finds is checked against maxImagePixels() before the pixels are
// allocated. Throws std::invalid_argument(reason) when the bytes are of no
// format read, the image is above the pixel limit, or it cannot be decoded
// whole (a file cut short or damaged anywhere is refused, not half read).
cv::Mat decodeImage(const unsigned char* data, size_t size, size_t page = 0);

// Encodes image (8-bit, or 16-bit scaled to 8; 1, 3 or 4 channels in BGR
// order) as PNG or JPEG, chosen by extension (".png", ".jpg", ".jpeg", any
// case). JPEG drops the alpha channel. Throws std::invalid_argument for
// another extension or an image of another layout.
std::vector<unsigned char> encodeImage(const cv::Mat& image, const std::string& extension,
                                       int jpegQuality = 95);

#endif  // ARDUX_IMAGE_CODEC_H
