// Pages as they come in: transparency and depth through every way into the
// engine, automatic rotation, small text on huge pages and reading order.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "TestSupport.h"
#include "ardux/DbNet.h"
#include "ardux/OcrApi.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrRequest.h"
#include "ardux/OcrUtils.h"
#include "ardux/ReadingOrder.h"
#include "ardux/TextSize.h"

using test_support::fixture;

namespace {

// Two lines of the block fixture on white.
cv::Mat page() {
  cv::Mat img(260, 400, CV_8UC3, cv::Scalar::all(255));
  test_support::drawBlockLine(img, {40, 50}, "xxx x");
  test_support::drawBlockLine(img, {40, 150}, "xx x");
  return img;
}

// The lines of a text, sorted: the ways in differ in the order they give.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

const std::vector<std::string> kLines = {"xx x", "xxx x"};

// The page with its background transparent (stored as black, as many
// programs do) and the ink opaque.
cv::Mat transparent(const cv::Mat& bgr) {
  cv::Mat out(bgr.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      if (p != cv::Vec3b(255, 255, 255)) out.at<cv::Vec4b>(y, x) = {p[0], p[1], p[2], 255};
    }
  }
  return out;
}

struct Variant {
  const char* name;
  cv::Mat image;
};

std::vector<Variant> variants() {
  const cv::Mat bgr = page();
  cv::Mat deep, deepAlpha;
  bgr.convertTo(deep, CV_16U, 257.0);
  transparent(bgr).convertTo(deepAlpha, CV_16U, 257.0);
  return {{"transparent background", transparent(bgr)},
          {"16-bit colour", deep},
          {"16-bit transparent background", deepAlpha}};
}

// The "words" of the request document's lines (each line's text in Base64).
std::string requestText(const std::string& document) {
  rapidjson::Document d;
  d.Parse(document.c_str());
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("lines")) return "unreadable: " + document;
  std::string text;
  for (const auto& line : d["lines"].GetArray()) {
    if (line.HasMember("words") && line["words"].IsString()) text += line["words"].GetString();
    text += "\n";
  }
  return text;
}

}  // namespace

