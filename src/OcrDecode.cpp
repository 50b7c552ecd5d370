/*
 * Runs one whole recognition request from a configuration text and an image path. The
 * configuration gives the model paths, the files are checked, and then an engine is loaded and its
 * result document returned as text. The engine is local, so every call that passes the checks
 * loads the models again.
 */
#include <cstdio>
#include <stdexcept>
#include <string>

#include "RequestDocument.h"
#include "RequestSupport.h"
#include "ardux/OCRConfig.h"
#include "ardux/OcrLite.h"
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
  // The image comes first, so it is the one reported when models are missing too. The first
  // missing file ends the request with an empty result, not an exception.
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
  request_support::loadRequestModels(ocr, {detPath, clsPath, recPath, keysPath}, config.visualize);
  // The caller owns the returned text and releases it with OcrFreeResult, as callRequest does.
  return copyResultText(request_support::requestDocument(ocr, image, config.use_angle_cls,
                                                         config.image_direction, config.language));
}
