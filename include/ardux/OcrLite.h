// The OCR engine: detector, crops, direction classifier and recogniser run
// in a fixed order on one image and joined into one TextBlock per region.
// The regions come in the detector's order; arrangeReadingOrder
// (ardux/ReadingOrder.h) gives them in the order a person reads them.
//
// Order of use: construct; setNumThread; initLogger / enableResultTxt /
// setGpuIndex; initModels; any number of detect calls. One engine serves one
// thread at a time. Failures are exceptions; the engine stays usable after a
// detect that threw.
#ifndef ARDUX_OCR_LITE_H
#define ARDUX_OCR_LITE_H

#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ardux/AngleNet.h"
#include "ardux/CrnnNet.h"
#include "ardux/DbNet.h"
#include "ardux/OcrStruct.h"
#include "ardux/OrientationNet.h"

class OcrLite {
 public:
  OcrLite();
  ~OcrLite();
  OcrLite(const OcrLite&) = delete;
  OcrLite& operator=(const OcrLite&) = delete;

  // Inter-op thread count of the three models (what OcrInit's numThread
  // sets); read when they are loaded. The models run their operators one
  // after another, so the runtime does not use this count.
  void setNumThread(int numThread);
  // Threads of each model's own pool, which runs the work inside one
  // operator (intra-op); read when the models are loaded. 0 or less keeps
  // the runtime's default of one per core; a host running N engines at once
  // on C cores gives each C / N so that they do not oversubscribe the cores.
  void setIntraThreads(int intraThreads);
  void initLogger(bool isConsole, bool isPartImg, bool isResultImg);
  // Switches the result-text log channel off; the arguments are not used.
  void enableResultTxt(const char* path, const char* imgName);
  void setGpuIndex(int gpuIndex);
  // Loads the detector, classifier and recogniser and the character list.
  // Returns true; a model that cannot be loaded throws Ort::Exception.
  bool initModels(const std::string& detPath, const std::string& clsPath,
                  const std::string& recPath, const std::string& keysPath);

  // Loads the page orientation model used when autoRotate is on. Throws
  // Ort::Exception when it cannot be loaded.
  void initOrientationModel(const std::string& oriPath);

