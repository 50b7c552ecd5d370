/*
 * Reads the text of a page image in three model passes: the detector finds text boxes, each box is
 * cropped and turned upright if needed, and the recogniser reads each crop. The two entry points
 * that take a page check it and hand it to detectPrepared, which may turn it, pads it with white
 * and picks the detector's scale; runPipeline then does the reading. Boxes stay in the padded
 * page's pixels until the result is built, where the border is subtracted. Boxes, crops, angles
 * and lines are matched by index, so none may be reordered or dropped on its own. Thread, GPU and
 * optimization settings belong before initModels, as the models are loaded there.
 */
#include "ardux/OcrLite.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/ImageFile.h"
#include "ardux/InputLimits.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"
#include "ardux/PageImage.h"
#include "ardux/TextSize.h"

namespace {

// Scores as a default output stream writes floats (%g), joined by " ,".
std::string formatScores(const std::vector<float>& scores) {
  std::string text;
  char number[32];
  for (size_t i = 0; i < scores.size(); ++i) {
    if (i > 0) text += " ,";
    std::snprintf(number, sizeof number, "%g", static_cast<double>(scores[i]));
    text += number;
  }
  return text;
}

// Corners less the padding, kept on the source image: a box grown into the
// border must not reach outside the page.
std::vector<cv::Point> lessPadding(const std::vector<cv::Point>& corners, int padding,
                                   const cv::Size& size) {
  std::vector<cv::Point> out;
  out.reserve(corners.size());
  for (const auto& p : corners) {
    // With padding 50 on a page 1000 wide, x = 30 becomes 0 and x = 1060 becomes 999. The inner
    // max keeps the upper bound at 0 for an empty size, since std::clamp is undefined when its
    // upper bound is below its lower one.
    out.emplace_back(std::clamp(p.x - padding, 0, std::max(size.width - 1, 0)),
                     std::clamp(p.y - padding, 0, std::max(size.height - 1, 0)));
  }
  return out;
}

void clampToImage(std::vector<cv::Point>& corners, const cv::Size& size) {
  corners = lessPadding(corners, 0, size);
}

// Every corner of a recognised line, its words and characters on the page.
void clampToImage(TextLine& line, const cv::Size& size) {
  clampToImage(line.corners, size);
  for (auto& c : line.characters) clampToImage(c.corners, size);
  for (auto& word : line.words) {
    clampToImage(word.corners, size);
    // Characters are held both under the line and under its words, so both sets need clamping.
    for (auto& c : word.characters) clampToImage(c.corners, size);
  }
}

// The detector's scale f of image, each side rounded to the nearest multiple
// of 32 (at least 32): the ratios stay close to f on small images too.
ScaleParam scaleBy(const cv::Mat& image, double f) {
  const auto side = [f](int pixels) {
    // At f = 0.5 a side of 1000 gives 500 / 32 = 15.6, rounded to 16, so 512 pixels; a side of 20
    // rounds to 0 and is raised to 32.
    return std::max(32, static_cast<int>(std::lround(pixels * f / 32)) * 32);
  };
  ScaleParam s;
  s.srcWidth = image.cols;
  s.srcHeight = image.rows;
  s.dstWidth = side(image.cols);
  s.dstHeight = side(image.rows);
  // The ratios come from the rounded sides, not from f: 512 / 1000 is 0.512 where f was 0.5. The
  // image must not be empty, as its sides are the divisors.
  s.ratioWidth = static_cast<float>(s.dstWidth) / static_cast<float>(s.srcWidth);
  s.ratioHeight = static_cast<float>(s.dstHeight) / static_cast<float>(s.srcHeight);
  return s;
}

// Rounding to multiples of 32 makes the two ratios differ slightly; the smaller one stands for the
// scale wherever a single number is needed.
double smallerRatio(const ScaleParam& s) {
  return std::min(static_cast<double>(s.ratioWidth), static_cast<double>(s.ratioHeight));
}

// Paper the detector sees around a region of large type, in its pixels, and
// the least side of the region with it.
constexpr double kRegionMargin = 32;
constexpr double kRegionSide = 128;
// Share of a region's height at its top and at its bottom where a box's
// middle is not the large type's (findLargeType grows a line's area by half
// its glyph height on each side).
constexpr double kRegionEdge = 0.2;
// Smallest side, in detector pixels, of a page read again at a smaller scale.
constexpr double kRetrySide = 32;

}  // namespace

