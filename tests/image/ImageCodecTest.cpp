// Our image codecs against OpenCV's own (an independent encoder and decoder,
// used here by the tests only): every format and layout read, several pages,
// EXIF orientation, the pixel limit, and damaged or cut files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ardux/ImageCodec.h"
#include "ardux/InputLimits.h"

namespace {

// Encodes with OpenCV and throws when imencode reports failure, so a format that could not be
// written is never taken for a fault in the decoder under test. ext starts with a dot and picks
// the encoder; params is a flat list of flag and value pairs.
std::vector<unsigned char> encoded(const std::string& ext, const cv::Mat& image,
                                   const std::vector<int>& params = {}) {
  // imencode replaces the contents of this vector, so it starts empty and is returned whole.
  std::vector<unsigned char> bytes;
  if (!cv::imencode(ext, image, bytes, params)) throw std::runtime_error("cannot encode " + ext);
  return bytes;
}

// Hands the bytes to decodeImage as pointer and length. page counts from 0, so the default reads
// the first one.
cv::Mat decoded(const std::vector<unsigned char>& bytes, size_t page = 0) {
  return decodeImage(bytes.data(), bytes.size(), page);
}

// A page with structure in every channel: gradients, a block and noise.
cv::Mat sample(int type) {
  // 37 rows of 53 columns, an odd width on purpose for packed and padded rows: 53 bits end inside
  // a seventh byte, and 53 BGR pixels take 159 bytes, which BMP pads to 160. The pixel limit test
  // also depends on this size, as 53 * 37 = 1961 appears in the message it expects.
  cv::Mat image(37, 53, type);
  // The fixed seed makes every call with the same type return the same pixels, so a test may call
  // sample again instead of keeping a copy.
  std::mt19937 random(7);
  const int channels = image.channels();
  // Depth decides the element type written below; every type other than CV_16U is filled as bytes,
  // so only 8-bit and 16-bit types may be passed.
  const bool wide = image.depth() == CV_16U;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The offset of 60 per channel makes swapped channels show up, and the noise adds 0 to 6.
        // At x = 10, y = 2, c = 1 the sum is 50 + 6 + 60 = 116 plus the noise; sums of 256 or more
        // wrap round to stay within a byte.
        const int value = (x * 5 + y * 3 + c * 60 + static_cast<int>(random() % 7)) % 256;
        if (wide) {
          // 257 stretches 0..255 over 0..65535, and adding c makes the two bytes of a sample
          // differ in the later channels, so swapped bytes are noticed: value 10 in channel 2
          // gives 2572, or 0x0A0C. For value 255 with c above 0 the sum passes 65535 and the cast
          // wraps it to c - 1.
          image.ptr<uint16_t>(y)[x * channels + c] = static_cast<uint16_t>(value * 257 + c);
        } else {
          image.ptr<uint8_t>(y)[x * channels + c] = static_cast<uint8_t>(value);
        }
      }
    }
  }
  return image;
}

// Largest absolute difference over all pixels and channels. Images of another size or type get
// 1e9, above every tolerance used here, because cv::norm would throw on them; an expected
// difference of 0 therefore also demands the same size, depth and channel count.
double largestDifference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

// Sets the pixel limit for one scope. The destructor runs on an early return or an exception too,
// so a small limit does not stay in force for the tests that follow in the same process.
struct PixelLimit {
  explicit PixelLimit(int64_t pixels) { setMaxImagePixels(pixels); }
  ~PixelLimit() { setMaxImagePixels(0); }
};

// Bilevel TIFFs written by Pillow through libtiff (an encoder independent of
// ours): each fax coding, both polarities and bit orders, strips and several
// pages, each with libtiff's own decoding of every page as a PGM beside it.
const char* const kFaxTiffScript = R"PY(
import random, sys
from PIL import Image
out = sys.argv[1]
w, h = 2700, 70
im = Image.new('1', (w, h), 1)
px = im.load()
rnd = random.Random(5)
for y in range(h):
    x, black = 0, rnd.random() < 0.5
    while x < w:
        # Short runs, runs needing make-up codes and runs past 1728.
        n = rnd.choice([rnd.randint(1, 70), rnd.randint(64, 1800), rnd.randint(1700, 2700)])
        if y < 30: n = rnd.randint(1, 9)  # rows close to the one above: vertical modes
        for i in range(x, min(w, x + n)): px[i, y] = 0 if black else 1
        x, black = x + n, not black
