/*
 * Runs one recognition request from image path to JSON text. loadRequestModels must first prepare
 * the OcrLite; requestDocument then uses it to detect the text, optionally reorder it and fill the
 * result document.
 */
#include "RequestDocument.h"

#include <chrono>

#include "RequestSupport.h"
#include "ardux/ReadingOrder.h"
#include "ardux/ResultJson.h"

namespace request_support {

void loadRequestModels(OcrLite& ocr, const ModelFiles& files, bool saveResultImage) {
  // Set before initModels, which loads the models with this count.
  ocr.setNumThread(kNumThread);
  ocr.initLogger(false, false, saveResultImage);
  ocr.setGpuIndex(-1);
  ocr.initModels(files.det, files.cls, files.rec, files.keys);
}

std::string requestDocument(OcrLite& ocr, const std::string& imagePath, bool useAngle,
                            const std::string& direction, const std::string& language,
                            bool readingOrder) {
  // The folder keeps its slash: "a/b.png" splits into "a/" and "b.png".
  const size_t slash = imagePath.rfind('/');
  const std::string path = slash == std::string::npos ? "" : imagePath.substr(0, slash + 1);
  const std::string imgName = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
  rapidjson::Document document = newResultDocument();
  // Model loading lies before the clock: the cost is the recognition.
  const auto start = std::chrono::system_clock::now();
  DetectResult result =
      ocr.detect(path.c_str(), imgName.c_str(), kPadding, kMaxSideLen, kBoxScoreThresh, kBoxThresh,
                 kUnClipRatio, useAngle, true, direction.c_str());
  // Reordering comes before filling, since the document takes its lines from result.
  if (readingOrder) putInReadingOrder(result);
  fillResultDocument(document, result, language);
  const double cost = secondsSince(start);
  return ToJsonResult(document, cost);
}

}  // namespace request_support
