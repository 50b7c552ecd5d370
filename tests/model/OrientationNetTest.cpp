/*
 * Tests the page orientation classifier from image file to angle. An image is scaled, cropped at
 * its centre and turned into planar floats; the model scores it, and the best score picks a label.
 * orientation() repeats this on the turned page until the answer is "0" or a limit on the turns is
 * reached. The preparation and output steps are also tested alone, on a wrapper without a model,
 * with output values built by hand in Outputs.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ardux/OrientationNet.h"

using test_support::fixture;

namespace {

// A white page with a dark square in one quadrant ("tl", "tr", "br", "bl";
// "" for none), placed inside the centre crop the classifier looks at.
cv::Mat markedPage(int width, int height, const std::string& corner) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar::all(255));
  // Leaves before corner is indexed, since the lines below need two characters.
  if (corner.empty()) return page;
  const int side = std::min(width, height);
  // Offsets follow the shorter side so that the mark stays inside the crop. On a 400 x 300 page
  // "tr" gives dx = 66, dy = -66 and half = 25, so the mark reaches 91 pixels from the centre. The
  // crop keeps 224 of 256, about 262 of the 300 pixels, or 131 each way.
  const int dx = corner[1] == 'l' ? -side * 22 / 100 : side * 22 / 100;
  const int dy = corner[0] == 't' ? -side * 22 / 100 : side * 22 / 100;
  const int half = side / 12;
  const cv::Point centre(width / 2 + dx, height / 2 + dy);
  cv::rectangle(page, centre - cv::Point(half, half), centre + cv::Point(half, half),
                cv::Scalar(10, 30, 20), cv::FILLED);
  return page;
}

// A classifier with one of the fixture models.
struct Classifier {
  OrientationNet net;
  explicit Classifier(const std::string& model) {
    net.setNumThread(1);
    net.initModel(fixture(model));
  }
};

cv::Mat noise(int width, int height, unsigned seed) {
  cv::Mat img(height, width, CV_8UC3);
  // A fixed seed repeats the same picture on every run. Noise makes a crop or scale that is off by
  // a pixel visible, which a plain page would hide.
  std::mt19937 rng(seed);
  for (size_t i = 0; i < img.total() * 3; ++i) img.data[i] = rng() & 0xFF;
  return img;
}

const Ort::MemoryInfo& cpuMemory() {
  // Built on the first call and not as a global, so the runtime's function table is already set
  // when CreateCpu needs it.
  static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeCPU);
  return info;
}

// Builders of output values over storage that outlives them.
struct Outputs {
  // The tensors made here point into these vectors and do not copy the data, so an Outputs object
  // must outlive its values. Adding more is harmless: when an outer vector grows, the inner
  // vectors are moved and their buffers stay where they are.
  std::vector<std::vector<float>> floats;
  std::vector<std::vector<double>> doubles;
  std::vector<std::vector<int64_t>> ints;
  std::vector<std::vector<int64_t>> shapes;

  Ort::Value floatTensor(std::vector<float> data, std::vector<int64_t> shape) {
    floats.push_back(std::move(data));
    shapes.push_back(std::move(shape));
    return Ort::Value::CreateTensor<float>(cpuMemory(), floats.back().data(), floats.back().size(),
                                           shapes.back().data(), shapes.back().size());
  }
  Ort::Value doubleTensor(std::vector<double> data, std::vector<int64_t> shape) {
    doubles.push_back(std::move(data));
    shapes.push_back(std::move(shape));
    return Ort::Value::CreateTensor<double>(cpuMemory(), doubles.back().data(),
                                            doubles.back().size(), shapes.back().data(),
                                            shapes.back().size());
  }
  Ort::Value intTensor(std::vector<int64_t> data, std::vector<int64_t> shape) {
    ints.push_back(std::move(data));
    shapes.push_back(std::move(shape));
    return Ort::Value::CreateTensor<int64_t>(cpuMemory(), ints.back().data(), ints.back().size(),
                                             shapes.back().data(), shapes.back().size());
  }
  Ort::Value sequence() {
    // Filled by push_back because Ort::Value can be moved but not copied, which rules out an
    // initialiser list. listOf below does the same for the same reason.
    std::vector<Ort::Value> items;
    items.push_back(floatTensor({0.f, 1.f, 0.f, 0.f}, {1, 4}));
    items.push_back(floatTensor({1.f, 0.f, 0.f, 0.f}, {1, 4}));
    return Ort::Value::CreateSequence(items);
  }
  Ort::Value map() {
    // The compiler may build either argument first. That is harmless, because the two calls cannot
    // interleave and each uses the entries it has just added.
    return Ort::Value::CreateMap(intTensor({0, 1, 2, 3}, {4}),
                                 floatTensor({0.f, 1.f, 0.f, 0.f}, {4}));
  }
};

std::vector<Ort::Value> listOf(Ort::Value first) {
  std::vector<Ort::Value> list;
  list.push_back(std::move(first));
  return list;
}

}  // namespace

TEST(OrientationNet, StartsWithItsSizesAndLabels) {
  OrientationNet net;
  EXPECT_EQ(net.targetSize, 256);
  EXPECT_EQ(net.cropSize, 224);
  EXPECT_EQ(net.labels, (std::vector<std::string>{"0", "90", "180", "270"}));
  EXPECT_EQ(net.numThread, 0);
  EXPECT_EQ(net.session, nullptr);
  // Both setters have to work before any model is loaded.
  net.setGpuIndex(1);
  net.setNumThread(4);
  EXPECT_EQ(net.numThread, 4);
}

// An answer a turns the page by 360 - a degrees, and the result is what undoes the sum. For the
// shuffled model with "tr", answers "90" and "180" turn it by 270 + 180 = 450, which is 90 past a
// full circle, so the result is "270". A model that never says "0" stops at 1080 degrees: "90"
// turns by 270 each time, so 4 turns and 5 runs, and the result is "0".
TEST(OrientationNet, TurnsThePageBackUntilTheModelCallsItUpright) {
  struct Case {
    const char* model;
    const char* mark;
    int width, height;
    const char* result;
  } cases[] = {
      // The quadrant model answers as a trained one would: one answer decides.
      {"ori_quadrant.onnx", "tl", 400, 400, "0"},
      {"ori_quadrant.onnx", "tr", 400, 400, "90"},
      {"ori_quadrant.onnx", "br", 400, 400, "180"},
      {"ori_quadrant.onnx", "bl", 400, 400, "270"},
      {"ori_quadrant.onnx", "tr", 400, 300, "90"},
      {"ori_quadrant.onnx", "bl", 300, 500, "270"},
      {"ori_quadrant.onnx", "", 400, 300, "0"},  // four equal scores: class 0
      // "90", then "180" after the turn back, then "0": 270 + 180 degrees turned.
      {"ori_shuffled.onnx", "tr", 400, 400, "270"},
      // "270", then "180", then "0": 90 + 180 degrees turned.
      {"ori_shuffled.onnx", "bl", 400, 300, "90"},
      {"ori_shuffled.onnx", "br", 400, 400, "0"},
      // Never upright: the turns stop at three full circles (5, 7 and 13 runs).
      {"ori_always_90.onnx", "tr", 400, 400, "0"},
      {"ori_always_180.onnx", "bl", 300, 400, "0"},
      {"ori_always_270.onnx", "tl", 400, 300, "0"},
      {"ori_always_270.onnx", "", 400, 300, "0"},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.model << " mark " << c.mark << " on " << c.width << "x" << c.height);
    const std::string path = dir.file("page.png");
    // PNG is lossless, so the mark reaches the model with its exact colours. Each row overwrites
    // the same file, and a failed write ends the test before a stale page can be classified.
    ASSERT_TRUE(cv::imwrite(path, markedPage(c.width, c.height, c.mark)));
    Classifier classifier(c.model);
    EXPECT_EQ(classifier.net.orientation(path), c.result);
  }
}

TEST(OrientationNet, OneClassificationLeavesTheCallersImageAlone) {
  Classifier classifier("ori_quadrant.onnx");
  const cv::Mat page = markedPage(400, 300, "br");
  const cv::Mat before = page.clone();
  EXPECT_EQ(classifier.net.getOrientation(page), "180");
  // The largest difference over all pixels and channels is zero, so not one byte of the page has
  // changed.
  EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0.0);
}

TEST(OrientationNet, UnreadableImagesAndMissingModelsFailClearly) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("broken.png"), "not an image at all");
  Classifier classifier("ori_quadrant.onnx");
  for (const std::string& path : {dir.file("broken.png"), dir.file("missing.png")}) {
    SCOPED_TRACE(path);
    try {
      // std::invalid_argument is a logic_error, so a caller that catches only std::runtime_error
      // will not see an unreadable image.
      classifier.net.orientation(path);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read image: " + path);
    }
  }
  // An empty image handed over directly is reported by OpenCV, not by the check that names a path.
  EXPECT_THROW(classifier.net.getOrientation(cv::Mat()), cv::Exception);

  OrientationNet net;
  test_support::writeFile(dir.file("ori_model"), "garbage");
  EXPECT_THROW(net.initModel(dir.file("ori_model")), Ort::Exception);
  EXPECT_THROW(net.initModel(dir.file("none")), Ort::Exception);
  // After two failed loads the wrapper must still count as unloaded, so that the call below gets a
  // clear message and not a null session.
  EXPECT_EQ(net.session, nullptr);
  try {
    net.getOrientation(markedPage(300, 300, "tl"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "model is not loaded");
  }
}

// These fixtures are valid ONNX models, so opening them is not the problem: the load has to
// compare the output with float [1,4] and drop the session if it differs. Otherwise the mistake
// would show up only with the first page.
TEST(OrientationNet, ModelsWithTheWrongOutputAreRefusedWhenLoaded) {
  const struct {
    const char* model;
    const char* reason;
  } cases[] = {
      {"int_output.onnx", "answers an output not float data"},
      {"const_1x1x4x8.onnx", "answers an output of shape [1,1,4,8] where [1,4] is needed"},
      {"cls_left_right.onnx", "answers an output of shape [1,2] where [1,4] is needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    OrientationNet net;
    try {
      net.initModel(fixture(c.model));
      ADD_FAILURE() << "no exception";
    } catch (const Ort::Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                fixture(c.model) + " is not a page orientation model: it " + c.reason);
    }
    EXPECT_EQ(net.session, nullptr);
  }
}

// The scale is 256 divided by the shorter side, and both sides are then rounded down to a multiple
// of 32. For 1000 x 750 the scale is 0.3413, so 1000 becomes 341.3 and then 320, and 750 becomes
// 256. The crop starts at (320 - 224) / 2 = 48 and (256 - 224) / 2 = 16.
TEST(OrientationNet, PreparationScalesTheShorterSideAndCropsTheCentre) {
  struct Case {
    int width, height;     // page
    int scaledW, scaledH;  // after scaling
    int cropX, cropY;      // offset of the 224 x 224 crop
  } cases[] = {
      {1000, 750, 320, 256, 48, 16},
      {1920, 1080, 448, 256, 112, 16},
      {100, 100, 256, 256, 16, 16},
      // 256/41 * 41 is just below 256 in single precision: that side becomes 224.
      {41, 60, 224, 352, 0, 64},
      {60, 41, 352, 224, 64, 0},
  };
  OrientationNet net;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const cv::Mat page = noise(c.width, c.height, c.width * 7 + c.height);
    cv::Mat scaled, expected;
    // The reference uses the same OpenCV calls with the sizes from the table, which is why the
    // comparison below can ask for a difference of exactly zero.
    cv::resize(page, scaled, cv::Size(c.scaledW, c.scaledH), 0, 0, cv::INTER_LINEAR);
    scaled(cv::Rect(c.cropX, c.cropY, 224, 224)).convertTo(expected, CV_32F, 1.0 / 255.0);

    const cv::Mat prepared = net.preprocessImage(page);
    ASSERT_EQ(prepared.type(), CV_32FC3);
    ASSERT_EQ(prepared.size(), cv::Size(224, 224));
    EXPECT_EQ(cv::norm(prepared, expected, cv::NORM_INF), 0.0);
  }
}

// The size has to be judged from the dimensions alone, because the scaled image would need
// gigabytes before any later check could run.
TEST(OrientationNet, StripsTooLongToScaleAreRefusedBeforeAnyScaling) {
  OrientationNet net;
  // 2 x 1100 scales to 256 x 140,800 (36 M pixels): still prepared
  EXPECT_EQ(net.preprocessImage(noise(1100, 2, 5)).size(), cv::Size(224, 224));
  // 1 x 70,000 would scale to 256 x 17,920,000 (4.6 G pixels, 13 GB)
  try {
    // Mat takes rows first, so this is 1 wide and 70,000 high; the message gives the width first.
    net.preprocessImage(cv::Mat(70000, 1, CV_8UC3, cv::Scalar::all(255)));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "image of 1x70000 is too elongated for the orientation model");
  }
}

TEST(OrientationNet, PreparedValuesRunFromZeroToOne) {
  OrientationNet net;
  cv::Mat page(300, 300, CV_8UC3, cv::Scalar(0, 51, 255));
  // Values are divided by 255: 0, 51 and 255 become 0, 0.2 and 1. The page has one colour, so
  // scaling cannot change it and any pixel of the crop will do.
  const cv::Mat prepared = net.preprocessImage(page);
  const cv::Vec3f pixel = prepared.at<cv::Vec3f>(100, 100);
  EXPECT_EQ(pixel[0], 0.f);
  EXPECT_FLOAT_EQ(pixel[1], 0.2f);
  EXPECT_FLOAT_EQ(pixel[2], 1.f);
  EXPECT_THROW(net.preprocessImage(cv::Mat()), cv::Exception);
}

TEST(OrientationNet, CenterCropIsACopy) {
  OrientationNet net;
  const cv::Mat image = noise(9, 7, 3);
  // The offsets are halved with integer division: (9 - 4) / 2 = 2 and (7 - 4) / 2 = 1, the corner
  // of the rectangle compared below.
  cv::Mat crop = net.centerCrop(image, cv::Size(4, 4));
  ASSERT_EQ(crop.size(), cv::Size(4, 4));
  EXPECT_EQ(cv::norm(crop, image(cv::Rect(2, 1, 4, 4)), cv::NORM_INF), 0.0);
  const cv::Mat before = image.clone();
  // Blanking the crop would show through in the image if the two shared pixels.
  crop.setTo(cv::Scalar::all(0));
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
  // A crop wider than the image, 10 against 9, is an error and is not shrunk to fit.
  EXPECT_THROW(net.centerCrop(image, cv::Size(10, 4)), cv::Exception);
}

TEST(OrientationNet, TensorIsPlanarInTheImagesChannelOrder) {
  // Filled with -1, so any value read from the gaps between the rows stands out in the result.
  cv::Mat big(5, 6, CV_32FC3, cv::Scalar::all(-1));
  cv::Mat image = big(cv::Rect(1, 1, 3, 2));  // rows with gaps between them
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      image.at<cv::Vec3f>(y, x) = cv::Vec3f(10 * y + x, 100 + 10 * y + x, 200 + 10 * y + x);
  }
  OrientationNet net;
  // A plane holds six values, so channel 1 at y = 1, x = 2 is at 6 + 3 + 2 = 11 and holds 100 + 10
  // + 2 = 112.
  EXPECT_EQ(net.convertToTensor(image),
            (std::vector<float>{0, 1, 2, 10, 11, 12, 100, 101, 102, 110, 111, 112, 200, 201, 202,
                                210, 211, 212}));
  EXPECT_TRUE(net.convertToTensor(cv::Mat(0, 0, CV_32FC3)).empty());
}

TEST(OrientationNet, TensorNeedsThreeChannelFloat) {
  OrientationNet net;
  // Each type breaks one half of the rule: 8-bit and double have the wrong depth, one and four
  // channels the wrong count.
  const int types[] = {CV_8UC3, CV_32FC1, CV_32FC4, CV_64FC3};
  for (const int type : types) {
    SCOPED_TRACE(type);
    try {
      net.convertToTensor(cv::Mat(4, 4, type, cv::Scalar::all(0)));
      ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_EQ(e.code, -215);
      // OpenCV puts the source text of the failed condition, the function and the file into the
      // exception, so rewording the assertion or moving the function makes this test fail.
      EXPECT_EQ(e.err, "image.type() == CV_32FC3");
      EXPECT_EQ(e.func, "convertToTensor");
      EXPECT_NE(e.file.find("src/model/OrientationNet.cpp"), std::string::npos) << e.file;
    }
  }
}

// The order is: a value is present, the first is a tensor, its type is float, its shape is [1,n],
// and the winner has a label. Rows with two faults pin it: int64 [4] is wrong in type and shape
// and must report the type. The [1,5] row passes the shape check and fails only because class 4
// has no label.
TEST(OrientationNet, OutputIsCheckedInOrder) {
  struct Case {
    const char* what;
    std::function<std::vector<Ort::Value>(Outputs&)> outputs;
    const char* message;
  } cases[] = {
      {"no value", [](Outputs&) { return std::vector<Ort::Value>(); }, "No output values"},
      {"null value", [](Outputs&) { return listOf(Ort::Value(nullptr)); },
       "Output is not a tensor"},
      {"sequence", [](Outputs& o) { return listOf(o.sequence()); }, "Output is not a tensor"},
      {"map", [](Outputs& o) { return listOf(o.map()); }, "Output is not a tensor"},
      {"sequence before a good tensor",
       [](Outputs& o) {
         std::vector<Ort::Value> list = listOf(o.sequence());
         list.push_back(o.floatTensor({0, 1, 0, 0}, {1, 4}));
         return list;
       },
       "Output is not a tensor"},
      {"int64 [1,4]",
       [](Outputs& o) {
         return listOf(o.intTensor({0, 1, 0, 0}, {1, 4}));
       },
       "Unexpected tensor data type"},
      {"double [1,4]",
       [](Outputs& o) {
         return listOf(o.doubleTensor({0, 1, 0, 0}, {1, 4}));
       },
       "Unexpected tensor data type"},
      {"int64 [4]: type before shape",
       [](Outputs& o) {
         return listOf(o.intTensor({0, 1, 0, 0}, {4}));
       },
       "Unexpected tensor data type"},
      {"float [4]",
       [](Outputs& o) {
         return listOf(o.floatTensor({0, 1, 0, 0}, {4}));
       },
       "Unexpected output tensor shape"},
      {"float [1,1,4]",
       [](Outputs& o) {
         return listOf(o.floatTensor({0, 1, 0, 0}, {1, 1, 4}));
       },
       "Unexpected output tensor shape"},
      {"float [2,2]",
       [](Outputs& o) {
         return listOf(o.floatTensor({0, 1, 0, 0}, {2, 2}));
       },
       "Unexpected output tensor shape"},
      {"float scalar", [](Outputs& o) { return listOf(o.floatTensor({1}, {})); },
       "Unexpected output tensor shape"},
      {"winner beyond the labels",
       [](Outputs& o) {
         return listOf(o.floatTensor({0.1f, 0.2f, 0.3f, 0.4f, 0.9f}, {1, 5}));
       },
       "Model answered class 4 of 5, but only 4 orientation labels are known"},
  };
  OrientationNet net;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before outputs and so destroyed after them, as the tensors point into it. A new one
    // for each row keeps the rows apart.
    Outputs storage;
    const std::vector<Ort::Value> outputs = c.outputs(storage);
    try {
      net.processOutput(outputs);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A later score has to be strictly greater to take the lead, so ties go to the lower index. The
// search starts at class 0, which is why an empty [1,0] output gives "0". Five scores are accepted
// as long as the winner is one of the four labelled classes.
TEST(OrientationNet, HighestScoreWinsAndTheFirstOfEqualScores) {
  const struct {
    std::vector<float> scores;
    const char* label;
  } cases[] = {
      {{0.1f, 0.9f, 0.3f, 0.2f}, "90"},
      {{0.25f, 0.25f, 0.25f, 0.25f}, "0"},
      {{0.1f, 0.7f, 0.7f, 0.2f}, "90"},
      {{0.1f, 0.2f, 0.3f, 0.3f}, "180"},
      {{-3.f, -2.f, -1.f, -4.f}, "180"},  // raw scores, no softmax needed
      {{0.f, 0.f, 0.f, 1.f}, "270"},
      {{5.f}, "0"},
      {{}, "0"},
      {{0.1f, 0.2f, 0.9f, 0.3f, 0.1f}, "180"},  // five classes, winner within the labels
  };
  OrientationNet net;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.scores));
    Outputs storage;
    const std::vector<Ort::Value> outputs =
        listOf(storage.floatTensor(c.scores, {1, static_cast<int64_t>(c.scores.size())}));
    EXPECT_EQ(net.processOutput(outputs), c.label);
  }
  // Only the first output counts.
  Outputs storage;
  // The two outputs disagree on purpose: the second alone would answer "90".
  std::vector<Ort::Value> two = listOf(storage.floatTensor({0, 0, 0, 1}, {1, 4}));
  two.push_back(storage.floatTensor({0, 1, 0, 0}, {1, 4}));
  EXPECT_EQ(net.processOutput(two), "270");
}
