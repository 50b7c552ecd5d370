/*
 * Turns a configuration, given as text or as a file, into typed fields. LoadConfig first fills
 * config_map with one entry per key, and the constructor then converts the entries it knows.
 * Numeric keys must be present and begin with a number, or construction throws; string keys may be
 * missing and are then empty.
 */
#include "ardux/OCRConfig.h"

#include <iostream>
#include <stdexcept>

#include "ardux/Utility.h"

namespace ArduxOCR {

namespace {

const char* const kValueWhiteSpace = " \t\n\v\f\r";

}  // namespace

OCRConfig::OCRConfig(const std::string& source, bool isFile)
    : config_map(LoadConfig(source, isFile)) {
  // Flags are numbers: a non-zero integer is true, and the word "true" is refused.
  use_gpu = readInt("use_gpu") != 0;
  gpu_id = readInt("gpu_id");
  gpu_mem = readInt("gpu_mem");
  cpu_math_library_num_threads = readInt("cpu_math_library_num_threads");
  use_mkldnn = readInt("use_mkldnn") != 0;
  max_side_len = readInt("max_side_len");
  det_db_thresh = readReal("det_db_thresh");
  det_db_box_thresh = readReal("det_db_box_thresh");
  det_db_unclip_ratio = readReal("det_db_unclip_ratio");
  det_model_dir = readString("det_model_dir");
  rec_model_dir = readString("rec_model_dir");
  char_list_file = readString("char_list_file");
  use_angle_cls = readInt("use_angle_cls") != 0;
  cls_model_dir = readString("cls_model_dir");
  cls_thresh = readReal("cls_thresh");
  visualize = readInt("visualize") != 0;
  verbose = readInt("verbose") != 0;
  use_tensorrt = readInt("use_tensorrt") != 0;
  use_fp16 = readReal("use_fp16") != 0.0;
  language = readString("language");
  image_direction = readString("image_direction");
}

std::map<std::string, std::string> OCRConfig::LoadConfig(const std::string& source,
                                                         bool isFile) const {
  std::map<std::string, std::string> entries;
  for (const std::string& line : Utility::ReadDict2(source, isFile)) {
    if (line.size() < 2 || line[0] == '#') continue;
    // Only a space ends the key; a tab before the first space stays part of it.
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      // A key without a value is kept as empty, which suits a string key but makes a numeric one
      // throw.
      entries[line] = "";
      continue;
    }
    const size_t valueStart = line.find_first_not_of(kValueWhiteSpace, space + 1);
    // "gpu_id   0" gives key "gpu_id" and value "0". Spaces inside or after the value stay, so
    // "/my models" survives whole. When a key is repeated, the last line wins.
    entries[line.substr(0, space)] =
        valueStart == std::string::npos ? std::string() : line.substr(valueStart);
  }
  return entries;
}

void OCRConfig::PrintConfigInfo() const {
  std::cout << "======= Ardux.OCR inference config======" << std::endl;
  for (const auto& entry : config_map) {
    std::cout << entry.first << " : " << entry.second << std::endl;
  }
  std::cout << "=======End of Ardux.OCR inference config======" << std::endl;
}

std::vector<std::string> OCRConfig::split(const std::string& text,
                                          const std::string& delimiters) const {
  std::vector<std::string> parts;
  // Each character of delimiters separates, and a run of them counts as one, so no part is empty:
  // ",a,,b" split at "," gives "a" and "b".
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(delimiters, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
  return parts;
}

// The reference points into config_map and lives as long as that entry. Unlike readString, a
// lookup here adds nothing; kind only words the message.
const std::string& OCRConfig::valueOf(const std::string& key, const char* kind) {
  const auto found = config_map.find(key);
  if (found == config_map.end()) {
    throw std::invalid_argument("configuration key " + key + " is missing (" + kind + " expected)");
  }
  return found->second;
}

// The standard conversions say only "stoi" or "stod" when they fail; a host
// needs to know which line of its configuration to mend.
int OCRConfig::readInt(const std::string& key) {
  const std::string& value = valueOf(key, "an integer");
  try {
    // stoi skips leading white space and stops at the first character that does not fit, so "4x"
    // reads as 4 and "0.9" as 0.
    return std::stoi(value);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("configuration key " + key + " needs an integer, not \"" + value +
                                "\"");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("configuration key " + key + ": \"" + value +
                            "\" is out of the integer range");
  }
}

double OCRConfig::readReal(const std::string& key) {
  const std::string& value = valueOf(key, "a number");
  try {
    return std::stod(value);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("configuration key " + key + " needs a number, not \"" + value +
                                "\"");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("configuration key " + key + ": \"" + value +
                            "\" is out of the range of a double");
  }
}

// A missing key is added empty, so config_map ends up naming every key the
// library knows, whether or not the configuration had it.
std::string OCRConfig::readString(const std::string& key) { return config_map[key]; }

}  // namespace ArduxOCR
