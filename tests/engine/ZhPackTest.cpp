// The Chinese pack (models/zh) through the engine, on a real rendered line
// that mixes hanzi and Latin: tests/fixtures/zh-mixed-line.png, "使用 Python 3
// 打开文件" drawn with PIL in Noto Sans CJK SC Regular at 32 pixels, black on white.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ardux/ModelPack.h"
#include "ardux/OcrLite.h"

namespace {

const std::string kTruth = u8"使用 Python 3 打开文件";

// The code points of a UTF-8 string (the engine's output is valid UTF-8).
std::vector<char32_t> codePoints(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

bool isHan(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// The words a line of text is made of for a reader of Chinese: every hanzi a
// word, every run of other characters between spaces and hanzi a word.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string run;
  auto flush = [&] {
    if (!run.empty()) words.push_back(run);
    run.clear();
  };
  for (char32_t c : codePoints(text)) {
    if (c == U' ') {
      flush();
    } else if (isHan(c)) {
      flush();
      words.push_back(utf8(c));
    } else {
      run += utf8(c);
    }
  }
  flush();
  return words;
}

size_t editDistance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

TEST(ZhPack, MixedLineGivesAWordPerHanziAndLatinRunsWholeInOrderInsideTheLine) {
  const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models";
  OcrLite ocr;
  ocr.setNumThread(1);
  loadModelPack(ocr, modelPack(models, "zh"));
  const cv::Mat line =
      cv::imread(std::string(ARDUX_SOURCE_DIR) + "/tests/fixtures/zh-mixed-line.png");
  ASSERT_FALSE(line.empty());
  const DetectResult r = ocr.detect(line, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);

  ASSERT_EQ(r.textBlocks.size(), 1u);
  const TextLine& text = r.textBlocks[0].textLine;
  SCOPED_TRACE("read: " + text.text);
  // The recogniser is still being trained: what it reads may differ from the
  // truth by a character or two, but not be another line.
  EXPECT_LE(editDistance(codePoints(text.text), codePoints(kTruth)), 3u);

  // The words are those of the text read: one per hanzi, Latin runs whole.
  // After a hanzi, the word rules keep the space that opens a Latin word.
  std::vector<std::string> words;
  for (const TextWord& w : text.words)
    words.push_back(w.text[0] == ' ' ? w.text.substr(1) : w.text);
  EXPECT_EQ(words, wordsOf(text.text));
  EXPECT_NE(std::find(words.begin(), words.end(), "3"), words.end());
  EXPECT_GE(std::count_if(words.begin(), words.end(),
                          [](const std::string& w) { return isHan(codePoints(w)[0]); }),
            5);

  // Every word has a box inside the line's box, left to right; a hanzi's box
  // is about one character wide.
  const cv::Rect lineBox = cv::boundingRect(text.corners);
  ASSERT_EQ(text.corners.size(), 4u);
  int previousLeft = -1;
  for (const TextWord& w : text.words) {
    SCOPED_TRACE("word: " + w.text);
    ASSERT_EQ(w.corners.size(), 4u);
    const cv::Rect box = cv::boundingRect(w.corners);
    EXPECT_GE(box.x, lineBox.x - 1);
    EXPECT_LE(box.x + box.width, lineBox.x + lineBox.width + 1);
    EXPECT_GE(box.y, lineBox.y - 1);
    EXPECT_LE(box.y + box.height, lineBox.y + lineBox.height + 1);
    EXPECT_GT(box.x, previousLeft);
    previousLeft = box.x;
    EXPECT_GT(box.width, 0);
    if (isHan(codePoints(w.text)[0])) {
      EXPECT_EQ(w.characters.size(), 1u);
      EXPECT_LE(box.width, lineBox.height);  // a hanzi is about as wide as the line is high
    }
  }
}
