// The tool's one-document formats (hOCR, ALTO, TSV, searchable PDF): the
// pages of every input go into one document, numbered in the order they are
// given, which is input order and page order (the tool's scheduler hands
// them over in that order as they finish).
#ifndef ARDUX_TOOL_DOCUMENT_OUTPUT_H
#define ARDUX_TOOL_DOCUMENT_OUTPUT_H

#include <cstdio>
#include <memory>
#include <string>

#include "ardux/DocumentWriter.h"

class DocumentOutput {
 public:
  // A document of format written to out for the given number of inputs.
  DocumentOutput(ardux::DocumentFormat format, FILE* out, size_t inputs);

  // The next page, of an input of pagesOfInput pages. A page that cannot be
  // written is left out, its reason printed on standard error.
  void addPage(PageResult page, size_t pagesOfInput);
  // Ends the document. False when a page or the document could not be
  // written (the reasons are printed on standard error).
  bool end();
  // True once a page has been written.
  bool wrote() const { return pages_ > 0; }

 private:
  std::unique_ptr<ardux::DocumentWriter> writer_;
  FILE* out_;
  size_t inputs_;
  size_t pages_ = 0;  // pages written
  bool begun_ = false;
  bool failed_ = false;
};

#endif  // ARDUX_TOOL_DOCUMENT_OUTPUT_H
