// PNG through libpng. libpng reports errors by longjmp, so every call into it
// is made from the C-style functions below, which own no object with a
// destructor: a jump out of them skips nothing that needs cleaning up.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ImageCodecs.h"

namespace {

struct PngSource {
  const unsigned char* data;
  size_t size;
  size_t at;
};

struct PngLayout {
  png_uint_32 width;
  png_uint_32 height;
  int channels;
  int bitDepth;
};

struct PngErrors {
  char message[256];
};

void pngError(png_structp png, png_const_charp text) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", text);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->size - src->at) png_error(png, "the PNG data is cut short");
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
}

// Reads the header and sets the transforms that give 8- or 16-bit grey,
// grey+alpha, BGR or BGRA. With rows null only the layout is filled in;
// otherwise the pixels are read into rows (layout.height rows of the layout's
// size). Returns false with errors->message set when libpng fails.
bool runPng(const unsigned char* data, size_t size, PngLayout* layout, png_bytep* rows,
            PngErrors* errors) {
  PngSource src = {data, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, pngError, pngWarning);
  if (png == nullptr) {
    std::snprintf(errors->message, sizeof errors->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, pngRead);
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // host order (little endian)
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const PngLayout found = {png_get_image_width(png, info), png_get_image_height(png, info),
                           png_get_channels(png, info), png_get_bit_depth(png, info)};
  if (rows == nullptr) {
    *layout = found;
  } else {
    if (found.width != layout->width || found.height != layout->height ||
        found.channels != layout->channels || found.bitDepth != layout->bitDepth) {
      png_error(png, "the PNG header changed between reads");
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

namespace ardux_codec {

cv::Mat decodePng(const unsigned char* data, size_t size) {
  PngErrors errors = {};
  PngLayout layout = {};
  if (!runPng(data, size, &layout, nullptr, &errors)) throw std::invalid_argument(errors.message);
  checkDecodedSize(layout.width, layout.height);
  if (layout.channels < 1 || layout.channels > 4 ||
      (layout.bitDepth != 8 && layout.bitDepth != 16)) {
    throw std::invalid_argument("unexpected PNG layout");
  }
  cv::Mat image(static_cast<int>(layout.height), static_cast<int>(layout.width),
                CV_MAKETYPE(layout.bitDepth == 16 ? CV_16U : CV_8U, layout.channels));
  std::vector<png_bytep> rows(layout.height);
  for (int y = 0; y < image.rows; ++y) rows[y] = image.ptr<png_byte>(y);
  if (!runPng(data, size, &layout, rows.data(), &errors))
    throw std::invalid_argument(errors.message);
  return image;
}

std::vector<unsigned char> encodePng(const cv::Mat& image) {
  cv::Mat bytes = image;
  if (image.depth() == CV_16U) image.convertTo(bytes, CV_8U, 1.0 / 257.0);
  if (bytes.depth() != CV_8U || bytes.channels() < 1 || bytes.channels() > 4) {
    throw std::invalid_argument("PNG is written from 8- or 16-bit images of 1 to 4 channels");
  }
  if (!bytes.isContinuous()) bytes = bytes.clone();
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(bytes.cols);
  info.height = static_cast<png_uint_32>(bytes.rows);
  const png_uint_32 formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_BGR, PNG_FORMAT_BGRA};
  info.format = formats[bytes.channels() - 1];
  // The simplified interface keeps libpng's jumps inside libpng.
  png_alloc_size_t needed = 0;
  if (!png_image_write_to_memory(&info, nullptr, &needed, 0, bytes.data, 0, nullptr)) {
    const std::string reason = info.message;
    png_image_free(&info);
    throw std::invalid_argument("cannot encode PNG: " + reason);
  }
  std::vector<unsigned char> out(needed);
  if (!png_image_write_to_memory(&info, out.data(), &needed, 0, bytes.data, 0, nullptr)) {
    const std::string reason = info.message;
    png_image_free(&info);
    throw std::invalid_argument("cannot encode PNG: " + reason);
  }
  out.resize(needed);
  return out;
}

}  // namespace ardux_codec
