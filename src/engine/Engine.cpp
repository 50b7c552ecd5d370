/*
 * Loads the models an EngineOptions asks for and reads images into Page objects. Both read
 * overloads run OcrLite::detect, one on a path and one on pixels, and readEncoded decodes its
 * bytes and then takes the pixel route. A Page carries the result, time, rotation and source, from
 * which its methods make text, JSON or a record without the engine. Models are loaded in the
 * constructor, after the session settings are in place.
 */
#include "ardux/Engine.h"

#include <chrono>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "ardux/ImageCodec.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrUtils.h"
#include "ardux/PageImage.h"
#include "ardux/ReadingOrder.h"
#include "ardux/ResultJson.h"

namespace ardux {

namespace {

// Seconds since start, counted in whole microseconds as the result documents give them.
double secondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<double>(elapsed.count()) / 1e6;
}

const char* rotationName(int rotation) {
  switch (rotation) {
    case 90:
      return "90";
    case 180:
      return "180";
    case 270:
      return "270";
  }
  return "0";
}

// The page as a file holding it turned by rotation (clockwise) reads upright.
cv::Mat turned(const cv::Mat& page, int rotation) {
  // The turn is undone, so the directions are opposite: a page turned 90 clockwise needs 270 more
  // to stand upright.
  if (rotation == 90) return matRotateClockWise270(page);
  if (rotation == 180) return matRotateClockWise180(page);
  if (rotation == 270) return matRotateClockWise90(page);
  return page;
}

}  // namespace

EngineOptions defaultEngineOptions() { return EngineOptions{}; }

ReadOptions defaultReadOptions() {
  ReadOptions o;
  o.padding = 50;
  o.maxSideLen = 1024;
  o.boxScoreThresh = 0.5f;
  o.boxThresh = 0.3f;
  o.unClipRatio = 1.6f;
  return o;
}

EngineOptions requestEngineOptions() {
  EngineOptions o = defaultEngineOptions();
  o.interThreads = 4;
  o.fullOptimization = false;
  o.sizeDetectorToText = false;
  return o;
}

// The presets behind OcrDetect: they differ from defaultReadOptions in two thresholds and in
// keeping the engine's order.
ReadOptions handleReadOptions() {
  ReadOptions o = defaultReadOptions();
  o.boxScoreThresh = 0.6f;
  o.unClipRatio = 2.0f;
  o.readingOrder = false;
  return o;
}

// Arranged in reading order whatever readingOrder_ says; that flag governs document().
std::string Page::text() const { return arrangeReadingOrder(result_.textBlocks).text(); }

rapidjson::Document Page::document() const {
  rapidjson::Document doc = newResultDocument();
  if (readingOrder_) {
    // Ordered on a copy, so result_ keeps the engine's order for later calls.
    DetectResult ordered = result_;
    putInReadingOrder(ordered);
    fillResultDocument(doc, ordered, language_);
  } else {
    fillResultDocument(doc, result_, language_);
  }
  return doc;
}

std::string Page::json() const {
  rapidjson::Document doc = document();
  return json(doc);
}

std::string Page::json(rapidjson::Document& document) const {
  return ToJsonResult(document, seconds_);
}

PageResult Page::record(int pageNumber) const { return record(file_, pageNumber); }

