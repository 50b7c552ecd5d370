// Per-stage times of the recognition pipeline on real pages, from the
// engine's own clocks, plus the time spent inside ONNX Runtime's runs so that
// our own pre- and post-processing is visible as a share of the whole.
//
//   stage_times MODELS_DIR [--repeat N] [--extended] PAGE...
//
// The models are opened as the tool opens them (full graph optimisation);
// --extended opens them at the extended level instead, as OcrInit does.
// Prints, per page and stage, min / median / max milliseconds over N runs
// after one warm-up run. Measure on an otherwise idle machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ardux/Engine.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrUtils.h"
#include "ardux/PageImage.h"
#include "ardux/ResultJson.h"

namespace {

// The settings every host reads a page with.
const ardux::ReadOptions kRead = ardux::defaultReadOptions();

struct Series {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double min() const { return ms.empty() ? 0.0 : *std::min_element(ms.begin(), ms.end()); }
  double median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[s.size() / 2];
  }
  void print(const char* name) const {
    if (ms.empty()) return;
    std::printf("  %-28s %9.2f %9.2f %9.2f\n", name, *std::min_element(ms.begin(), ms.end()),
                median(), *std::max_element(ms.begin(), ms.end()));
  }
};

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The planar values of equally sized images side by side, one tensor.
std::vector<float> stacked(const std::vector<cv::Mat>& images, const float* mean,
                           const float* norm) {
  std::vector<float> values;
  for (const cv::Mat& image : images) {
    const std::vector<float> one = substractMeanNormalize(image, mean, norm);
    values.insert(values.end(), one.begin(), one.end());
  }
  return values;
}

