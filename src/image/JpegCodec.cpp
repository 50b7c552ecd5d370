// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp, so every
// call into it is made from the C-style functions below, which own no object
// with a destructor: a jump out of them skips nothing that needs cleaning up.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ImageCodecs.h"
#include "ardux/ImageFileInfo.h"

namespace {

struct JpegErrors {
  jpeg_error_mgr manager;  // first: libjpeg's pointer to it is a pointer to us
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->manager.format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are ignored, except the one that says the data ended early (the
// decoder would fill the rest with grey).
void jpegMessage(j_common_ptr info, int level) {
  if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "the JPEG data is cut short");
    std::longjmp(errors->jump, 1);
  }
}

struct JpegLayout {
  JDIMENSION width;
  JDIMENSION height;
  int channels;  // 1 grey, 3 BGR, 4 CMYK
};

// With buffer null only the layout is filled in; otherwise the pixels are
// decoded into buffer, rows stride bytes apart. Returns false with
// errors->message set when libjpeg fails.
bool runJpeg(const unsigned char* data, size_t size, JpegLayout* layout, unsigned char* buffer,
             size_t stride, JpegErrors* errors) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = jpegFail;
  errors->manager.emit_message = jpegMessage;
  if (setjmp(errors->jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  int channels = 3;
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
    channels = 1;
  } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    info.out_color_space = JCS_CMYK;
    channels = 4;
  } else {
    info.out_color_space = JCS_EXT_BGR;
  }
  if (buffer == nullptr) {
    layout->width = info.image_width;
    layout->height = info.image_height;
    layout->channels = channels;
  } else {
    jpeg_start_decompress(&info);
    if (info.output_width != layout->width || info.output_height != layout->height ||
        info.output_components != layout->channels) {
      std::snprintf(errors->message, sizeof errors->message, "unexpected JPEG layout");
      jpeg_destroy_decompress(&info);
      return false;
    }
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = buffer + stride * info.output_scanline;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

struct JpegOutput {
  unsigned char* bytes;
  unsigned long size;
};

// Encodes 8-bit grey or BGR rows; out->bytes is malloc'd by libjpeg (free it).
bool writeJpeg(const unsigned char* pixels, size_t stride, JDIMENSION width, JDIMENSION height,
               int channels, int quality, JpegOutput* out, JpegErrors* errors) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = jpegFail;
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out->bytes, &out->size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = channels;
  info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixels + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// CMYK as Adobe applications store it (inverted) to BGR.
cv::Mat cmykToBgr(const cv::Mat& cmyk) {
  cv::Mat bgr(cmyk.size(), CV_8UC3);
  for (int y = 0; y < cmyk.rows; ++y) {
    const uchar* in = cmyk.ptr<uchar>(y);
    uchar* out = bgr.ptr<uchar>(y);
    for (int x = 0; x < cmyk.cols; ++x, in += 4, out += 3) {
      const int k = in[3];
      out[0] = static_cast<uchar>(in[2] * k / 255);
      out[1] = static_cast<uchar>(in[1] * k / 255);
      out[2] = static_cast<uchar>(in[0] * k / 255);
    }
  }
  return bgr;
}

// The image turned as EXIF orientation says it is to be shown.
cv::Mat oriented(const cv::Mat& image, int orientation) {
  cv::Mat out;
  switch (orientation) {
    case 2:
      cv::flip(image, out, 1);
      return out;
    case 3:
      cv::flip(image, out, -1);
      return out;
    case 4:
      cv::flip(image, out, 0);
      return out;
    case 5:
      cv::transpose(image, out);
      return out;
    case 6:
      cv::transpose(image, out);
      cv::flip(out, out, 1);
      return out;
    case 7:
      cv::transpose(image, out);
      cv::flip(out, out, -1);
      return out;
    case 8:
      cv::transpose(image, out);
      cv::flip(out, out, 0);
      return out;
    default:
      return image;
  }
}

}  // namespace

namespace ardux_codec {

cv::Mat decodeJpeg(const unsigned char* data, size_t size) {
  JpegErrors errors = {};
  JpegLayout layout = {};
  if (!runJpeg(data, size, &layout, nullptr, 0, &errors)) {
    throw std::invalid_argument(errors.message);
  }
  checkDecodedSize(layout.width, layout.height);
  cv::Mat image(static_cast<int>(layout.height), static_cast<int>(layout.width),
                CV_8UC(layout.channels));
  if (!runJpeg(data, size, &layout, image.data, image.step, &errors)) {
    throw std::invalid_argument(errors.message);
  }
  if (layout.channels == 4) image = cmykToBgr(image);
  return oriented(image, readImageFileInfo(data, size).exifOrientation);
}

std::vector<unsigned char> encodeJpeg(const cv::Mat& image, int quality) {
  cv::Mat bytes = image;
  if (image.depth() == CV_16U) image.convertTo(bytes, CV_8U, 1.0 / 257.0);
  if (bytes.depth() != CV_8U || bytes.channels() < 1 || bytes.channels() > 4 ||
      bytes.channels() == 2) {
    throw std::invalid_argument("JPEG is written from 8- or 16-bit images of 1, 3 or 4 channels");
  }
  if (bytes.channels() == 4) {
    cv::Mat bgr;
    cv::mixChannels(bytes, bgr = cv::Mat(bytes.size(), CV_8UC3), {0, 0, 1, 1, 2, 2});
    bytes = bgr;
  }
  JpegErrors errors = {};
  JpegOutput out = {nullptr, 0};
  const bool done = writeJpeg(bytes.data, bytes.step, static_cast<JDIMENSION>(bytes.cols),
                              static_cast<JDIMENSION>(bytes.rows), bytes.channels(),
                              quality < 1     ? 1
                              : quality > 100 ? 100
                                              : quality,
                              &out, &errors);
  // After a failure libjpeg's pointer may name a buffer it already replaced
  // and freed: it is left alone then (a failure here means memory ran out).
  if (!done) throw std::invalid_argument(std::string("cannot encode JPEG: ") + errors.message);
  std::vector<unsigned char> encoded(out.bytes, out.bytes + out.size);
  std::free(out.bytes);
  return encoded;
}

}  // namespace ardux_codec
