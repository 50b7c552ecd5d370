// The recognition request's own settings and its result document, shared by
// OcrDecode (models loaded per call) and the engines that keep their models
// (the Java OcrEngine). Private to the library.
#ifndef ARDUX_REQUEST_DOCUMENT_H
#define ARDUX_REQUEST_DOCUMENT_H

#include <string>

#include "ardux/OcrLite.h"

namespace request_support {

// The model files of a request: "det_model" and "cls_model" in detDir,
// "rec_model" in recDir.
struct ModelFiles {
  std::string det, cls, rec, keys;
};

// Every request runs with these detection settings; a configuration's own
// detection keys are read but not used.
constexpr int kPadding = 50;
constexpr int kMaxSideLen = 1024;
constexpr float kBoxScoreThresh = 0.5f;
constexpr float kBoxThresh = 0.3f;
constexpr float kUnClipRatio = 1.6f;

// The inter-op thread count of a request's models (see OcrLite::setNumThread).
constexpr int kNumThread = 4;

// Loads the request's models into ocr with kNumThread (result image per
// saveResultImage); set the intra-op threads before.
// Throws Ort::Exception for a model that cannot be loaded.
void loadRequestModels(OcrLite& ocr, const ModelFiles& files, bool saveResultImage);

// Recognises imagePath with the request's settings and returns the result
// document {"language","textAngle","orientation","cost","lines"}; cost is the
// seconds spent recognising. The lines come in the engine's order, or with
// readingOrder in reading order (putInReadingOrder). Throws
// std::invalid_argument for an image that cannot be decoded.
std::string requestDocument(OcrLite& ocr, const std::string& imagePath, bool useAngle,
                            const std::string& direction, const std::string& language,
                            bool readingOrder = false);

}  // namespace request_support

#endif  // ARDUX_REQUEST_DOCUMENT_H
