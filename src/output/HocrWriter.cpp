/*
 * Writes page results as an hOCR document: XHTML whose title attributes carry boxes, confidences
 * and other properties. begin() must come first, since it writes the head and opens the body; each
 * addPage then emits one page element with blocks, paragraphs, lines and words nested inside, and
 * end() closes the body. open() writes only start tags, so addPage has to write each matching end
 * tag itself, in reverse order of nesting.
 */
#include "ardux/HocrWriter.h"

#include <cmath>
#include <cstdio>

#include "DocumentWriters.h"
#include "FormatSupport.h"

using ardux_format::xmlEscape;

namespace {

// hOCR wants two corners, not a corner and a size: x 10, y 20, width 30, height 5 gives "bbox 10
// 20 40 25".
std::string bbox(const cv::Rect& r) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "bbox %d %d %d %d", r.x, r.y, r.x + r.width, r.y + r.height);
  return buf;
}

// Opening tag: <tag class="cls" id="id" title="title">
void open(std::string& out, int indent, const char* tag, const char* cls, const std::string& id,
          const std::string& title) {
  // The title is escaped here, so callers pass raw property text; escaping it beforehand would
  // double it. The other arguments go in as they are. No line break follows the tag, which lets a
  // word's text start directly after it.
  out.append(indent, ' ');
  out += std::string("<") + tag + " class=\"" + cls + "\" id=\"" + id + "\" title=\"" +
         xmlEscape(title) + "\">";
}

}  // namespace

namespace {

class HocrDocument : public ardux::DocumentWriter {
 public:
  explicit HocrDocument(Sink sink) : DocumentWriter(std::move(sink)) {}

  void begin(size_t pageCount) override {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
        "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
        " <head>\n"
        "  <title></title>\n"
        "  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
        "  <meta name=\"ocr-system\" content=\"ardux-ocr " ARDUX_VERSION
        "\"/>\n"
        "  <meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_par ocr_line "
        "ocrx_word\"/>\n";
    // Stated when the caller knows it.
    if (pageCount != DocumentWriter::kUnknownPages) {
      out +=
          "  <meta name=\"ocr-number-of-pages\" content=\"" + std::to_string(pageCount) + "\"/>\n";
    }
    out += " </head>\n <body>\n";
    emit(out);
  }

  void addPage(const PageResult& page) override {
    std::string out;
    const std::string p = std::to_string(page.pageNumber);
    // hOCR property strings quote with double quotes and escape them with a backslash.
    std::string image;
    // Two layers of quoting apply, in this order: the backslash for the hOCR string here, then XML
    // escaping in open(). A quote in the name ends up as a backslash followed by the quote entity.
    for (const char c : page.imageFile) {
      if (c == '"' || c == '\\') image += '\\';
      image += c;
    }
    char res[64];
    // ppageno counts from zero, so page number 1 is written as 0, while the ids keep the page
    // number itself. The resolution is rounded to whole numbers.
    std::snprintf(res, sizeof res, "; ppageno %d; scan_res %ld %ld", page.pageNumber - 1,
                  std::lround(page.dpiX), std::lround(page.dpiY));
    open(out, 2, "div", "ocr_page", "page_" + p,
         "image \"" + image + "\"; " + bbox(cv::Rect(cv::Point(0, 0), page.size)) + res);
    out += '\n';
    // The counters are not reset inside a block or line: if the first line of page 2 has three
    // words, the second line starts at word_2_4.
    int b = 0, par = 0, l = 0, w = 0;  // ids count through the page
    for (const PageBlock& block : page.blocks) {
      open(out, 3, "div", "ocr_carea", "block_" + p + "_" + std::to_string(++b), bbox(block.box));
      out += '\n';
      for (const PageParagraph& paragraph : block.paragraphs) {
        open(out, 4, "p", "ocr_par", "par_" + p + "_" + std::to_string(++par), bbox(paragraph.box));
        out += '\n';
        for (const PageLine& line : paragraph.lines) {
          // A straight baseline along the bottom of the line box; x_size its height.
          open(out, 5, "span", "ocr_line", "line_" + p + "_" + std::to_string(++l),
               bbox(line.box) + "; baseline 0 0; x_size " + std::to_string(line.box.height));
          out += '\n';
          for (size_t i = 0; i < line.words.size(); ++i) {
            const PageWord& word = line.words[i];
            // x_wconf is a whole percentage, so a score of 0.876 is written as 88.
            open(out, 6, "span", "ocrx_word", "word_" + p + "_" + std::to_string(++w),
                 bbox(word.box) + "; x_wconf " + std::to_string(ardux_format::percent(word.score)));
            out += xmlEscape(word.text) + "</span>";
            // Text extractors join words with what lies between the elements.
            out += i + 1 < line.words.size() ? " \n" : "\n";
          }
          out += "     </span>\n";
        }
        out += "    </p>\n";
      }
      out += "   </div>\n";
    }
    out += "  </div>\n";
    emit(out);
  }

  // Needs nothing from the pages: begin() has already opened both elements, so a document without
  // pages closes properly too.
  void end() override { emit(" </body>\n</html>\n"); }
};

}  // namespace

namespace ardux {

std::unique_ptr<DocumentWriter> makeHocrWriter(DocumentWriter::Sink sink) {
  return std::unique_ptr<DocumentWriter>(new HocrDocument(std::move(sink)));
}

}  // namespace ardux

std::string writeHocr(const std::vector<PageResult>& pages) {
  return ardux::writeDocument(ardux::DocumentFormat::Hocr, pages);
}
