#include "ardux/ReadingOrder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A region in the upright frame of the page: x grows along the reading
// direction, y down the page.
struct Item {
  int index = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  double height() const { return bottom - top; }
  double centreY() const { return (top + bottom) / 2; }
};

using Items = std::vector<Item>;

// Which of the four directions (0 right, 1 down, 2 left, 3 up) a region's
// text runs in. The crop is cut along corners 0->1; a crop at least 1.5 times
// as tall as wide is turned a quarter counter-clockwise, which makes 0->3
// its reading direction; a crop the classifier calls upside down reads the
// other way.
int directionOf(const TextBlock& region) {
  const auto& c = region.corners;
  const cv::Point2d across(c[1].x - c[0].x, c[1].y - c[0].y);
  const cv::Point2d down(c[3].x - c[0].x, c[3].y - c[0].y);
  const double width = std::hypot(across.x, across.y);
  const double height = std::hypot(down.x, down.y);
  cv::Point2d reading = static_cast<int>(height) >= static_cast<int>(width) * 1.5 ? down : across;
  if (region.angleIndex == 1) reading = -reading;
  if (std::abs(reading.x) >= std::abs(reading.y)) return reading.x >= 0 ? 0 : 2;
  return reading.y >= 0 ? 1 : 3;
}

// A page point in the upright frame of a page whose text runs in direction.
cv::Point2d upright(const cv::Point& p, int direction) {
  switch (direction) {
    case 1:  // turned a quarter clockwise: reading runs down the image
      return {static_cast<double>(p.y), -static_cast<double>(p.x)};
    case 2:
      return {-static_cast<double>(p.x), -static_cast<double>(p.y)};
    case 3:
      return {-static_cast<double>(p.y), static_cast<double>(p.x)};
    default:
      return {static_cast<double>(p.x), static_cast<double>(p.y)};
  }
}

// Intervals [from, to) of a line that nothing covers.
struct Gap {
  double from, to;
};

// The uncovered parts of [lo, hi) when every item covers [start(i), end(i)).
template <typename Start, typename End>
std::vector<Gap> gapsOf(const Items& items, double lo, double hi, Start start, End end) {
  std::vector<std::pair<double, double>> spans;
  spans.reserve(items.size());
  for (const auto& it : items) spans.emplace_back(start(it), end(it));
  std::sort(spans.begin(), spans.end());
  std::vector<Gap> gaps;
  double reach = lo;
  for (const auto& [s, e] : spans) {
    if (s > reach) gaps.push_back({reach, std::min(s, hi)});
    reach = std::max(reach, e);
  }
  if (reach < hi) gaps.push_back({reach, hi});
  return gaps;
}

std::vector<Gap> intersect(const std::vector<Gap>& a, const std::vector<Gap>& b, double minWidth) {
  std::vector<Gap> out;
  for (const auto& x : a) {
    for (const auto& y : b) {
      const double from = std::max(x.from, y.from), to = std::min(x.to, y.to);
      if (to - from >= minWidth) out.push_back({from, to});
    }
  }
  return out;
}

double leftOf(const Items& items) {
  double v = items.front().left;
  for (const auto& it : items) v = std::min(v, it.left);
  return v;
}
double rightOf(const Items& items) {
  double v = items.front().right;
  for (const auto& it : items) v = std::max(v, it.right);
  return v;
}

// Column gaps of a set: uncovered x intervals with items on both sides.
std::vector<Gap> columnGaps(const Items& items, double minGap) {
  const double lo = leftOf(items), hi = rightOf(items);
  std::vector<Gap> gaps;
  for (const auto& g : gapsOf(
           items, lo, hi, [](const Item& i) { return i.left; },
           [](const Item& i) { return i.right; })) {
    if (g.from > lo && g.to < hi && g.to - g.from >= minGap) gaps.push_back(g);
  }
  return gaps;
}

class Arranger {
 public:
  explicit Arranger(double minGap) : minGap_(minGap) {}

