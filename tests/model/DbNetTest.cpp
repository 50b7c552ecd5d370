#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "TestSupport.h"
#include "ardux/DbNet.h"
#include "ardux/OcrUtils.h"

using test_support::fixture;

namespace {

ScaleParam identityScale(int width, int height) {
  return ScaleParam{width, height, width, height, 1.f, 1.f};
}

// Probability and dilated maps with value `probability` on every rectangle.
struct Maps {
  cv::Mat probability, dilated;
  Maps(int width, int height) {
    probability = cv::Mat::zeros(height, width, CV_32FC1);
    dilated = cv::Mat::zeros(height, width, CV_8UC1);
  }
  void blob(const cv::Rect& r, float p = 1.f) {
    probability(r).setTo(p);
    dilated(r).setTo(255);
  }
};

cv::Rect boundsOf(const TextBox& box) { return cv::boundingRect(box.corners); }

}  // namespace

TEST(DbNet, FindsTheDrawnLinesOfAnImageFile) {
  test_support::TempDir dir;
  const std::vector<cv::Rect> bars = {{60, 40, 400, 24}, {60, 120, 300, 24}, {500, 200, 200, 30}};
  cv::imwrite(dir.file("page.png"), test_support::pageWithBars(800, 300, bars));

  const cv::Mat src = cv::imread(dir.file("page.png"), cv::IMREAD_COLOR);
  cv::Mat padded;
  cv::copyMakeBorder(src, padded, 50, 50, 50, 50, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
                     cv::Scalar(255, 255, 255));
  const ScaleParam s = getScaleParam(padded, 600 + 100);  // resized below full size

  DbNet net;
  net.setNumThread(1);
  net.initModel(fixture("det_dark.onnx"));
  const std::vector<TextBox> boxes = net.getTextBoxes(padded, s, 0.5f, 0.3f, 1.6f);
  ASSERT_EQ(boxes.size(), bars.size());
  for (const auto& bar : bars) {
    const cv::Rect inPadded = bar + cv::Point(50, 50);
    bool found = false;
    for (const auto& box : boxes) {
      ASSERT_EQ(box.corners.size(), 4u);
      const cv::Rect b = boundsOf(box);
      if ((b & inPadded) != inPadded) continue;  // must cover the whole bar
      found = true;
      // Grown by area*1.6/perimeter, about 0.8 of the bar height on each side.
      const int grow = bar.height;
      EXPECT_LE(b.width, inPadded.width + 2 * grow + 6);
      EXPECT_LE(b.height, inPadded.height + 2 * grow + 6);
      EXPECT_GT(box.score, 0.9f);
      EXPECT_LT(box.corners[0].x, box.corners[1].x);  // top-left, top-right
      EXPECT_LT(box.corners[1].y, box.corners[2].y);  // top-right, bottom-right
      EXPECT_GT(box.corners[2].x, box.corners[3].x);  // bottom-right, bottom-left
    }
    EXPECT_TRUE(found) << "no box covers " << inPadded;
  }
}

TEST(DbNet, BlankPageGivesNoBox) {
  DbNet net;
  net.initModel(fixture("det_dark.onnx"));
  const cv::Mat page(200, 300, CV_8UC3, cv::Scalar::all(255));
  EXPECT_TRUE(net.getTextBoxes(page, getScaleParam(page, 300), 0.5f, 0.3f, 1.6f).empty());
}

TEST(DbNet, RefusesAZeroSideAndABadOutputShape) {
  DbNet net;
  net.initModel(fixture("det_dark.onnx"));
  const cv::Mat thin(1, 3000, CV_8UC3, cv::Scalar::all(255));
  EXPECT_THROW(net.getTextBoxes(thin, getScaleParam(thin, 64), 0.5f, 0.3f, 1.6f),
               std::invalid_argument);

  // A model without a one-channel map is refused when it is loaded.
  DbNet flat;
  try {
    flat.initModel(fixture("flat_output.onnx"));
    FAIL() << "expected Ort::Exception";
  } catch (const Ort::Exception& e) {
    EXPECT_EQ(std::string(e.what()), fixture("flat_output.onnx") +
                                         " is not a detector model: it answers an output of "
                                         "shape [1,?] where [1,1,?,?] is needed");
  }
  EXPECT_EQ(flat.session, nullptr);
}

