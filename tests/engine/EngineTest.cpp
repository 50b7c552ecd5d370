// ardux::Engine, the front door every host reads through, on the fixture pack
// (tests/fixtures/models: a detector of dark blocks, a recogniser of block
// widths).
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "TestSupport.h"
#include "ardux/Engine.h"
#include "ardux/ImageCodec.h"
#include "ardux/OcrUtils.h"

using test_support::fixture;

namespace {

cv::Mat twoColumns() {
  cv::Mat img(300, 900, CV_8UC3, cv::Scalar::all(255));
  test_support::drawBlockLine(img, {40, 40}, "xxx x");
  test_support::drawBlockLine(img, {40, 140}, "xx x");
  test_support::drawBlockLine(img, {500, 40}, "x xx");
  return img;
}

ardux::EngineOptions fixtureOptions() {
  ardux::EngineOptions o = ardux::defaultEngineOptions();
  o.modelsDir = fixture("models");
  o.intraThreads = 1;
  return o;
}

std::string withoutCost(std::string json) {
  const size_t at = json.find("\"cost\":");
  const size_t end = json.find(',', at);
  return json.erase(at, end - at);
}

std::vector<cv::Rect> wordBoxes(const PageResult& page) {
  std::vector<cv::Rect> boxes;
  for (const PageBlock& b : page.blocks)
    for (const PageParagraph& p : b.paragraphs)
      for (const PageLine& l : p.lines)
        for (const PageWord& w : l.words) boxes.push_back(w.box);
  return boxes;
}

}  // namespace

// A file, the same image in memory and its encoded bytes read alike: the
// same text in reading order, document and record.
TEST(Engine, PathImageAndEncodedBytesReadAlike) {
  test_support::TempDir dir;
  const cv::Mat page = twoColumns();
  cv::imwrite(dir.file("page.png"), page);
  const std::vector<unsigned char> png = encodeImage(page, ".png");
  ardux::Engine engine(fixtureOptions());
  const ardux::Page fromFile = engine.read(dir.file("page.png"));
  const ardux::Page fromImage = engine.read(page);
  const ardux::Page fromBytes = engine.readEncoded(png.data(), png.size());
  // Columns: the left one top to bottom, then the right one.
  EXPECT_EQ(fromFile.text(), "xxx x\nxx x\nx xx\n");
  for (const ardux::Page* other : {&fromImage, &fromBytes}) {
    EXPECT_EQ(other->text(), fromFile.text());
    EXPECT_EQ(withoutCost(other->json()), withoutCost(fromFile.json()));
    EXPECT_EQ(wordBoxes(other->record()), wordBoxes(fromFile.record()));
  }
  EXPECT_EQ(fromFile.record().imageFile, dir.file("page.png"));
  EXPECT_EQ(fromImage.record().imageFile, "");
  EXPECT_EQ(fromFile.language(), "en");
  try {
    const std::string junk = "not an image";
    engine.readEncoded(reinterpret_cast<const unsigned char*>(junk.data()), junk.size());
    FAIL() << "junk was read";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot read image: not an image of a format", 0), 0u)
        << e.what();
  }
}

// A page turned in its file reads as the upright page, and its record's
// boxes are in the file's own pixels.
TEST(Engine, RotationReadsTheUprightPageAndRecordsTheFilesPixels) {
  ardux::Engine engine(fixtureOptions());
  const cv::Mat upright = twoColumns();
  const ardux::Page straight = engine.read(upright);
  ardux::ReadOptions turned = ardux::defaultReadOptions();
  turned.rotation = 90;  // the file holds the page turned 90 degrees clockwise
  const cv::Mat file = matRotateClockWise90(upright.clone());
  const ardux::Page page = engine.read(file, turned);
  EXPECT_EQ(page.text(), straight.text());
  const PageResult record = page.record();
  EXPECT_EQ(record.size, file.size());
  const std::vector<cv::Rect> boxes = wordBoxes(record), upBoxes = wordBoxes(straight.record());
  ASSERT_EQ(boxes.size(), upBoxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i], turnBox(upBoxes[i], upright.size(), 90)) << "word " << i;
  }
}

