// The decoders and encoders of each format behind include/ardux/ImageCodec.h.
// Every decoder returns the image as stored (see decodeImage) and throws
// std::invalid_argument with the reason; callers have recognised the format.
#ifndef ARDUX_SRC_IMAGE_CODECS_H
#define ARDUX_SRC_IMAGE_CODECS_H

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

namespace ardux_codec {

cv::Mat decodePng(const unsigned char* data, size_t size);
std::vector<unsigned char> encodePng(const cv::Mat& image);

// The EXIF orientation is applied.
cv::Mat decodeJpeg(const unsigned char* data, size_t size);
std::vector<unsigned char> encodeJpeg(const cv::Mat& image, int quality);

cv::Mat decodeWebp(const unsigned char* data, size_t size);
cv::Mat decodeBmp(const unsigned char* data, size_t size);
cv::Mat decodeNetpbm(const unsigned char* data, size_t size);

size_t tiffPageCount(const unsigned char* data, size_t size);
cv::Mat decodeTiff(const unsigned char* data, size_t size, size_t page);

// Refuses a width x height image above maxImagePixels() (or with a side of
// 0), before its pixels are allocated.
void checkDecodedSize(int64_t width, int64_t height);

}  // namespace ardux_codec

#endif  // ARDUX_SRC_IMAGE_CODECS_H
