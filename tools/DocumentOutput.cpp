#include "DocumentOutput.h"

#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "ardux/AltoWriter.h"
#include "ardux/HocrWriter.h"
#include "ardux/OcrUtils.h"
#include "ardux/PdfWriter.h"
#include "ardux/TsvWriter.h"

DocumentFormat documentFormat(const std::string& name) {
  if (name == "hocr") return DocumentFormat::Hocr;
  if (name == "alto") return DocumentFormat::Alto;
  if (name == "tsv") return DocumentFormat::Tsv;
  if (name == "pdf") return DocumentFormat::Pdf;
  return DocumentFormat::None;
}

PageResult recognisedPage(const DetectResult& result, const cv::Mat& page, const std::string& file,
                          const std::string& rotation) {
  const int turn = rotation == "90" ? 90 : rotation == "180" ? 180 : rotation == "270" ? 270 : 0;
  // The page as the engine read it, without the boxes it drew, for the words' ink.
  cv::Mat upright;
  if (page.channels() == 1) {
    upright = page;
  } else {
    cv::cvtColor(page, upright, page.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  }
  return makePageResult(result, upright, turn, file, 1);
}

std::string writeDocument(DocumentFormat format, const std::vector<PageResult>& pages) {
  switch (format) {
    case DocumentFormat::Hocr:
      return writeHocr(pages);
    case DocumentFormat::Alto:
      return writeAlto(pages);
    case DocumentFormat::Tsv:
      return writeTsv(pages);
    case DocumentFormat::Pdf:
      return writePdf(pages);
    case DocumentFormat::None:
      break;
  }
  return "";
}