  // Appends the items of set as ordered visual lines.
  void order(Items set, std::vector<Items>& lines) const {
    if (set.empty()) return;
    if (set.size() == 1) {
      lines.push_back(set);
      return;
    }
    // One visual line stays one line, however wide its gaps ("Total:   41.50").
    std::vector<Items> single = visualLines(set);
    if (single.size() == 1) {
      lines.push_back(std::move(single.front()));
      return;
    }
    // Columns first: a gap no item crosses.
    const std::vector<Gap> columns = columnGaps(set, minGap_);
    if (!columns.empty()) {
      std::vector<Items> parts(columns.size() + 1);
      for (const auto& it : set) {
        size_t k = 0;
        while (k < columns.size() && it.left >= columns[k].to - 1e-9) ++k;
        parts[k].push_back(it);
      }
      for (auto& part : parts) order(std::move(part), lines);
      return;
    }
    // Then horizontal strips split at every uncovered y interval.
    std::sort(set.begin(), set.end(), [](const Item& a, const Item& b) { return a.top < b.top; });
    std::vector<Items> strips;
    double reach = -1e300;
    for (const auto& it : set) {
      if (strips.empty() || it.top >= reach) strips.emplace_back();
      strips.back().push_back(it);
      reach = std::max(reach, it.bottom);
    }
    if (strips.size() == 1) {
      for (auto& line : visualLines(strips.front())) lines.push_back(std::move(line));
      return;
    }
    // Consecutive strips that share a column gap (the rows of a two-column
    // part, lines on one side of it included) are read as one part.
    const double lo = leftOf(set), hi = rightOf(set);
    size_t i = 0;
    while (i < strips.size()) {
      std::vector<Gap> common = uncovered(strips[i], lo, hi);
      size_t j = i + 1;
      for (; j < strips.size(); ++j) {
        std::vector<Gap> next = intersect(common, uncovered(strips[j], lo, hi), minGap_);
        if (next.empty()) break;
        common = std::move(next);
      }
      Items part;
      for (size_t k = i; k < j; ++k) part.insert(part.end(), strips[k].begin(), strips[k].end());
      if (j - i > 1 && !columnGaps(part, minGap_).empty()) {
        order(std::move(part), lines);
        i = j;
      } else {
        order(strips[i], lines);
        ++i;
      }
    }
  }

 private:
  std::vector<Gap> uncovered(const Items& strip, double lo, double hi) const {
    std::vector<Gap> out;
    for (const auto& g : gapsOf(
             strip, lo, hi, [](const Item& i) { return i.left; },
             [](const Item& i) { return i.right; })) {
      if (g.to - g.from >= minGap_) out.push_back(g);
    }
    return out;
  }

  // Items that overlap vertically by half the smaller height share a line;
  // lines top to bottom, each left to right.
  static std::vector<Items> visualLines(Items set) {
    std::sort(set.begin(), set.end(),
              [](const Item& a, const Item& b) { return a.centreY() < b.centreY(); });
    std::vector<Items> found;
    std::vector<std::pair<double, double>> extents;
    for (const auto& it : set) {
      bool placed = false;
      for (size_t k = found.size(); k-- > 0 && !placed;) {
        const double overlap =
            std::min(extents[k].second, it.bottom) - std::max(extents[k].first, it.top);
        const double smaller = std::min(extents[k].second - extents[k].first, it.height());
        if (overlap >= 0.5 * smaller) {
          found[k].push_back(it);
          extents[k] = {std::min(extents[k].first, it.top), std::max(extents[k].second, it.bottom)};
          placed = true;
        }
      }
      if (!placed) {
        found.push_back({it});
        extents.emplace_back(it.top, it.bottom);
      }
    }
    for (auto& line : found) {
      std::sort(line.begin(), line.end(),
                [](const Item& a, const Item& b) { return a.left < b.left; });
    }
    return found;
  }

  double minGap_;
};

