/*
 * Tests the recogniser from the character list to finished words. Most decoding tests skip the
 * model: scoresFor builds a score table, decode passes it to scoreToTextLine with a text box, and
 * the text, end steps and corners are compared exactly. Others load rec_blocks.onnx, which reads
 * painted columns, to cover list loading, refusals, scaling and getTextLines. The last group feeds
 * hand-built lines to splitWords and single strings to isChinese. The decoder net is shared and
 * has keys but no model, so tests must leave its keys alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "TestSupport.h"
#include "ardux/CharacterList.h"
#include "ardux/CrnnNet.h"

using test_support::fixture;

namespace {

// Scores with a clear winner per step: best[t] gets 0.9, every other class 0.01.
std::vector<float> scoresFor(const std::vector<int>& best, size_t classes) {
  std::vector<float> scores(best.size() * classes, 0.01f);
  // The table is row by row: class k of step t sits at t * classes + k, so with 9 classes a
  // winning class 5 at step 1 is element 14. A class number of 9 or more would land in the next
  // step's row or past the end.
  for (size_t t = 0; t < best.size(); ++t) scores[t * classes + best[t]] = 0.9f;
  return scores;
}

TextBox boxOf(std::vector<cv::Point> corners) { return TextBox{std::move(corners), 0.9f}; }

// 200 pixels wide and 40 high. With a padding of 50 taken off, its corners become x 50 to 250 and
// y 0 to 40, the line box expected in several tests.
const TextBox kWorkedBox = boxOf({{100, 50}, {300, 50}, {300, 90}, {100, 90}});

// "#", a..g, " ": classes 1..7 are 'a'..'g', 8 the space.
CrnnNet& decoder() {
  static CrnnNet net;
  // An entry's position is its class number. Setting the keys directly is enough for
  // scoreToTextLine, which needs no loaded model.
  net.keys = {"#", "a", "b", "c", "d", "e", "f", "g", " "};
  return net;
}

TextLine decode(const std::vector<int>& best, int padding = 50, TextBox box = kWorkedBox) {
  // The 9 must match the number of keys in decoder(), and the number of steps T is the length of
  // best, so an empty best decodes with T = 0.
  return decoder().scoreToTextLine(scoresFor(best, 9), best.size(), 9, std::move(box), padding);
}

// Corners run clockwise from the top left. They are compared as whole vectors, so the order counts
// as much as the values.
std::vector<cv::Point> span(int x0, int x1, int y0, int y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

}  // namespace

TEST(CrnnNet, DecodesTheWorkedExampleToThePixel) {
  CrnnNet net;
  net.keys = {"#", "1", "2", "3", "4", "a", "6", "b", " "};
  const TextLine line =
      net.scoreToTextLine(scoresFor({0, 0, 5, 5, 0, 7, 0, 0, 0, 0}, 9), 10, 9, kWorkedBox, 50);
  EXPECT_EQ(line.text, "ab");
  ASSERT_EQ(line.characters.size(), 2u);
  EXPECT_EQ(line.characters[0].endStep, 5);
  // T = 10 over 200 pixels makes a step 20 pixels. 'a' first wins at step 2 and closes at step 5,
  // where 'b' begins; both are pulled back by one, to 1 and 4. Less the padding that is 100 + 20 -
  // 50 = 70 and 100 + 80 - 50 = 130.
  EXPECT_EQ(line.characters[0].corners, span(70, 130, 0, 40));
  EXPECT_EQ(line.characters[1].endStep, 10);
  // Closes at T = 10, pulled back to 9: 100 + 180 - 50 = 230.
  EXPECT_EQ(line.characters[1].corners, span(130, 230, 0, 40));  // shares x 130 with 'a'
  EXPECT_EQ(line.corners, span(50, 250, 0, 40));
  EXPECT_EQ(line.charScores, (std::vector<float>{0.9f, 0.9f}));
  ASSERT_EQ(line.words.size(), 1u);
  EXPECT_EQ(line.words[0].text, "ab");
  EXPECT_EQ(line.words[0].corners, span(70, 230, 0, 40));
}

TEST(CrnnNet, GreedyDecodingMergesRepeatsAndSplitsAtBlanks) {
  struct Case {
    std::vector<int> best;
    std::string text;
    // A character's end step is the step where the next one begins, or T for the last: in {1, 2,
    // 2, 0, 3} 'b' begins at step 1 and ends at 4, where 'c' begins.
    std::vector<int> endSteps;
  } cases[] = {
      {{1, 1}, "a", {2}},                   // repeat on consecutive steps: one
      {{1, 0, 1}, "aa", {2, 3}},            // the same class across a blank: two
      {{0, 0, 0}, "", {}},                  // every step blank
      {{}, "", {}},                         // no step at all
      {{1, 2, 2, 0, 3}, "abc", {1, 4, 5}},  //
      {{8, 1, 8}, " a ", {1, 2, 3}},        // the space class decodes like any other
      {{1, 0, 0, 8, 2}, "a b", {3, 4, 5}},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.best));
    const TextLine line = decode(c.best);
    EXPECT_EQ(line.text, c.text);
    std::vector<int> ends;
    for (const auto& ch : line.characters) ends.push_back(ch.endStep);
    EXPECT_EQ(ends, c.endSteps);
    EXPECT_EQ(line.charScores.size(), line.characters.size());
    // The line box comes from the text box and padding alone, so it is the same when nothing was
    // decoded.
    EXPECT_EQ(line.corners, span(50, 250, 0, 40));
  }
}

TEST(CrnnNet, CharacterSpansFollowShiftAndIdleSteps) {
  // T = 10 over a 200-pixel box: one step is 20 pixels; padding 0.
  struct Case {
    const char* name;
    std::vector<int> best;
    // In these cases a following character starts where the one before it ends. An end is pulled
    // back one step only after more than one idle step. With T = 3 a step is 66.7 pixels, so the
    // shared edge after two steps is 100 + 133.3, given as 233.
    std::vector<std::pair<int, int>> xs;  // left and right x of every character
  } cases[] = {
      // Begins at step 0, so no idle step is counted and its end is not pulled back.
      {"first step not blank starts at 0",
       {1, 0, 0, 0, 2, 0, 0, 0, 0, 0},
       {{100, 180}, {180, 280}}},
      // Repeats count as idle steps: the closing pass ends it at T - 1.
      {"pending at the end after repeats", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {{100, 280}}},
      // T = 3: at most one idle step before each close, so the last ends at T.
      {"pending at the end without idle steps", {0, 1, 2}, {{100, 233}, {233, 300}}},
      {"one idle step keeps the end", {2, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {{100, 140}, {140, 280}}},
      {"last step may be a space", {1, 0, 0, 0, 0, 0, 0, 0, 0, 8}, {{100, 280}, {280, 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextLine line = decode(c.best, 0);
    ASSERT_EQ(line.characters.size(), c.xs.size());
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_EQ(line.characters[i].corners, span(c.xs[i].first, c.xs[i].second, 50, 90))
          << "character " << i;
    }
  }
}

TEST(CrnnNet, TiesGoToTheLowerClass) {
  std::vector<float> scores(2 * 9, 0.0f);
  scores[2] = scores[3] = 0.5f;          // step 0: 'b' and 'c' tie
  // The blank is class 0, the lowest, so it wins any tie it is in. Step 1 therefore adds neither a
  // character nor a score.
  scores[9 + 0] = scores[9 + 4] = 0.7f;  // step 1: blank and 'd' tie
  const TextLine line = decoder().scoreToTextLine(scores, 2, 9, kWorkedBox, 50);
  EXPECT_EQ(line.text, "b");
  EXPECT_EQ(line.charScores, std::vector<float>{0.5f});
}

TEST(CrnnNet, CharacterCornersFollowATiltedBox) {
  // Top edge (0,0)->(100,20), bottom edge (0,30)->(100,50): rounding half to even.
  const TextBox tilted = boxOf({{0, 0}, {100, 20}, {100, 50}, {0, 30}});
  const TextLine line = decode({0, 1, 0, 0}, 0, tilted);  // T=4: 'a' from 0 to 3
  ASSERT_EQ(line.characters.size(), 1u);
  // start 1-1 = 0; end 4-1 = 3 (two idle steps) -> re = 0.75: (75, 15) and (75, 45).
  EXPECT_EQ(line.characters[0].corners,
            (std::vector<cv::Point>{{0, 0}, {75, 15}, {75, 45}, {0, 30}}));
  // The lower edge rounds the same way: halfway between y 10 and 11 is 10.5, which goes to the
  // even 10. Rounding half up would give 3 and 11 instead of 2 and 10.
  const TextLine half = decode({1, 2}, 0, boxOf({{0, 0}, {5, 1}, {5, 11}, {0, 10}}));
  // 'b' spans 0.5..1 of a 5-pixel edge: 2.5 rounds to 2, 0.5 to 0.
  EXPECT_EQ(half.characters[1].corners, (std::vector<cv::Point>{{2, 0}, {5, 1}, {5, 11}, {2, 10}}));
}

TEST(CrnnNet, ClassesOutsideTheCharacterListCountAsBlank) {
  CrnnNet shortList;
  // The space is the last entry, here class 2 rather than 8. Class 7 has no entry, so steps 1 and
  // 2 read as blank and only the two 'a' and the space between them remain.
  shortList.keys = {"#", "a", " "};  // the model below answers 9 classes
  const TextLine line =
      shortList.scoreToTextLine(scoresFor({1, 7, 7, 2, 1}, 9), 5, 9, kWorkedBox, 50);
  EXPECT_EQ(line.text, "a a");
  CrnnNet noList;  // keys file missing: nothing can be emitted
  EXPECT_EQ(noList.scoreToTextLine(scoresFor({1, 2, 3}, 9), 3, 9, kWorkedBox, 50).text, "");
}

TEST(CrnnNet, RefusesAnOutputSmallerThanItsShapeOrABoxWithoutFourCorners) {
  // Two steps of 9 classes need 18 scores; 17 is one short, so reading the last class of step 1
  // would run past the end.
  EXPECT_THROW(decoder().scoreToTextLine(std::vector<float>(17, 0.f), 2, 9, kWorkedBox, 0),
               std::invalid_argument);
  // The scores fit their shape here, which leaves the two-corner box as the only reason to throw.
  EXPECT_THROW(decoder().scoreToTextLine(scoresFor({1}, 9), 1, 9, boxOf({{0, 0}, {1, 1}}), 0),
               std::invalid_argument);
}

TEST(CrnnNet, KeysFileLinesBecomeClassesBetweenBlankAndSpace) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    // The full key list of the net. parseCharacterList returns only the entries from the file, so
    // the comparison below cuts off the blank in front and the space at the end; for an empty file
    // that leaves an empty list.
    std::vector<std::string> keys;
  } cases[] = {
      {"final line feed", "a\nb\nc\n", {"#", "a", "b", "c", " "}},
      {"no final line feed", "a\nb\nc", {"#", "a", "b", "c", " "}},
      {"carriage returns dropped", "a\r\nb\r\n", {"#", "a", "b", " "}},
      {"only a line's last carriage return", "a\r\r\n\rb", {"#", "a\r", "\rb", " "}},
      {"byte-order mark dropped",
       "\xEF\xBB\xBF"
       "a\nb\n",
       {"#", "a", "b", " "}},
      {"a later mark is an entry", "a\n\xEF\xBB\xBF\n", {"#", "a", "\xEF\xBB\xBF", " "}},
      {"empty lines kept", "a\n\nb\n", {"#", "a", "", "b", " "}},
      {"spaces kept", " x \n", {"#", " x ", " "}},
      {"multi-byte entries", "\xC3\xA9\n\xE2\x80\x94\n", {"#", "\xC3\xA9", "\xE2\x80\x94", " "}},
      {"empty file", "", {"#", " "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeFile(dir.file("keys.txt"), c.content);
    EXPECT_EQ(parseCharacterList(c.content, "keys.txt"),
              std::vector<std::string>(c.keys.begin() + 1, c.keys.end() - 1));
  }
  // Through the recogniser, whose model reads one character.
  test_support::writeFile(dir.file("keys.txt"), "\xEF\xBB\xBFx\r\n");
  CrnnNet net;
  // Loading succeeds only if the list has exactly one entry, so the mark and the carriage return
  // must be gone without leaving an extra one.
  net.initModel(fixture("rec_blocks.onnx"), dir.file("keys.txt"));
  EXPECT_EQ(net.keys, (std::vector<std::string>{"#", "x", " "}));
}

TEST(CrnnNet, UnreadableOrMismatchedListsAreRefusedAndLeaveTheNetUnchanged) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("longer.txt"), "x\ny\n");
  test_support::writeFile(dir.file("bad-utf8.txt"), "x\n\xC3\x28\n");
  test_support::writeFile(dir.file("surrogate.txt"), "\xED\xA0\x80\n");
  test_support::writeFile(dir.file("overlong.txt"), "\xC0\xAF\n");
  const std::string fifo = dir.file("fifo.txt");
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end.
  // Both have to be refused by file type before any reading, or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"/nonexistent/keys.txt", "character list /nonexistent/keys.txt: No such file or directory"},
      {dir.path(), "character list " + dir.path() + ": not a regular file"},
      {fifo, "character list " + fifo + ": not a regular file"},
      {"/dev/zero", "character list /dev/zero: not a regular file"},
      {dir.file("longer.txt"), dir.file("longer.txt") + " lists 2 characters but the recogniser " +
                                   fixture("rec_blocks.onnx") +
                                   " reads 1: they do not belong together"},
      {dir.file("bad-utf8.txt"),
       "character list " + dir.file("bad-utf8.txt") + ": line 2 is not valid UTF-8"},
      {dir.file("surrogate.txt"),
       "character list " + dir.file("surrogate.txt") + ": line 1 is not valid UTF-8"},
      {dir.file("overlong.txt"),
       "character list " + dir.file("overlong.txt") + ": line 1 is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh net for each case, so that nothing left from an earlier load can hide a partial
    // change. The list that is too long is refused only when model and list are compared, so
    // neither may be stored in the net before that.
    CrnnNet net;
    try {
      net.initModel(fixture("rec_blocks.onnx"), c.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(net.keys.empty());
    EXPECT_EQ(net.session, nullptr);
  }
}

TEST(CrnnNet, OtherModelsAreRefusedAsRecognisers) {
  for (const char* model : {"det_dark.onnx", "cls_left_right.onnx", "int_output.onnx"}) {
    SCOPED_TRACE(model);
    CrnnNet net;
    try {
      net.initModel(fixture(model), fixture("rec_blocks_keys.txt"));
      ADD_FAILURE() << "no exception";
    } catch (const Ort::Exception& e) {
      // rfind with position 0 tests for a prefix. The rest of the message depends on the model, so
      // it is left open.
      EXPECT_EQ(std::string(e.what()).rfind(fixture(model) + " is not a recogniser model: it ", 0),
                0u)
          << e.what();
    }
    EXPECT_EQ(net.session, nullptr);
  }
}

TEST(CrnnNet, ReadsACropThroughTheModel) {
  // rec_blocks: black columns read 'x', light blue ones a space, gray blank.
  cv::Mat crop(48, 200, CV_8UC3, cv::Scalar(100, 100, 100));
  // The gray gap between columns 40 and 59 gives blank steps, which keep the first two bars from
  // merging into one 'x'.
  for (int x0 : {20, 60, 140}) crop(cv::Rect(x0, 0, 20, 48)).setTo(cv::Scalar(20, 20, 20));
  crop(cv::Rect(100, 0, 20, 48)).setTo(cv::Scalar(255, 150, 150));
  CrnnNet net;
  net.setNumThread(1);
  net.initModel(fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  // As wide as the crop, so one step is 4 pixels in the box as well; its left edge less the
  // padding is 60 - 50 = 10.
  const TextBox box = boxOf({{60, 60}, {260, 60}, {260, 108}, {60, 108}});
  const TextLine line = net.getTextLine(crop, box, 50);
  EXPECT_EQ(line.text, "xx x");
  ASSERT_EQ(line.words.size(), 2u);
  EXPECT_EQ(line.words[0].text, "xx");
  EXPECT_EQ(line.words[1].text, "x");
  // One step per 4 columns of a crop at scale 1: the first 'x' starts near x 20.
  EXPECT_NEAR(line.characters[0].corners[0].x, 10 + 20, 4);
  // The tolerance is one step. The last bar is followed by many blank steps, so its end is pulled
  // back from step 50 to 49: 10 + 196 = 206 instead of 210.
  EXPECT_NEAR(line.characters.back().corners[1].x, 10 + 200, 4);

  // The second crop keeps only the first two bars. It is paired with a box that is too wide for
  // it, so only its text is checked.
  std::vector<cv::Mat> crops = {crop, crop(cv::Rect(0, 0, 90, 48)).clone()};
  const auto lines = net.getTextLines(crops, "", "", {box, box}, 50);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "xx");
  EXPECT_GT(lines[0].crnnTime, 0.0);
}

TEST(CrnnNet, ScalesCropsToHeight48KeepingTheAspect) {
  // The last 'x' runs to the crop's end, so it closes at step T = width / 4.
  struct Case {
    // The scaled width is width * 48 / height, and fractions of a step are dropped: 100x30 becomes
    // 160 wide and 40 steps, 100x47 about 102 and 25, 300x96 becomes 150 and 37.
    int width, height, steps;
  } cases[] = {{100, 30, 40}, {100, 47, 25}, {100, 48, 25}, {300, 96, 37}};
  CrnnNet net;
  net.initModel(fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Dark all over: every step reads 'x', and the repeats merge into a single character.
    cv::Mat crop(c.height, c.width, CV_8UC3, cv::Scalar(20, 20, 20));
    const TextLine line = net.getTextLine(crop, kWorkedBox, 50);
    ASSERT_EQ(line.characters.size(), 1u);
    EXPECT_EQ(line.characters[0].endStep, c.steps);
  }
}

namespace {

// Builds a line as decoding would leave it before the word split: characters 10 pixels wide with
// no gaps, so character i covers x 10 * i to 10 * i + 10, and an empty word list.
TextLine lineOf(const std::vector<std::string>& chars) {
  TextLine line;
  int x = 0;
  for (const auto& text : chars) {
    TextCharacter ch;
    ch.text = text;
    ch.score = 0.5f;
    ch.corners = span(x, x + 10, 0, 10);
    x += 10;
    line.characters.push_back(ch);
    line.text += text;
  }
  return line;
}

}  // namespace

TEST(CrnnNet, SplitsWordsBySpacesAndScriptClass) {
  const std::string ni = "\xE4\xBD\xA0", hao = "\xE5\xA5\xBD", ka = "\xE3\x81\x8B";
  const std::string han = "\xED\x95\x9C";  // Hangul: not an ideograph
  struct Case {
    const char* name;
    std::vector<std::string> chars;
    // Every ideograph is a word of its own. A space normally ends a word and is dropped; only
    // straight after an ideograph does it open the next word, and then only if no ideograph
    // follows.
    std::vector<std::string> words;
  } cases[] = {
      {"Latin", {"H", "e", "l", "l", "o", " ", "w", "o", "r", "l", "d"}, {"Hello", "world"}},
      {"spaces around", {" ", "a", "b", "c", " "}, {"abc"}},
      {"spaces in a row", {"a", " ", " ", " ", "b"}, {"a", "b"}},
      {"ideographs", {ni, hao}, {ni, hao}},
      {"mixed", {"a", "b", ni, hao, "c", "d"}, {"ab", ni, hao, "cd"}},
      {"space after an ideograph starts the next word", {ni, " ", "a", "b"}, {ni, " ab"}},
      {"space before an ideograph is dropped", {"a", "b", " ", ni}, {"ab", ni}},
      {"kana and Hangul split only at spaces", {ka, ka, " ", han, han}, {ka + ka, han + han}},
      {"nothing", {}, {}},
      {"only spaces", {" ", " "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextLine line = lineOf(c.chars);
    // The words are written into the line passed in, and the returned line has them too.
    const TextLine copy = CrnnNet::splitWords(line);
    std::vector<std::string> words;
    for (const auto& w : line.words) words.push_back(w.text);
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(copy.words.size(), line.words.size());
    EXPECT_EQ(line.characters.size(), c.chars.size());  // the line keeps every character
  }
}

TEST(CrnnNet, WordBoxStartsAtASpaceThatOpensIt) {
  TextLine line = lineOf({"\xE4\xBD\xA0", " ", "a", "b"});
  CrnnNet::splitWords(line);
  ASSERT_EQ(line.words.size(), 2u);
  // The space covers x 10 to 20 and 'b' ends at 40. A box that began at the 'a' would start at 20.
  EXPECT_EQ(line.words[1].corners, span(10, 40, 0, 10));
}

TEST(CrnnNet, IsChineseTestsTheFirstCharacterOnly) {
  struct Case {
    std::string text;
    bool cjk;
  } cases[] = {
      {"\xE4\xB8\x80", true},   // U+4E00, first of the block
      {"\xE9\xBF\xBF", true},   // U+9FFF, last
      {"\xE4\xB7\xBF", false},  // U+4DFF, just before
      {"\xEA\x80\x80", false},  // U+A000, just after
      {"\xE4\xB8\x80"
       "abc",
       true},  // only the first character counts
      {"a\xE4\xB8\x80", false},
      {"\xE3\x80\x82", false},      // ideographic full stop
      {"\xF0\xA0\x80\x80", false},  // four-byte sequence
      {"\xE4\xB8", false},          // too short
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The text may be shorter than one whole character, so its length has to be known before a
    // second or third byte is read.
    EXPECT_EQ(CrnnNet::isChinese(c.text), c.cjk);
  }
}
