/*
 * Reads one image as a configuration text directs and returns the result as JSON. The
 * configuration is parsed, the image and model files are checked, and an engine is built for this
 * one call, so each call that gets that far loads the models again. A missing file gives
 * emptyResult(), while null arguments and a bad configuration throw. The caller hands the returned
 * text to OcrFreeResult.
 */
#include <cstdio>
#include <stdexcept>
#include <string>

#include "RequestSupport.h"
#include "ardux/Engine.h"
#include "ardux/OCRConfig.h"
#include "ardux/OcrRequest.h"
#include "ardux/ResultJson.h"

const char* OcrDecode(const char* configText, const char* imagePath) {
  using request_support::pathExists;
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
  const std::pair<const std::string*, const char*> checks[] = {
      {&image, "Target image not found: %s\n"},     {&detPath, "Model det file not found: %s\n"},
      {&clsPath, "Model cls file not found: %s\n"}, {&recPath, "Model rec file not found: %s\n"},
      {&keysPath, "keys file not found: %s\n"},
  };
  // Stops at the first missing file, so one call reports one path even if several are absent.
  for (const auto& [file, message] : checks) {
    if (!pathExists(*file)) {
      std::fprintf(stderr, message, file->c_str());
      return emptyResult();
    }
  }

  ardux::EngineOptions options = ardux::requestEngineOptions();
  options.files = {config.language, detPath, clsPath, recPath, keysPath};
  // The request names its files; a language code it gives is named by its pack.
  options.language = config.language;
  try {
    // For example "eng" becomes "en" and "chi_sim" becomes "zh". The models stay those named in
    // options.files.
    options.language = packForLanguage(config.language);
  } catch (const std::invalid_argument&) {
    // not one of ours: the document names it as the request gave it
  }
  options.saveResultImage = config.visualize;
  ardux::Engine engine(options);
  ardux::ReadOptions read = ardux::defaultReadOptions();
  read.doAngle = config.use_angle_cls;
  const std::string& turn = config.image_direction;
  // Compared as text: whatever is not exactly one of these three strings means no turn.
  read.rotation = turn == "90" ? 90 : turn == "180" ? 180 : turn == "270" ? 270 : 0;
  read.readingOrder = false;  // the request's document keeps the engine's order
  return copyResultText(engine.read(image, read).json());
}

void OcrFreeResult(const char* result) {
  // emptyResult() is recognised by its address and not deleted, so a caller can pass back whatever
  // OcrDecode returned.
  if (result == nullptr || result == emptyResult()) return;
  delete[] result;
}
