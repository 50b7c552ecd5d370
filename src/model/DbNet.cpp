/*
 * Finds text boxes on a page with an ONNX Runtime detector that answers a probability per pixel.
 * getTextBoxes runs the resized page in one piece; getTextBoxesTiled runs overlapping tiles and
 * joins their answers into one map of the same kind. Either map goes to boxesOfMap, which
 * thresholds and dilates it, and then to findRsBoxes, which turns each contour into a scored,
 * enlarged rectangle in source page coordinates. initModel must come first, since both entry
 * points use the session it opens.
 */
#include "ardux/DbNet.h"

#include <algorithm>
#include <clipper.hpp>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"

namespace {

constexpr size_t kMaxCandidates = 1000;
constexpr int kCandidateArea = 1024 * 1024;  // map pixels per kMaxCandidates when tiled
constexpr float kMinSide = 3.0f;
// Applied to the box after unClip has enlarged it, hence the higher limit.
constexpr float kMinGrownSide = kMinSide + 2.0f;
// Just above 1, so that the 1 by 1 rectangle unClip returns when it has no result is recognised
// and skipped.
constexpr double kDegenerateSize = 1.001;

// Probability to byte, truncating; values outside 0..1 saturate.
unsigned char toByte(float probability) {
  const float v = probability * 255.0f;
  // Written as a negation so that NaN also ends up as 0 instead of reaching the integer cast.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(static_cast<int>(v));
}

// Keeps v within 0 to size - 1, for a size of at least 1.
int clampCoordinate(int v, int size) {
  if (v < 0) v = 0;
  if (v >= size) v = size - 1;
  return v;
}

}  // namespace

// The boxes of a whole page's probability map: thresholded, dilated, searched.
static std::vector<TextBox> boxesOfMap(const cv::Mat& probabilityMap, const ScaleParam& s,
                                       float boxScoreThresh, float boxThresh, float unClipRatio,
                                       size_t maxCandidates);

DbNet::DbNet() : env(makeModelEnv("DbNet")) {}

DbNet::~DbNet() { session.reset(); }

void DbNet::setGpuIndex(int) {}

void DbNet::setNumThread(int n) {
  numThread = n;
  applyNumThread(sessionOptions, n);
}

void DbNet::initModel(const std::string& modelPath) {
  ModelRole role;
  role.name = "detector";
  role.feeds = {{"BGR", {meanValues, meanValues + 3}, {normValues, normValues + 3}}};
  role.multiple = 32;  // any height and width, lowered to multiples of 32 (getScaleParam)
  // The batch size is fixed at 1: pages and tiles are run one at a time.
  const ModelShape shape{"detector", {1, 3, -1, -1}, {1, 1, -1, -1}, &role};
  openModel(modelPath, env, sessionOptions, session, inputNames, outputNames, &shape);
}

std::vector<TextBox> DbNet::getTextBoxes(const cv::Mat& src, const ScaleParam& s,
                                         float boxScoreThresh, float boxThresh, float unClipRatio) {
  checkScaleParam(s);
  cv::Mat resized;
  cv::resize(src, resized, cv::Size(s.dstWidth, s.dstHeight), 0, 0, cv::INTER_LINEAR);
  ModelOutput out =
      runImage(session.get(), inputNames, outputNames, resized, meanValues, normValues);
  if (out.shape.size() < 4) throw std::runtime_error("detector output is not a 4-d map");
  const int rows = static_cast<int>(out.shape[2]);
  const int cols = static_cast<int>(out.shape[3]);
  // The map below reads rows * cols floats straight from out.data, so the data must hold at least
  // that many. The cast makes the product size_t, which keeps a large shape from overflowing int.
  if (rows <= 0 || cols <= 0 || static_cast<size_t>(rows) * cols > out.data.size()) {
    throw std::runtime_error("detector output map is empty or smaller than its shape");
  }

  // Wraps out.data without copying it, so out has to outlive the map.
  const cv::Mat probabilityMap(rows, cols, CV_32FC1, out.data.data());
  return boxesOfMap(probabilityMap, s, boxScoreThresh, boxThresh, unClipRatio, kMaxCandidates);
}