// Time of the model runs alone: the same tensors, in the same runs as the
// engine makes them (direction classifier maxBatch crops a run, recogniser
// crops of equal width together, maxBatch at most), fed straight to the
// sessions.
double runtimeOnly(OcrLite& ocr, const cv::Mat& padded, const ScaleParam& s,
                   const std::vector<cv::Mat>& crops) {
  double total = 0.0;
  cv::Mat resized;
  cv::resize(padded, resized, cv::Size(s.dstWidth, s.dstHeight));
  std::vector<float> values =
      substractMeanNormalize(resized, ocr.dbNet.meanValues, ocr.dbNet.normValues);
  double t = nowMs();
  runModel(ocr.dbNet.session.get(), ocr.dbNet.inputNames, ocr.dbNet.outputNames, values,
           {1, 3, resized.rows, resized.cols});
  total += nowMs() - t;

  const size_t anglePerRun = ocr.angleNet.batchable ? std::max(1, ocr.angleNet.maxBatch) : 1;
  for (size_t first = 0; first < crops.size(); first += anglePerRun) {
    std::vector<cv::Mat> group;
    for (size_t i = first; i < std::min(crops.size(), first + anglePerRun); ++i) {
      cv::Mat angleIn;
      cv::resize(crops[i], angleIn, cv::Size(192, 48));
      group.push_back(angleIn);
    }
    values = stacked(group, ocr.angleNet.meanValues, ocr.angleNet.normValues);
    t = nowMs();
    runModel(ocr.angleNet.session.get(), ocr.angleNet.inputNames, ocr.angleNet.outputNames, values,
             {static_cast<int64_t>(group.size()), 3, 48, 192});
    total += nowMs() - t;
  }

  std::map<int, std::vector<cv::Mat>> byWidth;
  for (const cv::Mat& crop : crops) {
    const int width = static_cast<int>(crop.cols * (48.0f / crop.rows));
    cv::Mat recIn;
    cv::resize(crop, recIn, cv::Size(std::max(width, 1), 48));
    byWidth[recIn.cols].push_back(recIn);
  }
  const size_t recPerRun = ocr.crnnNet.batchable ? std::max(1, ocr.crnnNet.maxBatch) : 1;
  for (const auto& [width, same] : byWidth) {
    for (size_t first = 0; first < same.size(); first += recPerRun) {
      const std::vector<cv::Mat> group(same.begin() + first,
                                       same.begin() + std::min(same.size(), first + recPerRun));
      values = stacked(group, ocr.crnnNet.meanValues, ocr.crnnNet.normValues);
      t = nowMs();
      runModel(ocr.crnnNet.session.get(), ocr.crnnNet.inputNames, ocr.crnnNet.outputNames, values,
               {static_cast<int64_t>(group.size()), 3, 48, width});
      total += nowMs() - t;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODELS_DIR [--repeat N] [--extended] PAGE...\n", argv[0]);
    return 2;
  }
  const std::string models = argv[1];
  int repeat = 5;
  bool extended = false;
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::string(argv[i]) == "--extended") {
      extended = true;
    } else {
      pages.push_back(argv[i]);
    }
  }

  Series load;
  std::unique_ptr<OcrLite> ocr;
  for (int i = 0; i < 3; ++i) {
    const double t = nowMs();
    ocr = std::make_unique<OcrLite>();
    ocr->setNumThread(4);
    ocr->fullOptimization = !extended;
    ocr->initModels(models + "/det/det_model", models + "/det/cls_model", models + "/rec/rec_model",
                    models + "/keys.txt");
    load.add(nowMs() - t);
  }
  std::printf("model load (3 runs)            min ms  median ms    max ms\n");
  load.print("load all three models");

  for (const auto& page : pages) {
    const cv::Mat img = readPageImage(page);
    if (img.empty()) {
      std::fprintf(stderr, "cannot read %s\n", page.c_str());
      return 1;
    }
    Series det, cls, rec, json, total, runtime;
    size_t lines = 0;
    for (int run = 0; run <= repeat; ++run) {
      const double t0 = nowMs();
      const DetectResult r =
          ocr->detect(img, kRead.padding, kRead.maxSideLen, kRead.boxScoreThresh, kRead.boxThresh,
                      kRead.unClipRatio, kRead.doAngle, kRead.mostAngle);
      const double t1 = nowMs();
      rapidjson::Document doc = newResultDocument();
      fillResultDocument(doc, r, "en");
      const std::string text = ToJsonResult(doc, 0.0);
      const double t2 = nowMs();
      if (run == 0) continue;  // warm-up
      double angle = 0.0, crnn = 0.0;
      for (const auto& b : r.textBlocks) {
        angle += b.angleTime;
        crnn += b.crnnTime;
      }
      det.add(r.dbNetTime);
      cls.add(angle);
      rec.add(crnn);
      json.add(t2 - t1);
      total.add(t2 - t0);
      lines = r.textBlocks.size();

      cv::Mat padded = makePadding(const_cast<cv::Mat&>(img), kRead.padding);
      const ScaleParam s = getScaleParam(
          padded, std::min(std::max(img.cols, img.rows), kRead.maxSideLen) + 2 * kRead.padding);
      std::vector<TextBox> boxes = ocr->dbNet.getTextBoxes(padded, s, kRead.boxScoreThresh,
                                                           kRead.boxThresh, kRead.unClipRatio);
      std::vector<cv::Mat> crops = ocr->getPartImages(padded, boxes, nullptr, nullptr);
      runtime.add(runtimeOnly(*ocr, padded, s, crops));
    }
    std::printf("\n%s: %dx%d, %zu lines, %d runs    min ms  median ms    max ms\n", page.c_str(),
                img.cols, img.rows, lines, repeat);
    det.print("detector (dbNetTime)");
    cls.print("direction classifier");
    rec.print("recogniser");
    json.print("result document");
    total.print("whole request (no load)");
    runtime.print("inside ONNX Runtime runs");
    // The model runs are timed in a pass of their own, so compare the fastest
    // run of each: medians of separate passes drift apart on a busy machine.
    const double share = 1.0 - runtime.min() / total.min();
    std::printf("  time outside the runtime's model runs: %.1f%% of a request (fastest runs)\n",
                share * 100.0);
  }
  return 0;
}
