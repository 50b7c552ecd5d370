/*
 * Finds the orientation of one image and returns it as a JSON text with the time taken. Null
 * arguments throw, while a missing image or model is reported on stderr and gives the empty
 * result. The classifier is local, so its model is loaded on each call.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ardux/OcrRequest.h"
#include "ardux/OrientationNet.h"
#include "ardux/ResultJson.h"

namespace {

// True for anything stat can reach, a folder included; a symbolic link whose target is gone counts
// as missing.
bool pathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

const char* OcrOrientation(const char* modelDir, const char* imagePath) {
  if (modelDir == nullptr || imagePath == nullptr) {
    throw std::invalid_argument(std::string("OcrOrientation: ") +
                                (modelDir == nullptr ? "modelDir" : "imagePath") + " is null");
  }
  const std::string modelPath = std::string(modelDir) + "/" + "ori_model";
  if (!pathExists(imagePath)) {
    std::fprintf(stderr, "Target image not found: %s\n", imagePath);
    return emptyResult();
  }
  if (!pathExists(modelPath)) {
    std::fprintf(stderr, "Model orientation file not found: %s\n", modelPath.c_str());
    return emptyResult();
  }

  OrientationNet classifier;
  // Set before initModel, because a session takes its thread count when it is created.
  classifier.setNumThread(4);
  classifier.initModel(modelPath);
  rapidjson::Document document = newOrientationDocument();

  // Model loading lies before the clock: the cost is the classification.
  const auto start = std::chrono::system_clock::now();
  const std::string label = classifier.orientation(imagePath);
  auto& allocator = document.GetAllocator();
  // Passing the allocator makes the document copy the characters, so it does not depend on the
  // local label.
  document["orientation"].SetString(label.c_str(), static_cast<rapidjson::SizeType>(label.size()),
                                    allocator);
  document["image"].SetString(imagePath, allocator);
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() - start);
  // Microseconds to seconds: 250000 becomes 0.25.
  const double cost = static_cast<double>(elapsed.count()) / 1000000.0;
  return copyResultText(ToJsonResult(document, cost));
}
