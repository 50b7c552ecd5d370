// Image and geometry helpers shared by the engine and the model wrappers.
// Stateless free functions; OpenCV's cv::Exception passes through unchanged.
#ifndef ARDUX_OCR_UTILS_H
#define ARDUX_OCR_UTILS_H

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ardux/OcrStruct.h"

// Milliseconds from OpenCV's tick counter; only differences are meaningful.
double getCurrentTime();

// Widens byte by byte (each byte read as a signed char); no UTF-8 decoding.
std::wstring strToWstr(std::string str);

// Detector input size: the longer side scaled to targetSize, each side then
// lowered to a multiple of 32 (at least 32, except that 0 stays 0).
ScaleParam getScaleParam(const cv::Mat& src, int targetSize);
// Sides scaled by scale, each lowered to the multiple of 32 below it and by a
// further 32 (at least 32); multiples of 32 stay.
ScaleParam getScaleParam(const cv::Mat& src, float scale);
// As the size form, but the shorter side is scaled to targetSize.
ScaleParam getScaleParam1(const cv::Mat& src, int targetSize);

// Throws std::invalid_argument naming the sizes when a side of scale is 0
// or the source is empty: no model can run on such an input.
void checkScaleParam(const ScaleParam& scale);

std::vector<cv::Point2f> getBox(const cv::RotatedRect& rect);
// Line thickness for drawing on img: min(width, height) / 1000 + 2.
int getThickness(const cv::Mat& img);
void drawTextBox(cv::Mat& img, const std::vector<cv::Point>& box, int thickness);
void drawTextBox(cv::Mat& img, const cv::RotatedRect& rect, int thickness);
void drawTextBoxes(cv::Mat& img, const std::vector<TextBox>& textBoxes, int thickness);

// Quarter turns. Each works on the pixels of its argument where OpenCV allows
// it; callers replace their image with the result.
cv::Mat matRotateClockWise180(cv::Mat src);
cv::Mat matRotateClockWise90(cv::Mat src);
cv::Mat matRotateClockWise270(cv::Mat src);

// Cuts the quadrilateral (TL, TR, BR, BL) out of src and straightens it by a
// perspective warp; a result at least 1.5 times as high as wide is turned 90
// degrees counter-clockwise. Throws cv::Exception when the box leaves src.
cv::Mat getRotateCropImage(const cv::Mat& src, std::vector<cv::Point> box);

// Scales src to dstHeight (aspect kept) onto a white dstWidth x dstHeight
// canvas, left-aligned, cut on the right when too wide. src must be CV_8UC3.
cv::Mat adjustTargetImg(cv::Mat& src, int dstWidth, int dstHeight);

// Writes img with writeImageFile (a new file renamed over imgPath, so a link
// there is replaced, not followed). A failed write is printed on standard
// error as "cannot write image <path>: <reason>" and gives false; it never throws.
bool saveImg(cv::Mat& img, const char* imgPath);

std::string getSrcImgFilePath(const char* path, const char* imgName);
std::string getResultTxtFilePath(const char* path, const char* imgName);
std::string getResultImgFilePath(const char* path, const char* imgName);
std::string getDebugImgFilePath(const char* path, const char* imgName, std::uint64_t i,
                                const char* tag);

#endif  // ARDUX_OCR_UTILS_H
