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

DetectResult readPage(int recBatch, int clsBatch, const cv::Mat& page) {
  const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models";
  OcrLite ocr;
  ocr.setNumThread(1);
  ocr.initModels(models + "/det/det_model", models + "/det/cls_model", models + "/rec/rec_model",
                 models + "/keys.txt");
  EXPECT_TRUE(ocr.crnnNet.batchable);
  EXPECT_TRUE(ocr.angleNet.batchable);
  ocr.crnnNet.maxBatch = recBatch;
  ocr.angleNet.maxBatch = clsBatch;
  return ocr.detect(page, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);
}

}  // namespace

TEST(Batch, ReadsAPageExactlyAsOneCropPerRun) {
  // The sample twice, one copy under the other: every line has a twin of
  // the same width, so the recogniser really shares runs.
  const cv::Mat sample = cv::imread(std::string(ARDUX_SOURCE_DIR) + "/samples/hello.png");
  ASSERT_FALSE(sample.empty());
  cv::Mat page;
  cv::vconcat(sample, sample, page);
  const DetectResult alone = readPage(1, 1, page);
  const DetectResult batched = readPage(8, 16, page);
  ASSERT_EQ(alone.textBlocks.size(), batched.textBlocks.size());
  ASSERT_GE(alone.textBlocks.size(), 10u);
  for (size_t i = 0; i < alone.textBlocks.size(); ++i) {
    const TextBlock& a = alone.textBlocks[i];
    const TextBlock& b = batched.textBlocks[i];
    SCOPED_TRACE("line " + std::to_string(i) + ": " + a.text);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.angleIndex, b.angleIndex);
    EXPECT_EQ(a.angleScore, b.angleScore);
    EXPECT_EQ(a.charScores, b.charScores);
    ASSERT_EQ(a.textLine.characters.size(), b.textLine.characters.size());
    for (size_t c = 0; c < a.textLine.characters.size(); ++c) {
      EXPECT_EQ(a.textLine.characters[c].corners, b.textLine.characters[c].corners);
    }
  }
}

TEST(Batch, FreesOnlyALeadingDimensionOfOne) {
  // The shipped recogniser declares [1, 3, 48, width] -> [1, steps, classes].
  const std::string model = readFile(std::string(ARDUX_SOURCE_DIR) + "/models/rec/rec_model");
  const std::string freed = freeBatchDimension(model);
  ASSERT_FALSE(freed.empty());
  // The 2-byte dim_value 1 becomes the 7-byte dim_param "batch" in the input
  // and in the output; nothing else changes (no enclosing length gains a byte).
  EXPECT_EQ(freed.size(), model.size() + 2 * 5);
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
