// The pages of one input of the command-line tool: an image file (every page
// of a multi-page TIFF), a PDF (each page rasterised by poppler's pdftoppm,
// run as a separate program: at 300 dpi, or a page that is one scanned image
// at that image's own resolution within 72..600 dpi), or "-" for one image or
// PDF on standard input.
#ifndef ARDUX_TOOL_PAGE_SOURCE_H
#define ARDUX_TOOL_PAGE_SOURCE_H

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

class PageSource {
 public:
  // Opens input; pages are decoded one at a time by page(). Throws
  // std::runtime_error with the reason (no such file, not an image, a PDF
  // that is damaged or protected by a password, pdftoppm missing).
  PageSource(const std::string& input, int64_t maxPixels);
  ~PageSource();
  PageSource(const PageSource&) = delete;
  PageSource& operator=(const PageSource&) = delete;

  size_t pageCount() const { return count_; }
  // True for a PDF or a TIFF of more than one page: each page's text then
  // ends with a form feed.
  bool isDocument() const { return document_; }
  // Page i (from 0) as 8-bit BGR on white. Throws std::runtime_error when it
  // cannot be decoded or has more pixels than the limit.
  cv::Mat page(size_t i) const;

 private:
  std::string input_;    // as given
  std::string file_;     // the image file, or the folder of rasterised PDF pages
  std::string scratch_;  // a temporary folder removed with the object, or ""
  std::vector<std::string> pdfPages_;
  size_t count_ = 0;
  bool document_ = false;
  int64_t maxPixels_;
};

#endif  // ARDUX_TOOL_PAGE_SOURCE_H
