// Line recogniser: a CTC model reads each straightened crop; its per-step
// class scores are decoded greedily against the character list, every
// character is placed on the page along the region's box, and the line is
// split into words.
#ifndef ARDUX_CRNN_NET_H
#define ARDUX_CRNN_NET_H

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ardux/OcrStruct.h"

class CrnnNet {
 public:
  CrnnNet();
  ~CrnnNet();
  CrnnNet(const CrnnNet&) = delete;
  CrnnNet& operator=(const CrnnNet&) = delete;

  void setGpuIndex(int gpuIndex);  // accepted and ignored: models run on the CPU
  void setNumThread(int numThread);
  // Reads the character list: "#" (the CTC blank), one entry per line of
  // keysPath (see CharacterList.h), and " "; then opens the model, which must
  // answer [1, T, N] with N the list's size. A list that cannot be read
  // (missing, not a regular file, over kMaxTextFileBytes, not UTF-8), whose
  // size is not the model's class count, or that is not the list the model's
  // contract names (see ModelContract.h), and a contract that does not fit,
  // throw std::runtime_error naming the list or model file; a model that
  // cannot be loaded or is not a recogniser Ort::Exception. Either way the
  // wrapper is unchanged.
  void initModel(const std::string& modelPath, const std::string& keysPath);

  // One line per crop; textBoxes[i] is the detector's box of partImages[i]
  // (padded-image coordinates) and must exist for every crop. Crops whose
  // widths at height 48 lie within batchSlack pixels of each other go through
  // the model together, at most maxBatch at a time, each padded on the right
  // to the widest of its batch by repeating its last column (as the model
  // extends every input) and read over its own steps only. crnnTime is the
  // batch's time shared out by width.
  std::vector<TextLine> getTextLines(std::vector<cv::Mat>& partImages, const char* path,
                                     const char* imgName, std::vector<TextBox> textBoxes,
                                     int padding);
  // The line of one crop, scaled to height 48 with its aspect kept. Throws
  // Ort::Exception for a failed run, std::runtime_error for an output that
  // is not [1, T, N] floats, cv::Exception for an empty crop.
  TextLine getTextLine(const cv::Mat& src, TextBox textBox, int padding);
  // Greedy CTC decoding of h steps of w class scores (step-major). A class
  // index outside the character list counts as blank. Throws
  // std::invalid_argument when outputData holds fewer than h*w scores or the
  // box has not four corners.
  TextLine scoreToTextLine(const std::vector<float>& outputData, uint64_t h, uint64_t w,
                           TextBox textBox, int padding);

  // Fills textLine.words from its characters and returns a copy of the line:
  // "en&num" runs split at spaces (which belong to no word), every CJK
  // ideograph a word of its own, a change of script class ends a word.
  static TextLine splitWords(TextLine& textLine);
  // True when str starts with a character of U+4E00..U+9FFF.
  static bool isChinese(const std::string& str);

  // Crops per model run (1 runs each crop alone) and the most columns a crop
  // may be padded by to join a batch (0: only crops of equal width share a
  // run, which gives exactly the one-by-one result). A model that does not
  // take batches runs every crop alone whatever these say.
  int maxBatch = 8;
  int batchSlack = 0;
  // True when the opened model takes several crops per run and answers
  // ceil(width / 4) steps for a crop of that width.
  bool batchable = false;

  std::unique_ptr<Ort::Session> session;
  Ort::Env env;
  Ort::SessionOptions sessionOptions;
  int numThread = 0;
  std::vector<Ort::AllocatedStringPtr> inputNames;
  std::vector<Ort::AllocatedStringPtr> outputNames;
  const float meanValues[3] = {127.5f, 127.5f, 127.5f};
  const float normValues[3] = {0.007843138f, 0.007843138f, 0.007843138f};  // 1/127.5
  const int dstHeight = 48;
  std::vector<std::string> keys;

 private:
  bool takesBatches();
  // The lines of inputs[group[k]] (crops at height 48) read in one run.
  std::vector<TextLine> readBatch(const std::vector<cv::Mat>& inputs,
                                  const std::vector<size_t>& group,
                                  const std::vector<TextBox>& textBoxes, int padding);
};

#endif  // ARDUX_CRNN_NET_H
