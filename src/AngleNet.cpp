/*
 * Classifies each part image into one of two directions with an ONNX model. The thread count goes
 * into the session options, so setNumThread must come before initModel, which opens the session
 * that getAngles later runs. Each image is resized to the fixed network input, scored, and reduced
 * to the index of its best class.
 */
#include "ardux/AngleNet.h"

#include <opencv2/imgproc.hpp>

#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"

AngleNet::AngleNet() : env(makeModelEnv("AngleNet")) {}

// The body runs before any member is destroyed, so the session goes while env still exists,
// whatever the members' order.
AngleNet::~AngleNet() { session.reset(); }

void AngleNet::setGpuIndex(int) {}

void AngleNet::setNumThread(int n) {
  numThread = n;
  applyNumThread(sessionOptions, n);
}

void AngleNet::initModel(const std::string& modelPath) {
  static const ModelShape kShape{"direction classifier", {1, 3, -1, -1}, {1, 2}};
  openModel(modelPath, env, sessionOptions, session, inputNames, outputNames, &kShape);
}

std::vector<Angle> AngleNet::getAngles(std::vector<cv::Mat>& partImages, const char*, const char*,
                                       bool doAngle, bool mostAngle) {
  const size_t n = partImages.size();
  std::vector<Angle> angles(n);
  if (!doAngle) {
    // Index -1 marks an image as not classified; the majority vote is skipped too.
    for (auto& a : angles) a = Angle{-1, 0.f, 0.0};
    return angles;
  }
  for (size_t i = 0; i < n; ++i) {
    const double start = getCurrentTime();
    cv::Mat resized;
    cv::resize(partImages[i], resized, cv::Size(dstWidth, dstHeight), 0, 0, cv::INTER_LINEAR);
    Angle angle = getAngle(resized);
    angle.time = getCurrentTime() - start;
    angles[i] = angle;
  }
  // The indexes are 0 or 1, so their sum counts the images of class 1, and a tie goes to 1: 1, 0,
  // 1, 0 sums to 2, reaches half of 4, and all four become 1.
  if (mostAngle) {
    double sum = 0.0;
    for (int index : getAngleIndexes(angles)) sum += static_cast<double>(index);
    const double half = static_cast<double>(static_cast<float>(n) * 0.5f);
    const int majority = sum >= half ? 1 : 0;
    for (auto& a : angles) a.index = majority;
  }
  return angles;
}

Angle AngleNet::getAngle(const cv::Mat& src) {
  return scoreToAngle(
      runImage(session.get(), inputNames, outputNames, src, meanValues, normValues).data);
}

// Picks the highest score: {0.2, 0.8} gives index 1. The comparison is strict and starts from 0,
// so equal scores keep the lower index, and empty output gives index 0 with score 0.
Angle scoreToAngle(const std::vector<float>& outputData) {
  Angle angle{0, 0.f, 0.0};
  for (size_t i = 0; i < outputData.size(); ++i) {
    if (outputData[i] > angle.score) {
      angle.index = static_cast<int>(i);
      angle.score = outputData[i];
    }
  }
  return angle;
}

std::vector<int> getAngleIndexes(const std::vector<Angle>& angles) {
  std::vector<int> indexes;
  indexes.reserve(angles.size());
  for (const auto& a : angles) indexes.push_back(a.index);
  return indexes;
}
