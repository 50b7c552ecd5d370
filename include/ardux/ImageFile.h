// Reading and writing image files safely: a bounded read with the declared
// size checked against the pixel limit before decoding, and writes that
// replace the target in one step without following a link planted there.
#ifndef ARDUX_IMAGE_FILE_H
#define ARDUX_IMAGE_FILE_H

#include <opencv2/core.hpp>
#include <string>

// Decodes the image file path with cv::imdecode and flags (cv::IMREAD_COLOR:
// 8-bit BGR). Throws std::invalid_argument("cannot read image: <path>") when
// the file is missing, of a format whose size cannot be read from its header
// or cannot be decoded, and "cannot read image: <path>: <reason>" when it is
// not a regular file, larger than kMaxImageFileBytes, or larger than
// maxImagePixels() by the size its header declares (checked before decoding).
cv::Mat readImageFile(const std::string& path, int flags);

// Encodes image in the format of path's extension and writes it to a new
// file in path's folder, then renames that over path: a link at path is
// replaced, never followed, and a failed write leaves path as it was.
// Throws std::runtime_error("cannot write image <path>: <reason>").
void writeImageFile(const std::string& path, const cv::Mat& image);

#endif  // ARDUX_IMAGE_FILE_H
