/*
 * Tells how far a page is turned clockwise by asking a four-class model, turning the page back and
 * asking again until it is called upright. Each look scales the image, cuts out its centre, lays
 * it out in planes, runs the session and maps the best score to a label. initModel must succeed
 * first, since without a session the run throws. It sets the session and may replace the labels,
 * which the const methods then only read.
 */
#include "ardux/OrientationNet.h"

#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>

#include "ardux/ImageFile.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"
#include "ardux/PageImage.h"

namespace {

// Three full circles: a model that never calls the page upright still ends.
constexpr int kMaxTotalTurn = 1080;

// A strip a few pixels high and tens of thousands long would be scaled to
// gigabytes before the centre is cut out; pages are far below this.
constexpr int64_t kMaxScaledPixels = int64_t{1} << 26;

}  // namespace

OrientationNet::OrientationNet() : env(makeModelEnv("OrientationNet")) {}

// Ends the session before any other member is destroyed, whatever order they are declared in, so
// the environment it was made with is still there.
OrientationNet::~OrientationNet() { session.reset(); }

void OrientationNet::setGpuIndex(int) {}

// The options are read when initModel creates the session, so a later call does not change a
// session already open.
void OrientationNet::setNumThread(int n) {
  numThread = n;
  applyNumThread(sessionOptions, n);
}

void OrientationNet::initModel(const std::string& modelPath) {
  // Three BGR planes of the page's pixel / 255. The model's classes may come
  // in any order.
  const float scale = static_cast<float>(1.0 / 255.0);
  ModelRole role;
  role.name = "orientation";
  // Must match what preprocessImage really does: no mean is subtracted and each channel is
  // multiplied by 1/255. A change there needs the same change here, or the contract check compares
  // the wrong values.
  role.feeds = {{"BGR", {0.f, 0.f, 0.f}, {scale, scale, scale}}};
  role.height = cropSize;
  role.width = cropSize;
  role.labels = {0, 90, 180, 270};
  role.labelsInAnyOrder = true;
  // A side of -1 fits any size, so the contract, not this shape, holds the model to cropSize.
  const ModelShape shape{"page orientation", {1, 3, -1, -1}, {1, 4}, &role};
  std::optional<ModelContract> contract;
  openModel(modelPath, env, sessionOptions, session, inputNames, outputNames, &shape, &contract);
  // Runs only once the model has been accepted, so a refused one leaves the labels alone. A
  // contract listing [0, 180, 270, 90] makes class 1 mean "180". Without a contract the present
  // labels stay.
  if (contract) {
    std::vector<std::string> own;
    for (int degrees : contract->labels) own.push_back(std::to_string(degrees));
    labels = std::move(own);
  }
}

std::string OrientationNet::orientation(const std::string& imagePath) const {
  return orientationOf(readPageImage(imagePath));
}

std::string OrientationNet::orientationOf(cv::Mat image) const {
  std::string label;
  int total = 0;
  // A label says how far the page is turned clockwise; it is turned back by
  // the rest of the circle and looked at again.
  while (label != "0" && total < kMaxTotalTurn) {
    // The turns work in place: the caller's pixels stay as they were.
    if (total == 0 && !label.empty()) image = image.clone();
    // On the first pass the label is empty, so no branch turns the image and it is only
    // classified. Each branch adds the clockwise turn it makes, which completes the label to 360.
    if (label == "90") {
      image = matRotateClockWise270(image);
      total += 270;
    } else if (label == "180") {
      image = matRotateClockWise180(image);
      total += 180;
    } else if (label == "270") {
      image = matRotateClockWise90(image);
      total += 90;
    }
    label = getOrientation(image);
  }
  // The page's original turn is what the corrections lack to a full circle. Labels "90" and then
  // "180" add 270 + 180 = 450, which leaves 90, so the answer is "270".
  const int rest = total % 360;
  return rest == 0 ? "0" : std::to_string(360 - rest);
}

