// Batched model runs against one-crop-per-run, on the shipped sample with the
// shipped models, and the rewrite that lets a model take batches.
#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "TestSupport.h"
#include "ardux/ModelBatch.h"
#include "ardux/OcrLite.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

DetectResult readPage(int recBatch, int clsBatch, const cv::Mat& page,
                      bool fullOptimization = false) {
  const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models";
  OcrLite ocr;
  ocr.setNumThread(1);
  // One thread per model run: how a run's sums are split between threads
  // depends on the core count, and with it the last bit of a score.
  ocr.setIntraThreads(1);
  ocr.fullOptimization = fullOptimization;
  ocr.initModels(models + "/det/det_model", models + "/det/cls_model", models + "/rec/rec_model",
                 models + "/keys.txt");
  EXPECT_TRUE(ocr.crnnNet.batchable);
  EXPECT_TRUE(ocr.angleNet.batchable);
  ocr.crnnNet.maxBatch = recBatch;
  ocr.angleNet.maxBatch = clsBatch;
  return ocr.detect(page, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
}

// The sample twice, one copy under the other: every line has a twin of the
// same width, so the recogniser really shares runs.
cv::Mat twinnedSample() {
  const cv::Mat sample = cv::imread(std::string(ARDUX_SOURCE_DIR) + "/samples/hello.png");
  cv::Mat page;
  if (!sample.empty()) cv::vconcat(sample, sample, page);
  return page;
}

// Same lines, texts, directions and character boxes; scores within
// scoreTolerance (0: equal).
void expectSameReading(const DetectResult& a, const DetectResult& b, float scoreTolerance) {
  ASSERT_EQ(a.textBlocks.size(), b.textBlocks.size());
  ASSERT_GE(a.textBlocks.size(), 10u);
  for (size_t i = 0; i < a.textBlocks.size(); ++i) {
    const TextBlock& x = a.textBlocks[i];
    const TextBlock& y = b.textBlocks[i];
    SCOPED_TRACE("line " + std::to_string(i) + ": " + x.text);
    EXPECT_EQ(x.corners, y.corners);
    EXPECT_NEAR(x.boxScore, y.boxScore, scoreTolerance);
    EXPECT_EQ(x.text, y.text);
    EXPECT_EQ(x.angleIndex, y.angleIndex);
    EXPECT_NEAR(x.angleScore, y.angleScore, scoreTolerance);
    ASSERT_EQ(x.charScores.size(), y.charScores.size());
    for (size_t c = 0; c < x.charScores.size(); ++c) {
      EXPECT_NEAR(x.charScores[c], y.charScores[c], scoreTolerance);
    }
    ASSERT_EQ(x.textLine.characters.size(), y.textLine.characters.size());
    for (size_t c = 0; c < x.textLine.characters.size(); ++c) {
      EXPECT_EQ(x.textLine.characters[c].corners, y.textLine.characters[c].corners);
    }
  }
}

}  // namespace

TEST(Batch, ReadsAPageExactlyAsOneCropPerRun) {
  const cv::Mat page = twinnedSample();
  ASSERT_FALSE(page.empty());
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full graph optimisation" : "extended graph optimisation");
    expectSameReading(readPage(1, 1, page, full), readPage(8, 16, page, full), 0.0f);
  }
}

TEST(Batch, FullGraphOptimisationReadsAsTheExtendedLevel) {
  // The blocked layout sums in another order: the last bits of a score may
  // change, nothing else.
  const cv::Mat page = twinnedSample();
  ASSERT_FALSE(page.empty());
  expectSameReading(readPage(8, 16, page, false), readPage(8, 16, page, true), 1e-4f);
}

TEST(Batch, FreesOnlyALeadingDimensionOfOne) {
  // The fixture recogniser declares [1, 3, 48, w] -> [1, t, 3], as older
  // exports of ours and other models do.
  const std::string model = readFile(test_support::fixture("rec_blocks.onnx"));
  const std::string freed = freeBatchDimension(model);
  ASSERT_FALSE(freed.empty());
  // The 2-byte dim_value 1 becomes the 7-byte dim_param "batch" in the input
  // and in the output, and the lengths around them grow with it.
  EXPECT_GE(freed.size(), model.size() + 2 * 5);
  EXPECT_NE(freed.find("batch"), std::string::npos);
  EXPECT_TRUE(freeBatchDimension(freed).empty()) << "nothing left to free";

  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"empty", ""},
      {"not a message", std::string("\xff\xff\xff", 3)},
      {"truncated", model.substr(0, model.size() / 2)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(freeBatchDimension(r.bytes).empty());
  }
}

TEST(Batch, ShippedModelsDeclareAFreeBatch) {
  // Our exports name the batch dimension, so they run crops in batches as
  // they are: nothing is left for the library to rewrite.
  const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models/";
  for (const char* name :
       {"det/det_model", "det/cls_model", "rec/rec_model", "ori/ori_model", "zh/rec/rec_model"}) {
    SCOPED_TRACE(name);
    const std::string model = readFile(models + name);
    ASSERT_FALSE(model.empty());
    EXPECT_TRUE(freeBatchDimension(model).empty());
  }
}
