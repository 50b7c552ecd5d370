// The recognised content of a page as the result formats (hOCR, ALTO, TSV,
// searchable PDF) need it: page -> blocks -> paragraphs -> lines -> words,
// every element with an axis-aligned box in the pixels of the page image as
// the caller gave it. The writers read only these records, so they do not
// depend on how lines were grouped into blocks.
#ifndef ARDUX_PAGE_RESULT_H
#define ARDUX_PAGE_RESULT_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ardux/OcrStruct.h"

struct PageWord {
  std::string text;  // UTF-8, never empty, no spaces at either end
  cv::Rect box;
  float score = 0.f;  // 0..1
};

struct PageLine {
  cv::Rect box;
  std::vector<PageWord> words;  // left to right
};

struct PageParagraph {
  cv::Rect box;
  std::vector<PageLine> lines;  // top to bottom
};

struct PageBlock {
  cv::Rect box;
  std::vector<PageParagraph> paragraphs;
};

struct PageResult {
  std::string imageFile;  // the page image's file; may be empty when image is set
  cv::Mat image;          // the page's pixels when there is no file to embed (e.g. a rendered page)
  // The page image file's bytes when they are at hand (a page on standard
  // input, a scan taken out of a PDF): embedded in place of imageFile.
  std::string encoded;
  int pageNumber = 1;   // 1 for the first page of a document
  cv::Size size;        // page image size, px
  double dpiX = 300.0;  // resolution, pixels per inch
  double dpiY = 300.0;
  std::vector<PageBlock> blocks;  // in reading order
  // How far the text is turned clockwise in the page image (0, 90, 180 or
  // 270): 90 when its lines run down the image, their tops to the right. The
  // searchable PDF lays its words along the text.
  int textTurn = 0;
};

// The words of one recognised line: spaces dropped, each word's box the
// bounding rectangle of its non-blank characters (the line's box when the
// recogniser gave none), the line's box the union of its words. A line
// without a word yields an empty line.
PageLine pageLineFromText(const TextLine& line);

// The page of one engine result. upright is the image given to the engine
// (any depth and channel count); turn (0, 90, 180 or 270) is how far the page
// was turned clockwise in the file, so boxes are mapped back into the file's
// own pixels. When the engine turned the image upright itself
// (result.pageTurn), the boxes are those of that turned image and are mapped
// back through both turns. Each word's box is shrunk to the ink it holds
// (dark pixels by Otsu's threshold; a box without clear ink stays as it is),
// and each line's box is the union of its words. The resolution is the one
// imageFile states, else 300 dpi. Blocks, paragraphs and lines come from the
// reading order of the regions (blocksFromReadingOrder); textTurn is the
// sum of the turns and the one the reading order finds the text in. Throws
// std::invalid_argument for another turn.
PageResult makePageResult(const DetectResult& result, const cv::Mat& upright, int turn,
                          const std::string& imageFile, int pageNumber);

// Where box lies in an image of the given size once that image is turned
// clockwise by turn (0, 90, 180 or 270; any other value leaves it as it is).
// turnBox(turnBox(b, size, t), turned size, 360 - t) == b.
cv::Rect turnBox(const cv::Rect& box, cv::Size size, int turn);

// The smallest rectangle holding both (an empty one counts as nothing).
cv::Rect unionBox(const cv::Rect& a, const cv::Rect& b);

#endif  // ARDUX_PAGE_RESULT_H