std::vector<TextBox> DbNet::getTextBoxesTiled(const cv::Mat& src, const ScaleParam& s,
                                              float boxScoreThresh, float boxThresh,
                                              float unClipRatio, int tileSide) {
  checkScaleParam(s);
  // The model takes sides in multiples of 32, and a full tile is passed to it at exactly this
  // side.
  if (tileSide < 256 || tileSide % 32 != 0) {
    throw std::invalid_argument("tile side must be a multiple of 32 of at least 256, not " +
                                std::to_string(tileSide));
  }
  // A page that fits into one tile needs no joining and takes the plain route.
  if (s.dstWidth <= tileSide && s.dstHeight <= tileSide) {
    return getTextBoxes(src, s, boxScoreThresh, boxThresh, unClipRatio);
  }
  // Tile origins along one side: a step of tileSide - overlap, the last tile
  // flush with the far edge.
  auto origins = [&](int length) {
    std::vector<int> starts;
    // The step must be positive or the loop below would not end, so kTileOverlap has to stay below
    // the smallest tile side allowed above.
    const int step = tileSide - kTileOverlap;
    for (int at = 0;; at += step) {
      if (at + tileSide >= length) {
        // Length 2000 with tiles of 1024 and an overlap of 128 gives starts 0, 896 and 976: the
        // last tile is pulled back from 1792 to end at 2000. A side shorter than a tile gets the
        // single start 0.
        starts.push_back(std::max(0, length - tileSide));
        break;
      }
      starts.push_back(at);
    }
    return starts;
  };
  const std::vector<int> xs = origins(s.dstWidth), ys = origins(s.dstHeight);
  cv::Mat probabilityMap(s.dstHeight, s.dstWidth, CV_32FC1, cv::Scalar(0));
  cv::Mat resized;
  for (size_t j = 0; j < ys.size(); ++j) {
    for (size_t i = 0; i < xs.size(); ++i) {
      const cv::Rect tile(xs[i], ys[j], std::min(tileSide, s.dstWidth),
                          std::min(tileSide, s.dstHeight));
      // The tile of the page resized as a whole: each tile pixel samples the
      // source point the whole resize would (pixel centres aligned).
      const double fx = 1.0 / s.ratioWidth, fy = 1.0 / s.ratioHeight;
      // WARP_INVERSE_MAP makes this matrix lead from tile pixel to source point. At ratio 0.5, fx
      // is 2, and pixel 0 of a tile at x = 896 samples 896.5 * 2 - 0.5 = 1792.5.
      const cv::Matx23d toSource(fx, 0, (tile.x + 0.5) * fx - 0.5, 0, fy,
                                 (tile.y + 0.5) * fy - 0.5);
      // When a page is enlarged, its outermost samples fall just outside the source, such as -0.25
      // at ratio 2. Replicating the border keeps a dark rim from being blended in there.
      cv::warpAffine(src, resized, toSource, tile.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                     cv::BORDER_REPLICATE);
      ModelOutput out =
          runImage(session.get(), inputNames, outputNames, resized, meanValues, normValues);
      // The size must match exactly, because the part copied below is addressed in tile pixels.
      if (out.shape.size() < 4 || out.shape[2] != tile.height || out.shape[3] != tile.width ||
          static_cast<size_t>(tile.area()) > out.data.size()) {
        throw std::runtime_error("detector output map does not match its tile");
      }
      // The part of the tile it answers for: all but half the overlap on
      // each side that has a neighbour.
      const int left = i == 0 ? tile.x : (tile.x + xs[i - 1] + tileSide + 1) / 2;
      const int top = j == 0 ? tile.y : (tile.y + ys[j - 1] + tileSide + 1) / 2;
      const int right = i + 1 == xs.size() ? tile.br().x : (tile.br().x + xs[i + 1] + 1) / 2;
      const int bottom = j + 1 == ys.size() ? tile.br().y : (tile.br().y + ys[j + 1] + 1) / 2;
      const cv::Mat map(tile.height, tile.width, CV_32FC1, out.data.data());
      const cv::Rect own(left, top, right - left, bottom - top);
      // own is in page map coordinates; subtracting the tile's origin gives the same area within
      // the tile's map.
      map(own - tile.tl()).copyTo(probabilityMap(own));
    }
  }
  // Rounded up, so the candidate limit grows with the page: a map of 2048 by 2048 counts as 4
  // areas and allows 4000 contours.
  const size_t areas =
      (static_cast<size_t>(s.dstWidth) * s.dstHeight + kCandidateArea - 1) / kCandidateArea;
  return boxesOfMap(probabilityMap, s, boxScoreThresh, boxThresh, unClipRatio,
                    kMaxCandidates * std::max<size_t>(1, areas));
}

