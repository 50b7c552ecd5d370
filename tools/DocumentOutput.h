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

// The page of one recognised image file, rotation as given to --rotate.
PageResult recognisedPage(const DetectResult& result, const std::string& file,
                          const std::string& rotation);

// The document of the pages in the format. Throws what the writer throws.
std::string writeDocument(DocumentFormat format, const std::vector<PageResult>& pages);

#endif  // ARDUX_TOOL_DOCUMENT_OUTPUT_H