// Without padding the result shares its pixels with src, so whoever draws on it must clone it
// first.
cv::Mat makePadding(cv::Mat& src, int padding) {
  if (padding <= 0) return src;
  if (padding > kMaxPadding) checkDetectParameters(padding, 0.f, 0.f, 1.f);  // throws
  // The sum is made in 64 bits so that a wide image plus its border cannot overflow int before the
  // size check sees it.
  const int64_t border = 2 * static_cast<int64_t>(padding);
  checkImagePixels(src.cols + border, src.rows + border, "the image with its border");
  cv::Mat padded;
  // BORDER_ISOLATED matters when src is a view into a larger image: without it OpenCV would take
  // the border from the pixels around the view instead of painting it white.
  cv::copyMakeBorder(src, padded, padding, padding, padding, padding,
                     cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, cv::Scalar(255, 255, 255, 0));
  return padded;
}

OcrLite::OcrLite() = default;

OcrLite::~OcrLite() {
  if (logToResultFile && resultFile != nullptr) std::fclose(resultFile);
}

void OcrLite::setNumThread(int numThread) {
  dbNet.setNumThread(numThread);
  angleNet.setNumThread(numThread);
  crnnNet.setNumThread(numThread);
}

// ONNX Runtime reads session options when a session is created, so a change made after initModels
// does not reach the loaded models.
void OcrLite::setIntraThreads(int intraThreads) {
  for (Ort::SessionOptions* options :
       {&dbNet.sessionOptions, &angleNet.sessionOptions, &crnnNet.sessionOptions}) {
    applyIntraThreads(*options, intraThreads);
  }
}

void OcrLite::initLogger(bool isConsole, bool isPartImg, bool isResultImg) {
  logToConsole = isConsole;
  savePartImages = isPartImg;
  saveResultImage = isResultImg;
}

void OcrLite::enableResultTxt(const char*, const char*) { logToResultFile = false; }

// The angle model gets -1 whatever index is asked for; only the detector and the recogniser follow
// gpuIndex.
void OcrLite::setGpuIndex(int gpuIndex) {
  dbNet.setGpuIndex(gpuIndex);
  angleNet.setGpuIndex(-1);
  crnnNet.setGpuIndex(gpuIndex);
}

bool OcrLite::initModels(const std::string& detPath, const std::string& clsPath,
                         const std::string& recPath, const std::string& keysPath) {
  Logger("=====Init Models=====\n");
  // This has to come before the initModel calls below, because the options take effect only when
  // the sessions are created.
  if (fullOptimization) {
    for (Ort::SessionOptions* options :
         {&dbNet.sessionOptions, &angleNet.sessionOptions, &crnnNet.sessionOptions}) {
      applyFullOptimization(*options);
    }
  }
  Logger("--- Init DbNet ---\n");
  dbNet.initModel(detPath);
  Logger("--- Init AngleNet ---\n");
  angleNet.initModel(clsPath);
  Logger("--- Init CrnnNet ---\n");
  crnnNet.initModel(recPath, keysPath);
  Logger("Init Models Success!\n");
  return true;
}

void OcrLite::Logger(const char* format, ...) {
  if (!logToConsole && !logToResultFile) return;
  // 8 KiB suffice for every message of the pipeline; longer ones (a long
  // recognised line) are formatted again into a buffer of their own size.
  std::vector<char> buffer(8192);
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second formatting needs its own copy, taken before that
  // call.
  va_copy(again, args);
  const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  // vsnprintf returns the full length without the terminating zero, so a length of exactly 8192 is
  // already cut short. A message of 10000 characters gets a buffer of 10001.
  if (length >= 0 && static_cast<size_t>(length) >= buffer.size()) {
    buffer.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
  }
  va_end(again);
  if (length < 0) return;
  // The text goes through "%s" because recognised text may hold percent signs, which printf would
  // otherwise take as format directives.
  if (logToConsole) std::printf("%s", buffer.data());
  if (logToResultFile && resultFile != nullptr) std::fputs(buffer.data(), resultFile);
}

