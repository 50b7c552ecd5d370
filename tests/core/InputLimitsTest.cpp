// Bounds checked before anything is allocated: image header sizes, the pixel
// limit, detection parameters, bounded file reads and link-safe writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "ardux/ImageFile.h"
#include "ardux/ImageHeader.h"
#include "ardux/InputLimits.h"

namespace {

// Most significant byte first, as PNG stores its sizes: 30000 is 0x7530 and gives the bytes 00 00
// 75 30. The result is four bytes long even when some are zero.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// Least significant byte first. A negative argument wraps to its two's complement: -480 becomes
// 0xFFFFFE20 and is stored as 20 FE FF FF, which is how the BMP case below marks a picture stored
// top down.
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

ImageHeaderSize headerOf(const std::string& bytes) {
  return readImageHeaderSize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// A TIFF whose pages have the given sizes (little endian, SHORT and LONG tags).
std::string tiffPages(const std::vector<std::pair<uint32_t, uint32_t>>& pages) {
  // The length is given because a plain literal would end at the zero byte. The 8 is the offset of
  // the first page directory, directly behind this 8-byte header.
  std::string t = std::string("II*\0", 4) + le32(8);
  for (size_t i = 0; i < pages.size(); ++i) {
    // A directory takes 2 bytes for the count, two entries of 12 and 4 for the next offset, 30 in
    // all. The first starts at 8, so the second starts at 38 and the third at 68; an offset of 0
    // ends the chain.
    const uint32_t next = i + 1 < pages.size() ? static_cast<uint32_t>(t.size() + 2 + 24 + 4) : 0;
    t += le16(2);
    t += le16(256) + le16(4) + le32(1) + le32(pages[i].first);  // LONG
    // A SHORT fills only the first half of the four-byte value field, so two filler bytes follow.
    // The height therefore has to stay below 65536.
    t += le16(257) + le16(3) + le32(1) + le16(static_cast<uint16_t>(pages[i].second)) + le16(0);
    t += le32(next);
  }
  return t;
}

// Restores the process-wide pixel limit when a test changed it.
struct PixelLimit {
  // The limit is shared by the whole process. The destructor sets 0, which brings back the
  // default, so a check that fails inside the scope does not affect later tests.
  explicit PixelLimit(int64_t pixels) { setMaxImagePixels(pixels); }
  ~PixelLimit() { setMaxImagePixels(0); }
};

}  // namespace

// The byte strings are headers without picture data, so the sizes must come from the header alone,
// and a cut header must give "not known" rather than a guess.
TEST(InputLimits, HeaderSizesOfForgedAndCutFiles) {
  const std::string pngSig("\x89PNG\r\n\x1A\n", 8);
  // Some formats do not store width and height plainly. JPEG puts the height first, so 3000 then
  // 4000 means 4000x3000. Extended WebP stores each side less one: FF FF 00 is 65535, so the width
  // is 65536, and 0F 27 00 is 9999, so the height is 10000. JPEG 2000 stores an offset to
  // subtract: 5000 - 1000 = 4000.
  struct Case {
    const char* name;
    std::string bytes;
    bool known;
    // For TIFF these are the largest width and the largest height over the pages, taken
    // separately: 20000 comes from the second page and 60000 from the third. A negative BMP height
    // is expected as its absolute value.
    int64_t width, height;
  } cases[] = {
      {"PNG", pngSig + be32(13) + "IHDR" + be32(30000) + be32(20000), true, 30000, 20000},
      {"PNG cut in its header", pngSig + be32(13) + "IHDR" + be32(30000), false, 0, 0},
      {"JPEG with fill bytes before its frame",
       std::string("\xFF\xD8\xFF\xE0", 4) + be16(4) + "ab" + "\xFF\xFF\xC2" + be16(11) + "\x08" +
           be16(3000) + be16(4000) + "\x01",
       true, 4000, 3000},
      {"JPEG without a frame header", std::string("\xFF\xD8\xFF\xDA", 4) + be16(2), false, 0, 0},
      {"JPEG with a length running off the end", std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6), false,
       0, 0},
      {"BMP drawn top down", "BM" + std::string(12, '\0') + le32(40) + le32(640) + le32(-480), true,
       640, 480},
      {"WebP extended",
       "RIFF" + le32(30) + "WEBPVP8X" + le32(10) + le32(0) +
           std::string("\xFF\xFF\x00\x0F\x27\x00", 6),
       true, 65536, 10000},
      {"PPM with a comment", "P6\n# made by hand\n 1200 800\n255\n", true, 1200, 800},
      {"PGM cut before its height", "P5 1200", false, 0, 0},
      {"PAM", "P7\nWIDTH 70\nHEIGHT 9\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", true, 70, 9},
      {"TIFF: the largest of its pages", tiffPages({{100, 50}, {20000, 400}, {30, 60000}}), true,
       20000, 60000},
      {"TIFF pointing past its end", std::string("MM\0*", 4) + be32(4000), false, 0, 0},
      {"Sun raster", be32(0x59A66A95) + be32(321) + be32(123) + be32(24), true, 321, 123},
      {"JPEG 2000 codestream",
       std::string("\xFF\x4F\xFF\x51", 4) + be16(41) + be16(0) + be32(5000) + be32(7000) +
           be32(1000) + be32(0),
       true, 4000, 7000},
      {"Radiance", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n", true, 640, 480},
      {"text", "hello, world", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageHeaderSize s = headerOf(c.bytes);
    EXPECT_EQ(s.known, c.known);
    // Sides are compared only for a recognised header; the zeros in the other rows are
    // placeholders.
    if (c.known) {
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
    }
  }
}

TEST(InputLimits, HeaderSizesAgreeWithOpenCVsOwnEncoders) {
  // 23 rows by 37 columns: the sides differ, so a reader that swaps them fails the checks below.
  const cv::Mat image(23, 37, CV_8UC3, cv::Scalar(10, 200, 90));
  for (const char* ext : {".png", ".jpg", ".bmp", ".tiff", ".webp", ".ppm", ".pam", ".ras"}) {
    SCOPED_TRACE(ext);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(ext, image, bytes));
    const ImageHeaderSize s = readImageHeaderSize(bytes.data(), bytes.size());
    EXPECT_TRUE(s.known);
    EXPECT_EQ(s.width, 37);
    EXPECT_EQ(s.height, 23);
  }
}

TEST(InputLimits, PixelLimitNamesTheSizeAndTheLimit) {
  EXPECT_EQ(maxImagePixels(), kDefaultMaxImagePixels);
  // 10000 * 10000 is exactly the default limit of 100000000, and the limit itself is still
  // allowed.
  EXPECT_NO_THROW(checkImagePixels(10000, 10000, "the image"));
  try {
    checkImagePixels(30000, 30000, "the image");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "the image of 30000x30000 (900000000 pixels) is above the limit of 100000000 "
                 "pixels");
  }
  // Sides that would overflow a product are still refused, not wrapped.
  EXPECT_THROW(checkImagePixels(std::numeric_limits<int64_t>::max(), 3, "x"),
               std::invalid_argument);
  EXPECT_THROW(checkImagePixels(0, 5, "x"), std::invalid_argument);
  {
    PixelLimit small(1000);
    // 40 * 25 = 1000 just meets the lowered limit, while 40 * 26 = 1040 exceeds it.
    EXPECT_NO_THROW(checkImagePixels(40, 25, "x"));
    EXPECT_THROW(checkImagePixels(40, 26, "x"), std::invalid_argument);
  }
  // Runs after the scope above has closed, so it also proves that the destructor restored the
  // default.
  EXPECT_EQ(maxImagePixels(), kDefaultMaxImagePixels);
}

