#include "ardux/PageImage.h"

#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/ImageFile.h"

namespace {

// The values of any depth as 8-bit, same channel count.
cv::Mat toEightBit(const cv::Mat& image) {
  cv::Mat out;
  switch (image.depth()) {
    case CV_8U:
      return image;
    case CV_8S:
      image.convertTo(out, CV_8U, 1.0, 128.0);
      break;
    case CV_16U:
      image.convertTo(out, CV_8U, 1.0 / 257.0);
      break;
    case CV_16S:
      image.convertTo(out, CV_8U, 1.0 / 257.0, 128.0);
      break;
    case CV_32F:
    case CV_64F:
      image.convertTo(out, CV_8U, 255.0);
      break;
    default:  // 32-bit integers: the top byte of the positive range
      image.convertTo(out, CV_8U, 1.0 / 16843009.0);
      break;
  }
  return out;
}

// colour * alpha + white * (1 - alpha) for an 8-bit image with two (grey,
// alpha) or four (BGR, alpha) channels. Row by row: a page of tens of
// millions of pixels needs no plane copies.
cv::Mat compositeOnWhite(const cv::Mat& image) {
  const int channels = image.channels();
  cv::Mat out(image.size(), CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    const uchar* in = image.ptr<uchar>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x, in += channels, o += 3) {
      const int alpha = in[channels - 1];
      for (int c = 0; c < 3; ++c) {
        const int value = in[channels == 2 ? 0 : c];
        o[c] = static_cast<uchar>(255 - ((255 - value) * alpha + 127) / 255);
      }
    }
  }
  return out;
}

}  // namespace

cv::Mat flattenOnWhite(const cv::Mat& image) {
  if (image.empty()) throw std::invalid_argument("image is empty");
  if (image.type() == CV_8UC3) return image;
  const int channels = image.channels();
  if (channels < 1 || channels > 4) {
    throw std::invalid_argument("image has " + std::to_string(channels) +
                                " channels (1 to 4 are read)");
  }
  const cv::Mat bytes = toEightBit(image);
  cv::Mat out;
  if (channels == 1) {
    cv::cvtColor(bytes, out, cv::COLOR_GRAY2BGR);
  } else if (channels == 3) {
    out = bytes;
  } else {
    out = compositeOnWhite(bytes);
  }
  return out;
}

cv::Mat readPageImage(const std::string& file) {
  // Read with a bound, sized from its header against the pixel limit, then decoded.
  return flattenOnWhite(readImageFile(file));
}

std::vector<cv::Mat> readPageImages(const std::string& file) {
  // The first page goes through every check of readImageFile (the size of a
  // TIFF's largest page included) before the other pages are decoded.
  std::vector<cv::Mat> pages = {readPageImage(file)};
  const size_t count = readImageFilePageCount(file);
  for (size_t i = 1; i < count; ++i) pages.push_back(flattenOnWhite(readImageFile(file, i)));
  return pages;
}
