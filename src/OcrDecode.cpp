#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "RequestSupport.h"
#include "ardux/OCRConfig.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrRequest.h"
#include "ardux/ResultJson.h"

namespace {

// Every request runs with these; the configuration's own detection keys are
// read but not used.
constexpr int kPadding = 50;
constexpr int kMaxSideLen = 1024;
constexpr float kBoxScoreThresh = 0.5f;
constexpr float kBoxThresh = 0.3f;
constexpr float kUnClipRatio = 1.6f;
constexpr int kNumThread = 4;

}  // namespace

const char* OcrDecode(const char* configText, const char* imagePath) {
  using requestsupport::pathExists;
  if (configText == nullptr || imagePath == nullptr) {
    throw std::invalid_argument(std::string("OcrDecode: ") +
                                (configText == nullptr ? "configText" : "imagePath") + " is null");
  }
  const ArduxOCR::OCRConfig config(configText, false);
  const std::string detPath = config.det_model_dir + "/" + "det_model";
  const std::string clsPath = config.det_model_dir + "/" + "cls_model";
  const std::string recPath = config.rec_model_dir + "/" + "rec_model";
  const std::string& keysPath = config.char_list_file;

  const std::string image = imagePath;
  const size_t slash = image.rfind('/');
  const std::string path = slash == std::string::npos ? "" : image.substr(0, slash + 1);
  const std::string imgName = slash == std::string::npos ? image : image.substr(slash + 1);

  const std::pair<const std::string*, const char*> checks[] = {
      {&image, "Target image not found: %s\n"},     {&detPath, "Model det file not found: %s\n"},
      {&clsPath, "Model cls file not found: %s\n"}, {&recPath, "Model rec file not found: %s\n"},
      {&keysPath, "keys file not found: %s\n"},
  };
  for (const auto& [file, message] : checks) {
    if (!pathExists(*file)) {
      std::fprintf(stderr, message, file->c_str());
      return emptyResult();
    }
  }

  OcrLite ocr;
  ocr.setNumThread(kNumThread);
  ocr.initLogger(false, false, config.visualize);
  ocr.enableResultTxt(path.c_str(), imgName.c_str());
  ocr.setGpuIndex(-1);
  ocr.initModels(detPath, clsPath, recPath, keysPath);
  rapidjson::Document document = newResultDocument();

  // Model loading lies before the clock: the cost is the recognition.
  const auto start = std::chrono::system_clock::now();
  const DetectResult result =
      ocr.detect(path.c_str(), imgName.c_str(), kPadding, kMaxSideLen, kBoxScoreThresh, kBoxThresh,
                 kUnClipRatio, config.use_angle_cls, true, config.image_direction.c_str());
  fillResultDocument(document, result, config.language);
  const double cost = requestsupport::secondsSince(start);
  return copyResultText(ToJsonResult(document, cost));
}