small = im.crop((0, 0, 203, 61))
cases = {'raw': dict(compression='raw'), 'g4': dict(compression='group4'),
         'g3': dict(compression='group3'), 'g3-2d': dict(compression='group3', tiffinfo={292: 1}),
         'g3-2d-fill': dict(compression='group3', tiffinfo={292: 5}),
         'mh': dict(compression='tiff_ccitt'),
         'g4-lsb-first': dict(compression='group4', tiffinfo={266: 2}),
         'g3-lsb-first': dict(compression='group3', tiffinfo={266: 2, 292: 1}),
         'g4-strips': dict(compression='group4', strip_size=2000)}
for name, kw in cases.items():
    im.save(out + name + '.tif', **kw)
im.save(out + 'pages.tif', compression='group4', save_all=True,
        append_images=[small, small.transpose(Image.ROTATE_90)])
for name in list(cases) + ['pages']:
    f = Image.open(out + name + '.tif')
    for page in range(getattr(f, 'n_frames', 1)):
        f.seek(page)
        f.convert('L').save('%s%s-%d.pgm' % (out, name, page))
)PY";

// Where the value of a one-value tag of a little-endian TIFF's first page
// is, and its size.
std::pair<size_t, int> tiffTag(const std::vector<unsigned char>& t, uint16_t tag) {
  // Reads k bytes as a little-endian number, starting from the highest: the bytes 2A 01 give 0x01,
  // then 0x012A. at() turns an offset past the end into std::out_of_range instead of a stray read.
  auto get = [&](size_t at, int k) {
    uint32_t v = 0;
    for (int i = k - 1; i >= 0; --i) v = v << 8 | t.at(at + i);
    return v;
  };
  // The header holds the offset of the first directory in bytes 4 to 7. The directory is a 2-byte
  // entry count followed by entries of 12 bytes: tag, type, count, and the value at byte 8.
  const size_t ifd = get(4, 4);
  for (uint32_t e = 0; e < get(ifd, 2); ++e) {
    const size_t entry = ifd + 2 + 12 * e;
    // Type 3 is SHORT, whose single value fills the first 2 bytes of the field; other types are
    // taken as 4 bytes wide. With more than one value the field may hold an offset instead, hence
    // the limit to one-value tags.
    if (get(entry, 2) == tag) return {entry + 8, get(entry + 2, 2) == 3 ? 2 : 4};
  }
  throw std::runtime_error("no such tag");
}

// Rebuilds the value from its highest byte down, over the width tiffTag reports. A tag that is
// absent throws there.
uint32_t getTiffTag(const std::vector<unsigned char>& t, uint16_t tag) {
  const auto [at, size] = tiffTag(t, tag);
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | t[at + i];
  return v;
}

// Overwrites the value in place, low byte first, so no offset in the file moves: 2000 becomes D0
// 07. The entry keeps its type, and for a 2-byte field the bits of value above 16 are dropped.
void setTiffTag(std::vector<unsigned char>& t, uint16_t tag, uint32_t value) {
  const auto [at, size] = tiffTag(t, tag);
  for (int i = 0; i < size; ++i) t[at + i] = static_cast<unsigned char>(value >> 8 * i);
}

}  // namespace

