// Large type: the scale the detector reads it at, the finder of its lines,
// the boxes of a line read again put back on the page, and headings and
// titles read with the shipped models. The type is drawn with OpenCV's
// Hershey fonts, so no installed font is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ardux/OcrLite.h"
#include "ardux/TextSize.h"

namespace {

// text in a Hershey font with capitals px pixels tall and strokes a sixth of
// that (or thickness), at origin (the baseline's left end). Returns the
// text's box.
cv::Rect drawType(cv::Mat& page, const std::string& text, cv::Point origin, int px,
                  int font = cv::FONT_HERSHEY_SIMPLEX, int thickness = 0) {
  const double scale = px / 22.0;  // a capital of scale 1 is 22 pixels tall
  if (thickness <= 0) thickness = std::max(2, px / 6);
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
  cv::putText(page, text, origin, font, scale, cv::Scalar::all(0), thickness, cv::LINE_AA);
  return {origin.x, origin.y - size.height, size.width, size.height + baseline};
}

// A white page holding text in type of px pixels with a third of that as
// margin.
cv::Mat heading(const std::string& text, int px, int font = cv::FONT_HERSHEY_SIMPLEX) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, font, px / 22.0, std::max(2, px / 6), &baseline);
  const int margin = px / 3;
  cv::Mat page(size.height + baseline + 2 * margin, size.width + 2 * margin, CV_8UC3,
               cv::Scalar::all(255));
  drawType(page, text, {margin, margin + size.height}, px, font);
  return page;
}

// A title of titlePx pixels over four lines of 20-pixel body text.
const std::vector<std::string> kBody = {
    "the river runs past the old mill", "seven boats wait at the quay",
    "rain is due on monday night", "tickets cost four pounds each"};
cv::Mat titledPage(const std::string& title, int titlePx) {
  int baseline = 0;
  const int width =
      cv::getTextSize(title, cv::FONT_HERSHEY_SIMPLEX, titlePx / 22.0, titlePx / 6, &baseline)
          .width;
  cv::Mat page(2 * titlePx + 300, std::max(900, width + 80), CV_8UC3, cv::Scalar::all(255));
  drawType(page, title, {40, 40 + titlePx}, titlePx);
  int y = 2 * titlePx + 40;
  for (const std::string& line : kBody) {
    drawType(page, line, {40, y}, 20, cv::FONT_HERSHEY_SIMPLEX, 2);
    y += 60;
  }
  return page;
}

TextBox box(int x, int y, int w, int h) {
  TextBox b;
  b.corners = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  return b;
}

}  // namespace

TEST(LargeType, DetectorScaleKeepsTypeItReadsAndBringsLargerTypeToItsHeight) {
  const struct Case {
    double glyph, scale, expected;
  } cases[] = {
      {0, 0.5, 0.5},                       // not known
      {10, 1, 1},                          // body text
      {kLargestDetectorGlyph, 0.8, 0.8},   // the largest it reads
      {2 * kLargeTypeGlyph * 2, 1, 0.25},  // four times the height it reads
      {kLargestDetectorGlyph + 1, 0.5, 0.5 * kLargeTypeGlyph / (kLargestDetectorGlyph + 1)},
      {400, 0.3, 0.3 * kLargeTypeGlyph / 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "glyph " << c.glyph << " at " << c.scale);
    EXPECT_DOUBLE_EQ(detectorScaleForGlyphs(c.glyph, c.scale), c.expected);
  }
  EXPECT_LT(kLargeTypeGlyph, kLargestDetectorGlyph);
}

