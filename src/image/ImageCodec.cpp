/*
 * Recognises an image format by its first bytes and hands the data to the decoder for that format;
 * writing goes the other way and picks the encoder by file extension. Page counting and decoding
 * share the same recognition, so they agree on what the data is. TIFF is the one format treated as
 * having pages. The size check defined here is shared with the decoders, which call it before they
 * allocate pixels.
 */
#include "ardux/ImageCodec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ImageCodecs.h"
#include "ardux/InputLimits.h"

namespace {

enum class Format { Unknown, Png, Jpeg, Tiff, Webp, Bmp, Netpbm };

Format formatOf(const unsigned char* d, size_t n) {
  // The length is passed because some signatures contain a zero byte, where a string comparison
  // would stop. Data too short for a signature just does not match.
  auto starts = [&](const char* magic, size_t k, size_t at = 0) {
    return n >= at + k && std::memcmp(d + at, magic, k) == 0;
  };
  if (starts("\x89PNG\r\n\x1A\n", 8)) return Format::Png;
  if (starts("\xFF\xD8\xFF", 3)) return Format::Jpeg;
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
    return Format::Tiff;
  }
  // RIFF is a container for other kinds of data too, so the form type at offset 8 has to match as
  // well.
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return Format::Webp;
  if (starts("BM", 2)) return Format::Bmp;
  if (n >= 3 && d[0] == 'P' && ((d[1] >= '1' && d[1] <= '7') || d[1] == 'F' || d[1] == 'f') &&
      std::isspace(d[2])) {
    return Format::Netpbm;
  }
  return Format::Unknown;
}

[[noreturn]] void unknownFormat() {
  throw std::invalid_argument(
      "not an image of a format read here (PNG, JPEG, TIFF, WebP, BMP, PBM/PGM/PPM/PAM/PFM)");
}

}  // namespace

namespace ardux_codec {

// The sides are limited as well as the pixel count, because decoders such as decodeBmp cast them
// to int.
void checkDecodedSize(int64_t width, int64_t height) {
  checkImagePixels(width, height, "the image");
  if (width > (int64_t{1} << 30) || height > (int64_t{1} << 30)) {
    throw std::invalid_argument("the image is " + std::to_string(width) + "x" +
                                std::to_string(height) + " pixels: a side is too long");
  }
}

}  // namespace ardux_codec

// Formats other than TIFF answer 1 from the signature alone, so a count does not show that the
// data will decode.
size_t imagePageCount(const unsigned char* data, size_t size) {
  switch (formatOf(data, size)) {
    case Format::Unknown:
      unknownFormat();
    case Format::Tiff:
      return ardux_codec::tiffPageCount(data, size);
    default:
      return 1;
  }
}

// Pages count from 0. For TIFF the number is passed on unchecked, and any other format accepts
// only 0.
cv::Mat decodeImage(const unsigned char* data, size_t size, size_t page) {
  const Format format = formatOf(data, size);
  if (format != Format::Tiff && page != 0) throw std::invalid_argument("the image has one page");
  switch (format) {
    case Format::Png:
      return ardux_codec::decodePng(data, size);
    case Format::Jpeg:
      return ardux_codec::decodeJpeg(data, size);
    case Format::Tiff:
      return ardux_codec::decodeTiff(data, size, page);
    case Format::Webp:
      return ardux_codec::decodeWebp(data, size);
    case Format::Bmp:
      return ardux_codec::decodeBmp(data, size);
    case Format::Netpbm:
      return ardux_codec::decodeNetpbm(data, size);
    default:
      unknownFormat();
  }
}

// The extension includes its dot and is compared in lower case, so ".JPG" works. The quality
// matters for JPEG only.
std::vector<unsigned char> encodeImage(const cv::Mat& image, const std::string& extension,
                                       int jpegQuality) {
  std::string ext = extension;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (image.empty()) throw std::invalid_argument("the image is empty");
  if (ext == ".png") return ardux_codec::encodePng(image);
  if (ext == ".jpg" || ext == ".jpeg") return ardux_codec::encodeJpeg(image, jpegQuality);
  throw std::invalid_argument("images are written as .png or .jpg, not " +
                              (ext.empty() ? std::string("without an extension") : ext));
}
