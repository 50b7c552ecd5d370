// The contract a trained model carries: one entry of its ONNX metadata under
// the key "ardux_contract", a JSON object saying which role the model was
// trained for and how its input is made (plane order, mean and scale, fixed
// sides and rounding), and per role what its classes mean: the recogniser's
// class count and the digest of its character list, the direction and page
// classifiers' labels in degrees, the detector's settings it was tuned for.
//
// The library checks the contract when a model is opened (see openModel in
// ModelSession.h) against what it feeds the model in that role, and refuses a
// model that does not fit with a std::runtime_error naming the model file and
// the field. A model without the entry (trained elsewhere) is opened by the
// library's constants and the shape checks alone.
#ifndef ARDUX_MODEL_CONTRACT_H
#define ARDUX_MODEL_CONTRACT_H

#include <cstdint>
#include <string>
#include <vector>

// The metadata key and the highest contract version this library reads.
constexpr const char* kContractKey = "ardux_contract";
constexpr int kContractVersion = 1;

// One way of writing how the library makes a model's input: the planes in
// order ("BGR" or "GRAY") and per plane the mean and scale (value = pixel *
// norm - mean * norm).
struct ModelFeed {
  std::string channels;
  std::vector<float> mean;
  std::vector<float> norm;
};

// What the library gives and expects of the model in one slot.
struct ModelRole {
  std::string name;  // "detector", "classifier", "recognizer" or "orientation"
  // The input as the library makes it; a contract may state any one of these.
  std::vector<ModelFeed> feeds;
  int height = 0;    // the side the library always feeds, 0 when it varies
  int width = 0;     // likewise
  int multiple = 1;  // what the library rounds its varying sides to
  // The labels the library reads the classes as: exactly these in this order,
  // or (labelsInAnyOrder) these in the model's own order. Empty: no labels.
  std::vector<int> labels;
  bool labelsInAnyOrder = false;
};

// A model's contract as read from its metadata.
struct ModelContract {
  int version = 0;
  std::string role;
  std::string channels;
  std::vector<double> mean;
  std::vector<double> norm;
  int64_t height = 0;
  int64_t width = 0;
  int64_t multiple = 1;
  // recognizer
  int64_t classes = -1;
  int64_t keysEntries = -1;
  std::string keysSha256;
  // classifier and orientation: the degrees of each class, in class order
  std::vector<int> labels;
};

// Parses the JSON text of the contract of the model at modelPath. Fields are
// checked for presence and type as the contract's own role needs them. Throws
// std::runtime_error "MODEL: ..." naming the field for malformed JSON, a
// missing or mistyped field, a version above kContractVersion, an unknown
// role, or a recogniser whose classes are not keys_entries + 2.
ModelContract parseModelContract(const std::string& json, const std::string& modelPath);

// Throws std::runtime_error naming modelPath and the field when the contract
// is not for role or states an input the library does not make: role, then
// channels, mean and norm, then height, width and multiple, then labels.
void checkModelContract(const ModelContract& contract, const ModelRole& role,
                        const std::string& modelPath);

// Throws std::runtime_error naming keysPath, modelPath and the field when the
// recogniser's contract was not made for the list entries (as
// parseCharacterList reads keysPath): its class count (so its entry count),
// then the list's digest.
void checkCharacterListContract(const ModelContract& contract,
                                const std::vector<std::string>& entries,
                                const std::string& keysPath, const std::string& modelPath);

// The digest the contract names a character list by: SHA-256, in lower-case
// hexadecimal, of every entry followed by a line feed, in order.
std::string characterListDigest(const std::vector<std::string>& entries);

#endif  // ARDUX_MODEL_CONTRACT_H
