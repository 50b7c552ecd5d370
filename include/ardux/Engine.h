// The engine's front door: every host (the tool, Python, Java's OcrEngine,
// OcrDecode and the C handle) loads its models and reads its pages through
// ardux::Engine, so a default, a preset or a language pack is chosen here and
// nowhere else.
//
//   ardux::Engine engine(ardux::defaultEngineOptions());   // the installed "en" pack
//   ardux::Page page = engine.read("scan.png");            // defaultReadOptions()
//   std::fputs(page.text().c_str(), stdout);               // lines in reading order
//   PageResult record = page.record();                     // what the writers take
//
// One engine serves one thread at a time; make one per thread to read in
// parallel. Failures are exceptions; the engine stays usable after a read
// that threw.
#ifndef ARDUX_ENGINE_H
#define ARDUX_ENGINE_H

#include <rapidjson/document.h>

#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "ardux/ModelPack.h"
#include "ardux/OcrStruct.h"
#include "ardux/PageResult.h"

class OcrLite;

namespace ardux {

// How an engine is loaded.
struct EngineOptions {
  std::string modelsDir;         // "": defaultModelsDir()
  std::string language = "en";   // a request modelPack() takes ("en", "fra", "eng+chi_sim");
                                 // its pack is named in the result document
  ModelPack files;               // when files.det is set: these files, loaded as they are
                                 // (no pack check), instead of the language's pack
  int intraThreads = 0;          // threads of each model's own pool; 0: one per core
  int interThreads = 1;          // OcrLite::setNumThread
  bool fullOptimization = true;  // OcrLite::fullOptimization
  bool autoRotate = false;       // find how each page is turned (ori/ori_model) and turn it upright
  bool sizeDetectorToText = true;  // OcrLite::sizeDetectorToText: small text on a large page
  bool shrinkLargeText = true;   // OcrLite::shrinkLargeText: large type read at the detector's size
  bool saveResultImage = false;  // a path read writes PATH-result.jpg with the boxes drawn
};

// How a page is read.
struct ReadOptions {
  int padding = 0;             // white border added around the page, px
  int maxSideLen = 0;          // longest side the detector reads the page at (0: its own)
  float boxScoreThresh = 0.f;  // a region whose mean score is below is dropped
  float boxThresh = 0.f;       // the detector's pixel threshold
  float unClipRatio = 0.f;     // how far a region's box is grown around its core
  bool doAngle = true;         // classify each line as upright or upside down ...
  bool mostAngle = true;       // ... and turn every line as most of them read
  int rotation = 0;            // the page is turned by 90, 180 or 270 degrees clockwise
  bool readingOrder = true;    // document() lists the lines in reading order
};

// The settings every host reads with unless it has its own preset: the
// tool's, Python's, Java's and the request's. Written here once.
EngineOptions defaultEngineOptions();
ReadOptions defaultReadOptions();

// OcrDecode's engine: models loaded anew on every call, four inter-op
// threads, the extended graph optimisation and the detector at its fixed side.
EngineOptions requestEngineOptions();

// The C handle's reading (OcrDetect's fallbacks for fields left 0): box score
// 0.6 and unclip ratio 2.0, lines in the engine's order.
ReadOptions handleReadOptions();

// One page read: the engine's result and what every output is made from.
class Page {
 public:
  // The engine's result, regions in the detector's order.
  const DetectResult& result() const { return result_; }
  DetectResult& result() { return result_; }
  // Seconds the engine spent on the page (decoding and recognition).
  double seconds() const { return seconds_; }
  const std::string& language() const { return language_; }

  // Every line's text followed by "\n", in reading order; "" for no lines.
  std::string text() const;
  // The result document {"language","textAngle","orientation","cost","lines"}
  // with "cost" still 0, lines in reading order unless the read options
  // said otherwise. Hosts add their own members and write it with json().
  rapidjson::Document document() const;
  // The compact text of document (document() when omitted) with its cost
  // set to seconds(). Throws as ToJsonResult throws.
  std::string json() const;
  std::string json(rapidjson::Document& document) const;
  // The page record in reading order for the writers (makePageResult):
  // boxes in the pixels of the page as the file holds it, imageFile the
  // given name (the file read when omitted, "" for an image in memory).
  // A page read from a path is decoded again for its ink. Throws as
  // makePageResult and readPageImage throw.
  PageResult record(int pageNumber = 1) const;
  PageResult record(const std::string& imageFile, int pageNumber) const;

 private:
  friend class Engine;
  DetectResult result_;
  cv::Mat image_;     // the page as the engine read it (turned by rotation); empty for a path
  std::string file_;  // the file read, or ""
  int rotation_ = 0;
  bool readingOrder_ = true;
  std::string language_;
  double seconds_ = 0.0;
};

class Engine {
 public:
  // Loads the models. A language's pack is checked file by file before
  // loading (loadModelPack: MissingModelFile, std::runtime_error for a
  // character list that is not the recogniser's); explicit files are loaded
  // as they are. Throws std::invalid_argument for an unknown language and
  // whatever model loading throws (Ort::Exception).
  explicit Engine(const EngineOptions& options = defaultEngineOptions());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Reads the image file at path (its first page). Throws
  // std::invalid_argument("cannot read image: ...") when it cannot be
  // decoded, and for read options out of range.
  Page read(const std::string& path, const ReadOptions& options = defaultReadOptions());
  // Reads an image in memory (any type flattenOnWhite takes). Throws
  // std::invalid_argument for an empty image, an unreadable type or read
  // options out of range.
  Page read(const cv::Mat& image, const ReadOptions& options = defaultReadOptions());
  // Reads an encoded image (PNG, JPEG, TIFF, ...) held in memory. Throws
  // std::invalid_argument("cannot read image: ...") when it cannot be decoded.
  Page readEncoded(const unsigned char* data, size_t size,
                   const ReadOptions& options = defaultReadOptions());

  const EngineOptions& options() const { return options_; }
  // The pipeline itself, for hosts that need more than reading pages.
  OcrLite& pipeline() { return *ocr_; }

 private:
  EngineOptions options_;
  std::unique_ptr<OcrLite> ocr_;
};

}  // namespace ardux

#endif  // ARDUX_ENGINE_H
