#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "TestSupport.h"
#include "ardux/ImageFileInfo.h"
#include "ardux/OcrUtils.h"
#include "ardux/PageLayout.h"
#include "ardux/PageResult.h"

namespace {

std::vector<cv::Point> corners(const cv::Rect& r) {
  return {r.tl(), {r.x + r.width, r.y}, r.br(), {r.x, r.y + r.height}};
}

TextCharacter character(const std::string& text, const cv::Rect& box) {
  TextCharacter c;
  c.text = text;
  c.score = 0.9f;
  c.corners = corners(box);
  return c;
}

PageLine lineAt(const cv::Rect& box, const std::string& text = "w") {
  PageLine line;
  line.box = box;
  line.words.push_back({text, box, 1.f});
  return line;
}

}  // namespace

TEST(PageResult, WordsDropSpacesAndTakeTheBoxOfTheirInk) {
  // A word after an ideograph starts with the space between them; its box
  // must not reach into that space.
  TextLine line;
  line.corners = corners({0, 0, 200, 30});
  line.words.emplace_back(std::vector<TextCharacter>{character("中", {0, 0, 30, 30})});
  line.words.emplace_back(std::vector<TextCharacter>{character(" ", {30, 0, 20, 30}),
                                                     character("a", {50, 2, 15, 26}),
                                                     character("b", {65, 3, 15, 25})});
  line.words.emplace_back(std::vector<TextCharacter>{character(" ", {80, 0, 20, 30})});
  const PageLine out = pageLineFromText(line);
  ASSERT_EQ(out.words.size(), 2u);
  EXPECT_EQ(out.words[0].text, "中");
  EXPECT_EQ(out.words[0].box, cv::Rect(0, 0, 31, 31));
  EXPECT_EQ(out.words[1].text, "ab");
  EXPECT_EQ(out.words[1].box, cv::Rect(50, 2, 31, 27));
  EXPECT_NEAR(out.words[1].score, 0.9f, 1e-6);
  EXPECT_EQ(out.box, cv::Rect(0, 0, 81, 31));
}

TEST(PageResult, WordBoxesShrinkToTheirInkAndGoBackToTheFileAsTheUserGaveIt) {
  // The file holds a page turned clockwise by `turn`; the engine reads it
  // turned back and finds the mark with a loose box. The word's box must be
  // the mark itself, in the file's pixels.
  const cv::Rect mark(30, 10, 40, 15);
  for (const int turn : {0, 90, 180, 270}) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    cv::Mat file(120, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    file(mark).setTo(cv::Scalar(0, 0, 0));
    cv::Mat upright = file.clone();
    if (turn == 90) upright = matRotateClockWise270(upright);
    if (turn == 180) upright = matRotateClockWise180(upright);
    if (turn == 270) upright = matRotateClockWise90(upright);
    cv::Mat grey;
    cv::cvtColor(upright, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect found = cv::boundingRect(grey < 128);
    const cv::Rect loose(found.x - 6, found.y - 5, found.width + 12, found.height + 9);

    DetectResult result;
    TextBlock block;
    block.textLine.corners = corners(loose);
    block.textLine.words.emplace_back(std::vector<TextCharacter>{character("x", loose)});
    result.textBlocks.push_back(block);
    const PageResult page = makePageResult(result, upright, turn, "", 3);
    EXPECT_EQ(page.size, file.size());
    EXPECT_EQ(page.pageNumber, 3);
    ASSERT_EQ(page.blocks.size(), 1u);
    const PageLine& line = page.blocks[0].paragraphs[0].lines[0];
    EXPECT_EQ(line.words[0].box, mark);
    EXPECT_EQ(line.box, mark);

    // Without ink in it (a blank page) the box stays as found.
    const PageResult blank =
        makePageResult(result, cv::Mat(upright.size(), CV_8UC1, cv::Scalar(255)), turn, "", 1);
    EXPECT_EQ(blank.blocks[0].paragraphs[0].lines[0].words[0].box.area(),
              (loose.width + 1) * (loose.height + 1));
  }
  EXPECT_THROW(makePageResult(DetectResult(), cv::Mat(10, 10, CV_8UC1), 45, "", 1),
               std::invalid_argument);
}

TEST(PageLayout, OneBlockPerColumnReadFromTheLeftAndTopDown) {
  // Lines given in detector order: right column first, lines out of order.
  std::vector<PageLine> lines = {
      lineAt({420, 200, 300, 30}, "r2"), lineAt({400, 100, 320, 30}, "r1"),
      lineAt({50, 150, 300, 30}, "l2"), lineAt({40, 100, 280, 30}, "l1"), PageLine()};
  const std::vector<PageBlock> blocks = groupLinesIntoBlocks(lines);
  ASSERT_EQ(blocks.size(), 2u);
  std::string order;
  for (const auto& b : blocks) {
    ASSERT_EQ(b.paragraphs.size(), 1u);
    for (const auto& l : b.paragraphs[0].lines) order += l.words[0].text + " ";
  }
  EXPECT_EQ(order, "l1 l2 r1 r2 ");
  EXPECT_EQ(blocks[0].box, cv::Rect(40, 100, 310, 80));
  EXPECT_EQ(blocks[1].paragraphs[0].box, cv::Rect(400, 100, 320, 130));

  // A line across both columns joins them: a page that is not in columns
  // is one block.
  lines.push_back(lineAt({40, 20, 700, 40}, "title"));
  const std::vector<PageBlock> one = groupLinesIntoBlocks(lines);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].paragraphs[0].lines.size(), 5u);
  EXPECT_EQ(one[0].paragraphs[0].lines[0].words[0].text, "title");
  EXPECT_TRUE(groupLinesIntoBlocks({}).empty());
}

