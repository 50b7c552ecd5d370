// The pages of one input of the command-line tool: an image file (every page
// of a multi-page TIFF), a PDF (each page rasterised by poppler's pdftoppm,
// run as a separate program, when it is asked for: at 300 dpi, or a page that
// is one scanned image at that image's own resolution within 72..600 dpi;
// written as Netpbm, which costs a tenth of PNG to write and read back), or
// "-" for one image or PDF on standard input.
//
// page() may be called from several threads at once, so the pages of one
// document are read in parallel; nothing of a page is kept once it is given.
#ifndef ARDUX_TOOL_PAGE_SOURCE_H
#define ARDUX_TOOL_PAGE_SOURCE_H

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Pages picked by --pages: ranges of page numbers (from 1), in order.
struct PageRange {
  size_t first = 1, last = 1;
};
// "3-7,10", "5-" (to the end) or "2"; throws std::invalid_argument naming what
// is wrong (an empty part, a number below 1, a range that runs backwards).
std::vector<PageRange> parsePageRanges(const std::string& text);

// One page as it is read, with what a searchable PDF needs to keep its geometry.
struct SourcePage {
  cv::Mat pixels;  // 8-bit BGR on white
  // Pixels per inch: for a PDF page, the pixels over the page's size (so the
  // page keeps its size at any rasterising resolution); for an image, what
  // its file says (300 when it says nothing).
  double dpiX = 300, dpiY = 300;
  // The page's image file as it came (a JPEG, a PNG; a PDF page's own JPEG
  // or 1-bit image as PBM) when its pixels are that file's, for embedding as
  // it is; else empty.
  std::string encoded;
};

class PageSource {
 public:
  // Opens input; only what counts the pages is read (nothing is rasterised
  // or decoded). With ranges, only the pages they name are given, in page
  // order (pages past the end are left out). Throws std::runtime_error with
  // the reason (no such file, not an image, a PDF that is damaged or
  // protected by a password, pdftoppm missing, no page of the ranges).
  PageSource(const std::string& input, int64_t maxPixels,
             const std::vector<PageRange>& ranges = {});
  ~PageSource();
  PageSource(const PageSource&) = delete;
  PageSource& operator=(const PageSource&) = delete;

  // The pages given (those of the ranges).
  size_t pageCount() const { return pages_.size(); }
  // The page number (from 1) in the input of page i.
  size_t pageNumber(size_t i) const { return pages_.at(i) + 1; }
  // True for a PDF or a TIFF of more than one page: each page's text then
  // ends with a form feed.
  bool isDocument() const { return document_; }
  // Page i (from 0). Throws std::runtime_error when it cannot be decoded or
  // has more pixels than the limit. withEncoded: set SourcePage::encoded
  // where it can be.
  SourcePage page(size_t i, bool withEncoded = false) const;

  // How a page of a PDF is drawn.
  struct PdfPage {
    int dpi = 0;       // rasterised at
    double width = 0;  // points, as shown (turned by the page's /Rotate)
    double height = 0;
    bool oneJpeg = false;     // the page is one JPEG image drawn at its own resolution
    bool oneBilevel = false;  // the page is one 1-bit image (a fax, CCITT or JBIG2 scan)
    bool grey = false;        // the page is one grey image: drawn grey, not in colour
  };

 private:
  SourcePage pdfPage(size_t index, bool withEncoded) const;

  std::string input_;    // as given
  std::string file_;     // the image file or PDF
  std::string scratch_;  // a temporary folder removed with the object, or ""
  std::vector<PdfPage> pdf_;
  std::vector<size_t> pages_;       // the indices (from 0) of the pages given
  size_t count_ = 0;                // pages in the input
  double dpiX_ = 300, dpiY_ = 300;  // an image file's resolution
  bool document_ = false;
  int64_t maxPixels_;
};

#endif  // ARDUX_TOOL_PAGE_SOURCE_H
