/*
 * Turns one detection result into a page of blocks, paragraphs, lines and words whose boxes are in
 * the pixels of the image file. Words get boxes from their characters, shrunk to the ink where the
 * image is at hand; the lines are then grouped in reading order, and last the boxes are turned
 * into the file's frame. Grouping has to come before that turn, since it compares boxes in the
 * frame the engine read.
 */
#include "ardux/PageResult.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/ImageFileInfo.h"
#include "ardux/OcrUtils.h"
#include "ardux/PageLayout.h"
#include "ardux/ReadingOrder.h"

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

// The part of box that holds ink: the bounding rectangle of the pixels darker
// than Otsu's threshold of the box. A box with no clear contrast, or whose
// ink is only a speck, stays as it is.
cv::Rect tightenToInk(const cv::Mat& grey, const cv::Rect& box) {
  const cv::Rect inside = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (inside.width < 2 || inside.height < 2) return box;
  const cv::Mat crop = grey(inside);
  cv::Scalar mean, deviation;
  cv::meanStdDev(crop, mean, deviation);
  // Otsu's method picks a threshold even for a flat box, so one with a grey deviation under 8 is
  // left alone.
  if (deviation[0] < 8.0) return box;
  cv::Mat ink;
  cv::threshold(crop, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  if (cv::countNonZero(ink) < 4) return box;
  const cv::Rect found = cv::boundingRect(ink);
  // From crop to image coordinates: ink at (3, 2) in a crop at (100, 50) lies at (103, 52).
  return found + inside.tl();
}

cv::Mat greyOf(const cv::Mat& image) {
  cv::Mat grey = image;
  if (grey.channels() == 3) cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
  if (grey.channels() == 4) cv::cvtColor(grey, grey, cv::COLOR_BGRA2GRAY);
  // Dividing by 257 maps the 16-bit range onto 8 bits: 65535 becomes 255.
  if (grey.depth() != CV_8U) grey.convertTo(grey, CV_8U, grey.depth() == CV_16U ? 1.0 / 257 : 1.0);
  return grey;
}

}  // namespace

// Turns a box clockwise with its image; size is the image's size before the turn. In a 100 x 50
// image a box at (10, 20), 30 wide and 5 high, goes by 90 to (25, 10), 5 wide and 30 high. The
// double modulo brings negative turns into range, -90 to 270.
cv::Rect turnBox(const cv::Rect& r, cv::Size size, int turn) {
  switch (((turn % 360) + 360) % 360) {
    case 90:  // the image's top goes to the right edge
      return {size.height - r.y - r.height, r.x, r.height, r.width};
    case 180:
      return {size.width - r.x - r.width, size.height - r.y - r.height, r.width, r.height};
    case 270:  // ... and to the left edge
      return {r.y, size.width - r.x - r.width, r.height, r.width};
  }
  return r;
}

// An empty box is skipped, so a default one can start a running union without drawing it to the
// origin.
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
    // Without usable characters the word's own corners serve, and failing those the whole line's
    // box.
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
  // The image whose pixels the boxes are in: the engine's own upright
  // turn of the image when it made one.
  const int engineTurn = result.pageTurn == 90 || result.pageTurn == 180 || result.pageTurn == 270
                             ? result.pageTurn
                             : 0;
  cv::Mat read = upright;
  // read shares its pixels with the caller's image, so the helper gets a copy.
  if (!read.empty() && engineTurn == 90) read = matRotateClockWise270(read.clone());
  if (!read.empty() && engineTurn == 180) read = matRotateClockWise180(read.clone());
  if (!read.empty() && engineTurn == 270) read = matRotateClockWise90(read.clone());
  // Takes boxes from the engine's frame to the file's: turn 90 with an engine turn of 270 adds up
  // to 360, so 0.
  const int total = (turn + engineTurn) % 360;
  const cv::Size size =
      engineTurn == 90 || engineTurn == 270 ? cv::Size(upright.rows, upright.cols) : upright.size();
  page.size = total == 90 || total == 270 ? cv::Size(size.height, size.width) : size;
  const cv::Mat grey = read.empty() ? read : greyOf(read);
  // Lines are grouped as the page reads (upright), then every box goes back
  // into the file's pixels.
  std::vector<PageLine> lines;
  lines.reserve(result.textBlocks.size());
  for (const TextBlock& block : result.textBlocks) {
    PageLine line = pageLineFromText(block.textLine);
    // Built anew, since the word boxes may shrink.
    line.box = cv::Rect();
    for (PageWord& w : line.words) {
      if (!grey.empty()) w.box = tightenToInk(grey, w.box);
      line.box = unionBox(line.box, w.box);
    }
    // Pushed even without words, since the reading order refers to lines by their index in
    // textBlocks.
    lines.push_back(std::move(line));
  }
  const ReadingOrder order = arrangeReadingOrder(result.textBlocks);
  page.textTurn = (total + order.pageTurn) % 360;
  page.blocks = blocksFromReadingOrder(order, std::move(lines));
  for (PageBlock& b : page.blocks) {
    b.box = turnBox(b.box, size, total);
    for (PageParagraph& p : b.paragraphs) {
      p.box = turnBox(p.box, size, total);
      for (PageLine& l : p.lines) {
        l.box = turnBox(l.box, size, total);
        for (PageWord& w : l.words) w.box = turnBox(w.box, size, total);
      }
    }
  }
  return page;
}