std::string OrientationNet::getOrientation(cv::Mat image) const {
  // The input tensor uses this buffer without copying it, so the vector has to live until the run
  // is over.
  std::vector<float> values = convertToTensor(preprocessImage(image));
  const std::vector<int64_t> shape = {1, 3, cropSize, cropSize};
  const std::vector<Ort::Value> outputs =
      runSession(session.get(), inputNames, outputNames, values, shape, OrtArenaAllocator);
  return processOutput(outputs);
}

cv::Mat OrientationNet::preprocessImage(cv::Mat image) const {
  const ScaleParam s = getScaleParam1(image, targetSize);
  // Widened before multiplying, since the product of two int sides can overflow. The limit equals
  // 8192 x 8192 pixels, and it is tested before resize allocates anything.
  if (static_cast<int64_t>(s.dstWidth) * s.dstHeight > kMaxScaledPixels) {
    throw std::invalid_argument("image of " + std::to_string(image.cols) + "x" +
                                std::to_string(image.rows) +
                                " is too elongated for the orientation model");
  }
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(s.dstWidth, s.dstHeight), 0, 0, cv::INTER_LINEAR);
  cv::Mat scaled;
  centerCrop(resized, cv::Size(cropSize, cropSize)).convertTo(scaled, CV_32F, 1.0 / 255.0);
  return scaled;
}

// Turns interleaved pixels into three consecutive planes, keeping the channel order. In a 2x2
// image a plane holds 4 values, so pixel 1 goes to indices 1, 5 and 9.
std::vector<float> OrientationNet::convertToTensor(const cv::Mat& image) const {
  CV_Assert(image.type() == CV_32FC3);
  const size_t plane = static_cast<size_t>(image.rows) * image.cols;
  std::vector<float> values(plane * 3);
  size_t p = 0;
  for (int y = 0; y < image.rows; ++y) {
    // The pointer is fetched for each row because a Mat's rows may have padding between them.
    const cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    for (int x = 0; x < image.cols; ++x, ++p) {
      values[p] = row[x][0];
      values[plane + p] = row[x][1];
      values[2 * plane + p] = row[x][2];
    }
  }
  return values;
}

std::string OrientationNet::processOutput(const std::vector<Ort::Value>& outputs) const {
  if (outputs.empty()) throw std::runtime_error("No output values");
  const Ort::Value& output = outputs.front();
  if (output == nullptr || !output.IsTensor()) throw std::runtime_error("Output is not a tensor");
  const Ort::TensorTypeAndShapeInfo info = output.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw std::runtime_error("Unexpected tensor data type");
  }
  const std::vector<int64_t> shape = info.GetShape();
  if (shape.size() != 2 || shape[0] != 1) {
    throw std::runtime_error("Unexpected output tensor shape");
  }
  const float* scores = output.GetTensorData<float>();
  int64_t winner = 0;
  for (int64_t i = 1; i < shape[1]; ++i) {
    // The strict comparison lets the lower class win a tie.
    if (scores[i] > scores[winner]) winner = i;
  }
  // A model whose output size is left open passes the shape check at loading, so it may still
  // answer with more classes than there are labels. With four labels, class 4 is refused here.
  if (winner >= static_cast<int64_t>(labels.size())) {
    throw std::runtime_error("Model answered class " + std::to_string(winner) + " of " +
                             std::to_string(shape[1]) + ", but only " +
                             std::to_string(labels.size()) + " orientation labels are known");
  }
  return labels[static_cast<size_t>(winner)];
}

// The image must be at least as large as the crop on both sides, or OpenCV throws. Offsets round
// down: cutting 224 out of 257 starts at 16. The clone gives the crop its own pixels, so it does
// not keep the whole resized image alive.
cv::Mat OrientationNet::centerCrop(const cv::Mat& image, cv::Size size) const {
  const cv::Rect centre((image.cols - size.width) / 2, (image.rows - size.height) / 2, size.width,
                        size.height);
  return image(centre).clone();
}