cv::Rect boundsOf(const std::vector<TextBlock>& regions, const std::vector<int>& indexes) {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  for (int i : indexes) {
    for (const auto& p : regions[i].corners) {
      x0 = first ? p.x : std::min(x0, p.x);
      y0 = first ? p.y : std::min(y0, p.y);
      x1 = first ? p.x : std::max(x1, p.x);
      y1 = first ? p.y : std::max(y1, p.y);
      first = false;
    }
  }
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

std::string ReadingOrder::text() const {
  std::string out;
  for (const auto& block : blocks) {
    for (const auto& line : block.lines) out += line.text + "\n";
  }
  return out;
}

ReadingOrder arrangeReadingOrder(const std::vector<TextBlock>& regions) {
  ReadingOrder result;
  // The page reads the way most of its text (by length) reads.
  double weight[4] = {0, 0, 0, 0};
  std::vector<int> placed, unplaced;
  for (size_t i = 0; i < regions.size(); ++i) {
    const auto& c = regions[i].corners;
    if (c.size() == 4) {
      const double length = std::max(std::hypot(c[1].x - c[0].x, c[1].y - c[0].y),
                                     std::hypot(c[3].x - c[0].x, c[3].y - c[0].y));
      weight[directionOf(regions[i])] += std::max(length, 1.0);
    }
    (c.empty() ? unplaced : placed).push_back(static_cast<int>(i));
  }
  const int direction = static_cast<int>(std::max_element(weight, weight + 4) - weight);
  result.pageTurn = direction * 90;

  Items items;
  std::vector<double> heights;
  for (int i : placed) {
    Item it;
    it.index = i;
    bool first = true;
    for (const auto& p : regions[i].corners) {
      const cv::Point2d q = upright(p, direction);
      if (first) {
        it.left = it.right = q.x;
        it.top = it.bottom = q.y;
        first = false;
      }
      it.left = std::min(it.left, q.x);
      it.right = std::max(it.right, q.x);
      it.top = std::min(it.top, q.y);
      it.bottom = std::max(it.bottom, q.y);
    }
    items.push_back(it);
    heights.push_back(it.height());
  }
  double lineHeight = 0;
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    lineHeight = heights[heights.size() / 2];
  }
  // A column gap is wider than the space between two words, which the
  // detector closes anyway: its boxes are grown by most of a text height on
  // every side, so a box is about 2.6 text heights tall and a column gap shows
  // narrowed by 1.6 text heights.
  const Arranger arranger(std::max(1.0, 0.4 * lineHeight));
  std::vector<Items> lines;
  arranger.order(items, lines);
  for (int i : unplaced) lines.push_back({Item{i}});

  // Lines that follow each other closely and overlap sideways form a block.
  const Item* previous = nullptr;
  Item previousExtent;
  for (const auto& line : lines) {
    ReadingLine out;
    Item extent = line.front();
    for (const auto& it : line) {
      out.regions.push_back(it.index);
      if (!out.text.empty() && !regions[it.index].text.empty()) out.text += ' ';
      out.text += regions[it.index].text;
      extent.left = std::min(extent.left, it.left);
      extent.right = std::max(extent.right, it.right);
      extent.top = std::min(extent.top, it.top);
      extent.bottom = std::max(extent.bottom, it.bottom);
    }
    out.box = boundsOf(regions, out.regions);
    const bool joins =
        previous != nullptr && extent.top >= previousExtent.top &&
        extent.top - previousExtent.bottom <=
            0.8 * std::max(previousExtent.height(), extent.height()) &&
        std::min(extent.right, previousExtent.right) > std::max(extent.left, previousExtent.left);
    if (!joins) result.blocks.emplace_back();
    ReadingBlock& block = result.blocks.back();
    if (block.lines.empty()) {
      block.box = out.box;
    } else {
      const int x0 = std::min(block.box.x, out.box.x), y0 = std::min(block.box.y, out.box.y);
      const int x1 = std::max(block.box.br().x, out.box.br().x);
      const int y1 = std::max(block.box.br().y, out.box.br().y);
      block.box = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    }
    block.lines.push_back(std::move(out));
    previousExtent = extent;
    previous = &previousExtent;
  }
  return result;
}

void putInReadingOrder(DetectResult& result) {
  const ReadingOrder order = arrangeReadingOrder(result.textBlocks);
  std::vector<TextBlock> ordered;
  ordered.reserve(result.textBlocks.size());
  for (const auto& block : order.blocks) {
    for (const auto& line : block.lines) {
      for (int region : line.regions) ordered.push_back(std::move(result.textBlocks[region]));
    }
  }
  result.textBlocks = std::move(ordered);
  result.resultText.clear();
  for (const auto& block : result.textBlocks) result.resultText += block.text + "\n";
}