static std::vector<TextBox> boxesOfMap(const cv::Mat& probabilityMap, const ScaleParam& s,
                                       float boxScoreThresh, float boxThresh, float unClipRatio,
                                       size_t maxCandidates) {
  const int rows = probabilityMap.rows, cols = probabilityMap.cols;
  cv::Mat byteMap(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y) {
    const float* from = probabilityMap.ptr<float>(y);
    unsigned char* to = byteMap.ptr<unsigned char>(y);
    for (int x = 0; x < cols; ++x) to[x] = toByte(from[x]);
  }
  cv::Mat thresholded;
  // A pixel passes only if its byte is above the limit. For boxThresh 0.3 the limit is 76.5, so
  // byte 77 passes while probability 0.3 itself, which becomes byte 76, does not.
  cv::threshold(byteMap, thresholded, static_cast<double>(boxThresh * 255.0f), 255,
                cv::THRESH_BINARY);
  // Each intermediate map is freed once the next exists, which lowers the peak memory on large
  // pages.
  byteMap.release();
  cv::Mat dilated;
  // Thickening the mask closes one-pixel gaps, so that nearby parts of a text line join into one
  // contour. Only the mask changes; scores are taken from the untouched probabilityMap.
  cv::dilate(thresholded, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2)));
  thresholded.release();
  return findRsBoxes(probabilityMap, dilated, s, boxScoreThresh, unClipRatio, maxCandidates);
}

std::vector<TextBox> findRsBoxes(const cv::Mat& probabilityMap, const cv::Mat& dilatedMap,
                                 const ScaleParam& s, float boxScoreThresh, float unClipRatio,
                                 size_t maxCandidates) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(dilatedMap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

  std::vector<TextBox> boxes;
  // The limit counts contours before any filter, so those rejected below use it up as well.
  const size_t count = std::min(contours.size(), maxCandidates);
  for (size_t i = 0; i < count; ++i) {
    if (contours[i].size() < 3) continue;
    float longerSide = 0.f;
    const std::vector<cv::Point2f> corners = getMinBoxes(cv::minAreaRect(contours[i]), longerSide);
    // Only the longer side is tested, so a long but very thin line is kept.
    if (longerSide < kMinSide) continue;

    // Scored before growing, because the margin added by unClip covers low probabilities and would
    // pull the mean down.
    const float score = boxScoreFast(corners, probabilityMap);
    if (score < boxScoreThresh) continue;

    const cv::RotatedRect grown = unClip(corners, unClipRatio);
    if (grown.size.height < kDegenerateSize && grown.size.width < kDegenerateSize) continue;
    // Overwrites longerSide with that of the grown box, which the next test needs.
    const std::vector<cv::Point2f> grownCorners = getMinBoxes(grown, longerSide);
    if (longerSide < kMinGrownSide) continue;

    TextBox box;
    box.score = score;
    for (const auto& p : grownCorners) {
      // Dividing by the ratio leads from the map back to the source page. Growing can push a
      // corner past the edge, so it is clamped: x = -4.2 at ratio 0.5 gives -8 and then 0.
      const int x = static_cast<int>(p.x / s.ratioWidth);
      const int y = static_cast<int>(p.y / s.ratioHeight);
      box.corners.emplace_back(clampCoordinate(x, s.srcWidth), clampCoordinate(y, s.srcHeight));
    }
    boxes.push_back(std::move(box));
  }
  std::reverse(boxes.begin(), boxes.end());
  return boxes;
}

bool cvPointCompare(const cv::Point& a, const cv::Point& b) { return a.x < b.x; }

// Returns the corners as top left, top right, bottom right, bottom left, the order in which
// CrnnNet walks the box edges, and reports the longer side through longerSide.
std::vector<cv::Point2f> getMinBoxes(const cv::RotatedRect& box, float& longerSide) {
  longerSide = std::max(box.size.width, box.size.height);
  cv::Point2f p[4];
  box.points(p);
  // Sorted by rounded x with this exact sequence of comparisons, so that
  // corners with equal x keep a fixed order.
  auto less = [](const cv::Point2f& a, const cv::Point2f& b) {
    return cvPointCompare(cv::Point(a), cv::Point(b));
  };
  // The names are references to the array slots, so each swap reorders p itself. The first three
  // are sorted, then h is inserted from the right.
  cv::Point2f &e = p[0], &f = p[1], &g = p[2], &h = p[3];
  if (!less(f, e)) {
    if (less(g, f)) {
      std::swap(f, g);
      if (less(f, e)) std::swap(e, f);
    }
  } else if (less(g, f)) {
    std::swap(e, g);
  } else {
    std::swap(e, f);
    if (less(g, f)) std::swap(f, g);
  }
  if (less(h, g)) {
    std::swap(g, h);
    if (less(g, f)) {
      std::swap(f, g);
      if (less(f, e)) std::swap(e, f);
    }
  }
  // The two leftmost points are now e and f, the two rightmost g and h; within each pair the
  // smaller y is the upper corner. On equal y, f and h are taken as the upper ones.
  const cv::Point2f& topLeft = f.y > e.y ? e : f;
  const cv::Point2f& bottomLeft = f.y > e.y ? f : e;
  const cv::Point2f& topRight = h.y > g.y ? g : h;
  const cv::Point2f& bottomRight = h.y > g.y ? h : g;
  return {topLeft, topRight, bottomRight, bottomLeft};
}