TEST(LargeType, FinderFindsLinesOfLargeTypeAndNotDrawingsOrBodyText) {
  const int big = static_cast<int>(2 * kLargestDetectorGlyph);
  cv::Mat titled = titledPage("Weekly Report", big);
  cv::Mat banner;
  cv::bitwise_not(heading("OPEN DAY", big), banner);  // light type on a dark band
  cv::Mat body(400, 900, CV_8UC3, cv::Scalar::all(255));
  for (int y = 40; y < 380; y += 40) drawType(body, "plain body text in rows", {20, y}, 20);
  // A plot: a frame and a curve, large but with the thin lines of a drawing.
  cv::Mat plot(400, 900, CV_8UC3, cv::Scalar::all(255));
  cv::rectangle(plot, {50, 50}, {400, 350}, cv::Scalar::all(0), 2);
  for (int x = 450; x < 850; x += 100) {
    cv::ellipse(plot, {x + 40, 200}, {40, 120}, 0, 0, 360, cv::Scalar::all(0), 2);
  }
  cv::Mat grey;
  cv::cvtColor(heading("Sale Now", big), grey, cv::COLOR_BGR2GRAY);
  const struct Case {
    const char* name;
    cv::Mat image;
    size_t lines;
    bool largeGlyph;  // the page's own glyph height above kLargestDetectorGlyph
  } cases[] = {
      {"a heading alone", heading("Weekly Report", big), 1, true},
      {"a grey heading", grey, 1, true},
      {"light type on a dark banner", banner, 1, true},
      {"a title over body text", titled, 1, false},
      {"two titles",
       [&] {
         cv::Mat two(4 * big, 1200, CV_8UC3, cv::Scalar::all(255));
         drawType(two, "Open Source", {20, 3 * big / 2}, big);
         drawType(two, "Spring Market", {20, 7 * big / 2}, big);
         return two;
       }(),
       2, true},
      {"body text", body, 0, false},
      {"a drawing", plot, 0, false},
      {"blank", cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(255)), 0, false},
      {"16-bit", cv::Mat(300, 300, CV_16UC1, cv::Scalar::all(0)), 0, false},
      {"empty", cv::Mat(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LargeType found = findLargeType(c.image);
    ASSERT_EQ(found.lines.size(), c.lines);
    EXPECT_EQ(found.glyph > kLargestDetectorGlyph, c.largeGlyph) << found.glyph;
    for (const LargeType::Line& line : found.lines) {
      // Hershey capitals of the size asked and lower case below them.
      EXPECT_GE(line.glyph, 0.6 * big);
      EXPECT_LE(line.glyph, 1.2 * big);
      EXPECT_EQ(line.area & cv::Rect(0, 0, c.image.cols, c.image.rows), line.area);
    }
  }
  // The title's area holds the whole title and none of the body under it.
  const LargeType title = findLargeType(titled);
  ASSERT_EQ(title.lines.size(), 1u);
  cv::Mat probe = titled.clone();
  const cv::Rect drawn = drawType(probe, "Weekly Report", {40, 40 + big}, big);
  EXPECT_EQ(title.lines[0].area & drawn, drawn);
  EXPECT_LE(title.lines[0].area.br().y, drawn.br().y + title.lines[0].glyph / 2 + 1);
  // The two titles come top to bottom.
  const LargeType two = findLargeType(cases[4].image);
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_LT(two.lines[0].area.y, two.lines[1].area.y);
}

TEST(LargeType, RegionBoxesTakeThePlaceOfThePageBoxesTheyCover) {
  const struct Case {
    const char* name;
    std::vector<TextBox> page, region;
    cv::Point offset;
    std::vector<cv::Rect> expected;  // bounding boxes, in order
  } cases[] = {
      {"a title read in pieces is replaced, the body kept",
       {box(10, 10, 100, 40), box(130, 12, 90, 38), box(10, 100, 300, 12)},
       {box(5, 5, 220, 50)},
       {5, 5},
       {{10, 100, 301, 13}, {10, 10, 221, 51}}},
      {"a body line under a title's tall box stays",
       {box(10, 10, 100, 40), box(10, 80, 300, 14)},
       {box(0, 0, 320, 100)},
       {0, 0},
       {{10, 80, 301, 15}, {0, 0, 321, 101}}},
      {"a page box half inside a region box stays",
       {box(0, 0, 100, 20)},
       {box(60, 0, 100, 20)},
       {0, 0},
       {{0, 0, 101, 21}, {60, 0, 101, 21}}},
      {"a title the page pass missed is added",
       {box(10, 300, 200, 12)},
       {box(0, 0, 150, 60)},
       {40, 20},
       {{10, 300, 201, 13}, {40, 20, 151, 61}}},
      {"a region that gives nothing leaves the page as it is",
       {box(10, 10, 50, 10), box(10, 40, 50, 10)},
       {},
       {100, 100},
       {{10, 10, 51, 11}, {10, 40, 51, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextBox> boxes = c.page;
    placeRegionBoxes(boxes, c.region, c.offset);
    ASSERT_EQ(boxes.size(), c.expected.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(cv::boundingRect(boxes[i].corners), c.expected[i]) << "box " << i;
    }
  }
}

namespace {

class ShippedModels : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models";
    ocr_ = new OcrLite;
    ocr_->setNumThread(1);
    ocr_->setIntraThreads(1);
    ocr_->initModels(models + "/det/det_model", models + "/det/cls_model",
                     models + "/rec/rec_model", models + "/keys.txt");
    ocr_->sizeDetectorToText = true;  // as the tool reads pages
  }
  static void TearDownTestSuite() {
    delete ocr_;
    ocr_ = nullptr;
  }
  static std::string read(const cv::Mat& page, bool shrink = true) {
    ocr_->shrinkLargeText = shrink;
    const DetectResult r = ocr_->detect(page, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
    ocr_->shrinkLargeText = true;
    return r.resultText;
  }
  static OcrLite* ocr_;
};

OcrLite* ShippedModels::ocr_ = nullptr;

}  // namespace

TEST_F(ShippedModels, HeadingsFrom40To400PixelsAreRead) {
  const struct Case {
    const char* text;
    int px;
    int font;
  } cases[] = {
      {"Weekly Report", 40, cv::FONT_HERSHEY_SIMPLEX},
      {"Open Source", 60, cv::FONT_HERSHEY_DUPLEX},
      {"Weekly Report", 80, cv::FONT_HERSHEY_DUPLEX},
      {"Open Source", 100, cv::FONT_HERSHEY_SIMPLEX},
      {"Weekly Report", 140, cv::FONT_HERSHEY_SIMPLEX},
      {"Open Source", 200, cv::FONT_HERSHEY_DUPLEX},
      {"Weekly Report", 280, cv::FONT_HERSHEY_DUPLEX},
      {"Open Source", 400, cv::FONT_HERSHEY_SIMPLEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.px << " px");
    EXPECT_EQ(read(heading(c.text, c.px, c.font)), std::string(c.text) + "\n");
  }
  // About 100-pixel type on a 790x207 page, which a detector trained without
  // display type reads as nothing at the page's own scale.
  cv::Mat page(207, 790, CV_8UC3, cv::Scalar::all(255));
  drawType(page, "Main Menu", {10, 150}, 100);
  EXPECT_EQ(read(page), "Main Menu\n");
}

TEST_F(ShippedModels, ATitleOverBodyTextIsReadAtItsOwnScaleWithTheBodyKept) {
  const auto lines = [](const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::sort(all.begin(), all.end());
    return all;
  };
  for (int px : {80, 120, 160}) {
    SCOPED_TRACE(testing::Message() << "title of " << px << " px");
    const cv::Mat page = titledPage("Weekly Report", px);
    // The title once and whole (no pieces of it left from the page's own
    // scale), and every body line as it is.
    const std::vector<std::string> read1 = lines(read(page));
    EXPECT_EQ(std::count(read1.begin(), read1.end(), "Weekly Report"), 1);
    for (const std::string& body : kBody) {
      EXPECT_EQ(std::count(read1.begin(), read1.end(), body), 1) << body;
    }
    for (const std::string& line : read1) {
      if (line == "Weekly Report") continue;
      EXPECT_EQ(line.find("Week"), std::string::npos) << line;
      EXPECT_EQ(line.find("Report"), std::string::npos) << line;
    }
    // Without the switch the body lines are the same.
    const std::vector<std::string> plain = lines(read(page, false));
    for (const std::string& body : kBody) {
      EXPECT_EQ(std::count(plain.begin(), plain.end(), body), 1) << body;
    }
  }
}

TEST_F(ShippedModels, APageWithoutBoxesIsReadAgainAtSmallerScales) {
  // One underlined word: a single shape, so no glyph height to go by. A
  // detector trained without display type finds it only in the retry at a
  // quarter of the page's scale; whichever pass finds it, it is read once.
  cv::Mat page = heading("Menu", 150);
  const int margin = 150 / 3;
  int baseline = 0;
  const cv::Size size =
      cv::getTextSize("Menu", cv::FONT_HERSHEY_SIMPLEX, 150 / 22.0, 25, &baseline);
  cv::rectangle(page, {margin, margin + size.height - 12},
                {margin + size.width, margin + size.height + 8}, cv::Scalar::all(0), cv::FILLED);
  EXPECT_EQ(read(page), "Menu\n");
  // A blank page stays blank.
  EXPECT_EQ(read(cv::Mat(300, 500, CV_8UC3, cv::Scalar::all(255))), "");
}