PageResult Page::record(const std::string& imageFile, int pageNumber) const {
  // A page read from a path holds no pixels, so its file is read again here and must still be
  // there unchanged. A stored image_ was already turned by read() and must not be turned twice.
  const cv::Mat page = image_.empty() ? turned(readPageImage(file_), rotation_) : image_;
  // The page as the engine read it, without the boxes it drew, for the words' ink.
  cv::Mat grey;
  if (page.channels() == 1) {
    grey = page;
  } else {
    cv::cvtColor(page, grey, page.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  }
  return makePageResult(result_, grey, rotation_, imageFile, pageNumber);
}

Engine::Engine(const EngineOptions& options) : options_(options), ocr_(new OcrLite()) {
  if (options_.modelsDir.empty()) options_.modelsDir = defaultModelsDir();
  // Resolved first: an unknown language is refused before anything is loaded.
  const bool explicitFiles = !options_.files.det.empty();
  // Given files win over a language pack; options_.language is then only the name the results
  // carry.
  const ModelPack pack =
      explicitFiles ? options_.files : modelPack(options_.modelsDir, options_.language);
  if (!explicitFiles) options_.language = pack.language;  // "eng" reads and is named as "en"
  OcrLite& ocr = *ocr_;
  ocr.setIntraThreads(options_.intraThreads);
  ocr.setNumThread(options_.interThreads);
  ocr.fullOptimization = options_.fullOptimization;
  ocr.initLogger(false, false, options_.saveResultImage);
  ocr.setGpuIndex(-1);
  if (explicitFiles) {
    // Given files go straight to OcrLite, whereas loadModelPack also checks that each file exists
    // and that the character list fits the recogniser.
    ocr.initModels(pack.det, pack.cls, pack.rec, pack.keys);
  } else {
    loadModelPack(ocr, pack);
  }
  ocr.sizeDetectorToText = options_.sizeDetectorToText;
  ocr.shrinkLargeText = options_.shrinkLargeText;
  if (options_.autoRotate) {
    // The orientation net has session options of its own, so the thread count is set on them too,
    // before its model loads. That model comes from modelsDir even when the other files were
    // given.
    applyIntraThreads(ocr.orientationNet.sessionOptions, options_.intraThreads);
    ocr.initOrientationModel(options_.modelsDir + "/ori/ori_model");
    ocr.autoRotate = true;
  }
}

Engine::~Engine() = default;

Page Engine::read(const std::string& path, const ReadOptions& o) {
  const size_t slash = path.rfind('/');
  // The folder keeps its slash: "/data/a.png" gives "/data/" and "a.png", and a bare "a.png" gives
  // an empty folder.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Page page;
  const auto start = std::chrono::steady_clock::now();
  page.result_ =
      ocr_->detect(folder.c_str(), name.c_str(), o.padding, o.maxSideLen, o.boxScoreThresh,
                   o.boxThresh, o.unClipRatio, o.doAngle, o.mostAngle, rotationName(o.rotation));
  page.seconds_ = secondsSince(start);
  page.file_ = path;
  // Follows the same rule as rotationName, so record() turns the page as detect was told to: 45
  // counts as 0 in both.
  page.rotation_ = o.rotation == 90 || o.rotation == 180 || o.rotation == 270 ? o.rotation : 0;
  page.readingOrder_ = o.readingOrder;
  page.language_ = options_.language;
  return page;
}

Page Engine::read(const cv::Mat& image, const ReadOptions& o) {
  Page page;
  const auto start = std::chrono::steady_clock::now();
  page.rotation_ = o.rotation == 90 || o.rotation == 180 || o.rotation == 270 ? o.rotation : 0;
  // With no turn this shares the caller's pixels, as cv::Mat copies do, so changing them before
  // record() changes what it sees.
  page.image_ = image.empty() ? image : turned(image, page.rotation_);
  page.result_ = ocr_->detect(page.image_, o.padding, o.maxSideLen, o.boxScoreThresh, o.boxThresh,
                              o.unClipRatio, o.doAngle, o.mostAngle);
  page.seconds_ = secondsSince(start);
  page.readingOrder_ = o.readingOrder;
  page.language_ = options_.language;
  return page;
}

Page Engine::readEncoded(const unsigned char* data, size_t size, const ReadOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  cv::Mat image;
  try {
    image = decodeImage(data, size);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("cannot read image: ") + e.what());
  }
  Page page = read(image, o);
  // Replaces the time set by read(), so that decoding is counted as well.
  page.seconds_ = secondsSince(start);
  return page;
}

}  // namespace ardux
