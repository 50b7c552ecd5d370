/*
 * Reads the JSON contract found in a model's metadata and refuses a model whose stated inputs or
 * classes differ from what the library feeds and reads. parseModelContract judges the text on its
 * own and copies it into a ModelContract; checkModelContract then compares that with the ModelRole
 * the model is opened as. checkCharacterListContract ties a recognizer to its character list by
 * entry count and digest. No state is kept between calls, and the first failed check throws a
 * std::runtime_error that names the file concerned.
 */
#include "ardux/ModelContract.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "ardux/Sha256.h"

namespace {

// Callers rely on this never returning: Fields::get would otherwise read past the last member, and
// checkModelContract would go on with a null feed.
[[noreturn]] void refuse(const std::string& modelPath, const std::string& field,
                         const std::string& why) {
  throw std::runtime_error(modelPath + ": the model's contract (" + kContractKey + ") field \"" +
                           field + "\" " + why);
}

// Nine significant digits keep apart any two values that sameValues finds different, so a refusal
// does not print the same number twice. The float nearest 1/255 prints as 0.00392156886.
std::string numberText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Goes through double so that int labels, the library's floats and the contract's doubles print
// alike, as in [0, 90, 180, 270]. An empty list gives [].
template <typename T>
std::string listText(const std::vector<T>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += numberText(static_cast<double>(values[i]));
  }
  return text + "]";
}

// Reads the fields of one JSON object, each refused by name when it is
// missing or of the wrong type.
class Fields {
 public:
  // Keeps references to the object and the path, so both must outlive this reader; the prefix is
  // its own copy. With the prefix "input." a bad height is reported as "input.height".
  Fields(const rapidjson::Value& object, const std::string& modelPath, std::string prefix = "")
      : object_(object), modelPath_(modelPath), prefix_(std::move(prefix)) {}

  const rapidjson::Value& get(const char* name) const {
    const auto it = object_.FindMember(name);
    if (it == object_.MemberEnd()) refuse(modelPath_, prefix_ + name, "is missing");
    return it->value;
  }

  int64_t integer(const char* name, int64_t least) const {
    const rapidjson::Value& v = get(name);
    // The JSON type counts, not just the value: 48.0 is parsed as a double and refused, as is a
    // number beyond 64 bits.
    if (!v.IsInt64()) refuse(modelPath_, prefix_ + name, "is not an integer");
    if (v.GetInt64() < least) {
      refuse(modelPath_, prefix_ + name,
             "is " + std::to_string(v.GetInt64()) + ", less than " + std::to_string(least));
    }
    return v.GetInt64();
  }

  std::string text(const char* name) const {
    const rapidjson::Value& v = get(name);
    if (!v.IsString()) refuse(modelPath_, prefix_ + name, "is not a string");
    // Passing the length keeps a string whole even when it holds an escaped zero character.
    return std::string(v.GetString(), v.GetStringLength());
  }

  std::vector<double> numbers(const char* name) const {
    const rapidjson::Value& v = get(name);
    if (!v.IsArray()) refuse(modelPath_, prefix_ + name, "is not a list of numbers");
    std::vector<double> out;
    for (const auto& item : v.GetArray()) {
      // Integers count as numbers too, so 0 and 0.0 are both accepted. An empty list passes here
      // and is left for sameValues to compare by length.
      if (!item.IsNumber()) refuse(modelPath_, prefix_ + name, "is not a list of numbers");
      out.push_back(item.GetDouble());
    }
    return out;
  }

  std::vector<int> integers(const char* name) const {
    const rapidjson::Value& v = get(name);
    if (!v.IsArray()) refuse(modelPath_, prefix_ + name, "is not a list of integers");
    std::vector<int> out;
    for (const auto& item : v.GetArray()) {
      if (!item.IsInt()) refuse(modelPath_, prefix_ + name, "is not a list of integers");
      out.push_back(item.GetInt());
    }
    return out;
  }

  // The returned reference points into the parsed document and is valid only while that document
  // lives.
  const rapidjson::Value& object(const char* name) const {
    const rapidjson::Value& v = get(name);
    if (!v.IsObject()) refuse(modelPath_, prefix_ + name, "is not an object");
    return v;
  }

