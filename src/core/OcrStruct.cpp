/*
 * Builds a word from its characters: their texts joined, their scores averaged and its corners
 * taken from the outer two.
 */
#include "ardux/OcrStruct.h"

#include <stdexcept>

namespace {
bool isPlaced(const TextCharacter& ch) { return !ch.text.empty() && ch.corners.size() == 4; }
}  // namespace

TextWord::TextWord(const std::vector<TextCharacter>& chars) {
  if (chars.empty()) throw std::invalid_argument("Character list cannot be empty");
  float sum = 0.f;
  int counted = 0;
  for (const auto& ch : chars) {
    text += ch.text;
    // Characters without text or four corners add to the text but not to the average: scores 0.8
    // and 0.6 beside one of these give 0.7.
    if (isPlaced(ch)) {
      sum += ch.score;
      ++counted;
    }
  }
  score = counted > 0 ? sum / static_cast<float>(counted) : 0.f;
  characters = chars;
  const TextCharacter& first = chars.front();
  const TextCharacter& last = chars.back();
  if (isPlaced(first) && isPlaced(last)) {
    corners = {first.corners[0], last.corners[1], last.corners[2], first.corners[3]};
  }
}
