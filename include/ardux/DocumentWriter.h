// Result documents written page by page: begin, one addPage per page as it
// is read, end. Each writer hands its bytes to the sink as soon as they are
// final, so a document of any length is never held whole; only what a format
// needs at its end is kept (the PDF's object offsets and characters, a few
// bytes a page).
//
//   auto writer = ardux::DocumentWriter::create(ardux::DocumentFormat::Pdf,
//       [&](const std::string& bytes) { out.write(bytes.data(), bytes.size()); });
//   writer->begin();
//   for (...) writer->addPage(page.record(n));
//   writer->end();
//
// writeHocr, writeAlto, writeTsv and writePdf are these writers run over a
// list of pages, byte for byte.
#ifndef ARDUX_DOCUMENT_WRITER_H
#define ARDUX_DOCUMENT_WRITER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ardux/PageResult.h"

namespace ardux {

enum class DocumentFormat {
  Text,  // every line's words joined by spaces, a line feed after each line, a form feed after
         // each page
  Hocr,  // HocrWriter.h
  Alto,  // AltoWriter.h
  Tsv,   // TsvWriter.h
  Pdf,   // PdfWriter.h: the searchable PDF
};

// The format named "txt", "hocr", "alto", "tsv" or "pdf". Throws
// std::invalid_argument for any other name.
DocumentFormat documentFormat(const std::string& name);

class DocumentWriter {
 public:
  // Receives the document's bytes in order. An exception it throws passes
  // through the writer's call.
  using Sink = std::function<void(const std::string& bytes)>;

  // A writer of format that gives its bytes to sink. Never throws but for memory.
  static std::unique_ptr<DocumentWriter> create(DocumentFormat format, Sink sink);

  virtual ~DocumentWriter() = default;

  // Starts the document. pageCount is how many pages it will hold when the
  // caller knows (hOCR states it in its head), kUnknownPages when not. Call
  // once, first.
  static constexpr size_t kUnknownPages = static_cast<size_t>(-1);
  virtual void begin(size_t pageCount = kUnknownPages) = 0;
  // Writes one page (numbered by its pageNumber). Throws what the format's
  // whole-document function says it throws for a page (the PDF: an image
  // that cannot be read, a page with no size or resolution); the document
  // stays writable and the page is left out.
  virtual void addPage(const PageResult& page) = 0;
  // Ends the document. Throws std::invalid_argument for a PDF without pages.
  virtual void end() = 0;

 protected:
  explicit DocumentWriter(Sink sink) : sink_(std::move(sink)) {}
  void emit(const std::string& bytes) {
    if (!bytes.empty()) sink_(bytes);
  }

 private:
  Sink sink_;
};

// Every page of pages through a writer of format, collected in one string.
std::string writeDocument(DocumentFormat format, const std::vector<PageResult>& pages);

}  // namespace ardux

#endif  // ARDUX_DOCUMENT_WRITER_H