// Each case is written by OpenCV and read back by decodeImage, and must match exactly. The type
// counts as well, so a 16-bit file has to stay 16-bit and a grey one has to keep a single channel.
TEST(ImageCodec, LosslessFilesOfOpenCVsEncodersGiveBackTheirPixels) {
  struct Case {
    const char* ext;
    int type;
    std::vector<int> params;
  } cases[] = {
      {".png", CV_8UC1, {}},
      {".png", CV_8UC3, {}},
      {".png", CV_8UC4, {}},
      {".png", CV_16UC1, {}},
      {".png", CV_16UC3, {}},
      {".png", CV_16UC4, {}},
      {".tiff", CV_8UC1, {}},  // LZW with the horizontal predictor
      {".tiff", CV_8UC3, {}},
      {".tiff", CV_8UC4, {}},
      {".tiff", CV_16UC1, {}},
      {".tiff", CV_16UC3, {}},
      {".tiff", CV_8UC3, {cv::IMWRITE_TIFF_COMPRESSION, 1}},      // none
      {".tiff", CV_8UC3, {cv::IMWRITE_TIFF_COMPRESSION, 32946}},  // Deflate
      {".tiff", CV_8UC1, {cv::IMWRITE_TIFF_COMPRESSION, 32773}},  // PackBits
      {".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 101}},        // lossless
      {".bmp", CV_8UC1, {}},  // 8 bits with a grey palette: grey
      {".bmp", CV_8UC3, {}},
      {".pgm", CV_8UC1, {}},
      {".pgm", CV_16UC1, {}},
      {".ppm", CV_8UC3, {}},
      {".ppm", CV_16UC3, {}},
      {".pgm", CV_8UC1, {cv::IMWRITE_PXM_BINARY, 0}},  // plain text
      {".ppm", CV_8UC3, {cv::IMWRITE_PXM_BINARY, 0}},
  };
  for (const Case& c : cases) {
    // Several cases share an extension and a type, so the number of params is added to tell them
    // apart when one fails.
    SCOPED_TRACE(std::string(c.ext) + " type " + std::to_string(c.type) + " params " +
                 std::to_string(c.params.size()));
    const cv::Mat image = sample(c.type);
    const std::vector<unsigned char> bytes = encoded(c.ext, image, c.params);
    EXPECT_EQ(largestDifference(decoded(bytes), image), 0.0);
    EXPECT_EQ(imagePageCount(bytes.data(), bytes.size()), 1u);
  }
}

// The reference here is OpenCV's decoding of the same bytes, not the picture that was encoded,
// because the encoder itself may have changed it. JPEG decoders may round differently, which the
// tolerance of 2 allows for. Comparing with 128 gives the PBM case a mask of 0 and 255, so one bit
// per pixel loses nothing.
TEST(ImageCodec, JpegAndBitsAndFloatsReadAsOpenCVReadsThem) {
  // Lossy or converted: within a small difference of OpenCV's decoder.
  struct Case {
    const char* ext;
    cv::Mat image;
    int flags;
    double tolerance;
  } cases[] = {
      {".jpg", sample(CV_8UC3), cv::IMREAD_UNCHANGED, 2},
      {".jpg", sample(CV_8UC1), cv::IMREAD_UNCHANGED, 2},
      {".webp", sample(CV_8UC3), cv::IMREAD_UNCHANGED, 0},  // lossy: the same decoder
      {".pbm", sample(CV_8UC1) > 128, cv::IMREAD_GRAYSCALE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::vector<unsigned char> bytes = encoded(c.ext, c.image);
    const cv::Mat theirs = cv::imdecode(bytes, c.flags);
    EXPECT_LE(largestDifference(decoded(bytes), theirs), c.tolerance);
  }
  // Lossless WebP may change the colour under transparent pixels: as libwebp
  // gives it to OpenCV.
  const std::vector<unsigned char> webp =
      encoded(".webp", sample(CV_8UC4), {cv::IMWRITE_WEBP_QUALITY, 101});
  EXPECT_EQ(largestDifference(decoded(webp), cv::imdecode(webp, cv::IMREAD_UNCHANGED)), 0.0);
  // PAM samples in RGB order (OpenCV's own writer leaves them in BGR order).
  const std::string pam = std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n") +
                          "TUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04\x05\x06\x07\x08";
  // The sample bytes run from 1 to 8 with no zero among them, since a string joined from a C
  // literal ends at the first NUL. The length passed on therefore covers the header and both
  // pixels.
  const cv::Mat bgra = decodeImage(reinterpret_cast<const unsigned char*>(pam.data()), pam.size());
  ASSERT_EQ(bgra.type(), CV_8UC4);
  // Red 1, green 2, blue 3 and alpha 4 come out as blue, green, red, alpha. Only the colours
  // change places; alpha stays last.
  EXPECT_EQ(bgra.at<cv::Vec4b>(0, 0), cv::Vec4b(3, 2, 1, 4));
  EXPECT_EQ(bgra.at<cv::Vec4b>(0, 1), cv::Vec4b(7, 6, 5, 8));
  // PFM: floats, bottom row first, as 32-bit float BGR.
  cv::Mat floats;
  // Scaling by 1/255 gives fractions that an 8-bit detour would not give back exactly, so the zero
  // difference below shows that the floats themselves came through.
  sample(CV_8UC3).convertTo(floats, CV_32FC3, 1.0 / 255);
  const std::vector<unsigned char> pfm = encoded(".pfm", floats);
  EXPECT_EQ(largestDifference(decoded(pfm), floats), 0.0);
}

TEST(ImageCodec, ReadsEveryPageOfATiff) {
  // The pages differ in size, channels or depth, so a wrong page, or settings carried over from
  // the page before, gives 1e9 instead of a small difference.
  const std::vector<cv::Mat> pages = {sample(CV_8UC3), sample(CV_8UC1)(cv::Rect(0, 0, 20, 9)),
                                      sample(CV_16UC1)};
  test_support::TempDir dir;
  ASSERT_TRUE(cv::imwritemulti(dir.file("three.tif"), pages));
  const std::string file = test_support::readFile(dir.file("three.tif"));
  const std::vector<unsigned char> bytes(file.begin(), file.end());
  ASSERT_EQ(imagePageCount(bytes.data(), bytes.size()), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(largestDifference(decoded(bytes, i), pages[i]), 0.0);
  }
  // Three pages have the indexes 0 to 2, so 3 is the first one out of range. A PNG holds one page,
  // and asking it for index 1 must fail in the same way rather than return page 0.
  EXPECT_THROW(decoded(bytes, 3), std::invalid_argument);
  const std::vector<unsigned char> png = encoded(".png", pages[0]);
  EXPECT_THROW(decoded(png, 1), std::invalid_argument);
}

TEST(ImageCodec, CcittFaxTiffsReadAsLibtiffReadsThem) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("fax.py"), kFaxTiffScript);
  // Needs python3 at this path with Pillow built on libtiff. The script joins its argument and
  // each file name with nothing between, so dir.path() followed by a name must be the path
  // dir.file() gives. The test stops here on failure, as everything below reads those files.
  ASSERT_EQ(
      std::system(("/usr/bin/python3 '" + dir.file("fax.py") + "' '" + dir.path() + "'").c_str()),
      0)
      << "Pillow with libtiff writes the fax TIFFs";
  auto file = [&](const std::string& name) {
    const std::string s = test_support::readFile(dir.file(name));
    return std::vector<unsigned char>(s.begin(), s.end());
  };
  // The uncompressed file is the common reference: every fax coding holds the same bitmap, so all
  // of them must decode to these pixels. The size is the w and h of the script.
  const cv::Mat plain = decoded(file("raw.tif"));
  ASSERT_EQ(plain.size(), cv::Size(2700, 70));
  for (const char* name :
       {"g4", "g3", "g3-2d", "g3-2d-fill", "mh", "g4-lsb-first", "g3-lsb-first", "g4-strips"}) {
    SCOPED_TRACE(name);
    const cv::Mat ours = decoded(file(std::string(name) + ".tif"));
    // Two independent checks: against libtiff's decoding of the same file, and against our own
    // reading of the uncompressed one.
    EXPECT_EQ(largestDifference(ours, decoded(file(std::string(name) + "-0.pgm"))), 0.0);
    EXPECT_EQ(largestDifference(ours, plain), 0.0);
  }
  // The same bits with white as zero (fax's usual polarity) read as the negative.
  std::vector<unsigned char> whiteIsZero = file("g4.tif");
  // Tag 262 is PhotometricInterpretation, and 0 means white is zero. The coded strip is untouched,
  // so only the meaning of the bits turns round and each 0 becomes 255.
  setTiffTag(whiteIsZero, 262, 0);
  EXPECT_EQ(largestDifference(decoded(whiteIsZero), 255 - plain), 0.0);
  const std::vector<unsigned char> pages = file("pages.tif");
  // The later pages are 203x61 and 61x203, so widths that are not a multiple of 8 and a change of
  // width between pages are covered too.
  ASSERT_EQ(imagePageCount(pages.data(), pages.size()), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(
        largestDifference(decoded(pages, i), decoded(file("pages-" + std::to_string(i) + ".pgm"))),
        0.0);
  }

  // Damaged: data cut short, codes that mean nothing, rows wider than the
  // page says: each a clear error.
  const std::vector<unsigned char> g4 = file("g4.tif");
  // Tags 273 and 279 are the strip's offset and byte count, so this is a position halfway through
  // the coded data. It relies on g4.tif having a single strip, which makes both tags one-value.
  const size_t middle = getTiffTag(g4, 273) + getTiffTag(g4, 279) / 2;
  // One kind of damage with a piece of text that the error must contain. The cut case lowers the
  // strip's byte count to 100, and the narrower case sets the width, tag 256, to 2000 while the
  // coded rows still run to 2700.
  struct Damage {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> apply;
    const char* reason;
  } damages[] = {
      {"cut", [](std::vector<unsigned char>& t) { setTiffTag(t, 279, 100); }, "cut short"},
      {"zeros",
       [&](std::vector<unsigned char>& t) {
         // Four zero bytes are 32 zero bits, longer than any fax code, so the decoder meets a run
         // without meaning at whatever bit it arrives.
         std::fill(t.begin() + middle, t.begin() + middle + 4, 0);
       },
       "bad code"},
      {"narrower", [](std::vector<unsigned char>& t) { setTiffTag(t, 256, 2000); }, "width"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // A fresh copy for each case, so that one damage is not mixed with the next.
    std::vector<unsigned char> bytes = g4;
    d.apply(bytes);
    try {
      decoded(bytes);
      // Records the failure without leaving the loop, so the other cases still run. An exception
      // of another type is not caught here and fails the test.
      ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(d.reason), std::string::npos) << e.what();
    }
  }
  // Random damage anywhere in a strip: an error or some picture, never a crash.
  std::mt19937 random(3);
  for (int i = 0; i < 200; ++i) {
    std::vector<unsigned char> bytes = g4;
    // The position always lies inside the strip, which leaves the directory intact, and the mask
    // is 1 to 255, never 0, so each round really changes one byte.
    bytes[getTiffTag(bytes, 273) + random() % getTiffTag(bytes, 279)] ^=
        static_cast<unsigned char>(1 + random() % 255);
    try {
      decoded(bytes);
    } catch (const std::invalid_argument&) {
    }
  }
}

