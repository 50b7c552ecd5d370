#include "ardux/PageResult.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/ImageFileInfo.h"
#include "ardux/PageLayout.h"

namespace {

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

cv::Rect boundingBox(const std::vector<cv::Point>& corners) {
  if (corners.empty()) return {};
  return cv::boundingRect(corners);
}

// A box of the upright image the engine read, in the pixels of the file that
// was turned clockwise by `turn` degrees.
cv::Rect toFileFrame(const cv::Rect& r, cv::Size upright, int turn) {
  switch (turn) {
    case 90:  // the upright page's top lies along the file's right edge
      return {upright.height - r.y - r.height, r.x, r.height, r.width};
    case 180:
      return {upright.width - r.x - r.width, upright.height - r.y - r.height, r.width, r.height};
    case 270:  // ... and here along its left edge
      return {r.y, upright.width - r.x - r.width, r.height, r.width};
  }
  return r;  // makePageResult refuses other turns
}

// The part of box that holds ink: the bounding rectangle of the pixels darker
// than Otsu's threshold of the box. A box with no clear contrast, or whose
// ink is only a speck, stays as it is.
cv::Rect tightenToInk(const cv::Mat& grey, const cv::Rect& box) {
  const cv::Rect inside = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (inside.width < 2 || inside.height < 2) return box;
  const cv::Mat crop = grey(inside);
  cv::Scalar mean, deviation;
  cv::meanStdDev(crop, mean, deviation);
  if (deviation[0] < 8.0) return box;
  cv::Mat ink;
  cv::threshold(crop, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  if (cv::countNonZero(ink) < 4) return box;
  const cv::Rect found = cv::boundingRect(ink);
  return found + inside.tl();
}

cv::Mat greyOf(const cv::Mat& image) {
  cv::Mat grey = image;
  if (grey.channels() == 3) cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
  if (grey.channels() == 4) cv::cvtColor(grey, grey, cv::COLOR_BGRA2GRAY);
  if (grey.depth() != CV_8U) grey.convertTo(grey, CV_8U, grey.depth() == CV_16U ? 1.0 / 257 : 1.0);
  return grey;
}

}  // namespace

cv::Rect unionBox(const cv::Rect& a, const cv::Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a | b;
}

PageLine pageLineFromText(const TextLine& line) {
  PageLine out;
  const cv::Rect lineBox = boundingBox(line.corners);
  for (const TextWord& word : line.words) {
    PageWord w;
    w.text = trimmed(word.text);
    if (w.text.empty()) continue;
    for (const TextCharacter& c : word.characters) {
      if (!isBlank(c.text) && c.corners.size() == 4)
        w.box = unionBox(w.box, boundingBox(c.corners));
    }
    if (w.box.empty()) w.box = word.corners.size() == 4 ? boundingBox(word.corners) : lineBox;
    w.score = word.score;
    out.box = unionBox(out.box, w.box);
    out.words.push_back(std::move(w));
  }
  return out;
}

PageResult makePageResult(const DetectResult& result, const cv::Mat& upright, int turn,
                          const std::string& imageFile, int pageNumber) {
  if (turn != 0 && turn != 90 && turn != 180 && turn != 270) {
    throw std::invalid_argument("page turn must be 0, 90, 180 or 270, not " + std::to_string(turn));
  }
  PageResult page;
  page.imageFile = imageFile;
  page.pageNumber = pageNumber;
  if (!imageFile.empty()) {
    const ImageFileInfo info = readImageFileInfo(imageFile);
    if (info.dpiX > 0 && info.dpiY > 0) {
      page.dpiX = info.dpiX;
      page.dpiY = info.dpiY;
    }
  }
  const cv::Size size = upright.size();
  page.size = turn == 90 || turn == 270 ? cv::Size(size.height, size.width) : size;
  const cv::Mat grey = upright.empty() ? upright : greyOf(upright);
  // Lines are grouped as the page reads (upright), then every box goes back
  // into the file's pixels.
  std::vector<PageLine> lines;
  for (const TextBlock& block : result.textBlocks) {
    PageLine line = pageLineFromText(block.textLine);
    if (line.words.empty()) continue;
    line.box = cv::Rect();
    for (PageWord& w : line.words) {
      if (!grey.empty()) w.box = tightenToInk(grey, w.box);
      line.box = unionBox(line.box, w.box);
    }
    lines.push_back(std::move(line));
  }
  page.blocks = groupLinesIntoBlocks(std::move(lines));
  for (PageBlock& b : page.blocks) {
    b.box = toFileFrame(b.box, size, turn);
    for (PageParagraph& p : b.paragraphs) {
      p.box = toFileFrame(p.box, size, turn);
      for (PageLine& l : p.lines) {
        l.box = toFileFrame(l.box, size, turn);
        for (PageWord& w : l.words) w.box = toFileFrame(w.box, size, turn);
      }
    }
  }
  return page;
}
