/*
 * Builds the JSON reply for a detection result and supplies the string helpers around it. A caller
 * starts from a new document, fills it, and gets the text from ToJsonResult, which sets the cost
 * and writes the document. Recognised text goes in as base64, and scores that are not finite as 0.
 * Values are built with the document's own allocator, because RapidJSON moves children into their
 * parents without copying. Filling appends to the lines already there, so doing it twice doubles
 * them.
 */
#include "ardux/ResultJson.h"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using rapidjson::Value;

const char kResultTemplate[] =
    R"({"language":"en","textAngle":0,"orientation":"Up","cost":0,"lines":[]})";
const char kOrientationTemplate[] = R"({"orientation":"0","cost":0,"image":""})";

namespace {

using Allocator = rapidjson::Document::AllocatorType;

const char kEmptyResult[] = "";

// The templates are built member by member rather than parsed: RapidJSON's
// reader and writer grow an internal stack that starts as a null pointer and
// offset it before the first allocation, which is undefined behaviour.
rapidjson::Document templateDocument(
    std::initializer_list<std::pair<const char*, const char*>> members) {
  rapidjson::Document document(rapidjson::kObjectType);
  Allocator& allocator = document.GetAllocator();
  // A null text stands for the integer 0 and "[]" for an empty array; other texts are copied into
  // the document.
  for (const auto& [key, text] : members) {
    Value value;
    if (text == nullptr) {
      value.SetInt(0);
    } else if (std::strcmp(text, "[]") == 0) {
      value.SetArray();
    } else {
      value.SetString(text, allocator);
    }
    // StringRef keeps only the pointer, so keys must outlive the document, as string literals do.
    // AddMember moves value out and leaves it null.
    document.AddMember(rapidjson::StringRef(key), value, allocator);
  }
  return document;
}

// A string as RapidJSON's writer escapes it: the two-character escapes for
// quote, backslash, b, t, n, f and r, \u00XX (upper-case digits) for the other
// control bytes, every other byte as it is.
void writeString(const char* text, size_t size, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (size_t i = 0; i < size; ++i) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and fall into the control
    // branch below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Compact JSON of value, number for number as RapidJSON's writer gives it.
// False (out then unfinished) for a number JSON cannot express.
bool writeValue(const Value& value, std::string& out) {
  char number[32];
  switch (value.GetType()) {
    case rapidjson::kNullType:
      out += "null";
      return true;
    case rapidjson::kFalseType:
      out += "false";
      return true;
    case rapidjson::kTrueType:
      out += "true";
      return true;
    case rapidjson::kStringType:
      writeString(value.GetString(), value.GetStringLength(), out);
      return true;
    case rapidjson::kArrayType: {
      out += '[';
      bool first = true;
      for (const Value& item : value.GetArray()) {
        if (!first) out += ',';
        first = false;
        // Failure inside a nested value ends the whole walk, and the caller has to discard what
        // out holds by then.
        if (!writeValue(item, out)) return false;
      }
      out += ']';
      return true;
    }
    case rapidjson::kObjectType: {
      out += '{';
      bool first = true;
      for (const auto& member : value.GetObject()) {
        if (!first) out += ',';
        first = false;
        writeString(member.name.GetString(), member.name.GetStringLength(), out);
        out += ':';
        if (!writeValue(member.value, out)) return false;
      }
      out += '}';
      return true;
    }
    case rapidjson::kNumberType: {
      char* end = number;
      // The integer 5 passes all of these tests but IsDouble, so they run from narrow to wide; the
      // last branch is left with values above the int64 range.
      if (value.IsDouble()) {
        if (!std::isfinite(value.GetDouble())) return false;
        end = rapidjson::internal::dtoa(value.GetDouble(), number);
      } else if (value.IsInt()) {
        end = rapidjson::internal::i32toa(value.GetInt(), number);
      } else if (value.IsUint()) {
        end = rapidjson::internal::u32toa(value.GetUint(), number);
      } else if (value.IsInt64()) {
        end = rapidjson::internal::i64toa(value.GetInt64(), number);
      } else {
        end = rapidjson::internal::u64toa(value.GetUint64(), number);
      }
      // The conversion helpers return the end of the digits and write no terminator.
      out.append(number, end);
      return true;
    }
  }
  return false;
}

// Copies the text into the allocator by length, so a temporary will do and zero bytes survive.
Value stringValue(const std::string& text, Allocator& allocator) {
  return Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// JSON has no NaN or infinity; the writer would stop half way through the
// document, so such a score is written as 0.
Value scoreValue(float score) {
  if (!std::isfinite(score)) return Value(0);
  return Value(static_cast<double>(score));
}

// Mean of the character scores, 0.75 for 0.5 and 1.0. One NaN among them makes the sum NaN, and
// scoreValue then gives 0 for the whole line.
Value lineScoreValue(const std::vector<float>& charScores) {
  if (charScores.empty()) return Value(0);
  float sum = 0.f;
  for (float s : charScores) sum += s;
  return scoreValue(sum / static_cast<float>(charScores.size()));
}

// Two points give [1,2],[3,4], with no brackets around the list.
std::string pointList(const std::vector<cv::Point>& corners) {
  std::string text;
  for (size_t i = 0; i < corners.size(); ++i) {
    if (i > 0) text += ',';
    text += '[' + std::to_string(corners[i].x) + ',' + std::to_string(corners[i].y) + ']';
  }
  return text;
}

// The difference in 64 bits: extreme corners must not overflow.
std::string boundingBox(const std::vector<cv::Point>& corners) {
  // Needs at least three corners, with corner 2 opposite corner 0: (10,20) and (110,50) give
  // 10,20,100,30. Width or height comes out negative if corner 2 lies left of or above corner 0.
  const int64_t width = static_cast<int64_t>(corners[2].x) - corners[0].x;
  const int64_t height = static_cast<int64_t>(corners[2].y) - corners[0].y;
  return std::to_string(corners[0].x) + ',' + std::to_string(corners[0].y) + ',' +
         std::to_string(width) + ',' + std::to_string(height);
}

// Without exactly four corners the key is left out altogether, not written empty.
void addRect(Value& object, const char* key, const std::vector<cv::Point>& corners,
             Allocator& allocator) {
  if (corners.size() != 4) return;
  object.AddMember(rapidjson::StringRef(key), stringValue(pointList(corners), allocator),
                   allocator);
}

Value characterObject(const TextCharacter& character, Allocator& allocator) {
  Value object(rapidjson::kObjectType);
  object.AddMember("charValue", stringValue(base64_encode(character.text), allocator), allocator);
  object.AddMember("score", scoreValue(character.score), allocator);
  addRect(object, "charRect", character.corners, allocator);
  return object;
}

Value wordObject(const TextWord& word, Allocator& allocator) {
  Value object(rapidjson::kObjectType);
  object.AddMember("wordValue", stringValue(base64_encode(word.text), allocator), allocator);
  object.AddMember("score", scoreValue(word.score), allocator);
  addRect(object, "wordRect", word.corners, allocator);
  Value characters(rapidjson::kArrayType);
  for (const TextCharacter& c : word.characters) {
    characters.PushBack(characterObject(c, allocator), allocator);
  }
  object.AddMember("characters", characters, allocator);
  return object;
}

Value lineObject(const TextBlock& block, Allocator& allocator) {
  const std::string text = base64_encode(block.text);

  Value expand(rapidjson::kObjectType);
  expand.AddMember("lineValue", stringValue(text, allocator), allocator);
  expand.AddMember("score", lineScoreValue(block.charScores), allocator);
  // lineRect comes from the text line's corners, while boundingBox below comes from the block's,
  // and the two need not agree.
  addRect(expand, "lineRect", block.textLine.corners, allocator);
  Value words(rapidjson::kArrayType);
  for (const TextWord& word : block.textLine.words) {
    words.PushBack(wordObject(word, allocator), allocator);
  }
  expand.AddMember("lineWords", words, allocator);

  Value line(rapidjson::kObjectType);
  line.AddMember("boundingBox", stringValue(boundingBox(block.corners), allocator), allocator);
  line.AddMember("words", stringValue(text, allocator), allocator);
  line.AddMember("score", lineScoreValue(block.charScores), allocator);
  line.AddMember("lineExpand", expand, allocator);
  return line;
}

// The two-character escapes; null for every other byte.
const char* namedEscape(char c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    default:
      return nullptr;
  }
}

// Checks first because RapidJSON's operator[] only asserts on a missing member. The reference
// points into the document, so it must not be held while members are added to the root object.
Value& requireMember(rapidjson::Document& document, const char* key) {
  if (!document.IsObject() || !document.HasMember(key)) {
    throw std::invalid_argument(std::string("result document has no \"") + key + "\" member");
  }
  return document[key];
}

}  // namespace

// Member for member the templates above (nullptr: the integer 0).
rapidjson::Document newResultDocument() {
  return templateDocument({{"language", "en"},
                           {"textAngle", nullptr},
                           {"orientation", "Up"},
                           {"cost", nullptr},
                           {"lines", "[]"}});
}

rapidjson::Document newOrientationDocument() {
  return templateDocument({{"orientation", "0"}, {"cost", nullptr}, {"image", ""}});
}

void fillResultLines(rapidjson::Document& document, const DetectResult& result) {
  Value& lines = requireMember(document, "lines");
  if (!lines.IsArray()) throw std::invalid_argument("result document's \"lines\" is not an array");
  Allocator& allocator = document.GetAllocator();
  for (const TextBlock& block : result.textBlocks) {
    // boundingBox reads corner 2, so a block with too few corners cannot be written. Leaving a
    // block out raises no error, so the array may be shorter than textBlocks.
    if (std::isnan(block.boxScore) || block.corners.size() < 4) continue;
    lines.PushBack(lineObject(block, allocator), allocator);
  }
}

void fillResultDocument(rapidjson::Document& document, const DetectResult& result,
                        const std::string& language) {
  requireMember(document, "language");  // checked before anything is added
  // Makes its own checks before it pushes, so a missing or wrong "lines" member leaves the
  // document unchanged.
  fillResultLines(document, result);
  document["language"] = stringValue(language, document.GetAllocator());
}

std::string ToJsonResult(rapidjson::Document& document, double cost) {
  Value& costValue = requireMember(document, "cost");
  // Refused before it is stored, so the document keeps its old cost. A score that is not finite
  // becomes 0 instead.
  if (!std::isfinite(cost)) throw std::invalid_argument("cost is not a finite number");
  // Stored as a double, so a cost of 12 is written as 12.0.
  costValue.SetDouble(cost);
  std::string text;
  if (!writeValue(document, text)) {
    throw std::runtime_error("result document holds a number JSON cannot express");
  }
  return text;
}

std::string base64_encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    // Shift binds tighter than &, so each index is six bits, 0 to 63. Man gives 19, 22, 5 and 46,
    // written TWFu.
    text += kAlphabet[group >> 18 & 0x3F];
    text += kAlphabet[group >> 12 & 0x3F];
    text += kAlphabet[group >> 6 & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, filled up with zero bits: M becomes TQ== and Ma becomes TWE=.
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += kAlphabet[group >> 18 & 0x3F];
    text += kAlphabet[group >> 12 & 0x3F];
    text += rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::string escape_json(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (const char* named = namedEscape(c)) {
      escaped += named;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[7];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Points to static storage, so it must not be freed like a copyResultText result.
const char* emptyResult() { return kEmptyResult; }

// The caller owns the copy and has to release it with delete[]. A zero byte inside text is copied
// too, and C string functions stop there.
const char* copyResultText(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}
