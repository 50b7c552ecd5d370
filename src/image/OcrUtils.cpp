/*
 * Image helpers for text recognition: they choose resize dimensions, draw text boxes, cut out and
 * turn box regions, fit images onto a fixed canvas, and build and write output files. The
 * getScaleParam functions and getScaleParam1 fill a ScaleParam without rejecting empty images;
 * checkScaleParam is the separate step that throws when a side is 0. The functions share no
 * mutable state.
 */
#include "ardux/OcrUtils.h"

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/ImageFile.h"

namespace {

// float -> int truncating toward zero; a value that is not a number (the
// ratio of an empty image) gives 0 instead of undefined behaviour.
int truncToInt(float v) { return std::isfinite(v) ? static_cast<int>(v) : 0; }

// Lowers a side to a multiple of 32, but not below 32; multiples stay.
int lowerToMultipleOf32(int side, int extraStep) {
  // 0 counts as a multiple and stays 0, so an empty side is not hidden by the minimum of 32 and
  // checkScaleParam can still refuse it.
  if (side % 32 == 0) return side;
  // With extraStep 0, 100 becomes 96; with 32 it becomes 64. A side of 20 drops below 32 and is
  // raised to 32.
  side = (side / 32) * 32 - extraStep;
  return side < 32 ? 32 : side;
}

// Scales both sides by targetSize / referenceSide, then lowers each one. For 1280x720 with target
// 640 and reference 1280, the ratio 0.5 gives 640 and 360, and 360 is lowered to 352.
ScaleParam scaleToTarget(const cv::Mat& src, int targetSize, int referenceSide) {
  ScaleParam s;
  s.srcWidth = src.cols;
  s.srcHeight = src.rows;
  const float ratio = static_cast<float>(targetSize) / static_cast<float>(referenceSide);
  s.dstWidth = lowerToMultipleOf32(truncToInt(ratio * static_cast<float>(s.srcWidth)), 0);
  s.dstHeight = lowerToMultipleOf32(truncToInt(ratio * static_cast<float>(s.srcHeight)), 0);
  // Recomputed from the lowered sides, so the two axes can differ: 640/1280 is 0.5 but 352/720 is
  // about 0.489.
  s.ratioWidth = static_cast<float>(s.dstWidth) / static_cast<float>(s.srcWidth);
  s.ratioHeight = static_cast<float>(s.dstHeight) / static_cast<float>(s.srcHeight);
  return s;
}

const cv::Scalar kBoxColor(0, 0, 255);  // red in BGR

}  // namespace

// Milliseconds from OpenCV's tick counter; only the difference between two calls is meaningful.
double getCurrentTime() {
  return static_cast<double>(cv::getTickCount()) / cv::getTickFrequency() * 1000.0;
}

// Widens byte by byte without decoding, so a multi-byte UTF-8 character becomes several elements.
// Going through signed char gives the same result whether or not plain char is signed.
std::wstring strToWstr(std::string str) {
  std::wstring out;
  out.reserve(str.size());
  for (char c : str) out.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
  return out;
}

// The longer side is scaled to targetSize, so neither side exceeds it unless raised to the minimum
// of 32.
ScaleParam getScaleParam(const cv::Mat& src, int targetSize) {
  return scaleToTarget(src, targetSize, std::max(src.cols, src.rows));
}

// The shorter side is scaled to targetSize, so the other one may exceed it.
ScaleParam getScaleParam1(const cv::Mat& src, int targetSize) {
  return scaleToTarget(src, targetSize, std::min(src.cols, src.rows));
}

// Uses a given factor and takes off an extra 32 when a side is not a multiple: at 0.5, 720 becomes
// 360 and then 320, while 1280 becomes 640 and stays.
ScaleParam getScaleParam(const cv::Mat& src, float scale) {
  ScaleParam s;
  s.srcWidth = src.cols;
  s.srcHeight = src.rows;
  s.dstWidth = lowerToMultipleOf32(truncToInt(static_cast<float>(s.srcWidth) * scale), 32);
  s.dstHeight = lowerToMultipleOf32(truncToInt(static_cast<float>(s.srcHeight) * scale), 32);
  s.ratioWidth = static_cast<float>(s.dstWidth) / static_cast<float>(s.srcWidth);
  s.ratioHeight = static_cast<float>(s.dstHeight) / static_cast<float>(s.srcHeight);
  return s;
}

void checkScaleParam(const ScaleParam& s) {
  if (s.srcWidth > 0 && s.srcHeight > 0 && s.dstWidth > 0 && s.dstHeight > 0) return;
  throw std::invalid_argument("image of " + std::to_string(s.srcWidth) + "x" +
                              std::to_string(s.srcHeight) + " would be resized to " +
                              std::to_string(s.dstWidth) + "x" + std::to_string(s.dstHeight) +
                              ": a side of 0 cannot be processed");
}

std::vector<cv::Point2f> getBox(const cv::RotatedRect& rect) {
  cv::Point2f pts[4];
  rect.points(pts);
  return {pts[0], pts[1], pts[2], pts[3]};
}

// Integer division adds one pixel per full 1000 of the shorter side: 1080 gives 3, and anything
// below 1000 gives 2.
int getThickness(const cv::Mat& img) { return std::min(img.cols, img.rows) / 1000 + 2; }

void drawTextBox(cv::Mat& img, const std::vector<cv::Point>& box, int thickness) {
  for (int i = 0; i < 4; ++i) {
    // The modulo joins corner 3 back to corner 0; box must hold at least four points.
    cv::line(img, box[i], box[(i + 1) % 4], kBoxColor, thickness, cv::LINE_8, 0);
  }
}

