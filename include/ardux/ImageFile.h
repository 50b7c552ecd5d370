// Reading and writing image files safely: a bounded read with the declared
// size checked against the pixel limit before decoding, and writes that
// replace the target in one step without following a link planted there.
#ifndef ARDUX_IMAGE_FILE_H
#define ARDUX_IMAGE_FILE_H

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>

// Decodes page `page` (from 0; only a TIFF has more than one) of the image
// file path with decodeImage (include/ardux/ImageCodec.h): the image as
// stored, 8 or 16 bits, 1 to 4 channels in BGR(A) order, a JPEG turned as
// its EXIF orientation says. Throws std::invalid_argument("cannot read
// image: <path>") when the file is missing, and "cannot read image: <path>:
// <reason>" when it is not a regular file, larger than kMaxImageFileBytes,
// of a format not read, larger than maxImagePixels() by the size its header
// declares (checked before decoding), or cannot be decoded whole.
cv::Mat readImageFile(const std::string& path, size_t page = 0);

// The number of pages of the image file path (see imagePageCount), after the
// same checks as readImageFile. Throws as readImageFile does.
size_t readImageFilePageCount(const std::string& path);

// Encodes image in the format of path's extension (.png, .jpg or .jpeg) and
// writes it to a new file in path's folder, then renames that over path: a
// link at path is replaced, never followed, and a failed write leaves path
// as it was. Throws std::runtime_error("cannot write image <path>: <reason>").
void writeImageFile(const std::string& path, const cv::Mat& image);

#endif  // ARDUX_IMAGE_FILE_H
