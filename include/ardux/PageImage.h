// Page images as the pipeline wants them: 8-bit BGR on a white background.
//
// Every way into the engine (image files, images in memory, the request
// functions, the C handle, Java) goes through flattenOnWhite, so a page whose
// ink lies in its alpha channel, a 16-bit scan and a grey page all read as
// the same black-on-white page.
#ifndef ARDUX_PAGE_IMAGE_H
#define ARDUX_PAGE_IMAGE_H

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// The image as 8-bit BGR: grey is spread to three channels; an alpha channel
// is composited onto white (a fully transparent pixel becomes white whatever
// colour it stores); 16-bit values are scaled by 1/257, floats by 255 (0..1
// is black..white) and saturated; signed 8-bit is shifted by 128. A CV_8UC3
// image is returned as it is (shared, not copied). Throws
// std::invalid_argument for an empty image or one with other than 1, 2, 3 or
// 4 channels.
cv::Mat flattenOnWhite(const cv::Mat& image);

// The first page of an image file, flattened. The file is read as
// readImageFile reads it (bounded, its header's size checked against the
// pixel limit before decoding; a JPEG turned as its EXIF orientation says).
// Throws std::invalid_argument("cannot read image: ...") when the file
// cannot be read or decoded.
cv::Mat readPageImage(const std::string& file);

// Every page of a multi-page image file (a TIFF), flattened, in file order;
// a single-page file gives one page. Throws as readPageImage does when any
// page cannot be read.
std::vector<cv::Mat> readPageImages(const std::string& file);

#endif  // ARDUX_PAGE_IMAGE_H
