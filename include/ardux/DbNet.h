// Text detector: a segmentation model gives a text probability per pixel of
// the resized page; thresholding, outline search, scoring and growing the
// outlines' rectangles give one scored four-corner box per text region.
#ifndef ARDUX_DB_NET_H
#define ARDUX_DB_NET_H

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ardux/OcrStruct.h"

class DbNet {
 public:
  DbNet();
  ~DbNet();
  DbNet(const DbNet&) = delete;
  DbNet& operator=(const DbNet&) = delete;

  void setGpuIndex(int gpuIndex);  // accepted and ignored: models run on the CPU
  void setNumThread(int numThread);
  // Opens the model. Throws Ort::Exception, or std::runtime_error for a
  // contract that does not fit (see ModelContract.h); the wrapper is left
  // unchanged.
  void initModel(const std::string& modelPath);

  // Boxes of src (the padded page, 8-bit BGR) in src coordinates, scored
  // before growth, last accepted outline first. Throws std::invalid_argument
  // when s has a side of 0, Ort::Exception for a failed run, and
  // std::runtime_error for an output that is not a [.., .., H, W] float map.
  std::vector<TextBox> getTextBoxes(const cv::Mat& src, const ScaleParam& s, float boxScoreThresh,
                                    float boxThresh, float unClipRatio);

  // The same boxes for a scale whose detector input would be too large for
  // one run: the model reads tiles of at most tileSide x tileSide detector
  // pixels (a multiple of 32, at least 256), each cut from src and resized
  // on its own, overlapping their neighbours by kTileOverlap pixels; each
  // tile gives the probabilities of its own middle part to one map of the
  // whole page, which is searched as one (at most 1000 outlines per
  // 1024x1024 pixels of it). A scale that fits one tile is one run, as
  // getTextBoxes. Throws as getTextBoxes, and std::invalid_argument for a
  // bad tileSide.
  std::vector<TextBox> getTextBoxesTiled(const cv::Mat& src, const ScaleParam& s,
                                         float boxScoreThresh, float boxThresh, float unClipRatio,
                                         int tileSide = 1024);
  static constexpr int kTileOverlap = 128;

  std::unique_ptr<Ort::Session> session;
  Ort::Env env;
  Ort::SessionOptions sessionOptions;
  int numThread = 0;
  std::vector<Ort::AllocatedStringPtr> inputNames;
  std::vector<Ort::AllocatedStringPtr> outputNames;
  const float meanValues[3] = {123.675f, 116.28f, 103.53f};
  // 1/58.395, 1/57.12 and 1/57.375 as the nearest floats.
  const float normValues[3] = {0.017124753f, 0.017507004f, 0.017429193f};
};

// The box search on a probability map and its thresholded, dilated byte map.
// Examines at most maxCandidates outlines; returns the boxes in reverse order.
std::vector<TextBox> findRsBoxes(const cv::Mat& probabilityMap, const cv::Mat& dilatedMap,
                                 const ScaleParam& s, float boxScoreThresh, float unClipRatio,
                                 size_t maxCandidates = 1000);

// The rectangle's corners ordered top-left, top-right, bottom-right,
// bottom-left; longerSide receives the rectangle's longer side.
std::vector<cv::Point2f> getMinBoxes(const cv::RotatedRect& box, float& longerSide);

// True when a.x < b.x (y is ignored).
bool cvPointCompare(const cv::Point& a, const cv::Point& b);

// Mean probability inside the quadrilateral box (0 when it covers no pixel).
float boxScoreFast(const std::vector<cv::Point2f>& box, const cv::Mat& probabilityMap);

// The distance by which unClip grows box: |area| * unClipRatio / perimeter.
float getContourArea(const std::vector<cv::Point2f>& box, float unClipRatio);

// The minimum-area rectangle around box grown by getContourArea with round
// joins (a 1x1 rectangle at the origin when growth leaves nothing).
cv::RotatedRect unClip(std::vector<cv::Point2f> box, float unClipRatio);

#endif  // ARDUX_DB_NET_H