TEST(PageLayout, BlocksFromTheReadingOrderOneOrMorePerColumn) {
  // Regions: 0 a title across the page; 1 and 2 two paragraphs of the left
  // column, 4 and 3 one line of the right column the detector cut in two
  // (given right piece first); 5 a region without words.
  std::vector<PageLine> regions = {
      lineAt({40, 20, 700, 40}, "title"), lineAt({40, 100, 300, 30}, "l1"),
      lineAt({40, 200, 300, 30}, "l2"),   lineAt({560, 100, 160, 30}, "r-end"),
      lineAt({400, 100, 150, 30}, "r"),   PageLine()};
  auto readingLine = [](std::vector<int> indexes) {
    ReadingLine l;
    l.regions = std::move(indexes);
    return l;
  };
  ReadingOrder order;
  order.blocks = {{{readingLine({0})}, {}},
                  {{readingLine({1})}, {}},
                  {{readingLine({2}), readingLine({5}), readingLine({99})}, {}},
                  {{readingLine({4, 3})}, {}}};
  const std::vector<PageBlock> blocks = blocksFromReadingOrder(order, regions);
  // (block, paragraph, words of each line)
  std::vector<std::string> layout;
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t p = 0; p < blocks[b].paragraphs.size(); ++p) {
      for (const PageLine& l : blocks[b].paragraphs[p].lines) {
        std::string words;
        for (const PageWord& w : l.words) words += (words.empty() ? "" : " ") + w.text;
        layout.push_back(std::to_string(b) + "." + std::to_string(p) + ": " + words);
      }
    }
  }
  // The title sits over the left column and starts its block; the right
  // column is a block of its own, its line joined in reading order.
  EXPECT_EQ(layout, (std::vector<std::string>{"0.0: title", "0.1: l1", "0.2: l2", "1.0: r r-end"}));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].box, cv::Rect(40, 20, 700, 210));
  EXPECT_EQ(blocks[1].paragraphs[0].lines[0].box, cv::Rect(400, 100, 320, 30));

  // Text running down the page: its columns stand side by side, one below
  // the other in the image, so they are told apart by their rows.
  ReadingOrder sideways;
  sideways.pageTurn = 90;
  sideways.blocks = {{{readingLine({0})}, {}}, {{readingLine({1})}, {}}};
  const std::vector<PageBlock> down = blocksFromReadingOrder(
      sideways, {lineAt({300, 40, 30, 300}, "a"), lineAt({200, 40, 30, 280}, "b")});
  EXPECT_EQ(down.size(), 1u);
  sideways.blocks.push_back({{readingLine({2})}, {}});
  EXPECT_EQ(blocksFromReadingOrder(
                sideways, {lineAt({300, 40, 30, 300}, "a"), lineAt({200, 40, 30, 280}, "b"),
                           lineAt({300, 400, 30, 200}, "c")})
                .size(),
            2u);
  EXPECT_TRUE(blocksFromReadingOrder(ReadingOrder(), regions).empty());
}

