/*
 * Checks how page images are brought to the one form the rest of the program gets, 8-bit BGR on a
 * white ground. flattenOnWhite is tried on single pixels of each depth and channel count, then
 * readPageImage and readPageImages are run on files written by OpenCV, whose pages must arrive
 * already flattened. Images and files that cannot be read have to end in std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "TestSupport.h"
#include "ardux/PageImage.h"

namespace {

// Also checks type and size on each call. It uses EXPECT because ASSERT returns without a value
// and cannot stand in a function that returns one.
cv::Vec3b pixelOf(const cv::Mat& image) {
  const cv::Mat flat = flattenOnWhite(image);
  EXPECT_EQ(flat.type(), CV_8UC3);
  EXPECT_EQ(flat.size(), image.size());
  return flat.at<cv::Vec3b>(0, 0);
}

}  // namespace

TEST(PageImage, FlattensEveryDepthAndAlphaOntoWhite) {
  // Expected colours are ink * alpha + white * (1 - alpha). With alpha 128, the 100 becomes 100 *
  // 128/255 + 127 = 177, and grey 0 with alpha 51 becomes 204. 16-bit samples are divided by 257,
  // and floats are multiplied by 255, so 0.5 rounds to 128.
  struct Case {
    const char* name;
    cv::Mat image;  // 1 x 1
    cv::Vec3b bgr;
  } cases[] = {
      {"transparent black is white",
       cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 0)),
       {255, 255, 255}},
      {"opaque black stays black", cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 255)), {0, 0, 0}},
      {"half-transparent colour",
       cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 100, 255, 128)),
       {127, 177, 255}},
      {"grey", cv::Mat(1, 1, CV_8UC1, cv::Scalar(60)), {60, 60, 60}},
      {"grey with alpha", cv::Mat(1, 1, CV_8UC2, cv::Scalar(0, 51)), {204, 204, 204}},
      {"16-bit colour", cv::Mat(1, 1, CV_16UC3, cv::Scalar(0, 257 * 128, 65535)), {0, 128, 255}},
      {"16-bit grey with alpha", cv::Mat(1, 1, CV_16UC2, cv::Scalar(0, 0)), {255, 255, 255}},
      {"float grey", cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.5)), {128, 128, 128}},
      {"float above one saturates", cv::Mat(1, 1, CV_32FC3, cv::Scalar(2, 2, 2)), {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pixelOf(c.image), c.bgr);
  }
}

TEST(PageImage, EightBitColourIsSharedAndOddImagesAreRefused) {
  const cv::Mat bgr(4, 5, CV_8UC3, cv::Scalar(1, 2, 3));
  // An image that is already 8-bit BGR is not copied: the result points at the same pixels, so
  // writing to one changes the other.
  EXPECT_EQ(flattenOnWhite(bgr).data, bgr.data);
  try {
    flattenOnWhite(cv::Mat(2, 2, CV_8UC(5), cv::Scalar::all(0)));
    FAIL() << "five channels accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "image has 5 channels (1 to 4 are read)");
  }
  EXPECT_THROW(flattenOnWhite(cv::Mat()), std::invalid_argument);
}

TEST(PageImage, ReadsEveryPageOfATiffAndAlphaFromAPng) {
  test_support::TempDir dir;
  // Colour, grey and 16-bit pages of different sizes, so each page must be converted by its own
  // type. The 65535 of the last one has to arrive as 255.
  const std::vector<cv::Mat> pages = {cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(10)),
                                      cv::Mat(50, 20, CV_8UC1, cv::Scalar(200)),
                                      cv::Mat(10, 10, CV_16UC1, cv::Scalar(65535))};
  ASSERT_TRUE(cv::imwritemulti(dir.file("three.tif"), pages));
  const std::vector<cv::Mat> read = readPageImages(dir.file("three.tif"));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].at<cv::Vec3b>(0, 0), cv::Vec3b(10, 10, 10));
  EXPECT_EQ(read[1].size(), cv::Size(20, 50));
  EXPECT_EQ(read[1].at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(read[2].at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(readPageImage(dir.file("three.tif")).size(), cv::Size(40, 30));  // the first page

  // Black ink held only in the alpha channel of a transparent page.
  cv::Mat ink(20, 20, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  ink(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar(0, 0, 0, 255));
  ASSERT_TRUE(cv::imwrite(dir.file("ink.png"), ink));
  const cv::Mat page = readPageImage(dir.file("ink.png"));
  ASSERT_EQ(page.type(), CV_8UC3);
  EXPECT_EQ(page.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(page.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0));

  test_support::writeFile(dir.file("bad.png"), "not an image");
  // Both readers must refuse a file that is no image, and a missing file gives the same exception
  // type, not an empty list.
  EXPECT_THROW(readPageImage(dir.file("bad.png")), std::invalid_argument);
  EXPECT_THROW(readPageImages(dir.file("bad.png")), std::invalid_argument);
  EXPECT_THROW(readPageImages(dir.file("missing.tif")), std::invalid_argument);
}
