/*
 * Tests the classifier that tells upright crops (index 0) from upside-down ones (index 1).
 * scoreToAngle gets hand-made scores, while getAngles runs painted crops through fixture models;
 * its fourth argument switches classification on and its fifth the majority rule. The net loaded
 * with the left/right model is shared between tests, so a setting changed on it would carry over
 * to later tests in the same process.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "ardux/AngleNet.h"

using test_support::fixture;

namespace {

// A crop for the left/right fixture: dark on the left reads upright (0),
// dark on the right upside down (1).
cv::Mat crop(int angleClass, int width = 120, int height = 30) {
  cv::Mat img(height, width, CV_8UC3, cv::Scalar::all(255));
  const int half = width / 2;
  img(cv::Rect(angleClass == 0 ? 0 : width - half, 0, half, height)).setTo(cv::Scalar::all(0));
  return img;
}

AngleNet& leftRightNet() {
  static AngleNet net;
  static bool loaded = false;
  if (!loaded) {
    net.setNumThread(1);
    net.initModel(fixture("cls_left_right.onnx"));
    // Set only once initModel has returned, so a load that throws is tried again on the next call.
    loaded = true;
  }
  return net;
}

}  // namespace

TEST(AngleNet, ScoreToAnglePicksTheFirstHighestPositiveScore) {
  // An ordered comparison with NaN is false, so a search that took the first score as its starting
  // best would stay on it; {nan, 0.2} has to give class 1.
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> scores;
    int index;
    float score;
  } cases[] = {
      {{0.5f, 0.5f}, 0, 0.5f},                              // a tie keeps the earlier class
      {{0.3f, 0.7f}, 1, 0.7f},       {{0.f, 0.f}, 0, 0.f},  // nothing above 0
      {{-1.f, -0.5f}, 0, 0.f},       {{}, 0, 0.f},
      {{nan, 0.2f}, 1, 0.2f},  // not a number never wins
      {{0.1f, 0.2f, 0.7f}, 2, 0.7f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.scores));
    const Angle a = scoreToAngle(c.scores);
    EXPECT_EQ(a.index, c.index);
    EXPECT_EQ(a.score, c.score);
    EXPECT_EQ(a.time, 0.0);
  }
}

TEST(AngleNet, ClassifiesEveryCropStretchedTo192By48) {
  // A thin tall crop and a long flat one are stretched like any other.
  std::vector<cv::Mat> crops = {crop(0), crop(1), crop(0, 10, 500), crop(1, 500, 10)};
  const auto angles = leftRightNet().getAngles(crops, "", "", true, false);
  ASSERT_EQ(angles.size(), 4u);
  const int expected[] = {0, 1, 0, 1};
  for (size_t i = 0; i < angles.size(); ++i) {
    EXPECT_EQ(angles[i].index, expected[i]) << "crop " << i;
    EXPECT_GT(angles[i].score, 0.99f);
    EXPECT_GT(angles[i].time, 0.0);
  }
  EXPECT_EQ(crops[0].size(), cv::Size(120, 30));  // crops are not changed
}

TEST(AngleNet, MajorityRuleGivesEveryCropTheMajorityIndex) {
  // An even split goes to 1: the sum of the indices only has to reach half the crop count, not
  // pass it.
  struct Case {
    std::vector<int> classes;
    int majority;
  } cases[] = {
      {{1, 1, 0, 0}, 1},  // sum 2, half 2
      {{1, 0, 0}, 0},     // sum 1, half 1.5
      {{1, 1, 0}, 1},    {{0}, 0}, {{1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.classes));
    std::vector<cv::Mat> crops;
    for (int k : c.classes) crops.push_back(crop(k));
    const auto own = leftRightNet().getAngles(crops, "", "", true, false);
    const auto voted = leftRightNet().getAngles(crops, "", "", true, true);
    ASSERT_EQ(voted.size(), c.classes.size());
    for (size_t i = 0; i < voted.size(); ++i) {
      EXPECT_EQ(voted[i].index, c.majority);
      EXPECT_EQ(voted[i].score, own[i].score);  // a crop keeps its own score
      EXPECT_GT(voted[i].time, 0.0);
    }
  }
}

TEST(AngleNet, SwitchedOffItClassifiesNothing) {
  AngleNet unloaded;  // no model: nothing may run
  std::vector<cv::Mat> crops = {crop(0), cv::Mat()};
  for (bool most : {false, true}) {
    // The result still has one entry per crop, even for the empty image. With the vote on, two
    // indices of -1 would sum to -2, below half of 2, and turn into 0; staying at -1 shows that
    // the vote is skipped too.
    const auto angles = unloaded.getAngles(crops, "", "", false, most);
    ASSERT_EQ(angles.size(), 2u);
    for (const auto& a : angles) {
      EXPECT_EQ(a.index, -1);
      EXPECT_EQ(a.score, 0.f);
      EXPECT_EQ(a.time, 0.0);
    }
  }
  std::vector<cv::Mat> none;
  EXPECT_TRUE(leftRightNet().getAngles(none, "", "", true, true).empty());
}

TEST(AngleNet, ConstantModelScoresAreTakenAsGiven) {
  AngleNet net;
  net.initModel(fixture("cls_upside_down.onnx"));
  std::vector<cv::Mat> crops = {crop(0)};
  const auto angles = net.getAngles(crops, "", "", true, true);
  // This crop reads as 0 with the left/right model, so the 1 can only come from this model's fixed
  // scores.
  EXPECT_EQ(angles[0].index, 1);
  EXPECT_EQ(angles[0].score, 0.75f);
}
