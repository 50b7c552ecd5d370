/*
 * Drives OcrDecode from configuration text and image path to result. Each test saves an image in a
 * temporary folder, builds the configuration with config(), and then checks the returned JSON, the
 * message on standard error or the exception. Results that hold a document go into a Result, which
 * releases the text when it leaves scope; linesOf() turns the parsed document into plain strings,
 * ordered from top to bottom. Missing files give the shared empty result, while bad numbers,
 * unreadable content and null arguments throw.
 */
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "TestSupport.h"
#include "ardux/OcrRequest.h"
#include "ardux/OcrUtils.h"
#include "ardux/ResultJson.h"

using test_support::fixture;

namespace {

const std::string kModels = fixture("models");

// Starts from a full set of defaults, lays the overrides over them and writes one "key value" line
// per key. The value "<absent>" drops the line altogether, which is not the same as a key with an
// empty value. A test may append another line for a key that is already there, because the last
// line of a key wins.
std::string config(const std::map<std::string, std::string>& overrides = {}) {
  std::map<std::string, std::string> keys = {
      {"use_gpu", "0"},
      {"gpu_id", "0"},
      {"gpu_mem", "4000"},
      {"cpu_math_library_num_threads", "1"},
      {"use_mkldnn", "0"},
      {"max_side_len", "960"},
      {"det_db_thresh", "0.3"},
      {"det_db_box_thresh", "0.5"},
      {"det_db_unclip_ratio", "1.6"},
      {"det_model_dir", kModels + "/det"},
      {"rec_model_dir", kModels + "/rec"},
      {"use_angle_cls", "1"},
      {"char_list_file", kModels + "/keys.txt"},
      {"cls_model_dir", kModels + "/det"},
      {"cls_thresh", "0.9"},
      {"visualize", "0"},
      {"verbose", "0"},
      {"use_tensorrt", "0"},
      {"use_fp16", "0"},
      {"language", "en"},
      {"image_direction", "0"},
  };
  // Assignment through operator[] replaces a default or adds a key that has none.
  for (const auto& [k, v] : overrides) keys[k] = v;
  std::string text;
  for (const auto& [k, v] : keys) {
    if (v != "<absent>") text += k + " " + v + "\n";
  }
  return text;
}

// Two upright lines and one the classifier fixture calls upside down.
cv::Mat page() {
  cv::Mat img(300, 600, CV_8UC3, cv::Scalar::all(255));
  test_support::drawBlockLine(img, {40, 40}, "xxx x");
  test_support::drawBlockLine(img, {40, 130}, "xx x");
  // The two lines above outvote this one, so a run with the classifier on leaves it unturned and
  // reads " xx". Turned on its own it would read "xx ".
  test_support::drawBlockLine(img, {300, 220}, " xx");
  return img;
}

// The decoded "words" of every line, top to bottom.
std::vector<std::string> linesOf(const rapidjson::Document& doc) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Being an ordered map, it sorts the lines by their top edge whatever order the document gives.
  // Two lines with the same top would overwrite each other, so pages need lines at different
  // heights.
  std::map<int, std::string> lines;  // by the top of the box
  for (const auto& line : doc["lines"].GetArray()) {
    const std::string box = line["boundingBox"].GetString();
    const std::string b64 = line["words"].GetString();
    std::string text;
    int bits = 0;
    unsigned value = 0;  // only its low bits matter; unsigned shifts wrap
    // Base64 by hand: each character adds six bits, and once eight or more are waiting the oldest
    // eight become a byte. For "eHh4", 'e' is 30 and 'H' is 7, so value is 30 * 64 + 7 = 1927 with
    // 12 bits; shifted right by 4 it gives 120, which is 'x'.
    for (char c : b64) {
      // Padding ends the data; the fewer than eight bits still waiting are filler and are dropped.
      if (c == '=') break;
      value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        text += static_cast<char>((value >> bits) & 0xFF);
      }
    }
    // The number after the first comma is taken as the top edge. std::stoi stops at the first
    // character that is not a digit, so the rest of the box text does not matter.
    lines[std::stoi(box.substr(box.find(',') + 1))] = text;
  }
  std::vector<std::string> topDown;
  for (const auto& [top, text] : lines) topDown.push_back(text);
  return topDown;
}

// Owns a text returned by OcrDecode. Keep one Result per call and do not copy it, since the
// destructor of each copy would release the same pointer.
struct Result {
  const char* text;
  explicit Result(const char* t) : text(t) {}
  ~Result() { OcrFreeResult(text); }
  // Parse copies the strings into the document, so the returned document stays valid after the
  // Result is gone.
  rapidjson::Document parse() const {
    rapidjson::Document doc;
    doc.Parse(text);
    return doc;
  }
};

}  // namespace