namespace {

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG signature and a pHYs chunk (the reader needs no valid CRC or pixels).
std::string pngWithDensity(uint32_t x, uint32_t y, char unit) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + std::string(13, '\0') + be32(0) +
         be32(9) + "pHYs" + be32(x) + be32(y) + unit + be32(0);
}

std::string jfif(char unit, int x, int y) {
  return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x02", 13) + unit + char(x >> 8) +
         char(x) + char(y >> 8) + char(y) + std::string("\x00\x00", 2) +
         std::string("\xFF\xC0\x00\x11\x08\x01\x2C\x02\x58\x03", 10) + std::string(9, '\x01') +
         "\xFF\xD9";
}

// A little-endian TIFF directory with XResolution, YResolution, ResolutionUnit
// and Orientation.
std::string tiff(uint32_t xres, uint32_t yres, int unit, int orientation) {
  auto le16 = [](int v) { return std::string{char(v), char(v >> 8)}; };
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  const uint32_t values = 8 + 2 + 4 * 12 + 4;
  std::string t = "II" + le16(42) + le32(8) + le16(4);
  t += le16(0x0112) + le16(3) + le32(1) + le16(orientation) + le16(0);
  t += le16(0x011A) + le16(5) + le32(1) + le32(values);
  t += le16(0x011B) + le16(5) + le32(1) + le32(values + 8);
  t += le16(0x0128) + le16(3) + le32(1) + le16(unit) + le16(0);
  t += le32(0) + le32(xres) + le32(1) + le32(yres) + le32(1);
  return t;
}

}  // namespace