DetectResult OcrLite::detect(const char* path, const char* imgName, int padding, int maxSideLen,
                             float boxScoreThresh, float boxThresh, float unClipRatio, bool doAngle,
                             bool mostAngle, const char* rotation) {
  // The null check comes before the name is used to build the file path.
  if (imgName == nullptr) throw std::invalid_argument("image name is null");
  if (path == nullptr) path = "";
  checkDetectParameters(padding, boxScoreThresh, boxThresh, unClipRatio);
  const std::string file = getSrcImgFilePath(path, imgName);
  cv::Mat image = readPageImage(file);
  // The pairing of 90 with ClockWise270 and of 270 with ClockWise90 is the one detectPrepared uses
  // for the orientation model's answer; keep the two alike. A null or other string leaves the page
  // as it was read.
  const std::string turn = rotation != nullptr ? rotation : "";
  if (turn == "90") {
    image = matRotateClockWise270(image);
  } else if (turn == "180") {
    image = matRotateClockWise180(image);
  } else if (turn == "270") {
    image = matRotateClockWise90(image);
  }
  return detectPrepared(path, imgName, image, padding, maxSideLen, boxScoreThresh, boxThresh,
                        unClipRatio, doAngle, mostAngle);
}

DetectResult OcrLite::detect(const cv::Mat& mat, int padding, int maxSideLen, float boxScoreThresh,
                             float boxThresh, float unClipRatio, bool doAngle, bool mostAngle) {
  if (mat.empty()) throw std::invalid_argument("image is empty");
  checkDetectParameters(padding, boxScoreThresh, boxThresh, unClipRatio);
  // The size is checked before flattenOnWhite, so an oversized image is refused before that work
  // is done.
  checkImagePixels(mat.cols, mat.rows, "the image");
  // With null path and name, the crops and the result image are not saved for this page, even when
  // saving is switched on.
  return detectPrepared(nullptr, nullptr, flattenOnWhite(mat), padding, maxSideLen, boxScoreThresh,
                        boxThresh, unClipRatio, doAngle, mostAngle);
}

// Turns the page first, then pads it, then chooses the scale. By default the whole page is fitted
// to the side limit; type that would become too small switches to tiles at a larger scale, and
// type that is too large is planned for by planLargeText. The two cases exclude each other.
DetectResult OcrLite::detectPrepared(const char* path, const char* imgName, const cv::Mat& image,
                                     int padding, int maxSideLen, float boxScoreThresh,
                                     float boxThresh, float unClipRatio, bool doAngle,
                                     bool mostAngle) {
  if (image.type() != CV_8UC3) throw std::invalid_argument("image must be 8-bit BGR");
  // A border below 0 would shift every corner off the page; none is added.
  padding = std::max(padding, 0);
  cv::Mat src = image;
  int turn = 0;
  if (autoRotate && orientationNet.session) {
    turn = uprightTurn(image);
    // The clone gives the rotation its own pixels, because image may share its buffer with a Mat
    // that the caller still holds.
    if (turn == 90) src = matRotateClockWise270(image.clone());
    if (turn == 180) src = matRotateClockWise180(image.clone());
    if (turn == 270) src = matRotateClockWise90(image.clone());
  }
  // Marks where the page lies inside the padded image. Its x doubles as the padding value further
  // down, so x and y must both stay equal to padding.
  cv::Rect sourceRect(padding, padding, src.cols, src.rows);
  cv::Mat padded = makePadding(src, padding);
  const int maxSide = std::max(src.cols, src.rows);
  // The detector's input is bounded whatever the side setting says: its
  // memory grows with the square of the side.
  const int target =
      std::min((maxSideLen > 0 && maxSideLen < maxSide ? maxSideLen : maxSide) + 2 * padding,
               kMaxDetectorSide);
  ScaleParam scale = getScaleParam(padded, target);
  bool tiled = false;
  // Tiles are considered only if the detector would see the page shrunk; at full size there is no
  // detail left to win.
  if (sizeDetectorToText && (scale.dstWidth < padded.cols || scale.dstHeight < padded.rows)) {
    const double glyph = estimateGlyphHeight(src);
    const double shrink = std::min(scale.ratioWidth, scale.ratioHeight);
    // estimateGlyphHeight returns 0 when it finds too few shapes to judge, and the page then keeps
    // its ordinary scale.
    if (glyph > 0 && glyph * shrink < kMinDetectorGlyph) {
      const double pixels = static_cast<double>(padded.cols) * padded.rows;
      // The largest scale wanted is the least of three: full size, the one that brings the glyphs
      // to kDetectorGlyph, and the one that keeps the scaled page within kMaxTiledPixels. The
      // square root is there because pixels grow with the square of the scale.
      const double f = std::min({1.0, kDetectorGlyph / glyph, std::sqrt(kMaxTiledPixels / pixels)});
      // On a very large page the pixel limit can push f to or below the ordinary scale; tiles
      // would then show the detector no more than one pass does.
      if (f > shrink) {
        Logger("glyphs of %.1f px: the detector reads at %.3f in tiles\n", glyph, f);
        scale = getScaleParam(padded, static_cast<float>(f));
        tiled = true;
      }
    }
  }
  DetectorPasses passes;
  if (shrinkLargeText && !tiled) passes = planLargeText(padded, scale);
  passes.tiled = tiled;
  DetectResult result = runPipeline(path, imgName, padded, sourceRect, scale, boxScoreThresh,
                                    boxThresh, unClipRatio, doAngle, mostAngle, passes);
  // Corners in the result refer to the turned page, so a caller needs this turn to place them on
  // the image it passed in.
  result.pageTurn = turn;
  return result;
}

