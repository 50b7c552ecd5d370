/*
 * Maps format names to writers and drives a writer over a finished list of pages; the plain-text
 * writer lives here too. documentFormat turns a name into an enum value, create turns that value
 * into a writer bound to a sink, and writeDocument calls begin, addPage for each page and end, in
 * that order, gathering the bytes in one string.
 */
#include "ardux/DocumentWriter.h"

#include <stdexcept>

#include "DocumentWriters.h"

namespace ardux {

// The match is exact and case-sensitive, so "PDF" or an empty name throws.
DocumentFormat documentFormat(const std::string& name) {
  if (name == "txt") return DocumentFormat::Text;
  if (name == "hocr") return DocumentFormat::Hocr;
  if (name == "alto") return DocumentFormat::Alto;
  if (name == "tsv") return DocumentFormat::Tsv;
  if (name == "pdf") return DocumentFormat::Pdf;
  throw std::invalid_argument("unknown document format '" + name +
                              "' (txt, hocr, alto, tsv or pdf)");
}

std::unique_ptr<DocumentWriter> DocumentWriter::create(DocumentFormat format, Sink sink) {
  switch (format) {
    case DocumentFormat::Text:
      return makeTextWriter(std::move(sink));
    case DocumentFormat::Hocr:
      return makeHocrWriter(std::move(sink));
    case DocumentFormat::Alto:
      return makeAltoWriter(std::move(sink));
    case DocumentFormat::Tsv:
      return makeTsvWriter(std::move(sink));
    case DocumentFormat::Pdf:
      break;
  }
  // Reached for Pdf, and for a value outside the enumerators, so each path returns a writer.
  return makePdfWriter(std::move(sink));
}

std::string writeDocument(DocumentFormat format, const std::vector<PageResult>& pages) {
  std::string out;
  // The sink refers to the local string, so the writer must not outlive this call.
  auto writer = DocumentWriter::create(format, [&out](const std::string& bytes) { out += bytes; });
  writer->begin(pages.size());
  for (const PageResult& page : pages) writer->addPage(page);
  writer->end();
  return out;
}

namespace {

// Plain text: each line's words joined by single spaces.
class TextWriter : public DocumentWriter {
 public:
  explicit TextWriter(Sink sink) : DocumentWriter(std::move(sink)) {}
  void begin(size_t) override {}
  void addPage(const PageResult& page) override {
    std::string out;
    for (const PageBlock& block : page.blocks) {
      for (const PageParagraph& paragraph : block.paragraphs) {
        for (const PageLine& line : paragraph.lines) {
          for (size_t i = 0; i < line.words.size(); ++i) {
            if (i > 0) out += ' ';
            out += line.words[i].text;
          }
          // A line without words still yields an empty line.
          out += '\n';
        }
      }
    }
    // The form feed ends every page, the last and empty ones included.
    emit(out + '\f');
  }
  void end() override {}
};

}  // namespace

std::unique_ptr<DocumentWriter> makeTextWriter(DocumentWriter::Sink sink) {
  return std::unique_ptr<DocumentWriter>(new TextWriter(std::move(sink)));
}

}  // namespace ardux