 private:
  const rapidjson::Value& object_;
  const std::string& modelPath_;
  std::string prefix_;
};

// Upper case fails because the digest is later compared as text, character for character. An empty
// string passes, so the caller checks the length as well.
bool isLowerHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The contract's values are written in decimal by the exporter; the
// library's are float constants.
bool sameValues(const std::vector<double>& stated, const std::vector<float>& fed) {
  // A list of another length is refused before any element is read, so stated[i] stays in range
  // below.
  if (stated.size() != fed.size()) return false;
  for (size_t i = 0; i < fed.size(); ++i) {
    const double want = static_cast<double>(fed[i]);
    // The relative part absorbs decimal rounding and the absolute part covers a wanted value of 0,
    // where the relative part vanishes. For 1/255 the margin is about 4.9e-9: a stated 0.00392157
    // is off by about 1.1e-9 and passes, while 0.0039216 is off by about 3.1e-8 and fails.
    if (std::abs(stated[i] - want) > 1e-6 * std::abs(want) + 1e-9) return false;
  }
  return true;
}

std::string sideText(int64_t side) { return side == 0 ? "free (0)" : std::to_string(side); }

}  // namespace

// Fills only the fields the role uses: classes and the keys fields for a recognizer, labels for a
// classifier or orientation model. Fields it does not know are ignored. Everything is copied out,
// since the document ends with this call.
ModelContract parseModelContract(const std::string& json, const std::string& modelPath) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  if (doc.HasParseError()) {
    throw std::runtime_error(
        modelPath + ": the model's contract (" + kContractKey +
        ") is not valid JSON: " + rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
        std::to_string(doc.GetErrorOffset()));
  }
  if (!doc.IsObject()) {
    throw std::runtime_error(modelPath + ": the model's contract (" + kContractKey +
                             ") is not a JSON object");
  }
  const Fields fields(doc, modelPath);
  ModelContract c;
  // The version first: a newer contract may be laid out differently.
  const int64_t version = fields.integer("version", 1);
  if (version > kContractVersion) {
    refuse(modelPath, "version",
           "is " + std::to_string(version) + ", newer than this library reads (" +
               std::to_string(kContractVersion) + ")");
  }
  c.version = static_cast<int>(version);
  c.role = fields.text("role");
  if (c.role != "detector" && c.role != "classifier" && c.role != "recognizer" &&
      c.role != "orientation") {
    refuse(modelPath, "role", "is \"" + c.role + "\", not a role this library knows");
  }
  c.channels = fields.text("channels");
  if (c.channels != "BGR" && c.channels != "GRAY") {
    refuse(modelPath, "channels", "is \"" + c.channels + "\", neither \"BGR\" nor \"GRAY\"");
  }
  c.mean = fields.numbers("mean");
  c.norm = fields.numbers("norm");
  // A height or width of 0 stands for a free side, hence the lower bound of 0. The multiple must
  // be at least 1 because checkModelContract divides by it.
  const Fields input(fields.object("input"), modelPath, "input.");
  c.height = input.integer("height", 0);
  c.width = input.integer("width", 0);
  c.multiple = input.integer("multiple", 1);
  if (c.role == "recognizer") {
    c.classes = fields.integer("classes", 2);
    c.keysEntries = fields.integer("keys_entries", 0);
    c.keysSha256 = fields.text("keys_sha256");
    if (c.keysSha256.size() != 64 || !isLowerHex(c.keysSha256)) {
      refuse(modelPath, "keys_sha256", "is not 64 lower-case hexadecimal digits");
    }
    // A contract has to agree with itself before it is compared with a character list: 100 entries
    // need 102 classes. checkCharacterListContract builds on this when it compares classes alone.
    if (c.classes != c.keysEntries + 2) {
      refuse(modelPath, "classes",
             "is " + std::to_string(c.classes) + " where its keys_entries " +
                 std::to_string(c.keysEntries) + " need " + std::to_string(c.keysEntries + 2) +
                 " (the entries, the blank and the space)");
    }
  } else if (c.role == "classifier" || c.role == "orientation") {
    c.labels = fields.integers("labels");
  }
  return c;
}

