// Runs the library's own box search (findRsBoxes of libardux_ocrsystem) on a
// raw float32 probability map, after the same byte conversion, threshold and
// 2x2 dilation that DbNet::getTextBoxes applies to the detector's output.
//
//   det_post MAP.f32 ROWS COLS SRC_W SRC_H BOX_THRESH BOX_SCORE UNCLIP
//
// SRC_W x SRC_H is the padded page the map was resized from. Prints one line
// per box: "score x0 y0 x1 y1 x2 y2 x3 y3" (corners TL, TR, BR, BL in padded
// page coordinates).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ardux/DbNet.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::cerr << "usage: det_post MAP.f32 ROWS COLS SRC_W SRC_H BOX_THRESH BOX_SCORE UNCLIP\n";
    return 2;
  }
  const int rows = std::atoi(argv[2]);
  const int cols = std::atoi(argv[3]);
  std::vector<float> data(static_cast<size_t>(rows) * cols);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(data.data()),
               static_cast<std::streamsize>(data.size() * sizeof(float)))) {
    std::cerr << "cannot read the map\n";
    return 1;
  }
  ScaleParam s;
  s.srcWidth = std::atoi(argv[4]);
  s.srcHeight = std::atoi(argv[5]);
  s.dstWidth = cols;
  s.dstHeight = rows;
  s.ratioWidth = static_cast<float>(s.dstWidth) / static_cast<float>(s.srcWidth);
  s.ratioHeight = static_cast<float>(s.dstHeight) / static_cast<float>(s.srcHeight);
  const float boxThresh = static_cast<float>(std::atof(argv[6]));
  const float boxScore = static_cast<float>(std::atof(argv[7]));
  const float unClip = static_cast<float>(std::atof(argv[8]));

  const cv::Mat probability(rows, cols, CV_32FC1, data.data());
  cv::Mat bytes(rows, cols, CV_8UC1);
  for (int i = 0; i < rows * cols; ++i) {
    const float v = data[i] * 255.0f;
    bytes.data[i] =
        !(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : static_cast<unsigned char>(static_cast<int>(v)));
  }
  cv::Mat thresholded, dilated;
  cv::threshold(bytes, thresholded, static_cast<double>(boxThresh * 255.0f), 255,
                cv::THRESH_BINARY);
  cv::dilate(thresholded, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2)));
  for (const TextBox& b : findRsBoxes(probability, dilated, s, boxScore, unClip)) {
    std::printf("%.4f", b.score);
    for (const auto& p : b.corners) std::printf(" %d %d", p.x, p.y);
    std::printf("\n");
  }
  return 0;
}
