/*
 * Tests the layer beneath the model wrappers: turning an image into planar floats, opening an ONNX
 * file, running it and reporting failures. OpenedModel holds a session with its input and output
 * names, which the tests pass to runModel with a flat vector of values and a shape. Tiny fixture
 * models with known answers make the results exact. The DbNet tests then check the same loading
 * through a wrapper, where a failed load must leave the earlier state in place.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestSupport.h"
#include "ardux/DbNet.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"

using test_support::fixture;

namespace {

const float kAngleMean[3] = {127.5f, 127.5f, 127.5f};
const float kAngleNorm[3] = {0.007843138f, 0.007843138f, 0.007843138f};

// A session with its names, opened the way every wrapper opens its model.
struct OpenedModel {
  // Declared before the session, so it is also destroyed after it, even when the constructor
  // throws and the destructor below does not run.
  Ort::Env env = makeModelEnv("ModelSessionTest");
  Ort::SessionOptions options;
  std::unique_ptr<Ort::Session> session;
  std::vector<Ort::AllocatedStringPtr> inputs, outputs;
  explicit OpenedModel(const std::string& path) {
    // The options are read when the session is created, so the thread count has to be set before
    // openModel.
    applyNumThread(options, 1);
    openModel(path, env, options, session, inputs, outputs);
  }
  // Closes the session first, while the names, options and environment still exist.
  ~OpenedModel() { session.reset(); }
};

}  // namespace

TEST(ModelSession, FunctionTableIsSetWhenTheLibraryLoads) {
  // Nothing in this test initialises the runtime: the library's loading did.
  EXPECT_EQ(&Ort::GetApi(), OrtGetApiBase()->GetApi(kOrtApiVersion));
}

TEST(ModelSession, NormaliseMatchesTheWorkedPixel) {
  const cv::Mat img(2, 2, CV_8UC3, cv::Scalar(0, 128, 255));
  // The formula is (value - mean) * norm: 0 gives -127.5 * 0.007843138, about -1; 128 gives 0.5 *
  // 0.007843138, about 0.0039; 255 gives about 1. With four pixels, indices 0 to 3 hold the first
  // channel, 4 to 7 the second and 8 to 11 the third.
  const std::vector<float> v = substractMeanNormalize(img, kAngleMean, kAngleNorm);
  ASSERT_EQ(v.size(), 12u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i], -1.0f, 1e-6f);
    EXPECT_NEAR(v[4 + i], 0.0039215f, 1e-6f);
    EXPECT_NEAR(v[8 + i], 1.0f, 1e-6f);
  }
  // An empty image gives an empty vector, not an exception.
  EXPECT_TRUE(substractMeanNormalize(cv::Mat(), kAngleMean, kAngleNorm).empty());
}

TEST(ModelSession, NormaliseIsPlanarWithSeparatelyRoundedProducts) {
  // Odd sizes and a fixed seed against a plain per-pixel reference.
  const float mean[3] = {123.675f, 116.28f, 103.53f};
  const float norm[3] = {0.017124753f, 0.017507004f, 0.017429193f};
  cv::Mat img(7, 13, CV_8UC3);
  std::mt19937 rng(42);
  // Writing through data as one run is valid because a newly allocated Mat has no gaps between its
  // rows.
  for (int i = 0; i < img.rows * img.cols * 3; ++i) img.data[i] = rng() & 0xFF;
  const std::vector<float> v = substractMeanNormalize(img, mean, norm);
  ASSERT_EQ(v.size(), 7u * 13u * 3u);
  for (int y = 0; y < img.rows; ++y) {
    for (int x = 0; x < img.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        // volatile forces both products to be rounded to float before the subtraction. Without it
        // the compiler could fuse a multiplication with the subtraction, round once, and miss the
        // exact equality asked for below.
        volatile float scaled = float(img.at<cv::Vec3b>(y, x)[c]) * norm[c];
        volatile float shift = mean[c] * norm[c];
        const float expected = scaled - shift;
        // A plane holds 7 * 13 = 91 values, so x = 2, y = 1 in plane 1 is at 91 + 13 + 2 = 106.
        ASSERT_EQ(v[c * 91 + y * 13 + x], expected) << "pixel " << x << "," << y << " plane " << c;
      }
    }
  }
  // A view into a larger image (rows with gaps) gives the same values as a copy.
  cv::Mat big(20, 30, CV_8UC3);
  for (int i = 0; i < big.rows * big.cols * 3; ++i) big.data[i] = rng() & 0xFF;
  // A row of the view uses 39 bytes but the next one starts 90 bytes on, so code that ignores the
  // row step would read the wrong pixels.
  const cv::Mat view = big(cv::Rect(3, 4, 13, 7));
  EXPECT_EQ(substractMeanNormalize(view, mean, norm),
            substractMeanNormalize(view.clone(), mean, norm));
}

TEST(ModelSession, RunFeedsFirstInputAndFetchesFirstOutputOnly) {
  OpenedModel m(fixture("two_io.onnx"));
  // "y" has a default value, so the runtime lists only "x" as an input.
  ASSERT_EQ(m.inputs.size(), 1u);
  ASSERT_EQ(m.outputs.size(), 2u);
  EXPECT_STREQ(m.inputs[0].get(), "x");
  EXPECT_STREQ(m.outputs[0].get(), "first");
  EXPECT_STREQ(m.outputs[1].get(), "second");
  std::vector<float> values = {1, 2, 3, 4, 5, 6};
  // The shape multiplies out to 1 * 3 * 1 * 2 = 6, the length of values. The doubled numbers are
  // those of "first"; "second" is listed by the model but not returned.
  const ModelOutput out = runModel(m.session.get(), m.inputs, m.outputs, values, {1, 3, 1, 2});
  EXPECT_EQ(out.shape, (std::vector<int64_t>{1, 3, 1, 2}));
  EXPECT_EQ(out.data, (std::vector<float>{2, 4, 6, 8, 10, 12}));
}

TEST(ModelSession, OutputShapeGivesTheElementCount) {
  OpenedModel m(fixture("const_1x1x4x8.onnx"));
  std::vector<float> values(3 * 5 * 5, 0.f);
  const ModelOutput out = runModel(m.session.get(), m.inputs, m.outputs, values, {1, 3, 5, 5});
  EXPECT_EQ(out.shape, (std::vector<int64_t>{1, 1, 4, 8}));
  // Fatal on purpose: 4 * 8 = 32 elements must exist before index 31 is read.
  ASSERT_EQ(out.data.size(), 32u);
  EXPECT_EQ(out.data[31], 31.f);
}

TEST(ModelSession, RunFailuresArriveAsExceptions) {
  std::vector<float> values(6, 0.f);
  {
    OpenedModel m(fixture("two_required.onnx"));
    // The model requires two inputs and runModel feeds one, so the runtime itself refuses. The two
    // cases below are caught by the library instead and arrive as std::runtime_error.
    EXPECT_THROW(runModel(m.session.get(), m.inputs, m.outputs, values, {1, 3, 1, 2}),
                 Ort::Exception);
  }
  {
    OpenedModel m(fixture("int_output.onnx"));
    try {
      runModel(m.session.get(), m.inputs, m.outputs, values, {1, 3, 1, 2});
      FAIL() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "model output is not a float tensor");
    }
  }
  try {
    runModel(nullptr, {}, {}, values, {1, 3, 1, 2});
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "model is not loaded");
  }
}

TEST(ModelSession, BadModelFilesThrowAndLeaveTheWrapperAsItWas) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("empty"), "");
  test_support::writeFile(dir.file("corrupt"), "this is not an onnx model\x01\x02\x03");
  const std::string good = test_support::readFile(fixture("det_dark.onnx"));
  test_support::writeFile(dir.file("truncated"), good.substr(0, good.size() / 2));

  const std::string paths[] = {dir.file("missing"), dir.file("empty"), dir.file("corrupt"),
                               dir.file("truncated")};
  // One wrapper goes through all four bad files, so a failed load must also leave it fit for
  // another attempt.
  DbNet fresh;
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    try {
      fresh.initModel(path);
      FAIL() << "expected Ort::Exception";
    } catch (const Ort::Exception& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
    EXPECT_EQ(fresh.session, nullptr);
    EXPECT_TRUE(fresh.inputNames.empty());
    EXPECT_TRUE(fresh.outputNames.empty());
  }

  // A loaded wrapper keeps its model and names through a failed reload.
  DbNet loaded;
  loaded.initModel(fixture("det_dark.onnx"));
  Ort::Session* before = loaded.session.get();
  // The new model has to be opened completely before it replaces the old one; the names must
  // survive along with the session.
  EXPECT_THROW(loaded.initModel(dir.file("corrupt")), Ort::Exception);
  EXPECT_EQ(loaded.session.get(), before);
  ASSERT_EQ(loaded.inputNames.size(), 1u);
  EXPECT_STREQ(loaded.inputNames[0].get(), "x");
  EXPECT_STREQ(loaded.outputNames[0].get(), "map");
}

TEST(ModelSession, MissingFileMessageComesFromTheRuntime) {
  DbNet net;
  try {
    net.initModel("/nonexistent/det_model");
    FAIL() << "expected Ort::Exception";
  } catch (const Ort::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/det_model"), std::string::npos) << e.what();
    EXPECT_NE(e.GetOrtErrorCode(), ORT_OK);
  }
}

TEST(ModelSession, ThreadCountAndGpuIndexDoNotDisturbAnOpenSession) {
  DbNet net;
  net.setGpuIndex(0);
  net.setGpuIndex(1);
  net.setGpuIndex(-1);
  net.setNumThread(2);
  EXPECT_EQ(net.numThread, 2);
  net.initModel(fixture("det_dark.onnx"));
  // Changed after loading: the number is stored, and the session already open must still run, as
  // the call to getTextBoxes shows. The white page then gives no boxes.
  net.setNumThread(3);
  EXPECT_EQ(net.numThread, 3);
  const cv::Mat page(64, 64, CV_8UC3, cv::Scalar::all(255));
  ScaleParam s = getScaleParam(page, 64);
  EXPECT_TRUE(net.getTextBoxes(page, s, 0.5f, 0.3f, 1.6f).empty());
}
