// What an image file says about itself beyond its pixels: the resolution it
// was scanned at, and for JPEG files what a PDF needs to embed the bytes as
// they are. Read from the file's own headers; nothing is decoded.
#ifndef ARDUX_IMAGE_FILE_INFO_H
#define ARDUX_IMAGE_FILE_INFO_H

#include <string>

struct ImageFileInfo {
  double dpiX = 0;  // pixels per inch; 0 when the file does not say
  double dpiY = 0;
  bool isJpeg = false;
  int width = 0;  // JPEG only: frame size and colour components
  int height = 0;
  int components = 0;          // 1 grey, 3 YCbCr/RGB, 4 CMYK
  bool adobeInverted = false;  // JPEG with an Adobe marker: CMYK stored inverted
  int exifOrientation = 1;     // 1 upright; other values turn or mirror the pixels
};

// Reads the headers of PNG (pHYs), JPEG (JFIF density, EXIF), TIFF and BMP
// files. An unknown format, a file that cannot be opened or a damaged header
// gives what could be read (zeros for the rest). Never throws but for memory.
ImageFileInfo readImageFileInfo(const std::string& file);

// The same from bytes already in memory.
ImageFileInfo readImageFileInfo(const unsigned char* data, size_t size);

#endif  // ARDUX_IMAGE_FILE_INFO_H
