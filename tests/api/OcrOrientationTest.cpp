/*
 * Checks OcrOrientation on a small model whose answer depends on the quadrant that holds a dark
 * mark. OrientationSetup prepares the model folder and draws the pages, and take() copies a result
 * and releases it. Success returns a JSON text with label, cost and path; a missing file gives the
 * shared empty result and a message on standard error; null arguments, unreadable images and
 * broken models throw.
 */
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "ardux/OcrRequest.h"
#include "ardux/ResultJson.h"

namespace {

// A folder holding the quadrant fixture as "ori_model", and a page whose dark
// mark sits in the given quadrant (see the fixture script).
struct OrientationSetup {
  test_support::TempDir dir;
  // Its initialiser calls dir.file(), so dir has to stay declared before it.
  std::string modelDir = dir.file("models");

  // The fixture is copied under the name "ori_model" because that is the file name looked for in
  // the model folder.
  OrientationSetup() {
    std::filesystem::create_directory(modelDir);
    std::filesystem::copy_file(test_support::fixture("ori_quadrant.onnx"), modelDir + "/ori_model");
  }

  // The first letter of corner is 't' or 'b', the second 'l' or 'r'. On the page of 400 by 300
  // pixels "br" puts the centre at (200 + 66, 150 + 66) = (266, 216), with the black square
  // reaching 25 pixels to each side. Using a name again overwrites the earlier page.
  std::string page(const std::string& name, const std::string& corner) const {
    cv::Mat page(300, 400, CV_8UC3, cv::Scalar::all(255));
    const cv::Point centre(200 + (corner[1] == 'l' ? -66 : 66),
                           150 + (corner[0] == 't' ? -66 : 66));
    cv::rectangle(page, centre - cv::Point(25, 25), centre + cv::Point(25, 25), cv::Scalar::all(0),
                  cv::FILLED);
    const std::string path = dir.file(name);
    // Stops here so that a failed write does not show up later as a wrong message from
    // OcrOrientation.
    if (!cv::imwrite(path, page)) throw std::runtime_error("cannot write " + path);
    return path;
  }
};

// The document text, released with OcrFreeResult.
std::string take(const char* result) {
  // The copy has to come first, since the pointer must not be read once it has been released.
  std::string text = result;
  OcrFreeResult(result);
  return text;
}

}  // namespace

TEST(OcrOrientation, ReturnsTheLabelTheCostAndThePath) {
  // The marks go clockwise from the top left, and the expected label grows by 90 with each
  // quadrant.
  const struct {
    const char* mark;
    const char* orientation;
  } cases[] = {{"tl", "0"}, {"tr", "90"}, {"br", "180"}, {"bl", "270"}};
  OrientationSetup setup;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark);
    const std::string image = setup.page("page.png", c.mark);
    test_support::CapturedStream err(2);
    const std::string text = take(OcrOrientation(setup.modelDir.c_str(), image.c_str()));
    EXPECT_EQ(err.release(), "");
    std::smatch match;
    // The pattern fixes the order of the members and allows no spaces between them. The path group
    // stops at a quote, so it suits only paths that need no escaping; the next test covers the
    // others. The match refers into text, which must outlive it.
    const std::regex document(R"re(\{"orientation":"([0-9]+)","cost":([0-9.e-]+),)re"
                              R"re("image":"([^"]*)"\})re");
    ASSERT_TRUE(std::regex_match(text, match, document)) << text;
    EXPECT_EQ(match[1], c.orientation);
    EXPECT_EQ(match[3], image);
    const double cost = std::stod(match[2]);
    EXPECT_GE(cost, 0.0);
    EXPECT_LT(cost, 60.0);
  }
}

TEST(OcrOrientation, EscapesThePathAndAcceptsADoubledSeparator) {
  OrientationSetup setup;
  // Quotes and a backslash are legal in a POSIX file name and must both be escaped in JSON.
  const std::string image = setup.page("scan \"one\"\\page.png", "tr");
  const std::string text = take(OcrOrientation((setup.modelDir + "/").c_str(), image.c_str()));
  const std::string escaped = setup.dir.path() + R"(scan \"one\"\\page.png)";
  EXPECT_NE(text.find(R"(,"image":")" + escaped + R"("})"), std::string::npos) << text;
  rapidjson::Document parsed;
  parsed.Parse(text.c_str());
  ASSERT_FALSE(parsed.HasParseError()) << text;
  EXPECT_STREQ(parsed["orientation"].GetString(), "90");
  // Parsing undoes the escapes, so the path has to come back exactly as it was passed in.
  EXPECT_EQ(parsed["image"].GetString(), image);
}

TEST(OcrOrientation, MissingFilesAreReportedInOrderWithTheStaticEmptyResult) {
  OrientationSetup setup;
  const std::string image = setup.page("page.png", "tl");
  const std::string missingImage = setup.dir.file("none.png");
  const std::string missingDir = setup.dir.file("no-models");
  // With both files missing the image is named, so it is checked first. The last case uses a
  // folder that exists but holds no ori_model, which is reported like a missing folder.
  const struct {
    std::string modelDir, image, message;
  } cases[] = {
      {setup.modelDir, missingImage, "Target image not found: " + missingImage + "\n"},
      {missingDir, image, "Model orientation file not found: " + missingDir + "/ori_model\n"},
      {missingDir, missingImage, "Target image not found: " + missingImage + "\n"},
      {setup.dir.path(), image,
       "Model orientation file not found: " + setup.dir.path() + "/ori_model\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    test_support::CapturedStream err(2);
    const char* result = OcrOrientation(c.modelDir.c_str(), c.image.c_str());
    EXPECT_EQ(err.release(), c.message);
    // An address comparison: the shared empty result itself is expected, not just an empty text.
    EXPECT_EQ(result, emptyResult());
    EXPECT_STREQ(result, "");
    OcrFreeResult(result);  // ignored for the static result
  }
}

TEST(OcrOrientation, FailuresBeyondMissingFilesReachTheCaller) {
  OrientationSetup setup;
  const std::string image = setup.page("page.png", "tl");
  try {
    OcrOrientation(nullptr, image.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "OcrOrientation: modelDir is null");
  }
  try {
    OcrOrientation(setup.modelDir.c_str(), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "OcrOrientation: imagePath is null");
  }

  const std::string notAnImage = setup.dir.file("notes.png");
  // The file exists, so it passes the missing-file check and fails only when it is decoded. That
  // is why an exception is expected here and not the empty result.
  test_support::writeFile(notAnImage, "plain text");
  try {
    OcrOrientation(setup.modelDir.c_str(), notAnImage.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read image: " + notAnImage);
  }

  const std::string brokenDir = setup.dir.file("broken");
  std::filesystem::create_directory(brokenDir);
  // The name is right and the content is not, so the failure comes from ONNX Runtime as it loads
  // the model.
  test_support::writeFile(brokenDir + "/ori_model", "not a model");
  EXPECT_THROW(OcrOrientation(brokenDir.c_str(), image.c_str()), Ort::Exception);
}
