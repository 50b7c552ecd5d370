// Pages as they come in: transparency and depth through every way into the
// engine, and automatic rotation.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "TestSupport.h"
#include "ardux/OcrApi.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrRequest.h"
#include "ardux/OcrUtils.h"
#include "ardux/ReadingOrder.h"

using testsupport::fixture;

namespace {

// Two lines of the block fixture on white.
cv::Mat page() {
  cv::Mat img(260, 400, CV_8UC3, cv::Scalar::all(255));
  testsupport::drawBlockLine(img, {40, 50}, "xxx x");
  testsupport::drawBlockLine(img, {40, 150}, "xx x");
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

  testsupport::TempDir dir;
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
  testsupport::drawBlockLine(upright, {80, 380}, "xxx x");
  testsupport::drawBlockLine(upright, {80, 460}, "x xx");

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