// The C handle's preset keeps the engine's order in the document; the default
// gives reading order. Both read the same regions.
TEST(Engine, HandlePresetKeepsTheEnginesOrder) {
  ardux::Engine engine(fixtureOptions());
  const cv::Mat page = twoColumns();
  const ardux::Page ordered = engine.read(page);
  const ardux::Page handle = engine.read(page, ardux::handleReadOptions());
  EXPECT_EQ(handle.text(), ordered.text());
  // The detector reads this page by rows, a person by columns.
  EXPECT_NE(withoutCost(handle.json()), withoutCost(ordered.json()));
  rapidjson::Document doc = handle.document();
  ASSERT_EQ(doc["lines"].Size(), handle.result().textBlocks.size());
  // Lines in the detector's order: the result's own, one by one.
  for (rapidjson::SizeType i = 0; i < doc["lines"].Size(); ++i) {
    const cv::Point corner = handle.result().textBlocks[i].corners[0];
    const std::string expected = std::to_string(corner.x) + "," + std::to_string(corner.y) + ",";
    EXPECT_EQ(std::string(doc["lines"][i]["boundingBox"].GetString()).rfind(expected, 0), 0u);
  }
}

TEST(Languages, PackNamesAndTesseractCodesChooseThePackThatReadsThemAll) {
  const struct {
    const char* request;
    const char* pack;
  } cases[] = {
      {"en", "en"},          {"zh", "zh"},      {"eng", "en"},     {"fra", "en"},
      {"deu", "en"},         {"spa", "en"},     {"pol", "en"},     {"vie", "en"},
      {"srp_latn", "en"},    {"chi_sim", "zh"}, {"eng+deu", "en"}, {"eng+chi_sim", "zh"},
      {"chi_sim+fra", "zh"}, {"zh+en", "zh"},   {" ENG ", "en"},   {"Latin", "en"},
      {"deu+fra+ita", "en"}, {"HanS", "zh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(packForLanguage(c.request), c.pack);
    EXPECT_EQ(modelPack("M", c.request).language, c.pack);
  }
  EXPECT_EQ(modelPack("M", "fra").rec, "M/rec/rec_model");
  EXPECT_EQ(modelPack("M", "eng+chi_sim").keys, "M/zh/keys.txt");
  // Every listed code chooses its own pack.
  for (const LanguagePack& pack : languagePacks()) {
    for (const std::string& code : pack.codes) EXPECT_EQ(packForLanguage(code), pack.pack) << code;
  }
}

TEST(Languages, AnUnknownCodeIsRefusedNamingTheKnownOnes) {
  const struct {
    const char* request;
    const char* message;  // the start of what()
  } cases[] = {
      {"fr", "unknown language 'fr' (known: en afr "},
      {"xx", "unknown language 'xx' (known: "},
      {"eng+rus", "unknown language 'rus' (known: "},
      {"", "no language in '' (known: "},
      {"eng+", "no language in 'eng+' (known: "},
      {"chi_tra", "no pack reads Traditional Chinese ('chi_tra'): the 'zh' pack reads Simplified"},
      {"eng+chi_tra", "no pack reads Traditional Chinese ('eng+chi_tra')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    try {
      packForLanguage(c.request);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
      EXPECT_LT(what.size(), 500u);
      if (what.find("known") != std::string::npos) {
        EXPECT_NE(what.find(" fra "), std::string::npos) << what;
        EXPECT_NE(what.find(" chi_sim)"), std::string::npos) << what;
      }
    }
  }
}

TEST(Engine, RefusesALanguageWithoutAPackAndAMissingPack) {
  ardux::EngineOptions o = fixtureOptions();
  o.language = "fr";
  try {
    ardux::Engine engine(o);
    FAIL() << "fr has no pack";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("unknown language 'fr' (known: en ", 0), 0u) << e.what();
  }
  // A Tesseract code reads with its pack, and the document names the pack.
  o.language = "deu";
  {
    ardux::Engine engine(o);
    EXPECT_EQ(engine.options().language, "en");
    EXPECT_EQ(engine.read(twoColumns()).language(), "en");
  }
  test_support::TempDir empty;
  o.language = "en";
  o.modelsDir = empty.path();
  EXPECT_THROW(ardux::Engine engine(o), MissingModelFile);
}
