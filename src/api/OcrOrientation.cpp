/*
 * Classifies the orientation of one image and returns the label, the image path and the time taken
 * as JSON. The model is loaded anew for each call. Null arguments throw, and a missing image or
 * model gives emptyResult(). Results are made as in OcrDecode, so OcrFreeResult takes them too.
 */
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "RequestSupport.h"
#include "ardux/OcrRequest.h"
#include "ardux/OrientationNet.h"
#include "ardux/ResultJson.h"

const char* OcrOrientation(const char* modelDir, const char* imagePath) {
  using request_support::pathExists;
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
  classifier.setNumThread(4);
  classifier.initModel(modelPath);
  rapidjson::Document document = newOrientationDocument();

  // Model loading lies before the clock: the cost is the classification.
  const auto start = std::chrono::system_clock::now();
  const std::string label = classifier.orientation(imagePath);
  auto& allocator = document.GetAllocator();
  // RapidJSON's operator[] needs the member to exist, so newOrientationDocument must supply
  // "orientation" and "image". Passing the allocator makes the document keep its own copy.
  document["orientation"].SetString(label.c_str(), static_cast<rapidjson::SizeType>(label.size()),
                                    allocator);
  document["image"].SetString(imagePath, allocator);
  const double cost = request_support::secondsSince(start);
  return copyResultText(ToJsonResult(document, cost));
}
