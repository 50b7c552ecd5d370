// The tool's result formats that hold all pages in one document: hOCR, ALTO,
// TSV and searchable PDF.
#ifndef ARDUX_TOOL_DOCUMENT_OUTPUT_H
#define ARDUX_TOOL_DOCUMENT_OUTPUT_H

#include <string>
#include <vector>

#include "ardux/PageResult.h"

enum class DocumentFormat { None, Hocr, Alto, Tsv, Pdf };

// The format named by --format; None for txt and json (and any other name).
DocumentFormat documentFormat(const std::string& name);

// The record of one recognised page: `page` is the image the engine read
// (already turned as --rotate says), `rotation` the --rotate value, so boxes
// go back into the pixels of the page as the file holds it.
PageResult recognisedPage(const DetectResult& result, const cv::Mat& page, const std::string& file,
                          const std::string& rotation);

// The document of the pages in the format. Throws what the writer throws.
std::string writeDocument(DocumentFormat format, const std::vector<PageResult>& pages);

#endif  // ARDUX_TOOL_DOCUMENT_OUTPUT_H