TEST(PagesIn, TransparentAndDeepPagesReadAsTheirWhitePageThroughEveryWayIn) {
  OcrLite engine;
  engine.setNumThread(1);
  engine.initModels(fixture("det_dark.onnx"), fixture("cls_left_right.onnx"),
                    fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  OcrEngineHandle handle =
      OcrInit(fixture("det_dark.onnx").c_str(), fixture("cls_left_right.onnx").c_str(),
              fixture("rec_blocks.onnx").c_str(), fixture("rec_blocks_keys.txt").c_str(), 1);
  ASSERT_NE(handle, nullptr);
  const std::string models = fixture("models");
  // Every numeric key the request reads, with the fixture models.
  const std::string config =
      "use_gpu 0\ngpu_id 0\ngpu_mem 4000\ncpu_math_library_num_threads 1\nuse_mkldnn 0\n"
      "max_side_len 960\ndet_db_thresh 0.3\ndet_db_box_thresh 0.5\ndet_db_unclip_ratio 1.6\n"
      "use_angle_cls 1\ncls_thresh 0.9\nvisualize 0\nverbose 0\nuse_tensorrt 0\nuse_fp16 0\n"
      "language en\nimage_direction 0\ndet_model_dir " +
      models + "/det\nrec_model_dir " + models + "/rec\ncls_model_dir " + models +
      "/det\nchar_list_file " + models + "/keys.txt\n";

  test_support::TempDir dir;
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    // In memory.
    const DetectResult memory = engine.detect(v.image, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
    EXPECT_EQ(sortedLines(memory.resultText), kLines);
    // As a file, through the engine, the C handle and the request.
    ASSERT_TRUE(cv::imwrite(dir.file("page.png"), v.image));
    const DetectResult file =
        engine.detect(dir.path().c_str(), "page.png", 50, 1024, 0.5f, 0.3f, 1.6f, true, true, "0");
    EXPECT_EQ(sortedLines(file.resultText), kLines);
    OcrDetectParams params = {};
    ASSERT_EQ(OcrDetect(handle, dir.path().c_str(), "page.png", &params), 1);
    std::vector<char> buffer(static_cast<size_t>(OcrGetLen(handle)));
    ASSERT_EQ(OcrGetResult(handle, buffer.data(), static_cast<int32_t>(buffer.size())), 1);
    EXPECT_EQ(sortedLines(buffer.data()), kLines);
    const char* document = OcrDecode(config.c_str(), dir.file("page.png").c_str());
    const std::string text = requestText(document);
    OcrFreeResult(document);
    // Texts travel in Base64: "xx x" and "xxx x".
    EXPECT_EQ(sortedLines(text), (std::vector<std::string>{"eHggeA==", "eHh4IHg="}));
  }
  OcrDestroy(handle);
}

TEST(PagesIn, AutoRotateTurnsThePageUprightBeforeReading) {
  // The orientation fixture calls a page upright when its darkest quarter is
  // the top-left one: a dark square marks it, above two lines of text.
  cv::Mat upright(600, 600, CV_8UC3, cv::Scalar::all(255));
  upright(cv::Rect(120, 100, 140, 140)).setTo(cv::Scalar::all(0));
  test_support::drawBlockLine(upright, {80, 380}, "xxx x");
  test_support::drawBlockLine(upright, {80, 460}, "x xx");

  OcrLite engine;
  engine.setNumThread(1);
  engine.initModels(fixture("det_dark.onnx"), fixture("cls_left_right.onnx"),
                    fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  auto read = [&](const cv::Mat& image) {
    return engine.detect(image, 50, 1024, 0.5f, 0.3f, 1.6f, false, false);
  };
  engine.autoRotate = true;  // without the model loaded it does nothing
  const DetectResult plain = read(upright);
  EXPECT_EQ(plain.pageTurn, 0);
  const std::string expected = arrangeReadingOrder(plain.textBlocks).text();
  ASSERT_NE(expected.find("xxx x\nx xx\n"), std::string::npos) << expected;

  engine.initOrientationModel(fixture("ori_quadrant.onnx"));
  struct Case {
    int turn;
    cv::Mat image;
  } cases[] = {{0, upright},
               {90, matRotateClockWise90(upright.clone())},
               {180, matRotateClockWise180(upright.clone())},
               {270, matRotateClockWise270(upright.clone())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turn);
    const cv::Mat before = c.image.clone();
    const DetectResult r = read(c.image);
    EXPECT_EQ(r.pageTurn, c.turn);
    EXPECT_EQ(arrangeReadingOrder(r.textBlocks).text(), expected);
    EXPECT_EQ(cv::norm(before, c.image, cv::NORM_INF), 0.0);  // the caller's page is untouched
  }
  engine.autoRotate = false;
  EXPECT_EQ(read(cases[2].image).pageTurn, 0);
}

TEST(PagesIn, TiledDetectionFindsTheBoxesOfOneRunAcrossTileSeams) {
  DbNet net;
  net.setNumThread(1);
  net.initModel(fixture("det_dark.onnx"));
  // Bars across the seams of 256-pixel tiles, along both sides and at the
  // page's edges; the page is read at 0.8 of its size.
  const cv::Mat page = test_support::pageWithBars(
      1000, 700, {{30, 40, 900, 24}, {200, 300, 60, 300}, {0, 660, 1000, 30}, {700, 100, 40, 40}});
  const ScaleParam s = getScaleParam(page, 0.8f);
  const std::vector<TextBox> whole = net.getTextBoxes(page, s, 0.5f, 0.3f, 1.6f);
  ASSERT_GE(whole.size(), 3u);
  auto sorted = [](std::vector<TextBox> boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const TextBox& a, const TextBox& b) {
      return std::make_pair(a.corners[0].y, a.corners[0].x) <
             std::make_pair(b.corners[0].y, b.corners[0].x);
    });
    return boxes;
  };
  for (int tileSide : {256, 512, 1024}) {
    SCOPED_TRACE(tileSide);
    const std::vector<TextBox> tiled =
        sorted(net.getTextBoxesTiled(page, s, 0.5f, 0.3f, 1.6f, tileSide));
    const std::vector<TextBox> expected = sorted(whole);
    ASSERT_EQ(tiled.size(), expected.size());
    for (size_t i = 0; i < tiled.size(); ++i) {
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_LE(cv::norm(tiled[i].corners[k] - expected[i].corners[k]), 2.0)
            << "box " << i << " corner " << k;
      }
      EXPECT_NEAR(tiled[i].score, expected[i].score, 0.02);
    }
  }
  EXPECT_THROW(net.getTextBoxesTiled(page, s, 0.5f, 0.3f, 1.6f, 200), std::invalid_argument);
  EXPECT_THROW(net.getTextBoxesTiled(page, s, 0.5f, 0.3f, 1.6f, 100), std::invalid_argument);
}