void OcrLite::initOrientationModel(const std::string& oriPath) {
  Logger("--- Init OrientationNet ---\n");
  if (fullOptimization) applyFullOptimization(orientationNet.sessionOptions);
  orientationNet.initModel(oriPath);
}

// The model's label is read as a number of degrees. Anything but 90, 180 or 270 leaves the page
// unturned in detectPrepared. A page with a shorter side of 4096 is scaled by 0.25 before the
// model sees it.
int OcrLite::uprightTurn(const cv::Mat& page) const {
  // The model sees a 224-pixel square of the page scaled to 256 pixels on its
  // shorter side: a large page is scaled down first rather than turned whole.
  constexpr int kLookSide = 1024;
  cv::Mat look = page;
  const int shorter = std::min(page.cols, page.rows);
  if (shorter > kLookSide) {
    const double f = static_cast<double>(kLookSide) / shorter;
    cv::resize(page, look, cv::Size(), f, f, cv::INTER_AREA);
  }
  return std::stoi(orientationNet.orientationOf(look));
}

// Gives one crop per box in the order of the boxes; runPipeline relies on that to match crops,
// angles and lines.
std::vector<cv::Mat> OcrLite::getPartImages(cv::Mat& src, std::vector<TextBox>& textBoxes,
                                            const char* path, const char* imgName) {
  std::vector<cv::Mat> parts;
  parts.reserve(textBoxes.size());
  for (size_t i = 0; i < textBoxes.size(); ++i) {
    cv::Mat part = getRotateCropImage(src, textBoxes[i].corners);
    if (savePartImages && path != nullptr && imgName != nullptr) {
      saveImg(part, getDebugImgFilePath(path, imgName, i, "-part-").c_str());
    }
    parts.push_back(part);
  }
  return parts;
}

// For callers that have padded the page and chosen the scale themselves: the passes are left at
// their defaults, so no large type is planned for. sourceRect must start at (padding, padding).
DetectResult OcrLite::detect(const char* path, const char* imgName, cv::Mat& paddedImage,
                             cv::Rect& sourceRect, ScaleParam& scale, float boxScoreThresh,
                             float boxThresh, float unClipRatio, bool doAngle, bool mostAngle) {
  return runPipeline(path, imgName, paddedImage, sourceRect, scale, boxScoreThresh, boxThresh,
                     unClipRatio, doAngle, mostAngle, DetectorPasses());
}

