// Text-line direction classifier: tells for every crop whether it is upright
// (class 0) or upside down (class 1), optionally giving every crop the
// majority class of the page.
#ifndef ARDUX_ANGLE_NET_H
#define ARDUX_ANGLE_NET_H

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ardux/OcrStruct.h"

class AngleNet {
 public:
  AngleNet();
  ~AngleNet();
  AngleNet(const AngleNet&) = delete;
  AngleNet& operator=(const AngleNet&) = delete;

  void setGpuIndex(int gpuIndex);  // accepted and ignored: models run on the CPU
  void setNumThread(int numThread);
  // Opens the model. Throws Ort::Exception, or std::runtime_error for a
  // contract that does not fit (see ModelContract.h); the wrapper is left
  // unchanged.
  void initModel(const std::string& modelPath);

  // One Angle per crop, in order. With doAngle false nothing runs and every
  // Angle is {-1, 0, 0}; with mostAngle every crop gets the majority index
  // and keeps its own score and time. Crops are classified maxBatch per run
  // (each charged an equal share of its run's time). Throws what the model
  // run throws, std::runtime_error for an output without a row per crop.
  std::vector<Angle> getAngles(std::vector<cv::Mat>& partImages, const char* path,
                               const char* imgName, bool doAngle, bool mostAngle);
  // Crops per model run when the model takes batches (see batchable). 16
  // raised the tool's peak memory on a page from 258 to 301 MB; 4 keeps it at 282.
  int maxBatch = 4;
  // True when the opened model takes several crops per run.
  bool batchable = false;

  // Classifies one crop already resized to dstWidth x dstHeight (time 0).
  Angle getAngle(const cv::Mat& src);

  std::unique_ptr<Ort::Session> session;
  Ort::Env env;
  Ort::SessionOptions sessionOptions;
  int numThread = 0;
  std::vector<Ort::AllocatedStringPtr> inputNames;
  std::vector<Ort::AllocatedStringPtr> outputNames;
  const float meanValues[3] = {127.5f, 127.5f, 127.5f};
  const float normValues[3] = {0.007843138f, 0.007843138f, 0.007843138f};  // 1/127.5
  const int dstWidth = 192;
  const int dstHeight = 48;
};

// The first class with the highest score above 0 (index 0, score 0 when no
// score is above 0 or there is none), with time 0.
Angle scoreToAngle(const std::vector<float>& outputData);

// The index of every Angle, in order.
std::vector<int> getAngleIndexes(const std::vector<Angle>& angles);

#endif  // ARDUX_ANGLE_NET_H