TEST(PagesIn, GlyphHeightIsTheMedianHeightOfTheGlyphShapes) {
  // Rows of "letters" of two heights, most of them 16 pixels tall.
  auto letters = [](cv::Size size, int rows) {
    cv::Mat page(size, CV_8UC3, cv::Scalar::all(255));
    for (int r = 0; r < rows; ++r) {
      for (int x = 20; x + 12 < size.width; x += 18) {
        const int h = (x / 18) % 3 == 0 ? 24 : 16;
        page(cv::Rect(x, 30 + 50 * r + 24 - h, 10, h)).setTo(cv::Scalar::all(30));
      }
    }
    return page;
  };
  // The same rows with dot leaders (4x4 dots, more of them than letters)
  // between, and with their strokes broken into small pieces as a 1-bit scan
  // breaks them: neither the dots nor the pieces are glyphs.
  auto dotted = [&](cv::Size size, int rows) {
    cv::Mat page = letters(size, rows);
    for (int r = 0; r < rows; ++r) {
      for (int x = 24; x + 6 < size.width; x += 6) {
        page(cv::Rect(x, 30 + 50 * r + 30, 4, 4)).setTo(cv::Scalar::all(30));
      }
    }
    return page;
  };
  auto broken = [&](cv::Size size, int rows) {
    cv::Mat page = letters(size, rows);
    for (int r = 0; r < rows; ++r) {
      for (int x = 20; x + 12 < size.width; x += 18) {
        // a short stub left of each letter: a piece a few pixels tall
        page(cv::Rect(x + 13, 30 + 50 * r + 18, 3, 4)).setTo(cv::Scalar::all(30));
        page(cv::Rect(x + 13, 30 + 50 * r + 12, 3, 3)).setTo(cv::Scalar::all(30));
      }
    }
    return page;
  };
  cv::Mat noise(600, 600, CV_8UC1);
  cv::randu(noise, 0, 256);
  cv::Mat big(3000, 5000, CV_8UC3, cv::Scalar::all(255));
  letters({5000, 3000}, 10).copyTo(big);  // rows only near the top windows
  const struct Case {
    const char* name;
    cv::Mat image;
    double height;
  } cases[] = {
      {"letters", letters({800, 600}, 10), 16},
      {"grey letters",
       [&] {
         cv::Mat g;
         cv::cvtColor(letters({800, 600}, 10), g, cv::COLOR_BGR2GRAY);
         return g;
       }(),
       16},
      {"a large page, windows spread over it", big, 16},
      {"letters and dot leaders", dotted({800, 600}, 10), 16},
      {"letters and pieces of broken strokes", broken({800, 600}, 10), 16},
      {"blank page", cv::Mat(500, 500, CV_8UC3, cv::Scalar::all(255)), 0},
      {"noise, not text", noise, 0},
      {"too few shapes", letters({200, 100}, 1), 0},
      {"16-bit is not measured", cv::Mat(100, 100, CV_16UC1, cv::Scalar::all(0)), 0},
      {"empty", cv::Mat(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimateGlyphHeight(c.image), c.height);
  }
}

TEST(PagesIn, SmallTextOnAHugePageIsDetectedAtTheScaleItsGlyphsNeed) {
  OcrLite engine;
  engine.setNumThread(1);
  engine.initModels(fixture("det_dark.onnx"), fixture("cls_left_right.onnx"),
                    fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  // 30-pixel lines on a 12000-pixel-wide page: 1024 pixels across would make
  // them less than 3 pixels tall. Some lines cross the seams of the tiles.
  cv::Mat huge(1000, 12000, CV_8UC3, cv::Scalar::all(255));
  int lines = 0;
  for (int y = 100; y < 900; y += 200) {
    for (int x = 100; x + 300 < 12000; x += 300, ++lines) {
      test_support::drawBlockLine(huge, {x, y}, "xxxxxx x");
    }
  }
  auto run = [&](const cv::Mat& page, bool sized, std::string& log) {
    engine.sizeDetectorToText = sized;
    engine.logToConsole = true;
    test_support::CapturedStream out(1);
    DetectResult r = engine.detect(page, 50, 1024, 0.5f, 0.3f, 1.6f, false, false);
    log = out.release();
    engine.logToConsole = false;
    return r;
  };
  auto detectorWidth = [](const std::string& log) {
    const size_t at = log.find(",dw:");
    return at == std::string::npos ? -1 : std::stoi(log.substr(at + 4));
  };
  std::string log;
  run(huge, false, log);
  EXPECT_LE(detectorWidth(log), 1024 + 100) << log.substr(0, 200);
  const DetectResult sized = run(huge, true, log);
  // Glyphs of 30 pixels brought to 7: the page at 7/30 of its size.
  const cv::Mat padded(1100, 12100, CV_8UC1);
  EXPECT_EQ(detectorWidth(log), getScaleParam(padded, static_cast<float>(7.0 / 30)).dstWidth);
  EXPECT_NE(log.find("in tiles"), std::string::npos);
  std::istringstream text(sized.resultText);
  int read = 0;
  for (std::string line; std::getline(text, line); ++read) EXPECT_EQ(line, "xxxxxx x");
  EXPECT_EQ(read, lines);

  // A page whose text survives the side limit is read exactly as without it.
  cv::Mat small(900, 1400, CV_8UC3, cv::Scalar::all(255));
  for (int y = 60; y < 800; y += 80) {
    for (int x = 60; x < 1300; x += 340) test_support::drawBlockLine(small, {x, y}, "xx x");
  }
  const DetectResult plain = run(small, false, log);
  const std::string plainLog = log;
  const DetectResult same = run(small, true, log);
  EXPECT_EQ(detectorWidth(log), detectorWidth(plainLog));
  ASSERT_EQ(same.textBlocks.size(), plain.textBlocks.size());
  for (size_t i = 0; i < same.textBlocks.size(); ++i) {
    EXPECT_EQ(same.textBlocks[i].corners, plain.textBlocks[i].corners);
    EXPECT_EQ(same.textBlocks[i].text, plain.textBlocks[i].text);
  }
}

TEST(PagesIn, PutInReadingOrderReordersTheRegionsAndTheirText) {
  // Two columns, listed as the detector gives them: row by row.
  auto region = [](const std::string& text, cv::Rect r) {
    TextBlock b;
    b.text = text;
    b.corners = {r.tl(), {r.br().x, r.y}, r.br(), {r.x, r.br().y}};
    return b;
  };
  DetectResult r;
  r.textBlocks = {region("L1", {100, 100, 700, 30}), region("R1", {900, 100, 700, 30}),
                  region("L2", {100, 140, 700, 30}), region("R2", {900, 140, 700, 30})};
  r.resultText = "L1\nR1\nL2\nR2\n";
  r.pageTurn = 90;
  putInReadingOrder(r);
  std::string order;
  for (const auto& b : r.textBlocks) order += b.text + " ";
  EXPECT_EQ(order, "L1 L2 R1 R2 ");
  EXPECT_EQ(r.resultText, "L1\nL2\nR1\nR2\n");
  EXPECT_EQ(r.textBlocks[1].corners[0], cv::Point(100, 140));  // each region whole
  EXPECT_EQ(r.pageTurn, 90);
  DetectResult empty;
  putInReadingOrder(empty);
  EXPECT_TRUE(empty.textBlocks.empty());
  EXPECT_EQ(empty.resultText, "");
}