TEST(ImageCodec, JpegIsTurnedAsItsExifOrientationSays) {
  // A 40x20 page whose top left quarter is black, saved with an EXIF block.
  cv::Mat page(20, 40, CV_8UC3, cv::Scalar::all(255));
  // One dark corner has no symmetry, so each of the four orientations gives a different picture
  // and a turn the wrong way cannot pass.
  page(cv::Rect(0, 0, 20, 10)).setTo(cv::Scalar::all(0));
  const std::vector<unsigned char> plain = encoded(".jpg", page);
  for (int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    // APP1 "Exif\0\0", a big-endian TIFF block with one Orientation entry.
    const unsigned char o = static_cast<unsigned char>(orientation);
    // The length 34 counts its own two bytes and all that follows, which is the 36 bytes of the
    // block less the 2 of the marker. A change to the block must keep it in step.
    const std::vector<unsigned char> app1 = {
        0xFF, 0xE1, 0x00, 34,   'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
        0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   o,   0, 0,  0, 0, 0, 0};
    // The first two bytes are the start-of-image marker and must stay in front; the EXIF block
    // goes directly behind them, before the other segments.
    std::vector<unsigned char> bytes(plain.begin(), plain.begin() + 2);
    bytes.insert(bytes.end(), app1.begin(), app1.end());
    bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
    const cv::Mat ours = decoded(bytes);
    const cv::Mat theirs = cv::imdecode(bytes, cv::IMREAD_COLOR);  // applies EXIF too
    // Orientations from 5 up exchange the sides, so 6 and 8 turn 40x20 into 20x40, while 1 and 3
    // keep it.
    EXPECT_EQ(ours.size(), orientation >= 5 ? cv::Size(20, 40) : cv::Size(40, 20));
    EXPECT_LE(largestDifference(ours, theirs), 2.0);
  }
}

