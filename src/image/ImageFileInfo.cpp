/*
 * Reads resolution and orientation from the headers of JPEG, PNG, TIFF and BMP data without
 * decoding pixels, and for JPEG the size and component count too. The signature picks one reader,
 * which fills a shared result; what is absent or malformed leaves the fields as they were, and no
 * error is raised. The TIFF reader also serves the EXIF block inside a JPEG. Resolutions are
 * converted to dots per inch whatever unit the file uses.
 */
#include "ardux/ImageFileInfo.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Turns pixels per metre into pixels per inch: 2835 * 0.0254 is about 72.
constexpr double kMetresPerInch = 0.0254;

uint32_t be32(const unsigned char* p) {
  // Each byte is widened before the shift, since a high byte shifted by 24 would overflow int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t le32(const unsigned char* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// A TIFF structure (a TIFF file, or the body of an EXIF block): resolution
// and orientation from its first directory.
void readTiff(const unsigned char* d, size_t n, ImageFileInfo& info) {
  if (n < 8) return;
  const bool little = d[0] == 'I' && d[1] == 'I';
  if (!little && !(d[0] == 'M' && d[1] == 'M')) return;
  // These two readers check nothing, so each offset is tested against n before use.
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t(d[at] | (d[at + 1] << 8)) : be16(d + at);
  };
  auto u32 = [&](size_t at) -> uint32_t { return little ? le32(d + at) : be32(d + at); };
  const uint32_t ifd = u32(4);
  // Written as a subtraction after the first test, so a huge offset cannot wrap around.
  if (ifd > n || n - ifd < 2) return;
  const uint32_t count = u16(ifd);
  double xres = 0, yres = 0;
  int unit = 2;  // inches unless told
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    // A directory that runs past the data ends the loop, but the entries read so far still count.
    if (e + 12 > n) break;
    const uint32_t tag = u16(e), type = u16(e + 2);
    // A rational takes 8 bytes, too many for the entry's 4-byte value field, which holds an offset
    // instead. It counts from d, so an EXIF caller must pass the start of the TIFF structure. A
    // wrong type, a bad offset or a zero denominator gives 0, meaning unset.
    auto rational = [&]() -> double {
      const uint32_t at = u32(e + 8);
      if (type != 5 || at > n || n - at < 8) return 0;
      const uint32_t den = u32(at + 4);
      return den ? double(u32(at)) / den : 0;
    };
    if (tag == 0x011A) xres = rational();
    if (tag == 0x011B) yres = rational();
    if (tag == 0x0128 && type == 3) unit = static_cast<int>(u16(e + 8));
    if (tag == 0x0112 && type == 3) info.exifOrientation = static_cast<int>(u16(e + 8));
  }
  // Dots per centimetre become dots per inch: 118 * 2.54 is about 300.
  const double perInch = unit == 3 ? 2.54 : unit == 2 ? 1.0 : 0.0;  // 1: no absolute unit
  if (xres > 0 && yres > 0 && perInch > 0) {
    info.dpiX = xres * perInch;
    info.dpiY = yres * perInch;
  }
}

void readJpeg(const unsigned char* d, size_t n, ImageFileInfo& info) {
  info.isJpeg = true;
  // Starts after the two-byte start-of-image marker, which has no length field.
  size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return;  // lost the marker chain: keep what we have
    const unsigned char marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return;  // end of image, start of scan
    const size_t length = be16(d + at + 2);
    // The length counts its own two bytes, so less than 2 is malformed.
    if (length < 2 || at + 2 + length > n) return;
    const unsigned char* seg = d + at + 4;
    const size_t segLength = length - 2;
    // The comparison covers five bytes, the zero after "JFIF" included. Twelve bytes are needed to
    // reach both densities.
    if (marker == 0xE0 && segLength >= 12 && std::equal(seg, seg + 5, "JFIF")) {
      const int unit = seg[7];
      const double x = be16(seg + 8), y = be16(seg + 10);
      // Whichever segment gives a resolution first wins, here and for EXIF below. Units other than
      // 1 (inch) and 2 (centimetre) give no absolute size.
      if (info.dpiX == 0 && x > 0 && y > 0 && (unit == 1 || unit == 2)) {
        info.dpiX = unit == 1 ? x : x * 2.54;
        info.dpiY = unit == 1 ? y : y * 2.54;
      }
    } else if (marker == 0xE1 && segLength > 6 && std::equal(seg, seg + 6, "Exif\0\0")) {
      // Read into a separate result so that the EXIF resolution cannot overwrite one already
      // found.
      ImageFileInfo exif;
      readTiff(seg + 6, segLength - 6, exif);
      info.exifOrientation = exif.exifOrientation;
      if (info.dpiX == 0 && exif.dpiX > 0) {
        info.dpiX = exif.dpiX;
        info.dpiY = exif.dpiY;
      }
    } else if (marker == 0xEE && segLength >= 5 && std::equal(seg, seg + 5, "Adobe")) {
      info.adobeInverted = true;
    } else if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 &&
               marker != 0xCC && segLength >= 6) {
      // A frame header holds the sample precision in byte 0, then height before width. The three
      // excluded markers share the number range but are not frame headers.
      info.height = be16(seg + 1);
      info.width = be16(seg + 3);
      info.components = seg[5];
    }
    at += 2 + length;
  }
}

void readPng(const unsigned char* d, size_t n, ImageFileInfo& info) {
  size_t at = 8;
  while (at + 12 <= n) {
    const uint32_t length = be32(d + at);
    // A chunk is length, type, data and checksum, 12 bytes besides the data. Subtracting from n
    // avoids overflow with a huge length.
    if (length > n - at - 12) return;
    const unsigned char* type = d + at + 4;
    // The data starts at offset 8: two 4-byte densities, then the unit at 16, where 1 means per
    // metre.
    if (std::equal(type, type + 4, "pHYs") && length >= 9 && d[at + 16] == 1) {
      const double x = be32(d + at + 8), y = be32(d + at + 12);  // per metre
      if (x > 0 && y > 0) {
        info.dpiX = x * kMetresPerInch;
        info.dpiY = y * kMetresPerInch;
      }
    }
    if (std::equal(type, type + 4, "IDAT")) return;  // pHYs comes before the pixels
    at += 12 + length;
  }
}

}  // namespace

ImageFileInfo readImageFileInfo(const unsigned char* d, size_t n) {
  ImageFileInfo info;
  if (d == nullptr) return info;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    readJpeg(d, n, info);
  } else if (n >= 8 && std::equal(d, d + 8, kPng)) {
    readPng(d, n, info);
  } else if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                        (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42))) {
    readTiff(d, n, info);
    // Overrides whatever the directory said, so callers do not turn a TIFF page.
    info.exifOrientation = 1;  // decoders of TIFF pages do not turn them
  } else if (n >= 54 && d[0] == 'B' && d[1] == 'M') {
    const double x = le32(d + 38), y = le32(d + 42);  // pixels per metre
    if (x > 0 && y > 0) {
      info.dpiX = x * kMetresPerInch;
      info.dpiY = y * kMetresPerInch;
    }
  }
  return info;
}

ImageFileInfo readImageFileInfo(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives the same default result as an unrecognised one, so callers
  // cannot tell them apart.
  if (!in) return {};
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  return readImageFileInfo(bytes.data(), bytes.size());
}