// Shrinks the page to the size the detector would get and measures the type there. If the median
// glyph is too large, the scale for the whole page is lowered in place; lines still too large
// after that become regions, each read on its own at a smaller scale.
OcrLite::DetectorPasses OcrLite::planLargeText(const cv::Mat& paddedImage, ScaleParam& scale) {
  DetectorPasses passes;
  passes.retryEmpty = true;
  cv::Mat view;
  cv::resize(paddedImage, view, cv::Size(scale.dstWidth, scale.dstHeight), 0, 0, cv::INTER_AREA);
  const LargeType large = findLargeType(view);
  const double seen = smallerRatio(scale);
  const double page = detectorScaleForGlyphs(large.glyph, seen);
  if (page < seen) {
    Logger("glyphs of %.1f px at the detector's scale: it reads the page at %.3f\n", large.glyph,
           page);
    scale = scaleBy(paddedImage, page);
  }
  // The lines still too large at the page's scale, in the padded page's
  // pixels.
  const double now = smallerRatio(scale);
  const cv::Rect bounds(0, 0, paddedImage.cols, paddedImage.rows);
  for (const LargeType::Line& line : large.lines) {
    // Line heights were measured at the scale seen and are converted to the scale now in force: a
    // glyph of 200 pixels at 0.8 is 100 pixels at 0.4. The result f is again relative to the
    // padded page's pixels.
    const double f = detectorScaleForGlyphs(line.glyph * now / seen, now);
    if (f >= now) continue;
    const cv::Rect& a = line.area;
    // Factors from the shrunken view back to the padded page, one for each axis because the sides
    // were rounded separately.
    const double x = 1.0 / view.cols * paddedImage.cols, y = 1.0 / view.rows * paddedImage.rows;
    // The origin is rounded down and the size up, and the intersection with the page keeps the
    // later crop of this area inside the image.
    const cv::Rect area = cv::Rect(static_cast<int>(a.x * x), static_cast<int>(a.y * y),
                                   static_cast<int>(std::ceil(a.width * x)),
                                   static_cast<int>(std::ceil(a.height * y))) &
                          bounds;
    if (!area.empty()) passes.regions.push_back({area, f});
  }
  return passes;
}

