#include "DocumentOutput.h"

#include "ardux/AltoWriter.h"
#include "ardux/HocrWriter.h"
#include "ardux/PdfWriter.h"
#include "ardux/TsvWriter.h"

DocumentFormat documentFormat(const std::string& name) {
  if (name == "hocr") return DocumentFormat::Hocr;
  if (name == "alto") return DocumentFormat::Alto;
  if (name == "tsv") return DocumentFormat::Tsv;
  if (name == "pdf") return DocumentFormat::Pdf;
  return DocumentFormat::None;
}

PageResult recognisedPage(const DetectResult& result, const std::string& file,
                          const std::string& rotation) {
  const int turn = rotation == "90" ? 90 : rotation == "180" ? 180 : rotation == "270" ? 270 : 0;
  return makePageResult(result, result.boxImage.size(), turn, file, 1);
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
