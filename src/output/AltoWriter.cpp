/*
 * Writes page results as an ALTO v4 XML document measured in pixels, handing the text to emit in
 * pieces. The first addPage sends the head through head(), each addPage then sends one complete
 * Page element, and end() closes Layout and the root. The flag started_ ties them together: it
 * stops the head from being repeated and tells end() when no page has written one. writeAlto runs
 * the same writer over a whole vector and returns the string.
 */
#include "ardux/AltoWriter.h"

#include <cmath>
#include <cstdio>

#include "DocumentWriters.h"
#include "FormatSupport.h"

using ardux_format::xmlEscape;

namespace {

// The fixed text takes 34 characters and four ints at most 11 each, so 79 bytes with the
// terminator fit the buffer.
std::string position(const cv::Rect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "HPOS=\"%d\" VPOS=\"%d\" WIDTH=\"%d\" HEIGHT=\"%d\"", r.x, r.y,
                r.width, r.height);
  return buf;
}

// Rounds to a whole percent before dividing, so WC agrees with the percentage the hOCR writer
// gives for the same score: 0.876 becomes 88, then 0.88. Not-a-number gives 0.00.
std::string wordConfidence(float score) {
  return ardux_format::decimal2(ardux_format::percent(score) / 100.0);
}

// The head names the first page's image, so it goes out with the first page.
class AltoDocument : public ardux::DocumentWriter {
 public:
  explicit AltoDocument(Sink sink) : DocumentWriter(std::move(sink)) {}

  void begin(size_t) override {}

  void addPage(const PageResult& page) override {
    // Later pages skip this, so their image names do not appear in the output.
    if (!started_) head(page.imageFile);
    std::string out;
    const std::string p = std::to_string(page.pageNumber);
    const cv::Rect whole(cv::Point(0, 0), page.size);
    out += "    <Page ID=\"page_" + p + "\" PHYSICAL_IMG_NR=\"" + p + "\" WIDTH=\"" +
           std::to_string(page.size.width) + "\" HEIGHT=\"" + std::to_string(page.size.height) +
           "\">\n";
    out += "      <PrintSpace " + position(whole) + ">\n";
    // The page number is part of each id, which keeps ids apart between pages as long as page
    // numbers differ: the third word of page 2 is string_2_3.
    int b = 0, l = 0, w = 0;  // ids count through the page
    for (const PageBlock& block : page.blocks) {
      for (const PageParagraph& paragraph : block.paragraphs) {
        out += "        <TextBlock ID=\"block_" + p + "_" + std::to_string(++b) + "\" " +
               position(paragraph.box) + ">\n";
        for (const PageLine& line : paragraph.lines) {
          out += "          <TextLine ID=\"line_" + p + "_" + std::to_string(++l) + "\" " +
                 position(line.box) + ">\n";
          for (size_t i = 0; i < line.words.size(); ++i) {
            const PageWord& word = line.words[i];
            if (i > 0) {
              // The gap between this word and the previous one.
              const cv::Rect& prev = line.words[i - 1].box;
              // With the previous word at x 100 and 40 wide, left is 140; a next word at 150 gives
              // a gap of 10. Boxes that overlap give 0 instead of a negative width.
              const int left = prev.x + prev.width;
              const int gap = std::max(0, word.box.x - left);
              out += "            <SP WIDTH=\"" + std::to_string(gap) + "\" HPOS=\"" +
                     std::to_string(left) + "\" VPOS=\"" + std::to_string(line.box.y) + "\"/>\n";
            }
            out += "            <String ID=\"string_" + p + "_" + std::to_string(++w) + "\" " +
                   position(word.box) + " WC=\"" + wordConfidence(word.score) + "\" CONTENT=\"" +
                   xmlEscape(word.text) + "\"/>\n";
          }
          out += "          </TextLine>\n";
        }
        out += "        </TextBlock>\n";
      }
    }
    out += "      </PrintSpace>\n    </Page>\n";
    emit(out);
  }

  void end() override {
    // Without pages the head is still due, with an empty file name; otherwise the closing tags
    // below would have no opening ones.
    if (!started_) head("");
    emit("  </Layout>\n</alto>\n");
  }

 private:
  void head(const std::string& imageFile) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v4#\"\n"
        "      xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
        "      xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "      xsi:schemaLocation=\"http://www.loc.gov/standards/alto/ns-v4# "
        "http://www.loc.gov/alto/v4/alto-4-2.xsd\">\n"
        "  <Description>\n"
        "    <MeasurementUnit>pixel</MeasurementUnit>\n"
        "    <sourceImageInformation>\n"
        "      <fileName>" +
        xmlEscape(imageFile) +
        "</fileName>\n"
        "    </sourceImageInformation>\n"
        "    <OCRProcessing ID=\"OCR_0\">\n"
        "      <ocrProcessingStep>\n"
        "        <processingSoftware>\n"
        "          <softwareName>ardux-ocr</softwareName>\n"
        "          <softwareVersion>" ARDUX_VERSION
        "</softwareVersion>\n"
        "        </processingSoftware>\n"
        "      </ocrProcessingStep>\n"
        "    </OCRProcessing>\n"
        "  </Description>\n"
        "  <Layout>\n";
    emit(out);
    // Set here for both callers, so neither addPage nor end() has to remember it.
    started_ = true;
  }

  bool started_ = false;
};

}  // namespace

namespace ardux {

std::unique_ptr<DocumentWriter> makeAltoWriter(DocumentWriter::Sink sink) {
  return std::unique_ptr<DocumentWriter>(new AltoDocument(std::move(sink)));
}

}  // namespace ardux

std::string writeAlto(const std::vector<PageResult>& pages) {
  return ardux::writeDocument(ardux::DocumentFormat::Alto, pages);
}