TEST(DbNet, ThresholdCountsTruncatedBytesAboveBoxThreshTimes255) {
  // The fixture answers a band of 76.9/255 (byte 76 when truncated: not text
  // at 0.3, although it would round to 77) and a band of 77.2/255 (byte 77).
  DbNet net;
  net.initModel(fixture("det_const_bands.onnx"));
  const cv::Mat page(64, 64, CV_8UC3, cv::Scalar::all(255));
  const auto boxes = net.getTextBoxes(page, getScaleParam(page, 64), 0.0f, 0.3f, 1.6f);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_GT(boundsOf(boxes[0]).y, 32);  // the lower band, rows 40 to 49
}

TEST(DbNet, ExaminesAtMostAThousandOutlines) {
  Maps maps(8 * 40, 8 * 30);  // 1200 separate 5x5 blobs
  for (int row = 0; row < 30; ++row)
    for (int col = 0; col < 40; ++col) maps.blob(cv::Rect(col * 8 + 1, row * 8 + 1, 5, 5));
  const auto boxes =
      findRsBoxes(maps.probability, maps.dilated, identityScale(320, 240), 0.5f, 1.6f);
  EXPECT_EQ(boxes.size(), 1000u);
}

TEST(DbNet, SizeAndScoreTestsUseTheirExactBounds) {
  struct Case {
    const char* name;
    cv::Rect blob;
    float probability, boxScoreThresh, unClipRatio;
    size_t boxes;
  } cases[] = {
      {"isolated pixel after dilation (side 1)", {10, 10, 2, 2}, 1.f, 0.5f, 1.6f, 0},
      {"thin 10x2 rectangle passes on its longer side", {10, 10, 11, 3}, 1.f, 0.5f, 1.6f, 1},
      {"3x3 rectangle passes the first size test", {10, 10, 4, 4}, 1.f, 0.5f, 1.6f, 1},
      {"3x3 rectangle grown to exactly 5.0 passes the second", {10, 10, 4, 4}, 1.f, 0.5f, 1.0f, 1},
      {"3x3 rectangle grown too little fails the second", {10, 10, 4, 4}, 1.f, 0.5f, 0.5f, 0},
      {"score equal to the threshold passes", {10, 10, 20, 6}, 0.5f, 0.5f, 1.6f, 1},
      {"score just under the threshold fails", {10, 10, 20, 6}, 0.5f, 0.50001f, 1.6f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Maps maps(60, 40);
    maps.blob(c.blob, c.probability);
    EXPECT_EQ(findRsBoxes(maps.probability, maps.dilated, identityScale(60, 40), c.boxScoreThresh,
                          c.unClipRatio)
                  .size(),
              c.boxes);
  }
}

TEST(DbNet, CornersMapBackTruncatedAndClamped) {
  Maps maps(100, 50);
  maps.blob(cv::Rect(0, 10, 100, 10));  // touches both sides: growth leaves the map
  const ScaleParam s{150, 80, 100, 50, 0.5f, 0.5f};
  const auto boxes = findRsBoxes(maps.probability, maps.dilated, s, 0.5f, 1.6f);
  ASSERT_EQ(boxes.size(), 1u);
  const auto& c = boxes[0].corners;
  EXPECT_EQ(c[0].x, 0);    // negative -> 0
  EXPECT_EQ(c[1].x, 149);  // beyond srcWidth - 1 -> 149
  EXPECT_EQ(c[2].x, 149);
  EXPECT_EQ(c[3].x, 0);
  // Vertically inside: y / 0.5 truncated.
  EXPECT_GT(c[0].y, 0);
  EXPECT_LT(c[3].y, 79);
  EXPECT_EQ(c[0].y % 2, 0);
}

TEST(DbNet, ReturnsBoxesInReverseOfTheFindersOrder) {
  Maps maps(100, 100);
  maps.blob(cv::Rect(10, 10, 30, 6));
  maps.blob(cv::Rect(10, 50, 60, 6));
  maps.blob(cv::Rect(50, 80, 40, 6));
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(maps.dilated.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  ASSERT_EQ(contours.size(), 3u);
  const auto boxes =
      findRsBoxes(maps.probability, maps.dilated, identityScale(100, 100), 0.5f, 1.6f);
  ASSERT_EQ(boxes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const cv::Rect outline = cv::boundingRect(contours[2 - i]);
    EXPECT_EQ((boundsOf(boxes[i]) & outline), outline) << "box " << i;
  }
}

TEST(DbNet, MinBoxesOrdersCornersClockwiseFromTopLeft) {
  float longer = 0.f;
  const auto axis = getMinBoxes(cv::RotatedRect(cv::Point2f(20, 10), cv::Size2f(30, 8), 0), longer);
  EXPECT_EQ(longer, 30.f);
  EXPECT_EQ(axis, (std::vector<cv::Point2f>{{5, 6}, {35, 6}, {35, 14}, {5, 14}}));

  const auto tall = getMinBoxes(cv::RotatedRect(cv::Point2f(20, 30), cv::Size2f(8, 30), 0), longer);
  EXPECT_EQ(longer, 30.f);
  EXPECT_EQ(tall, (std::vector<cv::Point2f>{{16, 15}, {24, 15}, {24, 45}, {16, 45}}));

  // Tilted: the two leftmost corners by x, the upper of them first.
  const auto tilted =
      getMinBoxes(cv::RotatedRect(cv::Point2f(50, 50), cv::Size2f(60, 10), 10), longer);
  EXPECT_LT(tilted[0].x, tilted[1].x);
  EXPECT_LT(tilted[0].y, tilted[3].y);
  EXPECT_LT(tilted[1].y, tilted[2].y);
}

TEST(DbNet, MinBoxesBreaksEqualRoundedXByItsFixedSequence) {
  // A diamond: top and bottom corners share x = 10 after rounding.
  const cv::RotatedRect diamond(cv::Point2f(10, 10), cv::Size2f(4, 4), 45);
  cv::Point2f p[4];
  diamond.points(p);
  // points() yields left (7.17,10), top (10,7.17), right (12.83,10), bottom (10,12.83).
  ASSERT_NEAR(p[0].x, 7.17f, 0.01f);
  ASSERT_NEAR(p[1].y, 7.17f, 0.01f);
  ASSERT_NEAR(p[3].y, 12.83f, 0.01f);
  float longer = 0.f;
  const auto box = getMinBoxes(diamond, longer);
  // The sequence gives left, top, bottom, right: the fourth (bottom) moves
  // before right but not before top, whose rounded x it only equals. The
  // left pair (left, top): top is higher, so top-left = top, bottom-left =
  // left; the right pair (bottom, right): top-right = right.
  const std::vector<cv::Point2f> expected = {p[1], p[2], p[3], p[0]};
  EXPECT_EQ(box, expected);
  EXPECT_TRUE(cvPointCompare({1, 9}, {2, 0}));
  EXPECT_FALSE(cvPointCompare({2, 0}, {2, 9}));
}

TEST(DbNet, BoxScoreIsTheMeanInsideTheQuadrilateral) {
  cv::Mat map(10, 10, CV_32FC1, cv::Scalar(0));
  map(cv::Rect(0, 0, 5, 10)).setTo(1.f);
  EXPECT_FLOAT_EQ(boxScoreFast({{0, 0}, {9, 0}, {9, 9}, {0, 9}}, map), 0.5f);
  EXPECT_FLOAT_EQ(boxScoreFast({{0, 0}, {4, 0}, {4, 9}, {0, 9}}, map), 1.0f);
  // Corners outside the map are clamped for the bounding box.
  EXPECT_FLOAT_EQ(boxScoreFast({{-3.5f, -2}, {4, -2}, {4, 20}, {-3.5f, 20}}, map), 1.0f);
  // Vertices are truncated: 4.9 -> 4 keeps the right half out.
  EXPECT_FLOAT_EQ(boxScoreFast({{0, 0}, {4.9f, 0}, {4.9f, 9}, {0, 9}}, map), 1.0f);
}

TEST(DbNet, UnClipGrowsByAreaTimesRatioOverPerimeter) {
  const std::vector<cv::Point2f> rect = {{0, 0}, {20, 0}, {20, 10}, {0, 10}};
  EXPECT_FLOAT_EQ(getContourArea(rect, 1.5f), 200.f * 1.5f / 60.f);
  const cv::RotatedRect grown = unClip(rect, 1.5f);  // distance 5
  const float w = std::max(grown.size.width, grown.size.height);
  const float h = std::min(grown.size.width, grown.size.height);
  EXPECT_NEAR(w, 30.f, 0.6f);
  EXPECT_NEAR(h, 20.f, 0.6f);
  EXPECT_NEAR(grown.center.x, 10.f, 0.6f);
  EXPECT_NEAR(grown.center.y, 5.f, 0.6f);

  // A flat polygon grows by nothing and leaves no point: the 1x1 rectangle.
  const cv::RotatedRect none = unClip({{0, 0}, {10, 0}, {10, 0}, {0, 0}}, 1.6f);
  EXPECT_EQ(none.center, cv::Point2f(0, 0));
  EXPECT_EQ(none.size, cv::Size2f(1, 1));
  EXPECT_EQ(none.angle, 0.f);
}