TEST(OcrDecode, ReturnsTheResultDocumentOfAnImage) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page());
  const Result r(OcrDecode(config().c_str(), dir.file("page.png").c_str()));
  const rapidjson::Document doc = r.parse();
  ASSERT_FALSE(doc.HasParseError()) << r.text;
  const char* keys[] = {"language", "textAngle", "orientation", "cost", "lines"};
  // Must stop the test on a mismatch: the loop below indexes keys by position and would run past
  // its five entries if the document had more members.
  ASSERT_EQ(doc.MemberCount(), 5u);
  int i = 0;
  for (const auto& m : doc.GetObject()) EXPECT_STREQ(m.name.GetString(), keys[i++]);
  EXPECT_STREQ(doc["language"].GetString(), "en");
  EXPECT_EQ(doc["textAngle"].GetInt(), 0);
  EXPECT_STREQ(doc["orientation"].GetString(), "Up");
  // RapidJSON reads a number without fraction or exponent as an integer, so this also checks that
  // the cost is written as a real number.
  EXPECT_TRUE(doc["cost"].IsDouble());
  EXPECT_GT(doc["cost"].GetDouble(), 0.0);
  EXPECT_EQ(linesOf(doc), (std::vector<std::string>{"xxx x", "xx x", " xx"})) << r.text;
}

// The table fixes the order of the checks as well as the messages: with both image and detector
// missing, the image is the one named. The carriage return case appends a second det_model_dir
// line, which wins and keeps its "\r" inside the reported path.
TEST(OcrDecode, MissingFilesAreReportedInOrderWithTheStaticEmptyResult) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page());
  const std::string image = dir.file("page.png");
  const std::string missing = dir.path() + "missing";
  struct Case {
    const char* name;
    std::string config, image, message;
  } cases[] = {
      {"image", config(), dir.file("none.png"), "Target image not found: " + dir.file("none.png")},
      {"image before detector", config({{"det_model_dir", missing}}), dir.file("none.png"),
       "Target image not found: " + dir.file("none.png")},
      {"detector", config({{"det_model_dir", missing}}), image,
       "Model det file not found: " + missing + "/det_model"},
      {"detector without directory", config({{"det_model_dir", "<absent>"}}), image,
       "Model det file not found: /det_model"},
      {"classifier", config({{"det_model_dir", kModels + "/rec"}}), image,
       "Model det file not found: " + kModels + "/rec/det_model"},
      {"recogniser", config({{"rec_model_dir", missing}}), image,
       "Model rec file not found: " + missing + "/rec_model"},
      {"keys", config({{"char_list_file", missing}}), image, "keys file not found: " + missing},
      {"carriage returns", config() + "det_model_dir " + kModels + "/det\r\n", image,
       "Model det file not found: " + kModels + "/det\r/det_model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures standard error around this one call, so the comparison below covers its whole
    // output: one message and one line feed.
    test_support::CapturedStream err(2);
    const char* result = OcrDecode(c.config.c_str(), c.image.c_str());
    EXPECT_EQ(err.release(), c.message + "\n");
    // Compares addresses, not text. The result has to be the shared object itself, which the text
    // comparison below could not tell from another empty string.
    EXPECT_EQ(result, emptyResult());
    EXPECT_STREQ(result, "");
    OcrFreeResult(result);  // ignored
  }
}

TEST(OcrDecode, ClassifierModelComesFromTheDetectorDirectory) {
  // A classifier model only under cls_model_dir is not found.
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page());
  std::filesystem::create_directory(dir.file("det"));
  // With the detector model in place the detector check passes and the classifier check is
  // reached. cls_model_dir names a folder that does hold a cls_model, so the message shows that
  // this key was not used.
  std::filesystem::copy_file(kModels + "/det/det_model", dir.file("det/det_model"));
  test_support::CapturedStream err(2);
  const char* result = OcrDecode(
      config({{"det_model_dir", dir.file("det")}, {"cls_model_dir", kModels + "/det"}}).c_str(),
      dir.file("page.png").c_str());
  EXPECT_EQ(err.release(), "Model cls file not found: " + dir.file("det") + "/cls_model\n");
  EXPECT_EQ(result, emptyResult());
}

TEST(OcrDecode, ImagePathWithoutSlashIsLookedUpInTheWorkingDirectory) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page());
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Result r(OcrDecode(config({{"visualize", "1"}}).c_str(), "page.png"));
  // The working directory belongs to the whole process, so it is put back as soon as the call
  // returns. The result image is then looked up by its full path.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(linesOf(r.parse()).size(), 3u);
  // The result image goes beside the input.
  EXPECT_TRUE(test_support::fileExists(dir.file("page.png-result.jpg")));
}

