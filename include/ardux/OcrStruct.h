// Value records that pass between the stages of the recognition pipeline.
//
// Corner lists hold four cv::Point in the order top-left, top-right,
// bottom-right, bottom-left. TextBox corners are in the padded image the
// detector saw; every other record is in source-image coordinates. Times are
// milliseconds, scores are probabilities taken from the models, text is UTF-8.
#ifndef ARDUX_OCR_STRUCT_H
#define ARDUX_OCR_STRUCT_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// How an image is resized for a model (see getScaleParam).
struct ScaleParam {
  int srcWidth = 0;
  int srcHeight = 0;
  int dstWidth = 0;   // a multiple of 32
  int dstHeight = 0;  // a multiple of 32
  float ratioWidth = 0.f;
  float ratioHeight = 0.f;
};

// One detected text region, corners in padded-image coordinates.
struct TextBox {
  std::vector<cv::Point> corners;
  float score = 0.f;
};

// Direction class of one crop: -1 not classified, 0 upright, 1 upside down.
struct Angle {
  int index = 0;
  float score = 0.f;
  double time = 0.0;
};

// One recognised character.
struct TextCharacter {
  int endStep = 0;  // model step at which the character's span was closed
  std::string text;
  float score = 0.f;  // best class probability at the span's first step
  std::vector<cv::Point> corners;
};

// A run of characters forming one word.
struct TextWord {
  std::string text;
  float score = 0.f;
  std::vector<TextCharacter> characters;  // never empty
  std::vector<cv::Point> corners;         // empty, or four points

  TextWord() = default;
  // Builds a word from its characters: text concatenated, score the mean of
  // the characters that have text and four corners, corners spanning the
  // first to the last character when both have text and four corners.
  // Throws std::invalid_argument("Character list cannot be empty").
  explicit TextWord(const std::vector<TextCharacter>& characters);
};

// One recognised line (one detected region).
struct TextLine {
  std::string text;
  std::vector<float> charScores;
  double crnnTime = 0.0;
  std::vector<TextWord> words;
  std::vector<TextCharacter> characters;
  std::vector<cv::Point> corners;
};

// Everything known about one detected region.
struct TextBlock {
  std::vector<cv::Point> corners;
  float boxScore = 0.f;
  int angleIndex = 0;
  float angleScore = 0.f;
  double angleTime = 0.0;
  std::string text;
  std::vector<float> charScores;
  double crnnTime = 0.0;
  double blockTime = 0.0;
  TextLine textLine;
  int padding = 0;
};

// The result of one OcrLite::detect call.
struct DetectResult {
  double dbNetTime = 0.0;
  std::vector<TextBlock> textBlocks;
  cv::Mat boxImage;
  double detectTime = 0.0;
  std::string resultText;  // every block's text followed by "\n"
  int pageTurn = 0;        // clockwise degrees the page was found turned (automatic rotation)
};

#endif  // ARDUX_OCR_STRUCT_H
