/*
 * Checks the JSON result documents built from recognised text blocks byte for byte, along with the
 * base64, escaping and result-string helpers around them. Most document tests take the block from
 * abBlock, change one thing, and send it through render, which creates the template, fills it and
 * serialises it with a cost. The output is compared with kAbLine or an edited copy of it, so
 * member order and number formatting count as much as the values. Failure tests also look at the
 * document afterwards, to see that a refused call left it as it was.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ardux/OcrRequest.h"
#include "ardux/ResultJson.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Takes two opposite corners, not a width and height: rect(10, 20, 58, 44) is 48 wide and 24 high,
// which is why its boundingBox reads "10,20,48,24". The points run from top-left through
// top-right, the order in which lineRect prints them.
std::vector<cv::Point> rect(int x0, int y0, int x1, int y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

TextCharacter character(const std::string& text, float score, std::vector<cv::Point> corners) {
  TextCharacter c;
  c.text = text;
  c.score = score;
  c.corners = std::move(corners);
  return c;
}

// The block of the documented example: "ab" at (10,20)-(58,44).
TextBlock abBlock() {
  // Block, line and word each get their own corners because the writer reads them separately:
  // boundingBox comes from the block, lineRect from textLine and wordRect from the word. Tests can
  // therefore spoil one without touching the others.
  TextBlock block;
  block.corners = rect(10, 20, 58, 44);
  block.boxScore = 0.9f;
  // The expected document still says "textAngle":0, so a block's angle does not show in the
  // output.
  block.angleIndex = 1;
  block.text = "ab";
  // Both values and their mean, (0.75 + 0.5) / 2 = 0.625, are exact in binary, so the expected
  // text needs no long decimals.
  block.charScores = {0.75f, 0.5f};
  block.textLine.text = "ab";
  block.textLine.corners = rect(10, 20, 58, 44);
  block.textLine.charScores = block.charScores;
  TextWord word;
  word.text = "ab";
  word.score = 0.625f;
  word.corners = rect(10, 20, 58, 44);
  word.characters = {character("a", 0.75f, rect(10, 20, 34, 44)),
                     character("b", 0.5f, rect(34, 20, 58, 44))};
  block.textLine.words = {word};
  block.textLine.characters = word.characters;  // never written: characters live in words
  return block;
}

// Texts are base64: "YWI=" is "ab", "YQ==" is "a" and "Yg==" is "b". The line's score stands
// twice, beside words and again beside lineValue.
const char kAbLine[] =
    R"({"boundingBox":"10,20,48,24","words":"YWI=","score":0.625,"lineExpand":{"lineValue":"YWI=",)"
    R"("score":0.625,"lineRect":"[10,20],[58,20],[58,44],[10,44]","lineWords":[{"wordValue":"YWI=",)"
    R"("score":0.625,"wordRect":"[10,20],[58,20],[58,44],[10,44]","characters":[{"charValue":"YQ==",)"
    R"("score":0.75,"charRect":"[10,20],[34,20],[34,44],[10,44]"},{"charValue":"Yg==","score":0.5,)"
    R"("charRect":"[34,20],[58,20],[58,44],[34,44]"}]}]}})";

// The default cost has to agree with the 0.25 written into document(), or every comparison between
// the two fails.
std::string render(const std::vector<TextBlock>& blocks, const std::string& language = "en",
                   double cost = 0.25) {
  DetectResult result;
  result.textBlocks = blocks;
  result.dbNetTime = 12.5;  // nothing but the blocks is written
  result.resultText = "ab\n";
  rapidjson::Document document = newResultDocument();
  fillResultDocument(document, result, language);
  return ToJsonResult(document, cost);
}

// The language is pasted in unescaped, so this suits only languages that JSON can hold as they
// are.
std::string document(const std::string& lines, const std::string& language = "en") {
  return R"({"language":")" + language +
         R"(","textAngle":0,"orientation":"Up","cost":0.25,"lines":[)" + lines + "]}";
}

// text with its one occurrence of from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Throwing on zero or several matches keeps a mistyped pattern from leaving the expected text
  // unchanged, or from altering the wrong member.
  const size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    throw std::logic_error("not exactly one " + from);
  }
  return text.replace(at, from.size(), to);
}

bool isValidJson(const std::string& text) {
  rapidjson::Document parsed;
  parsed.Parse(text.c_str(), text.size());
  return !parsed.HasParseError();
}

}  // namespace

TEST(ResultDocument, WorkedExampleComesOutByteForByte) {
  EXPECT_EQ(render({abBlock()}),
            R"({"language":"en","textAngle":0,"orientation":"Up","cost":0.25,"lines":[)" +
                std::string(kAbLine) + "]}");
}

TEST(ResultDocument, PageWithoutTextGivesACompleteDocument) {
  EXPECT_EQ(render({}, "de"),
            R"({"language":"de","textAngle":0,"orientation":"Up","cost":0.25,"lines":[]})");
  // An empty language is written as given; no default takes its place.
  EXPECT_EQ(render({}, ""), document("", ""));
}

TEST(ResultDocument, BlocksAreWrittenInOrderAndUnusableOnesLeaveNoTrace) {
  TextBlock second = abBlock();
  second.text = "c";
  // Width is 20 - (-5) = 25 and height 7 - (-3) = 10, giving "-5,-3,25,10".
  second.corners = rect(-5, -3, 20, 7);  // negative coordinates keep their sign
  TextBlock notANumber = abBlock();
  notANumber.boxScore = kNaN;
  TextBlock threeCorners = abBlock();
  threeCorners.corners.pop_back();
  TextBlock fiveCorners = abBlock();
  fiveCorners.corners.push_back({99, 99});

  // Three lines come out of five blocks. The NaN box score and the three-corner block are dropped,
  // while the five-corner block is kept as the last line, its extra point (99, 99) leaving the
  // bounding box unchanged.
  const std::string text = render({notANumber, abBlock(), threeCorners, second, fiveCorners});
  std::string secondLine =
      replaced(kAbLine, R"("boundingBox":"10,20,48,24")", R"("boundingBox":"-5,-3,25,10")");
  secondLine = replaced(secondLine, R"("words":"YWI=")", R"("words":"Yw==")");
  // Both words and lineValue follow block.text. The textLine was not changed, so its rectangle and
  // words stay those of "ab".
  secondLine = replaced(secondLine, R"("lineValue":"YWI=")", R"("lineValue":"Yw==")");
  EXPECT_EQ(text, document(std::string(kAbLine) + "," + secondLine + "," + kAbLine));
}

// One non-finite score turns the whole mean into 0 instead of being skipped. That fallback is
// written "0", unlike a cost of zero, which is written "0.0".
TEST(ResultDocument, LineScoreIsTheSinglePrecisionMeanOrZero) {
  struct Case {
    std::vector<float> scores;
    const char* written;
  } cases[] = {
      {{}, "0"},
      {{0.75f, 0.5f}, "0.625"},
      {{0.9f}, "0.8999999761581421"},
      // Summed and divided as float; the double mean would be 0.15000000223517418.
      // (The writer's 17 digits read back as the same double.)
      {{0.1f, 0.2f}, "0.15000000596046449"},
      {{0.1f, 0.2f, 0.7f}, "0.3333333432674408"},
      {{kInf, 0.5f}, "0"},
      {{0.5f, kNaN}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scores " << ::testing::PrintToString(c.scores));
    TextBlock block = abBlock();
    block.charScores = c.scores;
    const std::string text = render({block});
    const std::string score = std::string(R"("score":)") + c.written + ",";
    // "score" occurs at every level of the line, so the search includes the neighbouring members
    // to tell which score was found.
    EXPECT_NE(text.find(R"("words":"YWI=",)" + score + R"("lineExpand":)"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("lineValue":"YWI=",)" + score + R"("lineRect")"), std::string::npos)
        << text;
    // Words and characters keep their own scores.
    EXPECT_NE(text.find(R"("wordValue":"YWI=","score":0.625,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("charValue":"YQ==","score":0.75,)"), std::string::npos) << text;
  }
}

TEST(ResultDocument, NonFiniteWordAndCharacterScoresAreWrittenAsZero) {
  const float scores[] = {kNaN, kInf, -kInf};
  for (const float s : scores) {
    SCOPED_TRACE(::testing::Message() << "score " << s);
    TextBlock block = abBlock();
    block.textLine.words[0].score = s;
    block.textLine.words[0].characters[1].score = s;
    const std::string text = render({block});
    // JSON has no token for NaN or infinity, so the parser would reject the text if one slipped
    // through.
    EXPECT_TRUE(isValidJson(text)) << text;
    EXPECT_NE(text.find(R"("wordValue":"YWI=","score":0,"wordRect")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("charValue":"Yg==","score":0,"charRect")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("charValue":"YQ==","score":0.75,)"), std::string::npos) << text;
  }
}

TEST(ResultDocument, RectanglesAppearOnlyForFourCorners) {
  const std::vector<cv::Point> odd[] = {{}, {{1, 2}, {3, 4}, {5, 6}}, rect(0, 0, 9, 9)};
  for (auto corners : odd) {
    // The loop variable is a copy so that it can grow here; the counts tried are 0, 3 and 5.
    if (corners.size() == 4) corners.push_back({7, 7});  // five corners
    SCOPED_TRACE(::testing::Message() << corners.size() << " corners");
    TextBlock block = abBlock();
    // The block's own corners stay whole, otherwise the block could be dropped and there would be
    // no line to inspect.
    block.textLine.corners = corners;
    block.textLine.words[0].corners = corners;
    block.textLine.words[0].characters[0].corners = corners;
    // A missing rectangle removes its key altogether. This is decided per element: the second
    // character, still with four corners, keeps its charRect.
    EXPECT_EQ(
        render({block}),
        document(
            R"({"boundingBox":"10,20,48,24","words":"YWI=","score":0.625,"lineExpand":{)"
            R"("lineValue":"YWI=","score":0.625,"lineWords":[{"wordValue":"YWI=","score":0.625,)"
            R"("characters":[{"charValue":"YQ==","score":0.75},{"charValue":"Yg==","score":0.5,)"
            R"("charRect":"[34,20],[58,20],[58,44],[34,44]"}]}]}})"));
  }
}

TEST(ResultDocument, LinesWithoutWordsAndWordsWithoutCharactersGiveEmptyArrays) {
  TextBlock noWords = abBlock();
  noWords.textLine.words.clear();
  TextBlock bareWord = abBlock();
  bareWord.textLine.words[0].characters.clear();
  bareWord.textLine.words.push_back(abBlock().textLine.words[0]);
  bareWord.textLine.words[1].text = "xyz";

  const std::string text = render({noWords, bareWord});
  EXPECT_NE(text.find(R"("lineRect":"[10,20],[58,20],[58,44],[10,44]","lineWords":[]}})"),
            std::string::npos)
      << text;
  // The bare word first, then the second word with its characters: order kept.
  EXPECT_NE(text.find(R"("wordRect":"[10,20],[58,20],[58,44],[10,44]","characters":[]},)"
                      R"({"wordValue":"eHl6","score":0.625,)"),
            std::string::npos)
      << text;
}

TEST(ResultDocument, LanguageIsEscapedByTheWriterAndTextsTravelInBase64) {
  TextBlock block = abBlock();
  block.text = "say \"hi\"\\\n";
  const std::string text = render({block}, "a\"b\\c\n\x01\x1f/\xc3\xa9");
  EXPECT_EQ(text.rfind(R"({"language":"a\"b\\c\n\u0001\u001F/)"
                       "\xc3\xa9"
                       R"(","textAngle":0,)",
                       0),
            0u)
      << text;
  // The base64 decodes to the quoted text with its backslash and newline, none of which then needs
  // a JSON escape.
  EXPECT_NE(text.find(R"("words":"c2F5ICJoaSJcCg==")"), std::string::npos) << text;
  EXPECT_TRUE(isValidJson(text));
}

// Whole numbers keep ".0", and the sign of negative zero survives. Exponents begin at 1e21 upwards
// and below 1e-6: 1e-6 is written 0.000001, but 1e-7 stays 1e-7.
TEST(ResultDocument, DoublesAreWrittenInTheirShortestExactForm) {
  struct Case {
    double cost;
    const char* written;
  } cases[] = {
      {0.625, "0.625"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {0.000123, "0.000123"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {1e30, "1e30"},
      {-2.5, "-2.5"},
      {0.3, "0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    rapidjson::Document doc = newOrientationDocument();
    EXPECT_EQ(ToJsonResult(doc, c.cost),
              std::string(R"({"orientation":"0","cost":)") + c.written + R"(,"image":""})");
  }
}

TEST(ResultDocument, ToJsonResultKeepsTheCostAndRefusesWhatItCannotWrite) {
  rapidjson::Document doc = newResultDocument();
  ToJsonResult(doc, 1.5);
  EXPECT_EQ(doc["cost"].GetDouble(), 1.5);
  // A second call replaces the earlier cost. The untouched template already equals document(""),
  // so its language starts as "en".
  EXPECT_EQ(ToJsonResult(doc, 2.0), replaced(document(""), "0.25", "2.0"));

  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
  for (const double cost : bad) {
    SCOPED_TRACE(cost);
    try {
      ToJsonResult(doc, cost);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "cost is not a finite number");
    }
    // The cost is checked before it is stored, so the 2.0 from the last good call remains.
    EXPECT_EQ(doc["cost"].GetDouble(), 2.0);
  }

  rapidjson::Document noCost;
  noCost.Parse(R"({"lines":[]})");
  try {
    ToJsonResult(noCost, 1.0);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "result document has no \"cost\" member");
  }

  rapidjson::Document notANumber = newOrientationDocument();
  // A NaN outside the cost is noticed only while writing, hence a runtime_error here and not an
  // invalid_argument.
  notANumber["image"].SetDouble(std::nan(""));
  try {
    ToJsonResult(notANumber, 1.0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "result document holds a number JSON cannot express");
  }
}

TEST(ResultDocument, FillingNeedsTheResultTemplate) {
  DetectResult result;
  result.textBlocks = {abBlock()};
  rapidjson::Document orientation = newOrientationDocument();
  try {
    fillResultLines(orientation, result);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "result document has no \"lines\" member");
  }
  rapidjson::Document noLanguage;
  // This document has lines but no language, so a fill that added lines before checking the
  // language would leave one behind.
  noLanguage.Parse(R"({"lines":[]})");
  try {
    fillResultDocument(noLanguage, result, "en");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "result document has no \"language\" member");
  }
  EXPECT_TRUE(noLanguage["lines"].Empty());  // refused before anything was added
  rapidjson::Document linesNotArray;
  linesNotArray.Parse(R"({"lines":{}})");
  EXPECT_THROW(fillResultLines(linesNotArray, result), std::invalid_argument);
}

// Three bytes become four characters, and a shorter tail is padded: "f" gives "Zg==", "fo" gives
// "Zm8=". The cases with bytes above 0x7F also fix the alphabet to the one with "+" and "/".
TEST(Base64, EncodesTheStandardVectorsAndAnyByte) {
  const struct {
    std::string bytes;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("a\0b", 3), "YQBi"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
      {"\xc3\xa9", "w6k="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(c.bytes), c.encoded);
  }
}

TEST(EscapeJson, FollowsItsTable) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"plain text / slash", "plain text / slash"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"say \"hi\"", R"(say \"hi\")"},
      {"C:\\dir", R"(C:\\dir)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x0b", R"(\u000b)"},
      {"\x1f", R"(\u001f)"},
      {"\x1e x", R"(\u001e x)"},
      {" ~\x7f", " ~\x7f"},
      {"\xc3\xa9\xe4\xb8\xad", "\xc3\xa9\xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escape_json(c.text), c.escaped);
  }
}

TEST(RequestResult, HeapCopiesAreReleasedAndTheEmptyResultIsNot) {
  const char* copy = copyResultText(std::string("a\0b", 3));
  // Comparing four bytes covers the embedded zero, the "b" after it and the terminator; a string
  // comparison would stop after "a".
  EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
  const char* other = copyResultText("");
  // A copy of empty text is still an allocation of its own, distinct from the static empty result,
  // and has to be released.
  EXPECT_NE(other, emptyResult());
  EXPECT_STREQ(other, "");
  OcrFreeResult(copy);
  OcrFreeResult(other);

  const char* empty = emptyResult();
  EXPECT_EQ(emptyResult(), empty);
  OcrFreeResult(empty);  // ignored: static
  OcrFreeResult(nullptr);
  // The static result must still be readable after it was passed to OcrFreeResult.
  EXPECT_STREQ(emptyResult(), "");
}
