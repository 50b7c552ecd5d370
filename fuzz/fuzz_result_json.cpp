// The document writer on detection results of any shape: extreme corners,
// scores that are not finite, texts of any bytes. It writes or refuses.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ardux/ResultJson.h"

namespace {

// Braces evaluate left to right, so x is drawn before y and the same input gives the same point.
cv::Point point(FuzzedDataProvider& in) {
  return {in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>()};
}

std::vector<cv::Point> corners(FuzzedDataProvider& in) {
  std::vector<cv::Point> out(in.ConsumeIntegralInRange<size_t>(0, 5));
  for (auto& p : out) p = point(in);
  return out;
}

TextCharacter character(FuzzedDataProvider& in) {
  TextCharacter c;
  c.text = in.ConsumeRandomLengthString(8);
  c.score = in.ConsumeFloatingPoint<float>();
  c.corners = corners(in);
  return c;
}

}  // namespace

// Builds a result from the input bytes, then fills and writes the document. fillResultDocument
// stands outside the try, so an exception from it ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  DetectResult result;
  const size_t blocks = in.ConsumeIntegralInRange<size_t>(0, 4);
  // Stops once the bytes run out, as further blocks would hold only the provider's defaults.
  for (size_t b = 0; b < blocks && in.remaining_bytes() > 0; ++b) {
    TextBlock block;
    block.corners = corners(in);
    block.boxScore = in.ConsumeFloatingPoint<float>();
    const size_t words = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t w = 0; w < words; ++w) {
      // At least one character, so no word is built from an empty list.
      std::vector<TextCharacter> chars(in.ConsumeIntegralInRange<size_t>(1, 4));
      for (auto& c : chars) c = character(in);
      block.textLine.words.emplace_back(chars);
      for (const auto& c : chars) {
        // Text and scores grow in word order, so the block agrees with its words; a character with
        // empty text still adds a score.
        block.text += c.text;
        block.charScores.push_back(c.score);
      }
    }
    block.textLine.corners = corners(in);
    result.textBlocks.push_back(block);
  }
  const std::string language = in.ConsumeRandomLengthString(16);
  const double cost = in.ConsumeFloatingPoint<double>();
  rapidjson::Document document = newResultDocument();
  fillResultDocument(document, result, language);
  try {
    const std::string text = ToJsonResult(document, cost);
    // The emptiness test comes first because front and back need a non-empty string.
    if (text.empty() || text.front() != '{' || text.back() != '}') std::abort();
  } catch (const std::invalid_argument&) {  // a cost that is not finite
  }
  return 0;
}
