/*
 * Feeds pages one by one to a single document writer whose bytes go to a C stream, turning the
 * writer's exceptions while adding pages or ending into a remembered failure that end() reports.
 */
#include "DocumentOutput.h"

#include <exception>

DocumentOutput::DocumentOutput(ardux::DocumentFormat format, FILE* out, size_t inputs)
    : writer_(ardux::DocumentWriter::create(
          format,
          [out](const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), out); })),
      out_(out),
      inputs_(inputs) {}

void DocumentOutput::addPage(PageResult page, size_t pagesOfInput) {
  if (!begun_) {
    // hOCR states the page count: known when there is one input.
    writer_->begin(inputs_ == 1 ? pagesOfInput : ardux::DocumentWriter::kUnknownPages);
    begun_ = true;
  }
  // Counts only pages written, so a failed page leaves no gap: if the second of three fails, the
  // third becomes page 2.
  page.pageNumber = static_cast<int>(pages_ + 1);
  try {
    writer_->addPage(page);
    ++pages_;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ardux-ocr: %s\n", e.what());
    // Kept rather than rethrown, so later pages are still tried while end() returns false.
    failed_ = true;
  }
  std::fflush(out_);
}

bool DocumentOutput::end() {
  if (pages_ == 0) return !failed_;  // nothing written: no document
  try {
    writer_->end();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ardux-ocr: %s\n", e.what());
    failed_ = true;
  }
  return !failed_;
}