TEST(InputLimits, DetectionParametersOutOfRangeAreRefusedByName) {
  // NaN compares false with everything, so a test for "below 0 or above 1" would let it through.
  // The case in the table makes sure it is refused.
  const float nan = std::nanf("");
  struct Case {
    int padding;
    float boxScoreThresh, boxThresh, unClipRatio;
    // Ends of a range are accepted, as with padding 10000 and threshold 0 or 1, except that
    // unClipRatio must be above 0. A negative padding such as -7 is accepted too.
    const char* message;  // nullptr: accepted
  } cases[] = {
      {50, 0.5f, 0.3f, 1.6f, nullptr},
      {-7, 0.f, 1.f, 10.f, nullptr},
      {10000, 1.f, 0.f, 0.01f, nullptr},
      {10001, 0.5f, 0.3f, 1.6f, "padding 10001 is out of range (0 to 10000)"},
      {INT32_MAX, 0.5f, 0.3f, 1.6f, "padding 2147483647 is out of range (0 to 10000)"},
      {50, -0.1f, 0.3f, 1.6f, "boxScoreThresh -0.1 is out of range (0 to 1)"},
      {50, 0.5f, 2.f, 1.6f, "boxThresh 2 is out of range (0 to 1)"},
      {50, 0.5f, nan, 1.6f, "boxThresh nan is out of range (0 to 1)"},
      {50, 0.5f, 0.3f, -1.f, "unClipRatio -1 is out of range (above 0 to 10)"},
      {50, 0.5f, 0.3f, 0.f, "unClipRatio 0 is out of range (above 0 to 10)"},
      {50, 0.5f, 0.3f, 1e6f, "unClipRatio 1e+06 is out of range (above 0 to 10)"},
      {50, 0.5f, 0.3f, INFINITY, "unClipRatio inf is out of range (above 0 to 10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "accepted");
    try {
      checkDetectParameters(c.padding, c.boxScoreThresh, c.boxThresh, c.unClipRatio);
      // Reached only when nothing was thrown, so a row that expects a message fails here.
      EXPECT_EQ(c.message, nullptr);
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(InputLimits, BoundedReadsRefuseWhatIsNoRegularFileAtOnce) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("small"), "abc");
  test_support::writeFile(dir.file("large"), std::string(5000, 'z'));
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // reader that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The limit is inclusive: 3 bytes pass a limit of 3, whereas the table below refuses 5000 bytes
  // against 4999.
  EXPECT_EQ(readRegularFile(dir.file("small"), 3, "list"), "abc");
  EXPECT_EQ(readRegularFile(dir.file("large"), 5000, "list").size(), 5000u);
  struct Case {
    std::string path;
    uint64_t maxBytes;
    std::string message;
  } cases[] = {
      {fifo, 100, "list " + fifo + ": not a regular file"},
      {"/dev/zero", 100, "list /dev/zero: not a regular file"},
      {dir.path(), 100, "list " + dir.path() + ": not a regular file"},
      {dir.file("none"), 100, "list " + dir.file("none") + ": No such file or directory"},
      {dir.file("large"), 4999,
       "list " + dir.file("large") + ": 5000 bytes, above the limit of 4999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      readRegularFile(c.path, c.maxBytes, "list");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(InputLimits, ImageWritesReplaceALinkInsteadOfFollowingIt) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("victim"), "keep me");
  const std::string target = dir.file("page.png-result.jpg");
  // The link sits where the result image will go. Writing through it would overwrite the victim
  // file, so the write has to replace the link itself.
  std::filesystem::create_symlink(dir.file("victim"), target);
  const cv::Mat image(20, 30, CV_8UC3, cv::Scalar::all(128));
  writeImageFile(target, image);
  EXPECT_EQ(test_support::readFile(dir.file("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(cv::imread(target).size(), image.size());

  // A folder in the way: the write fails, says why and leaves nothing behind.
  const std::string blocked = dir.file("blocked.jpg");
  std::filesystem::create_directory(blocked);
  try {
    writeImageFile(blocked, image);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // Only the start of the message is compared, since the reason after it depends on what the
    // system reports.
    EXPECT_EQ(std::string(e.what()).rfind("cannot write image " + blocked + ": ", 0), 0u);
  }
  // Both failures come before the entries are counted, so a temporary file that either left in
  // this folder would raise the count.
  EXPECT_THROW(writeImageFile(dir.file("no-extension"), image), std::runtime_error);
  EXPECT_THROW(writeImageFile(dir.file("none/x.jpg"), image), std::runtime_error);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // victim, the result, the folder: no temporary left
}
