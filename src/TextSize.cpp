#include "ardux/TextSize.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kWindow = 640;
constexpr int kGrid = 3;             // windows across and down
constexpr size_t kMinShapes = 30;    // fewer shapes than this tell nothing
constexpr int kMinShareOfTall = 40;  // % of the tall glyphs' height a glyph reaches at least

// Heights of the glyph-like shapes of one grey window.
void collectHeights(const cv::Mat& grey, std::vector<int>& heights) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(grey, &lo, &hi);
  if (hi - lo < 64) return;  // no contrast: blank paper
  cv::Mat ink;
  cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  // Mostly "ink": a photograph or a dark background, not text on paper.
  if (static_cast<size_t>(cv::countNonZero(ink)) > ink.total() * 2 / 5) return;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  for (int i = 1; i < count; ++i) {
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
    const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    // Specks, rules and frames are not glyphs.
    if (h < 3 || area < 6 || h > kWindow / 4 || w > 25 * h || h > 8 * w) continue;
    heights.push_back(h);
  }
}

}  // namespace

double estimateGlyphHeight(const cv::Mat& image) {
  if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
    return 0;
  }
  const int w = std::min(image.cols, kWindow), h = std::min(image.rows, kWindow);
  std::vector<cv::Rect> windows;
  for (int gy = 0; gy < kGrid; ++gy) {
    for (int gx = 0; gx < kGrid; ++gx) {
      const cv::Rect r((image.cols - w) * gx / (kGrid - 1), (image.rows - h) * gy / (kGrid - 1), w,
                       h);
      // A small page gives the same window more than once: measure it once.
      if (std::find(windows.begin(), windows.end(), r) == windows.end()) windows.push_back(r);
    }
  }
  std::vector<int> heights;
  cv::Mat grey;
  for (const cv::Rect& r : windows) {
    if (image.channels() == 3) {
      cv::cvtColor(image(r), grey, cv::COLOR_BGR2GRAY);
    } else {
      grey = image(r);
    }
    collectHeights(grey, heights);
  }
  if (heights.size() < kMinShapes) return 0;
  // Shapes far smaller than the page's tall glyphs are punctuation, dot
  // leaders or pieces of broken strokes (a 1-bit scan): a contents page
  // holds more dots than letters, and their median is no glyph height.
  const size_t tall = heights.size() * 9 / 10;
  std::nth_element(heights.begin(), heights.begin() + tall, heights.end());
  const int floor = heights[tall] * kMinShareOfTall / 100;
  heights.erase(std::remove_if(heights.begin(), heights.end(), [&](int h) { return h < floor; }),
                heights.end());
  if (heights.size() < kMinShapes) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}