TEST(ImageCodec, TheDecodedSizeIsCheckedAgainstThePixelLimit) {
  // 1000 is below the 1961 pixels of sample. The limit is set before any decoding and holds until
  // the test ends.
  PixelLimit small(1000);
  for (const char* ext : {".png", ".jpg", ".tiff", ".webp", ".bmp", ".ppm"}) {
    SCOPED_TRACE(ext);
    const std::vector<unsigned char> bytes = encoded(ext, sample(CV_8UC3));
    try {
      decoded(bytes);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The whole message is compared, so every format has to report the same width, height and
      // product, whichever decoder found them.
      EXPECT_EQ(std::string(e.what()),
                "the image of 53x37 (1961 pixels) is above the limit of 1000 pixels");
    }
  }
}

TEST(ImageCodec, DamagedAndCutFilesAreRefusedNeverHalfRead) {
  // Every format cut at several points is refused with a reason; random
  // damage gives an image or a refusal, never a crash (run under the
  // sanitizers by scripts/sanitize.sh).
  std::mt19937 random(11);
  for (const char* ext : {".png", ".jpg", ".tiff", ".webp", ".bmp", ".ppm", ".pam"}) {
    SCOPED_TRACE(ext);
    const std::vector<unsigned char> bytes = encoded(ext, sample(CV_8UC3));
    for (double keep : {0.3, 0.6, 0.9}) {
      // The cast drops the fraction, so each cut keeps a little less than the named share and
      // always loses bytes at the end.
      const std::vector<unsigned char> cut(bytes.begin(),
                                           bytes.begin() + static_cast<long>(bytes.size() * keep));
      EXPECT_THROW(decoded(cut), std::invalid_argument) << "kept " << keep;
    }
    for (int round = 0; round < 40; ++round) {
      std::vector<unsigned char> damaged = bytes;
      // Positions start at 16, which spares the signature, so the damage reaches the format's own
      // decoder instead of being refused as unknown. The four writes may hit the same place or
      // repeat a value.
      for (int k = 0; k < 4; ++k) damaged[16 + random() % (damaged.size() - 16)] = random() % 256;
      try {
        const cv::Mat image = decoded(damaged);
        // Damage that goes unnoticed may still give a picture, but an empty image must not stand
        // in for an error.
        EXPECT_FALSE(image.empty());
      } catch (const std::invalid_argument&) {
      }
    }
  }
  const std::string text = "GIF89a is not read here";
  // Bytes that match no supported format, and a null pointer with length 0, must give the same
  // exception type as a damaged file, so callers need to catch only one.
  EXPECT_THROW(decodeImage(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
               std::invalid_argument);
  EXPECT_THROW(decodeImage(nullptr, 0), std::invalid_argument);
}

TEST(ImageCodec, WritesPngAndJpegThatOpenCVReads) {
  const cv::Mat bgr = sample(CV_8UC3);
  // The extension is matched without regard to case, and PNG must return the exact pixels, with
  // alpha in the check below.
  for (const char* ext : {".png", ".PNG"}) {
    const std::vector<unsigned char> png = encodeImage(bgr, ext);
    EXPECT_EQ(largestDifference(cv::imdecode(png, cv::IMREAD_UNCHANGED), bgr), 0.0);
  }
  const cv::Mat bgra = sample(CV_8UC4);
  EXPECT_EQ(largestDifference(cv::imdecode(encodeImage(bgra, ".png"), cv::IMREAD_UNCHANGED), bgra),
            0.0);
  // A single flat colour has no edges for JPEG to blur, so what remains is rounding in the colour
  // conversion and coding, and 3 is enough.
  const cv::Mat smooth(60, 80, CV_8UC3, cv::Scalar(30, 120, 220));
  for (const char* ext : {".jpg", ".jpeg"}) {
    const cv::Mat back = cv::imdecode(encodeImage(smooth, ext), cv::IMREAD_UNCHANGED);
    EXPECT_LE(largestDifference(back, smooth), 3.0) << ext;
  }
  // An unsupported extension, an empty one and an empty image are each refused with an exception,
  // not answered with an empty buffer.
  EXPECT_THROW(encodeImage(bgr, ".gif"), std::invalid_argument);
  EXPECT_THROW(encodeImage(bgr, ""), std::invalid_argument);
  EXPECT_THROW(encodeImage(cv::Mat(), ".png"), std::invalid_argument);
}
