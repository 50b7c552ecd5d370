/*
 * End-to-end tests that run detection, direction classification and recognition over small fixture
 * models on a synthetic page of block lines. A test draws the page, passes it to the engine as a
 * file or as a matrix, and compares the texts, boxes, log or written files with what was drawn.
 * Results are compared from top to bottom, so the order in which the detector lists its regions
 * does not matter. Switches set through initLogger stay on the engine between calls, so the order
 * of calls within a test matters. A few tests exercise the logger, model loading and makePadding
 * without a page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <stdexcept>

#include "TestSupport.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrUtils.h"

using test_support::fixture;

namespace {

// Three lines: the first two are darker on the left (upright for the
// classifier fixture), the third on the right.
const std::vector<std::pair<cv::Point, std::string>> kLines = {
    {{40, 40}, "xxx x"}, {{300, 140}, "xx "}, {{60, 220}, " xx"}};

// Gives a white BGR page 700 wide and 300 high (cv::Mat takes rows first). The maxSideLen and
// rotation tests rely on these exact numbers, so a change of size must be carried over to them.
cv::Mat page() {
  cv::Mat img(300, 700, CV_8UC3, cv::Scalar::all(255));
  for (const auto& [origin, text] : kLines) test_support::drawBlockLine(img, origin, text);
  return img;
}

struct Engine {
  OcrLite ocr;
  Engine() {
    ocr.setNumThread(1);
    ocr.initModels(fixture("det_dark.onnx"), fixture("cls_left_right.onnx"),
                   fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  }
  // The flags come in a different order here than in detect: mostAngle is the fourth parameter
  // from the end of the optional list's start, doAngle the later one, and the call below swaps
  // them back. A call ending in true, "0", false therefore turns doAngle off, not mostAngle.
  DetectResult file(const test_support::TempDir& dir, const char* name, bool mostAngle = true,
                    const char* rotation = "0", bool doAngle = true, int padding = 50,
                    int maxSideLen = 1024) {
    return ocr.detect(dir.path().c_str(), name, padding, maxSideLen, 0.5f, 0.3f, 1.6f, doAngle,
                      mostAngle, rotation);
  }
};

// Block texts keyed by the top of their box, so tests do not depend on the
// detector's order.
std::map<int, std::string> textsByTop(const DetectResult& r) {
  std::map<int, std::string> texts;
  // Two blocks with the same top would overwrite each other and shorten the list. The page's lines
  // start at 40, 140 and 220, which keeps their keys apart.
  for (const auto& b : r.textBlocks) texts[cv::boundingRect(b.corners).y] = b.text;
  return texts;
}

// The map iterates by ascending key, which is the top edge, so the texts come out from the top of
// the page down.
std::vector<std::string> textsTopDown(const DetectResult& r) {
  std::vector<std::string> out;
  for (const auto& [top, text] : textsByTop(r)) out.push_back(text);
  return out;
}

// The spaces are part of the check: "xx " turned by 180 degrees reads " xx" and the other way
// round, so a wrongly turned crop shows up in its text.
const std::vector<std::string> kExpected = {"xxx x", "xx ", " xx"};

// directory_iterator gives entries in no fixed order, so the names are sorted before they are
// compared.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(OcrLite, RecognisesAnImageFileIntoOneBlockPerRegion) {
  test_support::TempDir dir;
  const cv::Mat img = page();
  cv::imwrite(dir.file("page.png"), img);
  Engine e;
  const DetectResult r = e.file(dir, "page.png");

  ASSERT_EQ(r.textBlocks.size(), 3u);
  EXPECT_EQ(textsTopDown(r), kExpected);
  std::string joined;
  // The whole text follows the order of textBlocks, not the order on the page, and the last line
  // ends with a newline too.
  for (const auto& b : r.textBlocks) joined += b.text + "\n";
  EXPECT_EQ(r.resultText, joined);

  for (size_t i = 0; i < r.textBlocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const TextBlock& b = r.textBlocks[i];
    ASSERT_EQ(b.corners.size(), 4u);
    EXPECT_EQ(b.padding, 50);
    EXPECT_EQ(b.textLine.corners, b.corners);
    EXPECT_EQ(b.textLine.text, b.text);
    EXPECT_EQ(b.charScores, b.textLine.charScores);
    EXPECT_EQ(b.crnnTime, b.textLine.crnnTime);
    // Here the majority decides: two of the three lines are classified 0, so the third also gets 0
    // although its own class is 1.
    EXPECT_EQ(b.angleIndex, 0);
    EXPECT_DOUBLE_EQ(b.blockTime, b.angleTime + b.crnnTime);
    EXPECT_GT(b.boxScore, 0.5f);
    // Corners are in source-image coordinates: the box covers its band.
    const cv::Rect bounds = cv::boundingRect(b.corners);
    bool covers = false;
    for (const auto& [origin, text] : kLines) {
      const cv::Rect band(origin.x, origin.y, test_support::blockLineWidth(text), 30);
      // The intersection equals the band only when the band lies wholly inside the box, so a
      // partial overlap does not count.
      covers = covers || (bounds & band) == band;
    }
    EXPECT_TRUE(covers) << bounds;
    // Characters lie inside the line's box.
    for (const auto& ch : b.textLine.characters) {
      const cv::Rect cb = cv::boundingRect(ch.corners);
      // One pixel of slack on either side allows for the rounding of corners to whole pixels.
      EXPECT_GE(cb.x, bounds.x - 1);
      EXPECT_LE(cb.x + cb.width, bounds.x + bounds.width + 1);
    }
  }
  EXPECT_GT(r.dbNetTime, 0.0);
  EXPECT_GE(r.detectTime, r.dbNetTime);
  ASSERT_EQ(r.boxImage.size(), img.size());
  EXPECT_EQ(r.boxImage.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  cv::Mat red;
  // The bounds are in BGR order: blue and green near 0, red near 255. The mask thus picks out the
  // drawn box outlines.
  cv::inRange(r.boxImage, cv::Scalar(0, 0, 250), cv::Scalar(5, 5, 255), red);
  EXPECT_GT(cv::countNonZero(red), 100);
}

TEST(OcrLite, DirectionSwitchesDecideWhichCropsAreTurned) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page());
  Engine e;
  // Without the majority the third line is classified upside down and turned.
  const DetectResult own = e.file(dir, "page.png", false);
  // The third line " xx" is turned on its own class and reads "xx "; the first two are class 0 and
  // stay as they are.
  EXPECT_EQ(textsTopDown(own), (std::vector<std::string>{"xxx x", "xx ", "xx "}));

  // With the classifier off, mostAngle has no effect: the index is -1, score and time are zero,
  // and the block time is exactly the recognition time.
  const DetectResult off = e.file(dir, "page.png", true, "0", false);
  EXPECT_EQ(textsTopDown(off), kExpected);
  for (const auto& b : off.textBlocks) {
    EXPECT_EQ(b.angleIndex, -1);
    EXPECT_EQ(b.angleScore, 0.f);
    EXPECT_EQ(b.angleTime, 0.0);
    EXPECT_EQ(b.blockTime, b.crnnTime);
  }

  // An upside-down page: every line is darker on the right, all are turned.
  cv::imwrite(dir.file("upside.png"), matRotateClockWise180(page()));
  EXPECT_EQ(e.file(dir, "upside.png").textBlocks.size(), 3u);
  // The loop's reference to a member of the temporary result keeps the whole result alive until
  // the loop ends.
  for (const auto& b : e.file(dir, "upside.png").textBlocks) EXPECT_EQ(b.angleIndex, 1);
}

TEST(OcrLite, RotationTextTurnsThePageBeforeDetection) {
  test_support::TempDir dir;
  const cv::Mat img = page();
  // The rotation text names the clockwise turn the stored file already has, and detect undoes it.
  // A file turned by "90" is 300 wide and 700 high and must come back as 700 by 300.
  struct Case {
    const char* rotation;
    cv::Mat stored;  // the file as a scanner would have saved it
  } cases[] = {
      {"90", matRotateClockWise90(img.clone())},
      {"180", matRotateClockWise180(img.clone())},
      {"270", matRotateClockWise270(img.clone())},
  };
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    cv::imwrite(dir.file("turned.png"), c.stored);
    const DetectResult r = e.file(dir, "turned.png", true, c.rotation);
    EXPECT_EQ(r.boxImage.size(), img.size());
    EXPECT_EQ(textsTopDown(r), kExpected);
  }
  // Any other text leaves the page as stored.
  cv::imwrite(dir.file("turned.png"), matRotateClockWise90(img.clone()));
  // The text must match exactly: a trailing space or a minus sign is enough for the page to stay
  // 300 wide and 700 high.
  for (const char* other : {"0", "", "90 ", "-90"}) {
    EXPECT_EQ(e.file(dir, "turned.png", true, other).boxImage.size(), cv::Size(300, 700)) << other;
  }
}

TEST(OcrLite, WritesPartAndResultImagesOnlyWhenAskedAndNamed) {
  test_support::TempDir dir;
  const cv::Mat img = page();
  cv::imwrite(dir.file("page.png"), img);
  Engine e;
  e.file(dir, "page.png");
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"page.png"});

  // Console output stays off while both kinds of image files are switched on. The switches remain
  // set for the rest of this test, including the blocked folder at its end.
  e.ocr.initLogger(false, true, true);
  e.file(dir, "page.png");
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"page.png", "page.png-part-0.jpg", "page.png-part-1.jpg",
                                      "page.png-part-2.jpg", "page.png-result.jpg"}));
  const cv::Mat written = cv::imread(dir.file("page.png-result.jpg"));
  EXPECT_EQ(written.size(), img.size());

  // The in-memory form has no names and writes nothing.
  test_support::TempDir other;
  const auto cwd = std::filesystem::current_path();
  // The working directory moves to an empty folder so that a file written under a relative name
  // would be noticed. The checks before it is restored are EXPECT, because a failing ASSERT would
  // return and leave the process in that folder.
  std::filesystem::current_path(other.path());
  const DetectResult r = e.ocr.detect(img, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
  EXPECT_EQ(textsTopDown(r), kExpected);
  EXPECT_TRUE(filesIn(other.path()).empty());
  std::filesystem::current_path(cwd);

  // A file that cannot be written (a folder stands in its place) is no
  // failure of the recognition.
  test_support::TempDir blocked;
  cv::imwrite(blocked.file("page.png"), img);
  std::filesystem::create_directory(blocked.file("page.png-result.jpg"));
  std::filesystem::create_directory(blocked.file("page.png-part-0.jpg"));
  EXPECT_EQ(textsTopDown(e.file(blocked, "page.png")), kExpected);
}

TEST(OcrLite, PageWithoutTextGivesAnEmptyResultAndTheUnchangedImage) {
  Engine e;
  // The grey of 250 differs from the white of 255 used for padding, so a border left in the result
  // or a shifted crop would show in the comparison.
  const cv::Mat blank(120, 200, CV_8UC3, cv::Scalar(250, 250, 250));
  const DetectResult r = e.ocr.detect(blank, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
  EXPECT_TRUE(r.textBlocks.empty());
  EXPECT_TRUE(r.resultText.empty());
  ASSERT_EQ(r.boxImage.size(), blank.size());
  // NORM_INF is the largest difference in any channel of any pixel, so zero means the images are
  // identical.
  EXPECT_EQ(cv::norm(r.boxImage, blank, cv::NORM_INF), 0);
  EXPECT_NE(r.boxImage.data, blank.data);  // a copy, never a view of the caller's image
}

TEST(OcrLite, PaddingZeroOrBelowAddsNoBorder) {
  const cv::Mat img = page();
  Engine e;
  for (int padding : {0, -10}) {
    SCOPED_TRACE(padding);
    const DetectResult r = e.ocr.detect(img, padding, 1024, 0.5f, 0.3f, 1.6f, true, true);
    EXPECT_EQ(r.boxImage.size(), img.size());
    ASSERT_EQ(r.textBlocks.size(), 3u);
    EXPECT_EQ(textsTopDown(r), kExpected);
    for (const auto& b : r.textBlocks) {
      // A negative padding is recorded as 0, not as the value passed in.
      EXPECT_EQ(b.padding, 0);
      for (const auto& p : b.corners) {
        EXPECT_GE(p.x, 0);
        EXPECT_LT(p.x, img.cols);
      }
    }
  }
}

TEST(OcrLite, MaxSideLenBoundsTheDetectorInput) {
  const cv::Mat img = page();  // 700 x 300, padded to 800 x 400
  // The limit applies to the image before padding, and both borders are added to it: 350 + 2 * 50
  // = 450, and 450 / 800 = 0.5625. The sides become 450 and 225, then drop to the multiples of 32
  // below them, 448 and 224. Zero, a negative limit or one above the page's side leaves the scale
  // at 1, where 400 still drops to 384.
  struct Case {
    int maxSideLen;
    const char* scale;
  } cases[] = {
      {0, "ScaleParam(sw:800,sh:400,dw:800,dh:384,"},
      {-5, "ScaleParam(sw:800,sh:400,dw:800,dh:384,"},
      {700, "ScaleParam(sw:800,sh:400,dw:800,dh:384,"},
      {2000, "ScaleParam(sw:800,sh:400,dw:800,dh:384,"},
      {350, "ScaleParam(sw:800,sh:400,dw:448,dh:224,"},  // target 450: ratio 0.5625
  };
  Engine e;
  e.ocr.initLogger(true, false, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxSideLen);
    test_support::CapturedStream out(1);
    e.ocr.detect(img, 50, c.maxSideLen, 0.5f, 0.3f, 1.6f, false, false);
    // The expected text stops before the two ratios, so only the sizes are compared here.
    EXPECT_NE(out.release().find(c.scale), std::string::npos);
  }
}

TEST(OcrLite, LogsEveryStepOnlyWithTheConsoleSwitch) {
  const cv::Mat img = page();
  Engine e;
  {
    test_support::CapturedStream out(1);
    e.ocr.detect(img, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
    EXPECT_EQ(out.release(), "");
  }
  e.ocr.initLogger(true, false, false);
  test_support::CapturedStream out(1);
  e.ocr.detect(img, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
  const std::string log = out.release();
  // The strings are listed in the order they must appear. The ratios follow from the sizes: 800 /
  // 800 is 1 and 384 / 400 is 0.96.
  const char* steps[] = {"=====Start detect=====\n",
                         "ScaleParam(sw:800,sh:400,dw:800,dh:384,1.000000,0.960000)\n",
                         "---------- step: dbNet getTextBoxes ----------\n",
                         "dbNetTime(",
                         "TextBox[0](+padding)[score(",
                         "TextBox[2](+padding)[score(",
                         "---------- step: drawTextBoxes ----------\n",
                         "---------- step: angleNet getAngles ----------\n",
                         "angle[0][index(0), score(",
                         "---------- step: crnnNet getTextLine ----------\n",
                         "textLine[0](",
                         "textScores[0]{",
                         "crnnTime[0](",
                         "=====End detect=====\n",
                         "FullDetectTime("};
  size_t at = 0;
  for (const char* step : steps) {
    // Each search starts at the previous match, so a step logged too early is reported as missing.
    const size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
    at = found;
  }
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(TextBox\[0\]\(\+padding\)\[score\([0-9.]+\),\[x: \d+, y: \d+\], \[x: \d+, y: \d+\], \[x: \d+, y: \d+\], \[x: \d+, y: \d+\]\]\n)")));
  // Scores as %g joined by " ,": "xx " has three characters.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(
               R"(textLine\[\d\]\(xx \)\ntextScores\[\d\]\{[0-9.e-]+ ,[0-9.e-]+ ,[0-9.e-]+\}\n)")))
      << log;
}

TEST(OcrLite, LoggerFormatsMessagesOfAnyLengthWhole) {
  OcrLite ocr;
  ocr.initLogger(true, false, false);
  // The number after the long text shows that the arguments behind it are still formatted and the
  // end is not cut off.
  const std::string longText(20000, 'a');
  test_support::CapturedStream out(1);
  ocr.Logger("<%s|%d>\n", longText.c_str(), 42);
  EXPECT_EQ(out.release(), "<" + longText + "|42>\n");
}

TEST(OcrLite, UndecodableImageThrowsNamingItAndTheEngineGoesOn) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("good.png"), page());
  const std::string png = test_support::readFile(dir.file("good.png"));
  test_support::writeFile(dir.file("text.png"), "this is not an image\n");
  // The first 60 bytes hold the PNG signature (8 bytes) and the header chunk (25 bytes), so the
  // file is recognisable as a PNG but its data break off.
  test_support::writeFile(dir.file("truncated.png"), png.substr(0, 60));
  test_support::writeFile(dir.file("empty.png"), "");
  Engine e;
  for (const char* name : {"text.png", "truncated.png", "empty.png", "missing.png"}) {
    SCOPED_TRACE(name);
    try {
      e.file(dir, name);
      // FAIL returns from the test if nothing was thrown. An exception of another type passes the
      // catch below and is reported by GoogleTest as a failure.
      FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& ex) {
      // The name, then for a damaged file the decoder's reason.
      const std::string what = ex.what();
      // The fixed prefix is 19 characters long and contains ": " itself, so the search starts
      // behind it. Without a decoder's reason find gives npos and substr keeps the whole message.
      EXPECT_EQ(what.substr(0, what.find(": ", 19)), "cannot read image: " + dir.file(name));
    }
    EXPECT_EQ(textsTopDown(e.file(dir, "good.png")), kExpected);
  }
  EXPECT_THROW(e.ocr.detect(cv::Mat(), 50, 1024, 0.5f, 0.3f, 1.6f, true, true),
               std::invalid_argument);
  EXPECT_THROW(
      e.ocr.detect(dir.path().c_str(), nullptr, 50, 1024, 0.5f, 0.3f, 1.6f, true, true, "0"),
      std::invalid_argument);
  // A null folder is the empty one: the name is taken as it is.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(
      textsTopDown(e.ocr.detect(nullptr, "good.png", 50, 1024, 0.5f, 0.3f, 1.6f, true, true, "0")),
      kExpected);
  std::filesystem::current_path(cwd);
}

TEST(OcrLite, ModelThatCannotLoadThrowsAndTheEngineCanBeDestroyed) {
  // Held by pointer so that the destructor can be run inside the test, on an engine with only some
  // of its models loaded.
  auto ocr = std::make_unique<OcrLite>();
  EXPECT_THROW(ocr->initModels(fixture("det_dark.onnx"), "/nonexistent/cls_model",
                               fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt")),
               Ort::Exception);
  // The detector was loaded before the classifier's path failed, so its session stays while the
  // classifier has none.
  EXPECT_NE(ocr->dbNet.session, nullptr);
  EXPECT_EQ(ocr->angleNet.session, nullptr);
  ocr.reset();
}

TEST(OcrLite, MakePaddingAddsAWhiteBorderOrReturnsTheImage) {
  cv::Mat img(10, 20, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat padded = makePadding(img, 5);
  // The matrix is 20 wide and 10 high; 5 pixels on each side make 30 by 20, and the first original
  // pixel moves to (5, 5).
  ASSERT_EQ(padded.size(), cv::Size(30, 20));
  EXPECT_EQ(padded.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(padded.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
  // Equal data pointers mean that the result shares its pixels with the input, so writing to one
  // changes the other.
  EXPECT_EQ(makePadding(img, 0).data, img.data);
  EXPECT_EQ(makePadding(img, -3).data, img.data);
}