TEST(OcrDecode, ConfigurationSwitchesReachTheEngine) {
  test_support::TempDir dir;
  // Turning the page by 180 degrees reverses both the order of the lines and the characters in
  // each, so the three runs below can be told apart by the decoded text alone.
  cv::imwrite(dir.file("upside.png"), matRotateClockWise180(page()));
  // Stored upside down: turned back by image_direction, the lines read as drawn.
  const Result turned(
      OcrDecode(config({{"image_direction", "180"}}).c_str(), dir.file("upside.png").c_str()));
  EXPECT_EQ(linesOf(turned.parse()), (std::vector<std::string>{"xxx x", "xx x", " xx"}));
  // Without turning, the direction classifier turns every crop (majority).
  const Result classified(OcrDecode(config().c_str(), dir.file("upside.png").c_str()));
  // Two of the three crops look upside down, so all three are turned and each reads as drawn. The
  // page itself is not turned, so the line drawn last stays at the top.
  EXPECT_EQ(linesOf(classified.parse()), (std::vector<std::string>{" xx", "xx x", "xxx x"}));
  // With the classifier off the crops are read as they are: reversed.
  const Result off(
      OcrDecode(config({{"use_angle_cls", "0"}}).c_str(), dir.file("upside.png").c_str()));
  EXPECT_EQ(linesOf(off.parse()), (std::vector<std::string>{"xx ", "x xx", "x xxx"}));
  EXPECT_FALSE(test_support::fileExists(dir.file("upside.png-result.jpg")));
}

TEST(OcrDecode, LanguageIsCopiedAndEscaped) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("blank.png"), cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255)));
  const Result quoted(
      OcrDecode(config({{"language", "e\"n"}}).c_str(), dir.file("blank.png").c_str()));
  const std::string text = quoted.text;
  // rfind with position 0 matches only at the very start, which makes it a prefix test. The cost
  // differs from run to run, so the text is checked only before and after it; the ending compared
  // next is 12 characters long.
  EXPECT_EQ(text.rfind(R"({"language":"e\"n","textAngle":0,"orientation":"Up","cost":)", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 12), R"(,"lines":[]})");
  const Result none(
      OcrDecode(config({{"language", "<absent>"}}).c_str(), dir.file("blank.png").c_str()));
  EXPECT_STREQ(none.parse()["language"].GetString(), "");
  // A language code is named by the pack that reads it; another name stays as given.
  const std::pair<const char*, const char*> named[] = {
      {"eng", "en"}, {"fra", "en"}, {"chi_sim", "zh"}, {"eng+chi_sim", "zh"}, {"fr", "fr"}};
  // "eng+chi_sim" gives "zh" although "eng" comes first, and "fr" is kept while "fra" becomes
  // "en".
  for (const auto& [given, document] : named) {
    const Result r(OcrDecode(config({{"language", given}}).c_str(), dir.file("blank.png").c_str()));
    EXPECT_STREQ(r.parse()["language"].GetString(), document) << given;
  }
}

TEST(OcrDecode, FailuresPassToTheCallerAsExceptions) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page());
  test_support::writeFile(dir.file("broken.png"), "not an image");
  EXPECT_THROW(
      OcrDecode(config({{"max_side_len", "<absent>"}}).c_str(), dir.file("page.png").c_str()),
      std::invalid_argument);
  // 99999999999 is a well-formed number but does not fit an int, hence a different exception type
  // from the missing key above.
  EXPECT_THROW(OcrDecode(config({{"gpu_id", "99999999999"}}).c_str(), dir.file("page.png").c_str()),
               std::out_of_range);
  try {
    OcrDecode(config().c_str(), dir.file("broken.png").c_str());
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read image: " + dir.file("broken.png"));
  }
  test_support::writeFile(dir.file("det_model"), "not a model");
  // A usable classifier beside the broken detector gets the call past the missing-file checks, so
  // the exception comes from loading the model.
  std::filesystem::copy_file(kModels + "/det/cls_model", dir.file("cls_model"));
  EXPECT_THROW(
      OcrDecode(config({{"det_model_dir", dir.path()}}).c_str(), dir.file("page.png").c_str()),
      Ort::Exception);
  EXPECT_THROW(OcrDecode(nullptr, "x"), std::invalid_argument);
  EXPECT_THROW(OcrDecode("", nullptr), std::invalid_argument);
}