// Runs the page pass, tiled or whole, then one pass for each region of large type, whose boxes
// replace the page's boxes they cover. If nothing at all was found, the page is read again at
// smaller scales where the passes allow it.
std::vector<TextBox> OcrLite::findBoxes(const cv::Mat& paddedImage, const ScaleParam& scale,
                                        float boxScoreThresh, float boxThresh, float unClipRatio,
                                        const DetectorPasses& passes) {
  std::vector<TextBox> boxes =
      passes.tiled
          ? dbNet.getTextBoxesTiled(paddedImage, scale, boxScoreThresh, boxThresh, unClipRatio)
          : dbNet.getTextBoxes(paddedImage, scale, boxScoreThresh, boxThresh, unClipRatio);
  for (const DetectorPasses::Region& region : passes.regions) {
    // The line at its scale first, then paper around it in the detector's
    // pixels (enough that a short line is not squeezed by its sides of
    // multiples of 32): the part stays the size of a few lines of the
    // detector's input however small the scale.
    cv::Mat small;
    // Each side is kept at 1 pixel or more, since a thin region at a small scale could round to 0,
    // which resize rejects and the divisions below could not use.
    cv::resize(
        paddedImage(region.area), small,
        cv::Size(std::max(1, static_cast<int>(std::lround(region.area.width * region.scale))),
                 std::max(1, static_cast<int>(std::lround(region.area.height * region.scale)))),
        0, 0, cv::INTER_LINEAR);
    // A side of 100 gives 100 + 64 = 164, rounded up to 192; a side of 40 gives 104, raised to
    // 128.
    const auto side = [](int pixels) {
      return (std::max(static_cast<int>(kRegionSide),
                       pixels + 2 * static_cast<int>(kRegionMargin)) +
              31) /
             32 * 32;
    };
    // Half of the added paper goes to the left and top; the remainder, including an odd pixel,
    // goes to the right and bottom. These offsets are needed again to map the boxes back.
    const int left = (side(small.cols) - small.cols) / 2, top = (side(small.rows) - small.rows) / 2;
    cv::Mat part;
    cv::copyMakeBorder(small, part, top, side(small.rows) - small.rows - top, left,
                       side(small.cols) - small.cols - left,
                       cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, cv::Scalar(255, 255, 255));
    // The part's sides are already multiples of 32, so scaleBy at 1.0 changes nothing and the
    // boxes come back in the part's own pixels.
    std::vector<TextBox> found =
        dbNet.getTextBoxes(part, scaleBy(part, 1.0), boxScoreThresh, boxThresh, unClipRatio);
    // A line of the body text that the area's margin cuts is read whole by
    // the page's pass: only boxes in the middle of the area are the title's.
    const double upper = top + small.rows * kRegionEdge;
    const double lower = top + small.rows * (1 - kRegionEdge);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const TextBox& box) {
                                 const cv::Rect r = cv::boundingRect(box.corners);
                                 const double middle = r.y + r.height / 2.0;
                                 return middle < upper || middle > lower;
                               }),
                found.end());
    // Back to the page's pixels (the recogniser crops the page itself).
    const double rx = static_cast<double>(region.area.width) / small.cols;
    const double ry = static_cast<double>(region.area.height) / small.rows;
    for (TextBox& box : found) {
      for (cv::Point& p : box.corners) {
        p = {static_cast<int>(std::lround((p.x - left) * rx)),
             static_cast<int>(std::lround((p.y - top) * ry))};
      }
    }
    Logger("large type at %d,%d %dx%d: %d boxes at %.3f\n", region.area.x, region.area.y,
           region.area.width, region.area.height, static_cast<int>(found.size()), region.scale);
    // Corners are still relative to the region here; placeRegionBoxes adds the offset. It drops a
    // page box that is more than half covered by a region's box and at least a third as tall, so
    // smaller text beside or inside a title survives.
    placeRegionBoxes(boxes, std::move(found), region.area.tl());
  }
  // A region's box may reach into the paper added around it, which can lie beyond the page's edge
  // once mapped back, so the corners are clamped before anything is cropped.
  if (!passes.regions.empty()) {
    for (TextBox& box : boxes) clampToImage(box.corners, paddedImage.size());
  }
  const double first = smallerRatio(scale);
  // At most two more readings, at a half and a quarter of the first scale: 0.8 is followed by 0.4
  // and 0.2. The loop ends as soon as a reading gives boxes.
  for (double f = first / 2; boxes.empty() && passes.retryEmpty && f >= first / 4; f /= 2) {
    if (f * std::min(paddedImage.cols, paddedImage.rows) < kRetrySide) break;
    boxes = dbNet.getTextBoxes(paddedImage, scaleBy(paddedImage, f), boxScoreThresh, boxThresh,
                               unClipRatio);
    Logger("no boxes: read again at %.3f, %d boxes\n", f, static_cast<int>(boxes.size()));
  }
  return boxes;
}