// Mean probability inside the box, taken over its bounding rectangle with a mask. box must hold at
// least one point.
float boxScoreFast(const std::vector<cv::Point2f>& box, const cv::Mat& probabilityMap) {
  const int width = probabilityMap.cols;
  const int height = probabilityMap.rows;
  float minX = box[0].x, maxX = box[0].x, minY = box[0].y, maxY = box[0].y;
  for (const auto& p : box) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Rounded outwards and then clamped, so the rectangle covers the whole box, stays inside the map
  // and is at least one pixel in size. From 3.7 to 9.2 it spans columns 3 to 10.
  const int xmin = std::clamp(static_cast<int>(std::floor(minX)), 0, width - 1);
  const int xmax = std::clamp(static_cast<int>(std::ceil(maxX)), 0, width - 1);
  const int ymin = std::clamp(static_cast<int>(std::floor(minY)), 0, height - 1);
  const int ymax = std::clamp(static_cast<int>(std::ceil(maxY)), 0, height - 1);

  cv::Mat mask = cv::Mat::zeros(ymax - ymin + 1, xmax - xmin + 1, CV_8UC1);
  std::vector<cv::Point> polygon;
  for (const auto& p : box) {
    // Shifted by the rectangle's origin, because the mask starts at pixel 0. Points that still lie
    // outside the mask are clipped by fillPoly.
    polygon.emplace_back(static_cast<int>(p.x) - xmin, static_cast<int>(p.y) - ymin);
  }
  const cv::Point* points[1] = {polygon.data()};
  const int counts[1] = {static_cast<int>(polygon.size())};
  cv::fillPoly(mask, points, counts, 1, cv::Scalar(1), cv::LINE_8, 0);

  const cv::Mat region =
      probabilityMap(cv::Rect(xmin, ymin, xmax - xmin + 1, ymax - ymin + 1)).clone();
  return static_cast<float>(cv::mean(region, mask)[0]);
}

// Returns the distance by which unClip moves the edges outwards: area times ratio divided by
// perimeter. A box of 100 by 20 with ratio 1.5 gives 2000 * 1.5 / 240 = 12.5.
float getContourArea(const std::vector<cv::Point2f>& box, float unClipRatio) {
  const size_t n = box.size();
  float area = 0.0f;
  float perimeter = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    // Shoelace sum, twice the area with a sign that depends on the direction of the corners; fabs
    // removes that sign at the end.
    area += box[i].x * box[j].y - box[j].x * box[i].y;
    const float dx = box[i].x - box[j].x;
    const float dy = box[i].y - box[j].y;
    perimeter += std::sqrt(dx * dx + dy * dy);
  }
  // The perimeter must not be 0. findRsBoxes ensures this by dropping boxes shorter than kMinSide
  // before it calls unClip.
  return std::fabs(area * 0.5f) * unClipRatio / perimeter;
}

cv::RotatedRect unClip(std::vector<cv::Point2f> box, float unClipRatio) {
  const float distance = getContourArea(box, unClipRatio);
  ClipperLib::Path path;
  for (size_t i = 0; i < 4 && i < box.size(); ++i) {
    // Clipper works on integer coordinates, so the fraction of a pixel is cut off.
    path.emplace_back(static_cast<ClipperLib::cInt>(static_cast<int>(box[i].x)),
                      static_cast<ClipperLib::cInt>(static_cast<int>(box[i].y)));
  }
  // The second argument limits how far the segments of a rounded corner may stray from a true arc,
  // in pixels. The first is a miter limit, which round joins do not use.
  ClipperLib::ClipperOffset offset(2.0, 0.25);
  offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths solution;
  offset.Execute(solution, static_cast<double>(distance));

  // Points of every resulting path are pooled, so the result is one rectangle around all of them.
  // A box of 100 by 20 moved out by 12.5 comes back at about 125 by 45.
  std::vector<cv::Point2f> points;
  for (const auto& grownPath : solution) {
    for (const auto& p : grownPath) {
      points.emplace_back(static_cast<float>(p.X), static_cast<float>(p.Y));
    }
  }
  if (points.empty()) return cv::RotatedRect(cv::Point2f(0, 0), cv::Size2f(1, 1), 0);
  return cv::minAreaRect(points);
}
