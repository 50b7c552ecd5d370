/*
 * Tests how a TextWord derives its text, score and corners from a list of characters, and how the
 * OCR records default, copy and move. The helpers build characters with known boxes, so each
 * expected word can be worked out by hand. The tests share no state and need no models or images.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ardux/OcrStruct.h"

namespace {

using Corners = std::vector<cv::Point>;

// Corners run clockwise from the top left, the order the expected word corners are compared in.
Corners boxAt(int x0, int x1) { return {{x0, 0}, {x1, 0}, {x1, 10}, {x0, 10}}; }

TextCharacter ch(const std::string& text, float score, Corners corners) {
  TextCharacter c;
  c.text = text;
  c.score = score;
  c.corners = std::move(corners);
  return c;
}

}  // namespace

// Text joins every character, but the score averages only those with both text and corners: in the
// last case (1.0 + 0.5) / 2 = 0.75, leaving out "-". Corners span first to last and stay empty
// unless both of these qualify.
TEST(TextWord, BuildsTextScoreAndCornersFromCharacters) {
  struct Case {
    const char* name;
    std::vector<TextCharacter> chars;
    std::string text;
    float score;
    Corners corners;
  } cases[] = {
      {"one character", {ch("a", 0.5f, boxAt(0, 10))}, "a", 0.5f, boxAt(0, 10)},
      {"span first to last",
       {ch("a", 0.9f, boxAt(0, 10)), ch("b", 0.8f, boxAt(10, 20)), ch("c", 0.7f, boxAt(20, 30))},
       "abc",
       (0.9f + 0.8f + 0.7f) / 3.0f,
       boxAt(0, 30)},
      {"last without text: no corners, not counted",
       {ch("a", 0.4f, boxAt(0, 10)), ch("", 0.9f, boxAt(10, 20))},
       "a",
       0.4f,
       {}},
      {"first without corners", {ch("a", 0.2f, {}), ch("b", 0.6f, boxAt(10, 20))}, "ab", 0.6f, {}},
      {"no character qualifies", {ch("", 0.3f, boxAt(0, 10)), ch("x", 0.3f, {})}, "x", 0.f, {}},
      {"middle without corners still joins the text",
       {ch("a", 1.0f, boxAt(0, 10)), ch("-", 0.1f, {}), ch("b", 0.5f, boxAt(20, 30))},
       "a-b",
       0.75f,
       boxAt(0, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextWord word(c.chars);
    EXPECT_EQ(word.text, c.text);
    EXPECT_FLOAT_EQ(word.score, c.score);
    EXPECT_EQ(word.corners, c.corners);
    // Characters left out of the score are still kept in the word.
    EXPECT_EQ(word.characters.size(), c.chars.size());
  }
}

TEST(TextWord, MeanOfPointNinePointEightPointSevenIsPointEightInFloat) {
  const TextWord word(
      {ch("a", 0.9f, boxAt(0, 1)), ch("b", 0.8f, boxAt(1, 2)), ch("c", 0.7f, boxAt(2, 3))});
  // Exact equality, without the few-ULP tolerance of EXPECT_FLOAT_EQ, so a change in how the mean
  // is rounded can fail here.
  EXPECT_EQ(word.score, 0.8f);
}

TEST(TextWord, RefusesAnEmptyCharacterList) {
  try {
    // The braces matter: with parentheses this would declare a function and construct nothing.
    TextWord word(std::vector<TextCharacter>{});
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Character list cannot be empty");
  }
}

TEST(Records, DefaultConstructionIsEmptyAndCopiesAreDeep) {
  TextBlock block;
  EXPECT_TRUE(block.corners.empty());
  EXPECT_EQ(block.boxScore, 0.f);
  EXPECT_TRUE(block.textLine.words.empty());
  DetectResult result;
  EXPECT_TRUE(result.boxImage.empty());
  EXPECT_TRUE(result.resultText.empty());

  TextLine line;
  line.text = "ab";
  line.characters = {ch("a", 0.5f, boxAt(0, 1)), ch("b", 0.5f, boxAt(1, 2))};
  line.words = {TextWord(line.characters)};
  TextLine copy = line;
  // Writes two vectors down, where a shared buffer would show through in the source line.
  copy.words[0].characters[0].text = "z";
  EXPECT_EQ(line.words[0].characters[0].text, "a");

  TextLine moved = std::move(copy);
  EXPECT_EQ(moved.words.size(), 1u);
  // Fails if TextLine loses its move constructor, since std::move would then silently copy.
  EXPECT_TRUE(copy.words.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
}