// The role goes first, since a model of another role would differ in the later fields too and give
// a misleading message. role.feeds must not be empty, because its first entry is read even when a
// feed matches.
void checkModelContract(const ModelContract& contract, const ModelRole& role,
                        const std::string& modelPath) {
  if (contract.role != role.name) {
    refuse(modelPath, "role",
           "is \"" + contract.role + "\" but the model is opened as the " + role.name);
  }
  // A role may accept several channel layouts, each with its own mean and norm. The feed matching
  // the contract's channels decides which values are compared below.
  const ModelFeed* feed = nullptr;
  for (const ModelFeed& f : role.feeds) {
    if (f.channels == contract.channels) feed = &f;
  }
  const ModelFeed& first = role.feeds.front();
  if (feed == nullptr) {
    refuse(modelPath, "channels",
           "is \"" + contract.channels + "\" but the library feeds the " + role.name + " \"" +
               first.channels + "\" planes");
  }
  if (!sameValues(contract.mean, feed->mean)) {
    refuse(modelPath, "mean",
           "is " + listText(contract.mean) + " but the library subtracts " + listText(feed->mean));
  }
  if (!sameValues(contract.norm, feed->norm)) {
    refuse(modelPath, "norm",
           "is " + listText(contract.norm) + " but the library scales by " + listText(feed->norm));
  }
  if (contract.height != role.height) {
    refuse(modelPath, "input.height",
           "is " + sideText(contract.height) + " but the library feeds the " + role.name +
               " a height of " + sideText(role.height));
  }
  if (contract.width != role.width) {
    refuse(modelPath, "input.width",
           "is " + sideText(contract.width) + " but the library feeds the " + role.name +
               " a width of " + sideText(role.width));
  }
  // Free sides: the library's rounding must give what the model needs.
  if ((role.height == 0 || role.width == 0) && role.multiple % contract.multiple != 0) {
    // A library multiple of 32 serves a model that needs 16, as 32 % 16 is 0, but not one that
    // needs 64, as 32 % 64 is 32. When both sides are fixed the multiple is not looked at.
    refuse(modelPath, "input.multiple",
           "is " + std::to_string(contract.multiple) + " but the library rounds the " + role.name +
               "'s free sides to multiples of " + std::to_string(role.multiple));
  }
  // A role without labels of its own accepts whatever labels the contract states.
  if (!role.labels.empty()) {
    // Copies are sorted so that the message still shows both lists in their own order. Sorting
    // keeps duplicates, so [0, 0, 180, 270] does not pass for [0, 90, 180, 270].
    std::vector<int> stated = contract.labels;
    std::vector<int> known = role.labels;
    if (role.labelsInAnyOrder) {
      std::sort(stated.begin(), stated.end());
      std::sort(known.begin(), known.end());
    }
    if (stated != known) {
      refuse(modelPath, "labels",
             "is " + listText(contract.labels) + " but the library reads the " + role.name +
                 "'s classes as " + listText(role.labels) +
                 (role.labelsInAnyOrder ? " in any order" : ""));
    }
  }
}

// Expects a recognizer's contract, as parseModelContract fills the compared fields for that role
// only. The count is checked before the digest because it gives the reader a plainer reason.
void checkCharacterListContract(const ModelContract& contract,
                                const std::vector<std::string>& entries,
                                const std::string& keysPath, const std::string& modelPath) {
  const int64_t given = static_cast<int64_t>(entries.size());
  if (contract.classes != given + 2) {
    throw std::runtime_error(keysPath + " lists " + std::to_string(given) + " characters but " +
                             modelPath + " reads " + std::to_string(contract.keysEntries) +
                             " (its contract's field \"classes\" is " +
                             std::to_string(contract.classes) + "): they do not belong together");
  }
  const std::string digest = characterListDigest(entries);
  if (digest != contract.keysSha256) {
    throw std::runtime_error(keysPath + " is not the character list " + modelPath +
                             " was trained with: its digest is " + digest +
                             ", the contract's field \"keys_sha256\" is " + contract.keysSha256);
  }
}

// Each entry, the last included, ends in a newline, so the borders between entries count: "ab",
// "c" and "a", "bc" give different digests. Order counts too. A change to this layout would make
// the digests stated in existing models fail.
std::string characterListDigest(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    text += entry;
    text += '\n';
  }
  return sha256Hex(text);
}
