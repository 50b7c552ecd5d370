// WebP through libwebp (lossy and lossless, with or without alpha; an
// animation is refused).
#include <webp/decode.h>

#include <stdexcept>

#include "ImageCodecs.h"

namespace ardux_codec {

// Reads the header before the pixels, because size and alpha decide the matrix that libwebp then
// decodes into directly.
cv::Mat decodeWebp(const unsigned char* data, size_t size) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
    throw std::invalid_argument("damaged WebP header");
  }
  if (features.has_animation) throw std::invalid_argument("animated WebP is not read");
  // Checked before the allocation below, which is sized by these header values.
  checkDecodedSize(features.width, features.height);
  cv::Mat image(features.height, features.width, features.has_alpha ? CV_8UC4 : CV_8UC3);
  // Rows lie step bytes apart, so buffer size and stride both come from step rather than width
  // times channels.
  const size_t bytes = image.step * image.rows;
  const uint8_t* done =
      features.has_alpha
          ? WebPDecodeBGRAInto(data, size, image.data, bytes, static_cast<int>(image.step))
          : WebPDecodeBGRInto(data, size, image.data, bytes, static_cast<int>(image.step));
  if (done == nullptr) throw std::invalid_argument("the WebP data cannot be decoded");
  return image;
}

}  // namespace ardux_codec
