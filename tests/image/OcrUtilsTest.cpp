/*
 * Checks the image helpers around text detection and recognition: working out resized dimensions,
 * turning and cropping pages, fitting a line image to a fixed size, drawing boxes and building
 * file names. Most tests feed small synthetic images, either blank ones where only the size
 * matters or numbered ones whose pixels reveal where they came from, and compare with values
 * worked out by hand. The scaling tests belong together, since a ScaleParam from getScaleParam may
 * hold a side of 0, which checkScaleParam then refuses. The drawing tests use one picture as the
 * reference for all three ways of passing a box.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "TestSupport.h"
#include "ardux/OcrUtils.h"

namespace {

// Takes width before height, while cv::Mat takes rows first. Black also lets drawn outlines stand
// out.
cv::Mat blank(int width, int height) { return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0)); }

// Every pixel distinct, so a turned or cropped image can be checked exactly.
cv::Mat numbered(int width, int height) {
  // Blue holds the column and green the row, so a pixel tells its own position: x = 3, y = 2 gives
  // (3, 2, 47), as 21 + 26 = 47.
  cv::Mat img(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      img.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x * 7 + y * 13) % 256);
  return img;
}

// Size and type are compared first because cv::norm throws when they differ; the short circuit
// turns that into a plain false.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The input size and target of one scaling case, then the size expected from it.
struct ScaleCase {
  int width, height, target;
  int dstWidth, dstHeight;
};

// Lets PrintToString show a case as text in the trace. It has to be in the namespace of ScaleCase
// to be found by argument lookup.
std::ostream& operator<<(std::ostream& os, const ScaleCase& c) {
  return os << c.width << "x" << c.height << " target " << c.target << " -> " << c.dstWidth << "x"
            << c.dstHeight;
}

}  // namespace

// An int as second argument picks the form whose target is the length of the longer side. Both
// sides are scaled and then lowered to a multiple of 32: 1224x1100 at ratio 1 becomes 38 * 32 =
// 1216 by 34 * 32 = 1088.
TEST(OcrUtils, ScaleParamSizeFormLowersSidesToMultiplesOf32) {
  const ScaleCase cases[] = {
      {1224, 1100, 1224, 1216, 1088},                                  // ratio 1
      {100, 40, 100, 96, 32},         {2448, 2200, 1224, 1216, 1088},  // ratio 0.5
      {1024, 768, 1024, 1024, 768},  // already multiples: unchanged
      {1000, 20, 1000, 992, 32},     // a side between 1 and 31 becomes 32
      {3000, 1, 64, 64, 0},          // a side that scales to 0 stays 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    const ScaleParam s = getScaleParam(blank(c.width, c.height), c.target);
    EXPECT_EQ(s.srcWidth, c.width);
    EXPECT_EQ(s.srcHeight, c.height);
    EXPECT_EQ(s.dstWidth, c.dstWidth);
    EXPECT_EQ(s.dstHeight, c.dstHeight);
    // The ratios come from the lowered sizes, not from the target, and so differ per axis:
    // 1216/1224 and 1088/1100. Using them maps coordinates between the two images without drift.
    EXPECT_FLOAT_EQ(s.ratioWidth, float(c.dstWidth) / float(c.width));
    EXPECT_FLOAT_EQ(s.ratioHeight, float(c.dstHeight) / float(c.height));
  }
  const ScaleParam same = getScaleParam(blank(1024, 768), 1024);
  // Sides that did not change must give exactly 1, so this compares without a tolerance.
  EXPECT_EQ(same.ratioWidth, 1.0f);
  EXPECT_EQ(same.ratioHeight, 1.0f);
}

// Here the target is for the shorter side and the longer one follows: 1920x1080 scales by 256/1080
// to 455x256, then 455 is lowered to 448. In the last case 41 scales to just under 256, is cut to
// 255 and so falls to 224.
TEST(OcrUtils, ScaleParamShorterSideFormScalesTheShorterSide) {
  const ScaleCase cases[] = {
      {1000, 750, 256, 320, 256},
      {1920, 1080, 256, 448, 256},
      {100, 100, 256, 256, 256},
      {41, 100, 256, 224, 608},  // 256/41*41 falls just short of 256 in float
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    const ScaleParam s = getScaleParam1(blank(c.width, c.height), c.target);
    EXPECT_EQ(s.dstWidth, c.dstWidth);
    EXPECT_EQ(s.dstHeight, c.dstHeight);
  }
}

// A float as second argument picks this form, so the literal's type matters. A side that is
// already a multiple of 32 stays; another is lowered to one and then loses 32 more, but never ends
// below 32.
TEST(OcrUtils, ScaleParamFactorFormDropsAFurther32) {
  struct Case {
    int width, height;
    float factor;
    int dstWidth, dstHeight;
  } cases[] = {
      {100, 64, 1.0f, 64, 64},   // 100 -> 96 - 32; 64 stays
      {70, 128, 1.0f, 32, 128},  // 70 -> 64 - 32
      {40, 33, 1.0f, 32, 32},    // below 32 after the extra step -> 32
      {200, 100, 0.5f, 64, 32},  // 100 -> 64; 50 -> 32 - 32 -> 32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const ScaleParam s = getScaleParam(blank(c.width, c.height), c.factor);
    EXPECT_EQ(s.dstWidth, c.dstWidth);
    EXPECT_EQ(s.dstHeight, c.dstHeight);
  }
}

TEST(OcrUtils, CheckScaleParamRefusesAZeroSideNamingTheSizes) {
  // 100x40 becomes 96x32, with both sides above 0, so it passes.
  EXPECT_NO_THROW(checkScaleParam(getScaleParam(blank(100, 40), 100)));
  // 1 * 64/3000 is cut to 0. The message must name both sizes, so that the user can see which
  // image was too thin.
  const ScaleParam zero = getScaleParam(blank(3000, 1), 64);
  try {
    checkScaleParam(zero);
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "image of 3000x1 would be resized to 64x0: a side of 0 cannot be processed");
  }
  // An empty image has no sides to scale and must end in the same exception.
  EXPECT_THROW(checkScaleParam(getScaleParam(cv::Mat(), 64)), std::invalid_argument);
}

// The values fit the shorter side divided by 1000 in whole numbers, plus 2. The 5000 in the first
// case shows that the longer side has no influence.
TEST(OcrUtils, ThicknessGrowsWithTheShorterSide) {
  EXPECT_EQ(getThickness(blank(999, 5000)), 2);
  EXPECT_EQ(getThickness(blank(1000, 1000)), 3);
  EXPECT_EQ(getThickness(blank(2000, 3000)), 4);
}

// The text is not decoded as UTF-8: the two bytes of one accented letter become two elements. As
// signed char, 0xC3 is 195 - 256 = -61 and 0xA9 is 169 - 256 = -87.
TEST(OcrUtils, StrToWstrWidensEachByteAsSignedChar) {
  EXPECT_EQ(strToWstr(""), std::wstring());
  const std::wstring w = strToWstr("a\xC3\xA9");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], L'a');
  EXPECT_EQ(static_cast<int>(w[1]), -61);
  EXPECT_EQ(static_cast<int>(w[2]), -87);
}

TEST(OcrUtils, QuarterTurnsMovePixelsAsNamed) {
  // Unequal sides make a missing exchange of width and height visible. Each call gets a clone, so
  // a turn made in place cannot alter the image compared against.
  const cv::Mat img = numbered(4, 3);
  const cv::Mat cw90 = matRotateClockWise90(img.clone());
  ASSERT_EQ(cw90.size(), cv::Size(3, 4));
  // Clockwise: the bottom-left pixel comes to the top-left.
  EXPECT_EQ(cw90.at<cv::Vec3b>(0, 0), img.at<cv::Vec3b>(2, 0));
  // at() takes row, then column, so this is the top right corner, where a clockwise turn brings
  // the old top left pixel.
  EXPECT_EQ(cw90.at<cv::Vec3b>(0, 2), img.at<cv::Vec3b>(0, 0));

  const cv::Mat cw270 = matRotateClockWise270(img.clone());
  ASSERT_EQ(cw270.size(), cv::Size(3, 4));
  // Counter-clockwise: the top-right pixel comes to the top-left.
  EXPECT_EQ(cw270.at<cv::Vec3b>(0, 0), img.at<cv::Vec3b>(0, 3));

  const cv::Mat r180 = matRotateClockWise180(img.clone());
  ASSERT_EQ(r180.size(), img.size());
  EXPECT_EQ(r180.at<cv::Vec3b>(0, 0), img.at<cv::Vec3b>(2, 3));
  EXPECT_EQ(r180.at<cv::Vec3b>(2, 3), img.at<cv::Vec3b>(0, 0));

  // 90 and 270 degrees add up to a full turn, as do two of 180, so every pixel has to be back in
  // place, not just the corners checked above.
  EXPECT_TRUE(samePixels(matRotateClockWise270(matRotateClockWise90(img.clone())), img));
  EXPECT_TRUE(samePixels(matRotateClockWise180(matRotateClockWise180(img.clone())), img));
}

TEST(OcrUtils, RotateCropOfAxisAlignedBoxesKeepsOrTurnsThem) {
  const cv::Mat page = numbered(300, 200);
  // 100 wide, 30 high: the same pixels as the box.
  const cv::Mat wide = getRotateCropImage(page, {{10, 20}, {110, 20}, {110, 50}, {10, 50}});
  ASSERT_EQ(wide.size(), cv::Size(100, 30));
  EXPECT_TRUE(samePixels(wide, page(cv::Rect(10, 20, 100, 30))));

  // 30 wide, 100 high: turned counter-clockwise to lie horizontally.
  const cv::Mat tall = getRotateCropImage(page, {{40, 50}, {70, 50}, {70, 150}, {40, 150}});
  ASSERT_EQ(tall.size(), cv::Size(100, 30));
  cv::Mat expected;
  // Transposing and then flipping top to bottom is a quarter turn counter-clockwise. The box has a
  // height of 100/30 = 3.3 times its width, well over the ratio of 1.5.
  cv::transpose(page(cv::Rect(40, 50, 30, 100)), expected);
  cv::flip(expected, expected, 0);
  EXPECT_TRUE(samePixels(tall, expected));

  // 30 wide, 44 high is under the 1.5 ratio and stays upright.
  const cv::Mat upright = getRotateCropImage(page, {{5, 5}, {35, 5}, {35, 49}, {5, 49}});
  EXPECT_EQ(upright.size(), cv::Size(30, 44));
}

TEST(OcrUtils, RotateCropStraightensATiltedBox) {
  // A dark bar drawn at a slant; its straightened crop is dark in the middle.
  cv::Mat page(200, 300, CV_8UC3, cv::Scalar::all(255));
  const std::vector<cv::Point> box = {{50, 60}, {250, 40}, {253, 70}, {53, 90}};
  // The bar keeps about nine pixels from the upper and lower edges of the box: at x = 60 the box
  // starts near y = 59 and the bar at 68. Rows 12 to 17 of the crop are therefore well inside it
  // and rows 0 to 2 outside.
  const std::vector<cv::Point> inner = {{60, 68}, {240, 50}, {242, 62}, {62, 80}};
  cv::fillConvexPoly(page, inner, cv::Scalar::all(0));
  const cv::Mat crop = getRotateCropImage(page, box);
  // The side lengths are cut to whole pixels, not rounded, so 200.99 gives 200.
  EXPECT_EQ(crop.cols, 200);  // |(50,60)-(250,40)| = 200.99
  EXPECT_EQ(crop.rows, 30);   // |(50,60)-(53,90)| = 30.15
  EXPECT_LT(cv::mean(crop(cv::Rect(20, 12, 160, 6)))[0], 20.0);
  EXPECT_GT(cv::mean(crop(cv::Rect(0, 0, 200, 3)))[0], 200.0);
}

TEST(OcrUtils, RotateCropOutsideTheImageThrowsOpenCvException) {
  const cv::Mat page = numbered(50, 50);
  // The box reaches x = 80 on a page 50 wide. It is not clipped to the page; callers have to
  // expect the exception.
  EXPECT_THROW(getRotateCropImage(page, {{40, 0}, {80, 0}, {80, 20}, {40, 20}}), cv::Exception);
}

TEST(OcrUtils, AdjustTargetImgLetterboxesOnWhite) {
  cv::Mat small(20, 50, CV_8UC3, cv::Scalar(10, 20, 30));
  // Scaling follows the height: 48/20 = 2.4 turns 50 columns into 120, and the other 72 of the 192
  // are filled with white on the right.
  const cv::Mat out = adjustTargetImg(small, 192, 48);
  ASSERT_EQ(out.size(), cv::Size(192, 48));
  EXPECT_EQ(cv::mean(out(cv::Rect(0, 0, 120, 48))), cv::Scalar(10, 20, 30, 0));
  EXPECT_EQ(cv::mean(out(cv::Rect(120, 0, 72, 48))), cv::Scalar(255, 255, 255, 0));

  cv::Mat wide = numbered(400, 24);
  // 400x24 doubles to 800x48, wider than the target. The left 192 columns are kept at full scale
  // instead of squeezing the line to fit.
  const cv::Mat cut = adjustTargetImg(wide, 192, 48);
  cv::Mat resized;
  cv::resize(wide, resized, cv::Size(800, 48));
  EXPECT_TRUE(samePixels(cut, resized(cv::Rect(0, 0, 192, 48))));
}

TEST(OcrUtils, DrawTextBoxDrawsRedOutlines) {
  cv::Mat img = blank(60, 40);
  drawTextBox(img, std::vector<cv::Point>{{10, 10}, {50, 10}, {50, 30}, {10, 30}}, 1);
  // Row 10, column 30 lies on the top edge, and row 20, column 50 on the right one. Colours are
  // BGR, so red is the last value.
  EXPECT_EQ(img.at<cv::Vec3b>(10, 30), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(img.at<cv::Vec3b>(20, 50), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(img.at<cv::Vec3b>(20, 30), cv::Vec3b(0, 0, 0));  // inside stays

  cv::Mat viaRect = blank(60, 40);
  // Centre (30, 20) with size 40x20 and no angle has the same corners as above, so the result must
  // match pixel for pixel.
  drawTextBox(viaRect, cv::RotatedRect(cv::Point2f(30, 20), cv::Size2f(40, 20), 0), 1);
  EXPECT_TRUE(samePixels(viaRect, img));

  cv::Mat viaList = blank(60, 40);
  drawTextBoxes(viaList, {TextBox{{{10, 10}, {50, 10}, {50, 30}, {10, 30}}, 0.9f}}, 1);
  EXPECT_TRUE(samePixels(viaList, img));
}

TEST(OcrUtils, GetBoxReturnsTheRectanglePointsInOrder) {
  // An angle of 30 degrees gives four distinct corners off the pixel grid, so rounding or another
  // order would show.
  const cv::RotatedRect rect(cv::Point2f(10, 10), cv::Size2f(8, 4), 30);
  cv::Point2f pts[4];
  rect.points(pts);
  const auto box = getBox(rect);
  ASSERT_EQ(box.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(box[i], pts[i]);
}

// The parts are joined with nothing added, so the folder has to bring its own slash. The image's
// extension is kept, and the suffix goes after it.
TEST(OcrUtils, FileNamesConcatenateTheirParts) {
  EXPECT_EQ(getSrcImgFilePath("/data/", "a.png"), "/data/a.png");
  EXPECT_EQ(getResultTxtFilePath("/data/", "a.png"), "/data/a.png-result.txt");
  EXPECT_EQ(getResultImgFilePath("/data/", "a.png"), "/data/a.png-result.jpg");
  EXPECT_EQ(getDebugImgFilePath("/data/", "a.png", 3, "-part-"), "/data/a.png-part-3.jpg");
  // The largest 64-bit unsigned number must be written in full, which a narrower index type would
  // not do.
  EXPECT_EQ(getDebugImgFilePath("", "a.png", 18446744073709551615ull, "-part-"),
            "a.png-part-18446744073709551615.jpg");
}

TEST(OcrUtils, SaveImgWritesByExtensionAndIgnoresFailures) {
  test_support::TempDir dir;
  cv::Mat img = numbered(16, 8);
  saveImg(img, dir.file("x.png").c_str());
  EXPECT_TRUE(test_support::fileExists(dir.file("x.png")));
  // A folder that does not exist makes the write fail, and saveImg must not throw, so callers
  // cannot learn of the failure from it.
  EXPECT_NO_THROW(saveImg(img, dir.file("missing-folder/x.png").c_str()));
}
