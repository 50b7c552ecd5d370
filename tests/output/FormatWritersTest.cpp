/*
 * Checks TSV, hOCR, ALTO, PDF and plain-text output against exact strings, element counts, SHA-256
 * hashes and, for PDF, what pdftotext reads back. The tests of single formats share the hand-built
 * pages of twoPages, whose image files exist only after writeImages has run on the same folder.
 * PDF output is also taken apart by pdfObjects, which follows the cross-reference table, and
 * streamOf and inflate then bring the embedded image data back for comparison. The DocumentWriter
 * tests work on writerPages() and drive a writer through begin, addPage and end in that order,
 * with a sink that appends the bytes to a string.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "TestSupport.h"
#include "WriterPages.h"
#include "ardux/AltoWriter.h"
#include "ardux/DocumentWriter.h"
#include "ardux/HocrWriter.h"
#include "ardux/PdfWriter.h"
#include "ardux/Sha256.h"
#include "ardux/TsvWriter.h"

namespace {

// The score is a fraction of one: 0.934 is expected as 93 in TSV and hOCR and as 0.93 in ALTO.
PageWord word(const std::string& text, int x, int y, int w, int h, float score) {
  return {text, {x, y, w, h}, score};
}

// Two pages: the first with two columns (a block each) and text that needs
// escaping, Chinese and a character beyond the 16-bit range; the second with
// one line.
std::vector<PageResult> twoPages(const std::string& folder) {
  PageResult first;
  // The folder is joined without a separator, so it has to end in a slash.
  first.imageFile = folder + "first.png";
  first.size = {600, 300};
  // Only this page states a resolution; the second leaves it unset, and the tests expect 300 dpi
  // for it.
  first.dpiX = first.dpiY = 150;
  // Boxes are x, y, width, height. "Hello" ends at 10 + 90 = 100 and the next word starts at 110,
  // which leaves the 10 px gap that the ALTO test looks for.
  PageLine a{{10, 10, 200, 30},
             {word("Hello", 10, 10, 90, 30, 0.934f), word("<a&b>", 110, 12, 100, 28, 1.f)}};
  // A raw tab inside a word would add a column to a TSV row, so that test expects a space in its
  // place.
  PageLine b{{10, 50, 150, 30}, {word("x\ty", 10, 50, 150, 30, 0.5f)}};
  // These three words stand only 2 px apart: ALTO still gets a space element between them, while
  // pdftotext reads them as one word.
  PageLine c{{300, 10, 120, 30},
             {word("中", 300, 10, 30, 30, 0.8f), word("文", 332, 10, 30, 30, 0.9f),
              word("\xF0\xA0\x80\x80", 364, 10, 30, 30, 0.7f)}};
  // The nesting is block box, then paragraphs, each with its own box and lines. The first block
  // spans y 10 to 80, which takes in line a (10 to 40) and line b (50 to 80).
  first.blocks = {{{10, 10, 200, 70}, {{{10, 10, 200, 70}, {a, b}}}},
                  {{300, 10, 120, 30}, {{{300, 10, 120, 30}, {c}}}}};
  PageResult second;
  second.imageFile = folder + "second.jpg";
  second.pageNumber = 2;
  second.size = {300, 200};
  // The line box is wider than its only word (100 against 60 px), so output that mixed up the two
  // boxes would show.
  PageLine d{{20, 20, 100, 20}, {word("Last", 20, 20, 60, 20, 0.25f)}};
  second.blocks = {{{20, 20, 100, 20}, {{{20, 20, 100, 20}, {d}}}}};
  return {first, second};
}

// The two page images, with text-like ink.
void writeImages(const std::string& folder) {
  // cv::Mat takes rows before columns, so 300, 600 matches the page size of 600 x 300.
  cv::Mat first(300, 600, CV_8UC3, cv::Scalar(255, 255, 255));
  // Three different channel values make a swap of red and blue visible in the pixel comparison.
  first(cv::Rect(10, 10, 200, 30)).setTo(cv::Scalar(10, 200, 30));
  cv::imwrite(folder + "first.png", first);
  // One channel gives a grayscale JPEG, which is why the PDF test expects /DeviceGray for this
  // page.
  cv::Mat second(200, 300, CV_8UC1, cv::Scalar(255));
  second(cv::Rect(20, 20, 60, 20)).setTo(cv::Scalar(0));
  cv::imwrite(folder + "second.jpg", second);
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Returns only what the command prints to standard output. The exit status is dropped, so a
// command that fails shows up as missing text in the caller's expectations.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace

TEST(TsvWriter, TwelveColumnsLevelsOneToFiveNumberedWithinTheirParents) {
  const std::string expected =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_"
      "num\tleft\ttop\twidth\theight\tconf\ttext\n"
      "1\t1\t0\t0\t0\t0\t0\t0\t600\t300\t-1\t\n"
      "2\t1\t1\t0\t0\t0\t10\t10\t200\t70\t-1\t\n"
      "3\t1\t1\t1\t0\t0\t10\t10\t200\t70\t-1\t\n"
      "4\t1\t1\t1\t1\t0\t10\t10\t200\t30\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t10\t10\t90\t30\t93\tHello\n"
      "5\t1\t1\t1\t1\t2\t110\t12\t100\t28\t100\t<a&b>\n"
      "4\t1\t1\t1\t2\t0\t10\t50\t150\t30\t-1\t\n"
      "5\t1\t1\t1\t2\t1\t10\t50\t150\t30\t50\tx y\n"
      "2\t1\t2\t0\t0\t0\t300\t10\t120\t30\t-1\t\n"
      "3\t1\t2\t1\t0\t0\t300\t10\t120\t30\t-1\t\n"
      "4\t1\t2\t1\t1\t0\t300\t10\t120\t30\t-1\t\n"
      "5\t1\t2\t1\t1\t1\t300\t10\t30\t30\t80\t中\n"
      "5\t1\t2\t1\t1\t2\t332\t10\t30\t30\t90\t文\n"
      "5\t1\t2\t1\t1\t3\t364\t10\t30\t30\t70\t\xF0\xA0\x80\x80\n"
      "1\t2\t0\t0\t0\t0\t0\t0\t300\t200\t-1\t\n"
      "2\t2\t1\t0\t0\t0\t20\t20\t100\t20\t-1\t\n"
      "3\t2\t1\t1\t0\t0\t20\t20\t100\t20\t-1\t\n"
      "4\t2\t1\t1\t1\t0\t20\t20\t100\t20\t-1\t\n"
      "5\t2\t1\t1\t1\t1\t20\t20\t60\t20\t25\tLast\n";
  EXPECT_EQ(writeTsv(twoPages("/p/")), expected);
  // Without pages only the header row remains, cut here just after its line end.
  EXPECT_EQ(writeTsv({}), expected.substr(0, expected.find('\n') + 1));
}

TEST(HocrWriter, PagesBlocksParagraphsLinesAndWordsWithTheirProperties) {
  // The path is only printed, so the folder need not exist. Each quote in it passes through both
  // escapes: first a backslash is put before it, then the quote itself becomes &quot;.
  const std::string h = writeHocr(twoPages("/scans/\"a\"/"));
  EXPECT_NE(h.find("<meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_par ocr_line "
                   "ocrx_word\"/>"),
            std::string::npos);
  // The image name is an hOCR string (backslash escapes) inside an XML attribute.
  EXPECT_NE(
      h.find("<div class=\"ocr_page\" id=\"page_1\" title=\"image &quot;/scans/\\&quot;a\\&quot;/"
             "first.png&quot;; bbox 0 0 600 300; ppageno 0; scan_res 150 150\">"),
      std::string::npos)
      << h;
  // ppageno counts from zero, so the second page has 1.
  EXPECT_NE(h.find("bbox 0 0 300 200; ppageno 1; scan_res 300 300"), std::string::npos);
  // hOCR boxes are corners, not sizes: x 300 with width 120 ends at 420, y 10 with height 30 ends
  // at 40.
  EXPECT_NE(h.find("<div class=\"ocr_carea\" id=\"block_1_2\" title=\"bbox 300 10 420 40\">"),
            std::string::npos);
  EXPECT_NE(h.find("<span class=\"ocrx_word\" id=\"word_1_2\" title=\"bbox 110 12 210 40; x_wconf "
                   "100\">&lt;a&amp;b&gt;</span>"),
            std::string::npos);
  // The blank after the closing tag separates this word from the next one in the line.
  EXPECT_NE(h.find("title=\"bbox 10 10 100 40; x_wconf 93\">Hello</span> \n"), std::string::npos);
  EXPECT_NE(h.find(">中</span>"), std::string::npos);
  // Derived from twoPages: 2 + 1 blocks with one paragraph each, 2 + 1 + 1 lines and 2 + 1 + 3 + 1
  // words. Spans close 4 lines and 7 words, which makes 11; divs close 2 pages and 3 blocks, which
  // makes 5.
  const std::pair<const char*, size_t> counts[] = {{"class=\"ocr_page\"", 2},
                                                   {"class=\"ocr_carea\"", 3},
                                                   {"class=\"ocr_par\"", 3},
                                                   {"class=\"ocr_line\"", 4},
                                                   {"class=\"ocrx_word\"", 7},
                                                   {"</span>", 11},
                                                   {"</p>", 3},
                                                   {"</div>", 5}};
  for (const auto& [what, n] : counts) EXPECT_EQ(count(h, what), n) << what;
}

TEST(AltoWriter, TextBlocksLinesStringsAndSpacesInPixels) {
  const std::string a = writeAlto(twoPages("/p/"));
  EXPECT_NE(a.find("<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v4#\""), std::string::npos);
  EXPECT_NE(a.find("<MeasurementUnit>pixel</MeasurementUnit>"), std::string::npos);
  EXPECT_NE(a.find("<fileName>/p/first.png</fileName>"), std::string::npos);
  EXPECT_NE(a.find("<Page ID=\"page_2\" PHYSICAL_IMG_NR=\"2\" WIDTH=\"300\" HEIGHT=\"200\">"),
            std::string::npos);
  EXPECT_NE(a.find("<PrintSpace HPOS=\"0\" VPOS=\"0\" WIDTH=\"600\" HEIGHT=\"300\">"),
            std::string::npos);
  // Unlike hOCR, ALTO keeps width and height. The SP element fills the gap between two words: it
  // starts at 10 + 90 = 100 and is 110 - 100 = 10 wide.
  EXPECT_NE(a.find("<String ID=\"string_1_1\" HPOS=\"10\" VPOS=\"10\" WIDTH=\"90\" HEIGHT=\"30\" "
                   "WC=\"0.93\" CONTENT=\"Hello\"/>\n"
                   "            <SP WIDTH=\"10\" HPOS=\"100\" VPOS=\"10\"/>\n"
                   "            <String ID=\"string_1_2\" HPOS=\"110\" VPOS=\"12\" WIDTH=\"100\" "
                   "HEIGHT=\"28\" WC=\"1.00\" CONTENT=\"&lt;a&amp;b&gt;\"/>"),
            std::string::npos)
      << a;
  // Spaces stand only between the words of a line, so there are 7 words - 4 lines = 3. The blank
  // after an opening tag's name keeps longer names with the same start from matching.
  const std::pair<const char*, size_t> counts[] = {
      {"<Page ", 2},     {"<PrintSpace ", 2}, {"<TextBlock ", 3}, {"</TextBlock>", 3},
      {"<TextLine ", 4}, {"</TextLine>", 4},  {"<String ", 7},    {"<SP ", 3}};
  for (const auto& [what, n] : counts) EXPECT_EQ(count(a, what), n) << what;
}

namespace {

// The objects of a PDF by number, checked against its cross-reference table.
std::map<int, std::string> pdfObjects(const std::string& pdf) {
  // The ASSERT macros need a function that returns void, so this helper uses EXPECT and carries on
  // after a mismatch.
  std::map<int, std::string> objects;
  // A PDF is read from its end: the number after the last startxref is the byte offset of the
  // table. The 10 added below skips the keyword and its line end.
  const size_t startxref = pdf.rfind("startxref\n");
  EXPECT_NE(startxref, std::string::npos);
  const size_t xref = std::stoul(pdf.substr(startxref + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  std::istringstream table(pdf.substr(xref + 5));
  // The header gives the first object number and the number of entries; one such section is read.
  int first = 0, n = 0;
  table >> first >> n;
  std::string line;
  // Extraction with >> stops before the line end. Without this call the loop would take the rest
  // of the header line for its first entry.
  std::getline(table, line);
  for (int i = first; i < first + n; ++i) {
    std::getline(table, line);
    EXPECT_EQ(line.size(), 19u) << "entries are 20 bytes with their line end";
    // An entry is a 10-digit offset, a blank, a 5-digit generation and a blank, so its type letter
    // is at 10 + 1 + 5 + 1 = 17. Free entries, such as object 0, have no body to check.
    if (line[17] != 'n') continue;
    const size_t at = std::stoul(line.substr(0, 10));
    const std::string head = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(at, head.size(), head), 0) << "object " << i;
    // The stored text begins with the "N 0 obj" line and ends before the next endobj.
    objects[i] = pdf.substr(at, pdf.find("endobj", at) - at);
  }
  return objects;
}

// The size must be at least that of the unpacked data, or uncompress reports an error and the
// expectation fails. On return length holds the real size, so shorter data comes back trimmed and
// unequal to what the caller expects.
std::string inflate(const std::string& data, size_t size) {
  std::string out(size, '\0');
  uLongf length = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &length,
                       reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  out.resize(length);
  return out;
}

std::string streamOf(const std::string& object) {
  // The 7 skips "stream" and its line end. The end mark is searched from the back, so image bytes
  // that happen to look like it do not cut the data short.
  const size_t start = object.find("stream\n") + 7;
  return object.substr(start, object.rfind("\nendstream") - start);
}

}  // namespace

TEST(PdfWriter, PagesAtTheirTrueSizeWithTheImagesAsTheyWere) {
  test_support::TempDir dir;
  // The pages carry no pixels in memory, so writePdf needs these files on disk first.
  writeImages(dir.path());
  const std::string pdf = writePdf(twoPages(dir.path()));
  ASSERT_EQ(pdf.compare(0, 9, "%PDF-1.5\n"), 0);
  const std::map<int, std::string> objects = pdfObjects(pdf);
  std::vector<std::string> pages, images;
  // The map iterates by object number, so pages and images are collected in that order; the
  // indexes below rely on it matching page order.
  for (const auto& [n, body] : objects) {
    // The blank after /Page keeps the /Pages tree node out.
    if (body.find("/Type /Page ") != std::string::npos) pages.push_back(body);
    if (body.find("/Subtype /Image") != std::string::npos) images.push_back(body);
  }
  ASSERT_EQ(pages.size(), 2u);
  // 600 x 300 px at 150 dpi is 4 x 2 inches; 300 x 200 px without a stated
  // resolution is at 300 dpi.
  EXPECT_NE(pages[0].find("/MediaBox [0 0 288.00 144.00]"), std::string::npos);
  // Points are px * 72 / dpi: 600 * 72 / 150 = 288 above, 300 * 72 / 300 = 72 here.
  EXPECT_NE(pages[1].find("/MediaBox [0 0 72.00 48.00]"), std::string::npos);
  ASSERT_EQ(images.size(), 2u);
  // PNG: its pixels, losslessly; JPEG: its bytes, untouched.
  EXPECT_NE(images[0].find("/Width 600 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                           "/Filter /FlateDecode"),
            std::string::npos);
  // OpenCV loads colour as BGR while /DeviceRGB data is in RGB order, so the channels are swapped
  // before the bytes are compared.
  const cv::Mat png = cv::imread(dir.file("first.png"));
  cv::Mat rgb;
  cv::cvtColor(png, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(inflate(streamOf(images[0]), 600 * 300 * 3),
            std::string(reinterpret_cast<const char*>(rgb.data), rgb.total() * 3));
  EXPECT_NE(images[1].find("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"),
            std::string::npos);
  // A DCTDecode stream is JPEG data itself, so equality with the file proves that the image was
  // not encoded again.
  EXPECT_EQ(streamOf(images[1]), test_support::readFile(dir.file("second.jpg")));
}

TEST(PdfWriter, TextLayerReadsBackInOrderWithEveryScript) {
  test_support::TempDir dir;
  writeImages(dir.path());
  test_support::writeFile(dir.file("out.pdf"), writePdf(twoPages(dir.path())));
  // Poppler's text extractor, as users search and copy.
  const std::string text = run("pdftotext -enc UTF-8 '" + dir.file("out.pdf") + "' -");
  // The words in reading order, a form feed after each page.
  std::vector<std::string> pages;
  std::istringstream byPage(text);
  for (std::string page; std::getline(byPage, page, '\f');) {
    // Splitting at whitespace and joining with single blanks makes the check independent of how
    // pdftotext lays out lines and gaps.
    std::istringstream words(page);
    std::string word, joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    pages.push_back(joined);
  }
  // The tab inside "x\ty" also counts as whitespace here, which turns that one word into "x y".
  EXPECT_EQ(pages, (std::vector<std::string>{"Hello <a&b> x y 中文\xF0\xA0\x80\x80", "Last"}))
      << text;
  // One pixel is 72 / 150 = 0.48 points, so 10, 100 and 40 px are 4.8, 48 and 19.2. The box height
  // of 14.4 points is four fifths of an 18-point font; the remaining 3.6 lie below the baseline
  // and give yMax 22.8.
  const std::string boxes = run("pdftotext -bbox '" + dir.file("out.pdf") + "' -");
  // Each word over its box: "Hello" is 10..100 x 10..40 px at 150 dpi, its
  // baseline at the bottom and the font's descent (a fifth of the size) below.
  EXPECT_NE(boxes.find("<word xMin=\"4.800000\" yMin=\"4.800000\" xMax=\"48.000000\" "
                       "yMax=\"22.800000\">Hello</word>"),
            std::string::npos)
      << boxes;
}

TEST(PdfWriter, TurnedTextRunsAlongItsInkOnThePageAsItIs) {
  // A line of two words on a page turned in its file: at 72 dpi a point is a
  // pixel, so pdftotext's boxes are the words' boxes in the file.
  const cv::Size upright(400, 200);
  const cv::Rect first(40, 50, 120, 40), second(180, 52, 100, 38);
  for (const int turn : {0, 90, 180, 270}) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    PageResult page;
    // Quarter turns swap the sides: 400 x 200 becomes 200 x 400 at 90 and 270 degrees.
    page.size = turn % 180 ? cv::Size(upright.height, upright.width) : upright;
    page.dpiX = page.dpiY = 72;
    // Pixels held in memory stand in for an image file, so none is written for this page.
    page.image = cv::Mat(page.size, CV_8UC1, cv::Scalar(200));
    page.textTurn = turn;
    // The boxes are turned together with the page, so they are where the ink lies in the file. The
    // line box a | b is the smallest one that holds both words.
    const cv::Rect a = turnBox(first, upright, turn), b = turnBox(second, upright, turn);
    PageLine line{a | b,
                  {word("Turned", a.x, a.y, a.width, a.height, 1.f),
                   word("page", b.x, b.y, b.width, b.height, 1.f)}};
    page.blocks = {{line.box, {{line.box, {line}}}}};
    test_support::TempDir dir;
    test_support::writeFile(dir.file("out.pdf"), writePdf({page}));
    const std::string text = run("pdftotext -enc UTF-8 '" + dir.file("out.pdf") + "' -");
    // Whatever the turn, both words must come back as one line in reading order. The cut drops the
    // line end or form feed that follows.
    EXPECT_EQ(text.substr(0, text.find_first_of("\n\f")), "Turned page") << text;
    const std::string boxes = run("pdftotext -bbox '" + dir.file("out.pdf") + "' -");
    for (const auto& [name, box] : {std::pair<std::string, cv::Rect>{"Turned", a}, {"page", b}}) {
      // Finds the word by its text, then goes back to the nearest opening tag, which holds its
      // coordinates. The assertion comes first because the backward search needs a valid position.
      const size_t at = boxes.find(">" + name + "</word>");
      ASSERT_NE(at, std::string::npos) << boxes;
      double x0, y0, x1, y1;
      ASSERT_EQ(std::sscanf(boxes.c_str() + boxes.rfind("<word", at),
                            "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0,
                            &x1, &y1),
                4);
      // Over the word's ink: the glyphs' descent reaches a little beyond it.
      const cv::Rect found(cv::Point(int(x0 + 0.5), int(y0 + 0.5)),
                           cv::Point(int(x1 + 0.5), int(y1 + 0.5)));
      // Shared area over joined area, 1 for identical boxes. A descent of a quarter of the box
      // height, as for "Hello" above, gives 40 / 50 = 0.8 for the first word, so 0.75 leaves a
      // little room for rounding.
      const double iou = double((found & box).area()) / (found | box).area();
      EXPECT_GE(iou, 0.75) << name << " " << found << " over " << box;
    }
  }
}

TEST(PdfWriter, RefusesWhatItCannotWrite) {
  test_support::TempDir dir;
  std::vector<PageResult> pages = twoPages(dir.path());
  // The try block is there for the message, which EXPECT_THROW does not look at; FAIL ends the
  // test if nothing is thrown.
  try {
    writePdf(pages);
    FAIL() << "no image files exist";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("first.png") + ": cannot be read");
  }
  // The file now exists but cannot be decoded, which has a message of its own.
  test_support::writeFile(dir.file("first.png"), "not a png");
  try {
    writePdf(pages);
    FAIL() << "the image is corrupt";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("first.png") + ": cannot decode the image");
  }
  // first.png is still corrupt here, so getting invalid_argument instead of runtime_error shows
  // that the size is checked before the image is decoded. The same holds for the resolution below.
  pages[0].size = {0, 0};
  EXPECT_THROW(writePdf(pages), std::invalid_argument);
  pages = twoPages(dir.path());
  pages[0].dpiX = 0;
  EXPECT_THROW(writePdf(pages), std::invalid_argument);
  EXPECT_THROW(writePdf({}), std::invalid_argument);
  // Pixels in memory need no file; a black-and-white page goes in at one bit.
  PageResult rendered;
  // A width of 17 is not a multiple of 8, so a row at one bit per pixel ends in a partly used
  // byte. Only the values 0 and 255 occur, which lets the page count as black and white.
  rendered.size = {17, 5};
  rendered.image = cv::Mat(5, 17, CV_8UC1, cv::Scalar(255));
  rendered.image.at<uchar>(2, 9) = 0;
  const std::string pdf = writePdf({rendered});
  EXPECT_NE(pdf.find("/Width 17 /Height 5 /ColorSpace /DeviceGray /BitsPerComponent 1"),
            std::string::npos);
}

// The whole-document functions are the streaming writers run over a list:
// their bytes are the ones the writers gave before they streamed (SHA-256 of
// those writers' output on writerPages(), taken with them before the change).
TEST(DocumentWriter, WholeDocumentsKeepTheBytesOfTheWritersBeforeStreaming) {
  // Cases marked empty pin down what is written for no pages; PDF has none because writePdf
  // refuses an empty list.
  struct Case {
    const char* name;
    std::string (*write)(const std::vector<PageResult>&);
    bool empty;  // no pages at all
    const char* sha256;
  } cases[] = {
      {"hocr", writeHocr, false,
       "4772a342f34884dfc7b394e5ac6417e35940d9a63acc6d35c5e8ef4b08adc6e3"},
      {"alto", writeAlto, false,
       "908e005af95fb0bb324ba8ff313969525fbd40d9460ed41fa1893b642224c009"},
      {"tsv", writeTsv, false, "5a47051e8f75fcb4edcff49fd6791d14cfa070edf673fb59e2841072712524ac"},
      {"pdf", writePdf, false, "c1c0192775c60f829333ed4628b1bbadea237e588f629542be0b7adba6388683"},
      {"hocr", writeHocr, true, "686a724dc52e52053423c7190db960f5d864d92b3268d32852e5ef190f1fa704"},
      {"alto", writeAlto, true, "997480cd3454d7664f597d7447e1a33e8a777752d718857d9e1d0d954b86a42b"},
      {"tsv", writeTsv, true, "4e2c6c2dfca00003e4b505ad08bd3bc9e53a70aa34ba9f06d98d3e444af7c9e8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.empty ? " without pages" : ""));
    const std::vector<PageResult> pages = c.empty ? std::vector<PageResult>() : writerPages();
    const std::string whole = c.write(pages);
    // A single changed byte fails here, so a wanted change to a format, or to writerPages(), needs
    // new hashes.
    EXPECT_EQ(sha256Hex(whole), c.sha256);
    EXPECT_EQ(ardux::writeDocument(ardux::documentFormat(c.name), pages), whole);
  }
}

// Each page's bytes reach the sink before the next page is given, and the
// pieces make the whole document.
TEST(DocumentWriter, EveryPageGoesOutAsItIsAdded) {
  const std::vector<PageResult> pages = writerPages();
  // A mark has to occur exactly once per page. For TSV the line end before "1\t" picks out level 1
  // rows, and the first page's row finds that line end in the header.
  struct Case {
    const char* name;
    const char* pageMark;  // what the sink must have seen once page N is added
  } cases[] = {{"txt", "\f"},
               {"hocr", "class=\"ocr_page\""},
               {"alto", "<Page ID="},
               {"tsv", "\n1\t"},
               {"pdf", "/Type /Page /Parent"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // The sink holds a reference to out, so the string has to outlive the writer.
    auto writer = ardux::DocumentWriter::create(ardux::documentFormat(c.name),
                                                [&out](const std::string& bytes) { out += bytes; });
    // The count is given up front because hOCR states it; without it the comparison with the whole
    // document below would fail.
    writer->begin(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      writer->addPage(pages[i]);
      // Checked before end() is called, so a writer that held its pages back until then would
      // fail.
      EXPECT_EQ(count(out, c.pageMark), i + 1) << "after page " << i + 1;
    }
    writer->end();
    if (std::string(c.name) != "txt") {
      EXPECT_EQ(out, ardux::writeDocument(ardux::documentFormat(c.name), pages));
    }
  }
  EXPECT_THROW(ardux::documentFormat("json5"), std::invalid_argument);
}

TEST(DocumentWriter, TextIsTheWordsOfEveryLineAndAFormFeedAPage) {
  // Words are joined by a blank, lines end in a line feed and pages in a form feed. The third page
  // has no words and yields its form feed alone. Unlike TSV, text keeps the tab inside a word.
  EXPECT_EQ(ardux::writeDocument(ardux::DocumentFormat::Text, writerPages()),
            "Hello <a&b>\nx\ty\n中 文 \xF0\xA0\x80\x80\n\fUp\n\f\f");
}

// hOCR states the number of pages only when the caller knows it up front.
TEST(DocumentWriter, HocrNamesThePageCountOnlyWhenKnown) {
  std::string out;
  auto writer = ardux::DocumentWriter::create(ardux::DocumentFormat::Hocr,
                                              [&out](const std::string& bytes) { out += bytes; });
  // No page count is passed, as when pages arrive one by one; writeHocr below has the full list
  // and states 3.
  writer->begin();
  writer->addPage(writerPages()[0]);
  writer->end();
  EXPECT_EQ(out.find("ocr-number-of-pages"), std::string::npos);
  EXPECT_EQ(count(out, "class=\"ocr_page\""), 1u);
  EXPECT_NE(writeHocr(writerPages()).find("<meta name=\"ocr-number-of-pages\" content=\"3\"/>"),
            std::string::npos);
}

// A page the PDF cannot take is refused and left out; the pages before and
// after it make a whole document.
TEST(DocumentWriter, APageThatFailsIsLeftOutAndTheDocumentStaysWritable) {
  std::vector<PageResult> pages = writerPages();
  std::string out;
  auto writer = ardux::DocumentWriter::create(ardux::DocumentFormat::Pdf,
                                              [&out](const std::string& bytes) { out += bytes; });
  writer->begin();
  writer->addPage(pages[0]);
  // Two copies of the middle page are spoiled in one way each. Dropping the pixels makes the
  // writer turn to the file, which does not exist.
  PageResult missing = pages[1];
  missing.image = cv::Mat();
  missing.imageFile = "/nonexistent/page.png";
  EXPECT_THROW(writer->addPage(missing), std::runtime_error);
  PageResult sizeless = pages[1];
  sizeless.size = {0, 0};
  EXPECT_THROW(writer->addPage(sizeless), std::invalid_argument);
  writer->addPage(pages[2]);
  writer->end();
  EXPECT_EQ(count(out, "/Type /Page /Parent"), 2u);
  // The page tree must count only the accepted pages.
  EXPECT_NE(out.find("/Count 2 >>"), std::string::npos);
  // Every object the table names starts where it says.
  const size_t xref = std::stoul(out.substr(out.rfind("startxref\n") + 10));
  std::istringstream table(out.substr(xref));
  std::string line;
  std::getline(table, line);  // xref
  std::getline(table, line);  // 0 N
  // The header reads "0 N", so the number starts at index 2. N includes the free object 0, which
  // leaves 1 to N - 1 to check; a number used up by a refused page without an object behind it
  // would fail the loop.
  const int objects = std::stoi(line.substr(2));
  std::getline(table, line);  // the free entry
  for (int n = 1; n < objects; ++n) {
    std::getline(table, line);
    const size_t at = std::stoul(line.substr(0, 10));
    EXPECT_EQ(out.compare(at, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0)
        << "object " << n;
  }
  // An empty PDF can be refused only at end(), since begin() cannot know that no page will follow.
  auto empty = ardux::DocumentWriter::create(ardux::DocumentFormat::Pdf, [](const std::string&) {});
  empty->begin();
  EXPECT_THROW(empty->end(), std::invalid_argument);
}

// Writing a page's pixels leaves them as the caller has them (the PDF's RGB
// used to be made in the caller's own BGR matrix).
TEST(PdfWriter, LeavesTheCallersPixelsAsTheyWere) {
  const std::vector<PageResult> pages = writerPages();
  std::vector<cv::Mat> before;
  // Copies of a cv::Mat share their pixels, even through a const reference, so clone is needed;
  // otherwise each image would be compared with itself.
  for (const PageResult& p : pages) before.push_back(p.image.clone());
  const std::string first = writePdf(pages);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(cv::norm(pages[i].image, before[i], cv::NORM_INF), 0.0) << "page " << i + 1;
  }
  // A second run on the same pages gives the same bytes only if the first left the channel order
  // alone.
  EXPECT_EQ(writePdf(pages), first);
}
