/*
 * Builds three fixed pages by hand, with boxes nested from block down to word in pixels of the
 * page's image, so a moved word means adjusting the boxes around it too.
 */
#include "WriterPages.h"

namespace {

PageWord word(const std::string& text, int x, int y, int w, int h, float score) {
  return {text, {x, y, w, h}, score};
}

}  // namespace

std::vector<PageResult> writerPages() {
  PageResult colour;
  colour.imageFile = "colour \"page\".png";
  colour.image = cv::Mat(40, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  colour.image(cv::Rect(4, 4, 30, 8)).setTo(cv::Scalar(10, 20, 200));  // red ink, BGR
  colour.size = colour.image.size();
  colour.dpiX = colour.dpiY = 150;
  PageLine a{{4, 4, 56, 8}, {word("Hello", 4, 4, 30, 8, 0.934f), word("<a&b>", 36, 5, 24, 7, 1.f)}};
  PageLine b{{4, 14, 20, 8}, {word("x\ty", 4, 14, 20, 8, 0.5f)}};
  // The third word is one character of four UTF-8 bytes, which takes a surrogate pair in UTF-16.
  PageLine c{{4, 26, 40, 10},
             {word("中", 4, 26, 10, 10, 0.8f), word("文", 15, 26, 10, 10, 0.9f),
              word("\xF0\xA0\x80\x80", 26, 26, 10, 10, 0.7f)}};
  // The first block encloses lines a and b: from y 4 to 14 + 8 = 22, hence height 18.
  colour.blocks = {{{4, 4, 56, 18}, {{{4, 4, 56, 18}, {a, b}}}},
                   {{4, 26, 40, 10}, {{{4, 26, 40, 10}, {c}}}}};

  PageResult turned;
  turned.imageFile = "turned.pbm";
  turned.pageNumber = 2;
  turned.image = cv::Mat(30, 50, CV_8UC1, cv::Scalar(255));
  turned.image(cv::Rect(20, 5, 8, 20)).setTo(cv::Scalar(0));
  turned.size = turned.image.size();
  turned.textTurn = 90;
  PageLine d{{20, 5, 8, 20}, {word("Up", 20, 5, 8, 20, 0.25f)}};
  turned.blocks = {{{20, 5, 8, 20}, {{{20, 5, 8, 20}, {d}}}}};

  PageResult blank;
  blank.imageFile = "blank.png";
  blank.pageNumber = 3;
  blank.image = cv::Mat(12, 16, CV_8UC4, cv::Scalar(200, 100, 50, 128));
  blank.size = blank.image.size();
  blank.dpiX = 72;
  blank.dpiY = 96;
  // The list copies each PageResult, but the cv::Mat copies share their pixels by reference count.
  return {colour, turned, blank};
}
