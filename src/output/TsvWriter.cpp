/*
 * Turns recognised pages into tab-separated rows for pages, blocks, paragraphs, lines and words,
 * each parent ahead of its children. The header goes out in begin; addPage then gathers a whole
 * page in one string and emits it once. writeTsv reaches the same format through the shared
 * writeDocument.
 */
#include "ardux/TsvWriter.h"

#include <cstdio>

#include "DocumentWriters.h"
#include "FormatSupport.h"

namespace {

// A row's numbers below its own level stay 0, and conf is -1 except on word rows.
void row(std::string& out, int level, int page, int block, int par, int line, int word,
         const cv::Rect& box, int conf, const std::string& text) {
  char buf[160];
  // Eleven ints of at most 11 characters, eleven tabs and the terminator need 133 bytes, so 160
  // holds them; text has no such bound and is appended separately.
  std::snprintf(buf, sizeof buf, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t", level, page, block,
                par, line, word, box.x, box.y, box.width, box.height, conf);
  out += buf;
  // A tab or line break inside a word would add a column or split the row.
  for (const char c : text) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
}

class TsvDocument : public ardux::DocumentWriter {
 public:
  explicit TsvDocument(Sink sink) : DocumentWriter(std::move(sink)) {}

  void begin(size_t) override {
    emit(
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\t"
        "text\n");
  }

  void addPage(const PageResult& page) override {
    std::string out;
    const int p = page.pageNumber;
    row(out, 1, p, 0, 0, 0, 0, cv::Rect(cv::Point(0, 0), page.size), -1, "");
    int b = 0;
    for (const PageBlock& block : page.blocks) {
      row(out, 2, p, ++b, 0, 0, 0, block.box, -1, "");
      int par = 0;
      for (const PageParagraph& paragraph : block.paragraphs) {
        row(out, 3, p, b, ++par, 0, 0, paragraph.box, -1, "");
        int l = 0;
        for (const PageLine& line : paragraph.lines) {
          row(out, 4, p, b, par, ++l, 0, line.box, -1, "");
          int w = 0;
          for (const PageWord& word : line.words) {
            row(out, 5, p, b, par, l, ++w, word.box, ardux_format::percent(word.score), word.text);
          }
        }
      }
    }
    emit(out);
  }

  void end() override {}
};

}  // namespace

namespace ardux {

std::unique_ptr<DocumentWriter> makeTsvWriter(DocumentWriter::Sink sink) {
  return std::unique_ptr<DocumentWriter>(new TsvDocument(std::move(sink)));
}

}  // namespace ardux

std::string writeTsv(const std::vector<PageResult>& pages) {
  return ardux::writeDocument(ardux::DocumentFormat::Tsv, pages);
}