void drawTextBox(cv::Mat& img, const cv::RotatedRect& rect, int thickness) {
  cv::Point2f pts[4];
  rect.points(pts);
  std::vector<cv::Point> box;
  for (const auto& p : pts) box.emplace_back(cvRound(p.x), cvRound(p.y));
  drawTextBox(img, box, thickness);
}

void drawTextBoxes(cv::Mat& img, const std::vector<TextBox>& textBoxes, int thickness) {
  for (const auto& box : textBoxes) drawTextBox(img, box.corners, thickness);
}

// Flipping along both axes equals a half turn. Passing by value copies only the Mat header, so the
// flips work on the caller's pixels.
cv::Mat matRotateClockWise180(cv::Mat src) {
  cv::flip(src, src, 0);
  cv::flip(src, src, 1);
  return src;
}

// Transposing and then mirroring left to right moves the top-left corner to the top right.
cv::Mat matRotateClockWise90(cv::Mat src) {
  cv::transpose(src, src);
  cv::flip(src, src, 1);
  return src;
}

// Here the second step mirrors top to bottom, so the top-left corner ends at the bottom left, a
// quarter turn counterclockwise.
cv::Mat matRotateClockWise270(cv::Mat src) {
  cv::transpose(src, src);
  cv::flip(src, src, 0);
  return src;
}

// Expects four corners in the order of the array to: top left, top right, bottom right, bottom
// left. Their bounding rectangle must lie inside src, or taking the region throws.
cv::Mat getRotateCropImage(const cv::Mat& src, std::vector<cv::Point> box) {
  int left = box[0].x, right = box[0].x, top = box[0].y, bottom = box[0].y;
  for (int i = 1; i < 4; ++i) {
    left = std::min(left, box[i].x);
    right = std::max(right, box[i].x);
    top = std::min(top, box[i].y);
    bottom = std::max(bottom, box[i].y);
  }
  cv::Mat crop = src(cv::Rect(left, top, right - left, bottom - top)).clone();
  // Moves the corners into the crop's coordinates; box is a copy, so the caller's points stay as
  // they were.
  for (auto& p : box) {
    p.x -= left;
    p.y -= top;
  }
  // The output size comes from the edges 0-1 and 0-3, not the bounding rectangle: corners (10,10)
  // and (50,40) give a width of 50.
  const int width = static_cast<int>(
      std::sqrt(std::pow(box[0].x - box[1].x, 2.0) + std::pow(box[0].y - box[1].y, 2.0)));
  const int height = static_cast<int>(
      std::sqrt(std::pow(box[0].x - box[3].x, 2.0) + std::pow(box[0].y - box[3].y, 2.0)));
  const cv::Point2f from[4] = {box[0], box[1], box[2], box[3]};
  const cv::Point2f to[4] = {{0.f, 0.f},
                             {static_cast<float>(width), 0.f},
                             {static_cast<float>(width), static_cast<float>(height)},
                             {0.f, static_cast<float>(height)}};
  const cv::Mat m = cv::getPerspectiveTransform(from, to);
  cv::Mat part;
  cv::warpPerspective(crop, part, m, cv::Size(width, height), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(0));
  // A part at least 1.5 times as tall as wide is turned counterclockwise to lie flat: 20 wide and
  // 30 high is turned, 20 by 29 is not.
  if (static_cast<float>(part.rows) >= static_cast<float>(part.cols) * 1.5f) {
    cv::Mat turned;
    cv::transpose(part, turned);
    cv::flip(turned, turned, 0);
    return turned;
  }
  return part;
}

cv::Mat adjustTargetImg(cv::Mat& src, int dstWidth, int dstHeight) {
  // Height decides the scale and the width follows: a 200x64 source at dstHeight 32 becomes 100
  // wide. With dstWidth 320 the right 220 columns stay white; with 80 the right 20 are cut off.
  const float scale = static_cast<float>(dstHeight) / static_cast<float>(src.rows);
  const int width = static_cast<int>(static_cast<float>(src.cols) * scale);
  cv::Mat resized;
  cv::resize(src, resized, cv::Size(width, dstHeight), 0, 0, cv::INTER_LINEAR);
  cv::Mat canvas(dstHeight, dstWidth, CV_8UC3, cv::Scalar(255, 255, 255));
  if (width < dstWidth) {
    resized.copyTo(canvas(cv::Rect(0, 0, width, dstHeight)));
  } else {
    resized(cv::Rect(0, 0, dstWidth, dstHeight)).copyTo(canvas);
  }
  return canvas;
}

bool saveImg(cv::Mat& img, const char* imgPath) {
  // Debug and result images are a convenience: a failed write does not stop
  // the recognition, but its reason is told.
  try {
    writeImageFile(imgPath, img);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

// The parts are joined without adding a separator, so path must end with one.
std::string getSrcImgFilePath(const char* path, const char* imgName) {
  return std::string(path) + imgName;
}

// The image's own extension is kept: "out/" and "a.png" give "out/a.png-result.txt".
std::string getResultTxtFilePath(const char* path, const char* imgName) {
  return std::string(path) + imgName + "-result.txt";
}

std::string getResultImgFilePath(const char* path, const char* imgName) {
  return std::string(path) + imgName + "-result.jpg";
}

std::string getDebugImgFilePath(const char* path, const char* imgName, std::uint64_t i,
                                const char* tag) {
  // The tag "-part-" with i = 3 gives a name ending in "-part-3.jpg", so the index keeps images
  // with the same tag apart.
  return std::string(path) + imgName + tag + std::to_string(i) + ".jpg";
}
