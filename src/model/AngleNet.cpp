/*
 * Tells upright text crops from ones turned by 180 degrees with an ONNX Runtime classifier.
 * initModel opens the session and notes whether it accepts several crops per run; getAngles then
 * resizes and normalises the crops, runs them in groups and passes each output row to
 * scoreToAngle. getAngle scores a single image through the same session. Since that session is
 * shared state, initModel has to come before either.
 */
#include "ardux/AngleNet.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"

AngleNet::AngleNet() : env(makeModelEnv("AngleNet")) {}

// Drops the session before the members are destroyed, so it is gone before env whatever order they
// are declared in.
AngleNet::~AngleNet() { session.reset(); }

void AngleNet::setGpuIndex(int) {}

void AngleNet::setNumThread(int n) {
  numThread = n;
  // ONNX Runtime reads the options when a session is created, so the thread count must be set
  // before initModel.
  applyNumThread(sessionOptions, n);
}

void AngleNet::initModel(const std::string& modelPath) {
  ModelRole role;
  role.name = "classifier";
  role.feeds = {{"BGR", {meanValues, meanValues + 3}, {normValues, normValues + 3}}};
  role.height = dstHeight;
  role.width = dstWidth;
  role.labels = {0, 180};  // class 0 upright, class 1 turned by 180 degrees
  const ModelShape expected{"direction classifier", {-1, 3, -1, -1}, {-1, 2}, &role};
  openBatchModel(modelPath, env, sessionOptions, session, inputNames, outputNames, &expected);
  const std::vector<int64_t> shape =
      session->GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  // A first dimension of -1 leaves the crop count open; with a fixed one getAngles sends the crops
  // one by one.
  batchable = !shape.empty() && shape[0] == -1;
}

std::vector<Angle> AngleNet::getAngles(std::vector<cv::Mat>& partImages, const char*, const char*,
                                       bool doAngle, bool mostAngle) {
  const size_t n = partImages.size();
  std::vector<Angle> angles(n);
  if (!doAngle) {
    // Index -1 marks a crop that was not classified. Returning here also skips the mostAngle vote.
    for (auto& a : angles) a = Angle{-1, 0.f, 0.0};
    return angles;
  }
  // The lower bound of 1 matters: with a step of 0 the loop would not advance.
  const size_t perRun = batchable ? static_cast<size_t>(std::max(1, maxBatch)) : 1;
  for (size_t first = 0; first < n; first += perRun) {
    const size_t count = std::min(perRun, n - first);
    const double start = getCurrentTime();
    std::vector<float> values;
    for (size_t i = first; i < first + count; ++i) {
      cv::Mat resized;
      cv::resize(partImages[i], resized, cv::Size(dstWidth, dstHeight), 0, 0, cv::INTER_LINEAR);
      const std::vector<float> one = substractMeanNormalize(resized, meanValues, normValues);
      values.insert(values.end(), one.begin(), one.end());
    }
    const ModelOutput out = runModel(session.get(), inputNames, outputNames, values,
                                     {static_cast<int64_t>(count), 3, dstHeight, dstWidth});
    const size_t classes = out.data.size() / count;
    // Six crops with 12 values give rows of 2. The size alone is not enough: a [2, 6] output also
    // divides evenly, but its rows are not crops.
    if (classes == 0 || out.data.size() % count != 0 ||
        (count > 1 && (out.shape.empty() || out.shape[0] != static_cast<int64_t>(count)))) {
      throw std::runtime_error("classifier output does not hold one row per crop");
    }
    // Every crop of a run is charged an equal share of it.
    const double each = (getCurrentTime() - start) / static_cast<double>(count);
    for (size_t k = 0; k < count; ++k) {
      const auto row = out.data.begin() + static_cast<std::ptrdiff_t>(k * classes);
      Angle angle =
          scoreToAngle(std::vector<float>(row, row + static_cast<std::ptrdiff_t>(classes)));
      angle.time = each;
      angles[first + k] = angle;
    }
  }
  if (mostAngle) {
    double sum = 0.0;
    for (int index : getAngleIndexes(angles)) sum += static_cast<double>(index);
    // With classes 0 and 1 the sum counts the turned crops. A tie goes to 1: of 4 crops, two
    // turned ones reach half = 2 and all four are marked turned.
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

Angle scoreToAngle(const std::vector<float>& outputData) {
  Angle angle{0, 0.f, 0.0};
  for (size_t i = 0; i < outputData.size(); ++i) {
    // Strictly greater, starting from 0: equal scores keep the lower class, and if no score is
    // above 0 the result is class 0 with score 0.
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