// Runs the detector, the angle model and the recogniser in turn and gathers their results into one
// block per line. Everything up to the blocks works in padded coordinates.
DetectResult OcrLite::runPipeline(const char* path, const char* imgName, cv::Mat& paddedImage,
                                  cv::Rect& sourceRect, ScaleParam& scale, float boxScoreThresh,
                                  float boxThresh, float unClipRatio, bool doAngle, bool mostAngle,
                                  const DetectorPasses& passes) {
  // Checked here as well because the overload taking a padded image comes straight to this point
  // without a check of its own.
  checkDetectParameters(sourceRect.x, boxScoreThresh, boxThresh, unClipRatio);
  const char* folder = path != nullptr ? path : "";
  const char* name = imgName != nullptr ? imgName : "";
  const int thickness = getThickness(paddedImage);

  Logger("=====Start detect=====\n");
  Logger("ScaleParam(sw:%d,sh:%d,dw:%d,dh:%d,%f,%f)\n", scale.srcWidth, scale.srcHeight,
         scale.dstWidth, scale.dstHeight, static_cast<double>(scale.ratioWidth),
         static_cast<double>(scale.ratioHeight));

  Logger("---------- step: dbNet getTextBoxes ----------\n");
  const double start = getCurrentTime();
  std::vector<TextBox> boxes =
      findBoxes(paddedImage, scale, boxScoreThresh, boxThresh, unClipRatio, passes);
  DetectResult result;
  result.dbNetTime = getCurrentTime() - start;
  Logger("dbNetTime(%fms)\n", result.dbNetTime);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const auto& c = boxes[i].corners;
    Logger(
        "TextBox[%d](+padding)[score(%f),[x: %d, y: %d], [x: %d, y: %d], [x: %d, y: %d], "
        "[x: %d, y: %d]]\n",
        static_cast<int>(i), static_cast<double>(boxes[i].score), c[0].x, c[0].y, c[1].x, c[1].y,
        c[2].x, c[2].y, c[3].x, c[3].y);
  }

  Logger("---------- step: drawTextBoxes ----------\n");
  // The boxes are drawn on a copy of the source part only: a copy of the whole
  // padded page as well would cost another page of memory on large scans.
  const bool cropped = sourceRect.x > 0 && sourceRect.y > 0;
  // The clone is needed even without a border: the boxes would otherwise be painted into the
  // pixels that the crops are cut from.
  cv::Mat drawing = cropped ? paddedImage(sourceRect).clone() : paddedImage.clone();
  {
    // A copy is shifted, because the crops and the recogniser still need the boxes in padded
    // coordinates.
    std::vector<TextBox> shifted = boxes;
    if (cropped) {
      for (auto& box : shifted)
        box.corners = lessPadding(box.corners, sourceRect.x, drawing.size());
    }
    drawTextBoxes(drawing, shifted, thickness);
  }
  // Crops come from the clean padded image, never from the drawing.
  std::vector<cv::Mat> parts = getPartImages(paddedImage, boxes, path, imgName);

  Logger("---------- step: angleNet getAngles ----------\n");
  const std::vector<Angle> angles = angleNet.getAngles(parts, folder, name, doAngle, mostAngle);
  for (size_t i = 0; i < angles.size(); ++i) {
    Logger("angle[%d][index(%d), score(%f), time(%fms)]\n", static_cast<int>(i), angles[i].index,
           static_cast<double>(angles[i].score), angles[i].time);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // Index 1 marks a crop that is upside down. It has to be turned before the recogniser reads
    // it.
    if (angles[i].index == 1) parts[i] = matRotateClockWise180(parts[i]);
  }

  Logger("---------- step: crnnNet getTextLine ----------\n");
  const int padding = sourceRect.x;
  const std::vector<TextLine> lines = crnnNet.getTextLines(parts, folder, name, boxes, padding);
  for (size_t i = 0; i < lines.size(); ++i) {
    Logger("textLine[%d](%s)\n", static_cast<int>(i), lines[i].text.c_str());
    Logger("textScores[%d]{%s}\n", static_cast<int>(i), formatScores(lines[i].charScores).c_str());
    Logger("crnnTime[%d](%fms)\n", static_cast<int>(i), lines[i].crnnTime);
  }

  for (size_t i = 0; i < lines.size(); ++i) {
    TextBlock block;
    // sourceRect.size() is the page without its border, so the corners end up on the page itself.
    block.corners = lessPadding(boxes[i].corners, padding, sourceRect.size());
    block.boxScore = boxes[i].score;
    block.angleIndex = angles[i].index;
    block.angleScore = angles[i].score;
    block.angleTime = angles[i].time;
    block.text = lines[i].text;
    block.charScores = lines[i].charScores;
    block.crnnTime = lines[i].crnnTime;
    block.blockTime = angles[i].time + lines[i].crnnTime;
    block.textLine = lines[i];
    // The line's corners are only clamped, with no padding taken off, since getTextLines was
    // already given the padding.
    clampToImage(block.textLine, sourceRect.size());
    block.padding = padding;
    result.textBlocks.push_back(std::move(block));
  }
  // Covers everything since the detector started, drawing and logging included, but not the
  // loading, padding or large type planning done earlier.
  result.detectTime = getCurrentTime() - start;
  Logger("=====End detect=====\n");
  Logger("FullDetectTime(%fms)\n", result.detectTime);

  result.boxImage = drawing;
  if (saveResultImage && path != nullptr && imgName != nullptr) {
    saveImg(result.boxImage, getResultImgFilePath(path, imgName).c_str());
  }
  // Every block adds a line break, so the text ends with one, and a block with no text still
  // leaves an empty line.
  for (const auto& block : result.textBlocks) result.resultText += block.text + "\n";
  return result;
}