TEST(ImageFileInfo, ResolutionFromTheHeadersOfEachFormat) {
  const std::string exifBody = "Exif" + std::string(2, '\0') + tiff(200, 100, 2, 6);
  const std::string exifJpeg =
      std::string("\xFF\xD8\xFF\xE1", 4) +
      std::string{char((exifBody.size() + 2) >> 8), char((exifBody.size() + 2) & 0xFF)} + exifBody +
      "\xFF\xD9";
  std::string bmp = "BM" + std::string(52, '\0');
  bmp[38] = char(0x13), bmp[39] = char(0x0B);  // 2835 px/m = 72 dpi
  bmp[42] = char(0x13), bmp[43] = char(0x0B);
  struct Case {
    const char* name;
    std::string bytes;
    double dpiX, dpiY;
    bool jpeg;
    int orientation;
  } cases[] = {
      {"PNG pHYs per metre", pngWithDensity(11811, 5906, 1), 300.0, 150.01, false, 1},
      {"PNG pHYs without unit", pngWithDensity(11811, 11811, 0), 0, 0, false, 1},
      {"JFIF dots per inch", jfif(1, 300, 300), 300, 300, true, 1},
      {"JFIF dots per cm", jfif(2, 118, 118), 299.72, 299.72, true, 1},
      {"JFIF aspect only", jfif(0, 1, 1), 0, 0, true, 1},
      {"EXIF resolution and turn", exifJpeg, 200, 100, true, 6},
      {"TIFF per centimetre", tiff(100, 100, 3, 1), 254, 254, false, 1},
      {"BMP per metre", bmp, 72.009, 72.009, false, 1},
      {"truncated PNG", pngWithDensity(11811, 11811, 1).substr(0, 40), 0, 0, false, 1},
      {"not an image", "hello", 0, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageFileInfo info =
        readImageFileInfo(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_NEAR(info.dpiX, c.dpiX, 0.01);
    EXPECT_NEAR(info.dpiY, c.dpiY, 0.01);
    EXPECT_EQ(info.isJpeg, c.jpeg);
    EXPECT_EQ(info.exifOrientation, c.orientation);
  }
  const std::string j = jfif(1, 300, 300);
  const ImageFileInfo frame =
      readImageFileInfo(reinterpret_cast<const unsigned char*>(j.data()), j.size());
  EXPECT_EQ(frame.width, 600);
  EXPECT_EQ(frame.height, 300);
  EXPECT_EQ(frame.components, 3);
  EXPECT_EQ(readImageFileInfo("/no/such/file.png").dpiX, 0);
}

TEST(PageResult, LinesOfATurnedPageAreReadAsThePageReads) {
  // Turned clockwise by 90 degrees, the page's top lies along the file's
  // right edge: the line nearer that edge is the first, and the two lines
  // (side by side in the file) form one column.
  const cv::Rect first(150, 20, 15, 80), second(40, 20, 15, 80);
  cv::Mat file(120, 200, CV_8UC1, cv::Scalar(255));
  file(first).setTo(0);
  file(second).setTo(0);
  const cv::Mat upright = matRotateClockWise270(file.clone());
  DetectResult result;
  for (const cv::Rect& mark : {second, first}) {  // the detector's order is no reading order
    cv::Mat only(file.size(), CV_8UC1, cv::Scalar(255));
    only(mark).setTo(0);
    const cv::Rect found = cv::boundingRect(matRotateClockWise270(only) < 128);
    TextBlock block;
    block.corners = block.textLine.corners = corners(found);
    block.textLine.words.emplace_back(std::vector<TextCharacter>{character("x", found)});
    result.textBlocks.push_back(block);
  }
  const PageResult page = makePageResult(result, upright, 90, "", 1);
  ASSERT_EQ(page.blocks.size(), 1u);
  std::vector<cv::Rect> lines;
  for (const PageParagraph& p : page.blocks[0].paragraphs) {
    for (const PageLine& l : p.lines) lines.push_back(l.words[0].box);
  }
  EXPECT_EQ(lines, (std::vector<cv::Rect>{first, second}));
  EXPECT_EQ(page.textTurn, 90);

  // The same page read by an engine that turned it upright itself: the
  // boxes go back through its turn too.
  result.pageTurn = 90;
  const PageResult turned = makePageResult(result, file, 0, "", 1);
  EXPECT_EQ(turned.size, file.size());
  EXPECT_EQ(turned.textTurn, 90);
  ASSERT_EQ(turned.blocks.size(), 1u);
  EXPECT_EQ(turned.blocks[0].paragraphs.front().lines.front().words[0].box, first);
}

TEST(PageResult, TurnBoxMapsBoxesBetweenTurnsOfAnImage) {
  const cv::Size size(200, 120);
  const cv::Rect box(30, 10, 40, 15);
  // (turn, where the box lies once the image is turned clockwise)
  const std::vector<std::pair<int, cv::Rect>> cases = {
      {0, box}, {90, {95, 30, 15, 40}}, {180, {130, 95, 40, 15}}, {270, {10, 130, 15, 40}}};
  for (const auto& [turn, expected] : cases) {
    SCOPED_TRACE(turn);
    cv::Mat image(size, CV_8UC1, cv::Scalar(0));
    image(box).setTo(255);
    cv::Mat turned = image;
    if (turn == 90) turned = matRotateClockWise90(image.clone());
    if (turn == 180) turned = matRotateClockWise180(image.clone());
    if (turn == 270) turned = matRotateClockWise270(image.clone());
    EXPECT_EQ(cv::boundingRect(turned), expected);
    EXPECT_EQ(turnBox(box, size, turn), expected);
    EXPECT_EQ(turnBox(expected, turned.size(), (360 - turn) % 360), box);
  }
}