  // printf-style message to standard output when the console switch is on.
  // Messages of any length come out whole.
  void Logger(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Recognises the image file path + imgName, turned first by rotation
  // ("90", "180" or "270"; anything else leaves it). The file's first page
  // is read with readPageImage (transparency composited onto white). Throws
  // std::invalid_argument naming the file when it cannot be decoded.
  DetectResult detect(const char* path, const char* imgName, int padding, int maxSideLen,
                      float boxScoreThresh, float boxThresh, float unClipRatio, bool doAngle,
                      bool mostAngle, const char* rotation);
  // Recognises an image in memory (any type flattenOnWhite reads: grey,
  // alpha, 16-bit); writes no file whatever the switches say. Throws
  // std::invalid_argument for an empty image or an unreadable type.
  DetectResult detect(const cv::Mat& mat, int padding, int maxSideLen, float boxScoreThresh,
                      float boxThresh, float unClipRatio, bool doAngle, bool mostAngle);
  // The pipeline on an image with its border already added; path and imgName
  // may be null (then no file is written).
  DetectResult detect(const char* path, const char* imgName, cv::Mat& paddedImage,
                      cv::Rect& sourceRect, ScaleParam& scale, float boxScoreThresh,
                      float boxThresh, float unClipRatio, bool doAngle, bool mostAngle);

  // One straightened crop per box, written as path + imgName + "-part-N.jpg"
  // when part images are switched on and names are present.
  std::vector<cv::Mat> getPartImages(cv::Mat& src, std::vector<TextBox>& textBoxes,
                                     const char* path, const char* imgName);

  // With autoRotate on and the orientation model loaded, the two detect
  // calls above first ask the model how the page is turned and turn it
  // upright; DetectResult::pageTurn says by how much, and every corner is in
  // the upright page. Off by default: see docs/figures.md ("Automatic rotation") for its cost.
  bool autoRotate = false;
  OrientationNet orientationNet;

  // With sizeDetectorToText on, the two detect calls above measure the text
  // of a page that maxSideLen would shrink (estimateGlyphHeight,
  // ardux/TextSize.h). When the shrinking would leave its glyphs below
  // kMinDetectorGlyph pixels, where the detector starts to lose them, the
  // detector reads the page at the scale that makes them kDetectorGlyph
  // pixels instead (never above the page's own size, nor above
  // kMaxTiledPixels of detector input), in tiles (DbNet::getTextBoxesTiled).
  // Pages whose text survives maxSideLen are read exactly as without it.
  // Off by default. (The shipped detector reads a 150-dpi page at 1024
  // pixels with its glyphs at 7 pixels; below 2.5 it starts to lose lines.)
  bool sizeDetectorToText = false;

  // With shrinkLargeText on, the two detect calls above also bring large
  // type down to a height the detector reads (findLargeType and
  // detectorScaleForGlyphs, ardux/TextSize.h): a page whose glyphs are
  // larger than kLargestDetectorGlyph at the detector's scale is read at
  // the scale that makes them kLargeTypeGlyph; a line of large type over
  // smaller text (a title) is read again on its part of the page at its own
  // scale, and its boxes take the place of the whole-page pass's boxes on it;
  // a page that gives no box at all is read again at 1/2 and then 1/4 of the
  // scale. The recogniser reads its crops from the page at full resolution
  // whatever the detector's scale. Pages of body text are read exactly as
  // without it. On by default.
  bool shrinkLargeText = true;

  // With fullOptimization on, initModels and initOrientationModel open their
  // models at the runtime's full graph optimisation level
  // (applyFullOptimization, ardux/ModelSession.h) instead of the extended
  // level setNumThread asks for: faster, with scores that may differ in their
  // last bits. Off by default; the tool, the Java engine, the Python engine
  // and OcrInitThreads turn it on.
  bool fullOptimization = false;
  static constexpr double kMinDetectorGlyph = 3.5;
  static constexpr double kDetectorGlyph = 7.0;
  static constexpr double kMaxTiledPixels = 24e6;

  bool logToConsole = false;
  bool savePartImages = false;
  bool logToResultFile = false;
  bool saveResultImage = false;
  FILE* resultFile = nullptr;
  DbNet dbNet;
  AngleNet angleNet;
  CrnnNet crnnNet;

 private:
  DetectResult detectPrepared(const char* path, const char* imgName, const cv::Mat& image,
                              int padding, int maxSideLen, float boxScoreThresh, float boxThresh,
                              float unClipRatio, bool doAngle, bool mostAngle);
  // The clockwise turn (0, 90, 180, 270) the orientation model sees on page.
  int uprightTurn(const cv::Mat& page) const;
  // How the detector reads a page beyond its scale: in tiles
  // (sizeDetectorToText), with its lines of large type read again at their
  // own scales (in the padded page's pixels), and again at smaller scales
  // when it gives no box.
  struct DetectorPasses {
    bool tiled = false;
    bool retryEmpty = false;
    struct Region {
      cv::Rect area;
      double scale = 1;
    };
    std::vector<Region> regions;
  };
  // The passes for a page the detector reads at scale; with shrinkLargeText,
  // scale may become the page's large-type scale.
  DetectorPasses planLargeText(const cv::Mat& paddedImage, ScaleParam& scale);
  // The boxes of paddedImage the passes give, in its pixels.
  std::vector<TextBox> findBoxes(const cv::Mat& paddedImage, const ScaleParam& scale,
                                 float boxScoreThresh, float boxThresh, float unClipRatio,
                                 const DetectorPasses& passes);
  // The pipeline, its detector run as passes says.
  DetectResult runPipeline(const char* path, const char* imgName, cv::Mat& paddedImage,
                           cv::Rect& sourceRect, ScaleParam& scale, float boxScoreThresh,
                           float boxThresh, float unClipRatio, bool doAngle, bool mostAngle,
                           const DetectorPasses& passes);
};

// The image with a white border of padding pixels on every side, or the
// image itself when padding is 0 or less.
cv::Mat makePadding(cv::Mat& src, int padding);

#endif  // ARDUX_OCR_LITE_H
