#include "ardux/TextSize.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kWindow = 640;
constexpr int kGrid = 3;             // windows across and down
constexpr size_t kMinShapes = 30;    // fewer shapes than this tell nothing
constexpr int kMinShareOfTall = 40;  // % of the tall glyphs' height a glyph reaches at least
constexpr double kMinContrast = 64;  // grey levels between paper and ink
// Share of its box a large glyph's ink fills: less is a drawing's outline,
// more a filled bar or a photograph's blob.
constexpr double kMinLargeFill = 0.08;
constexpr double kMaxLargeFill = 0.85;
// Narrowest stroke of large type, as a share of its glyphs' height.
constexpr double kMinStrokeShare = 1.0 / 20;

// Specks, rules and frames are not glyphs.
bool glyphLike(int w, int h, int area) { return h >= 3 && area >= 6 && w <= 25 * h && h <= 8 * w; }

// Shapes far smaller than the page's tall glyphs are punctuation, dot
// leaders or pieces of broken strokes (a 1-bit scan): a contents page holds
// more dots than letters, and their median is no glyph height. Leaves the
// others in heights (not empty).
void keepGlyphHeights(std::vector<int>& heights) {
  const size_t tall = heights.size() * 9 / 10;
  std::nth_element(heights.begin(), heights.begin() + tall, heights.end());
  const int floor = heights[tall] * kMinShareOfTall / 100;
  heights.erase(std::remove_if(heights.begin(), heights.end(), [&](int h) { return h < floor; }),
                heights.end());
}

// The middle value of heights (not empty; reordered).
double median(std::vector<int>& heights) {
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

// Heights of the glyph-like shapes of one grey window.
void collectHeights(const cv::Mat& grey, std::vector<int>& heights) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(grey, &lo, &hi);
  if (hi - lo < kMinContrast) return;  // no contrast: blank paper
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
    if (h > kWindow / 4 || !glyphLike(w, h, area)) continue;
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
  keepGlyphHeights(heights);
  if (heights.size() < kMinShapes) return 0;
  return median(heights);
}

double detectorScaleForGlyphs(double glyph, double scale) {
  if (glyph <= kLargestDetectorGlyph) return scale;
  return scale * kLargeTypeGlyph / glyph;
}

LargeType findLargeType(const cv::Mat& image) {
  LargeType found;
  if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
    return found;
  }
  cv::Mat grey = image;
  if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  double lo = 0, hi = 0;
  cv::minMaxLoc(grey, &lo, &hi);
  if (hi - lo < kMinContrast) return found;
  cv::Mat ink;
  cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  // Mostly "ink" is light type on a dark banner, or no text at all.
  if (cv::countNonZero(ink) > static_cast<int64_t>(ink.total()) * 2 / 5) {
    cv::bitwise_not(ink, ink);
    if (cv::countNonZero(ink) > static_cast<int64_t>(ink.total()) * 2 / 5) return found;
  }
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  // Large shapes count only with solid strokes: letters have them; a
  // drawing's lines, a frame or a rule do not.
  cv::Mat paper;
  const auto solid = [&](int i, const cv::Rect& r) {
    const double fill = static_cast<double>(stats.at<int>(i, cv::CC_STAT_AREA)) / r.area();
    if (fill < kMinLargeFill || fill > kMaxLargeFill) return false;
    if (paper.empty()) cv::distanceTransform(ink, paper, cv::DIST_L2, 3);
    double stroke = 0;
    cv::minMaxLoc(paper(r), nullptr, &stroke, nullptr, nullptr, labels(r) == i);
    return 2 * stroke >= r.height * kMinStrokeShare;
  };
  std::vector<int> heights;
  std::vector<cv::Rect> shapes;  // the glyph-like ones
  std::vector<cv::Rect> large;
  for (int i = 1; i < count; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (!glyphLike(r.width, r.height, stats.at<int>(i, cv::CC_STAT_AREA))) continue;
    if (r.height >= kLargestDetectorGlyph) {
      if (!solid(i, r)) continue;
      large.push_back(r);
    }
    heights.push_back(r.height);
    shapes.push_back(r);
  }
  // Unlike estimateGlyphHeight, the small shapes count: beside a title the
  // body text is the small shapes, and dots only make the page's type look
  // smaller than it is, which leaves it as it is read without this.
  if (heights.size() < 2) return found;
  found.glyph = median(heights);
  if (large.size() < 2) return found;

  // Large shapes side by side (overlapping over half the shorter one's
  // height, of heights within a factor of two) make a line.
  std::sort(large.begin(), large.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.y + a.height < b.y + b.height; });
  std::vector<bool> used(large.size(), false);
  for (size_t i = 0; i < large.size(); ++i) {
    if (used[i]) continue;
    std::vector<int> line{large[i].height};
    cv::Rect area = large[i];
    for (size_t j = i + 1; j < large.size(); ++j) {
      const cv::Rect& b = large[j];
      const int overlap = std::min(area.y + area.height, b.y + b.height) - std::max(area.y, b.y);
      const int shorter = std::min(large[i].height, b.height);
      if (used[j] || 2 * overlap < shorter || std::max(large[i].height, b.height) > 2 * shorter) {
        continue;
      }
      used[j] = true;
      line.push_back(b.height);
      area |= b;
    }
    if (line.size() < 2) continue;
    // The line's smaller letters (lower case, a short word) belong to it:
    // the shapes of at least a third of its height with most of theirs in
    // its band.
    const cv::Rect band = area;
    const double floor = median(line) / 3;
    line.clear();
    for (const cv::Rect& r : shapes) {
      const int inside = std::min(band.y + band.height, r.y + r.height) - std::max(band.y, r.y);
      if (r.height < floor || 2 * inside <= r.height) continue;
      line.push_back(r.height);
      area |= r;
    }
    LargeType::Line l;
    l.glyph = median(line);
    const int grow = static_cast<int>(l.glyph / 2);
    l.area = cv::Rect(area.x - grow, area.y - grow, area.width + 2 * grow, area.height + 2 * grow) &
             cv::Rect(0, 0, image.cols, image.rows);
    found.lines.push_back(l);
  }
  std::sort(found.lines.begin(), found.lines.end(),
            [](const LargeType::Line& a, const LargeType::Line& b) { return a.area.y < b.area.y; });
  return found;
}

void placeRegionBoxes(std::vector<TextBox>& pageBoxes, std::vector<TextBox> regionBoxes,
                      cv::Point offset) {
  std::vector<cv::Rect> placed;
  for (TextBox& box : regionBoxes) {
    for (cv::Point& p : box.corners) p += offset;
    placed.push_back(cv::boundingRect(box.corners));
  }
  const auto replaced = [&](const TextBox& box) {
    const cv::Rect r = cv::boundingRect(box.corners);
    for (const cv::Rect& p : placed) {
      if (2 * (r & p).area() > r.area() && 3 * r.height >= p.height) return true;
    }
    return false;
  };
  pageBoxes.erase(std::remove_if(pageBoxes.begin(), pageBoxes.end(), replaced), pageBoxes.end());
  for (TextBox& box : regionBoxes) pageBoxes.push_back(std::move(box));
}
