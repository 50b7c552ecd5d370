// The configuration of a recognition request: one key and its value per line.
//
// Format: lines are split at line feeds; lines shorter than two bytes and
// lines whose first byte is '#' are skipped; the key runs up to the first
// space, the value is the rest with its leading white space removed (a
// trailing carriage return stays); when a key repeats, its last line wins.
#ifndef ARDUX_OCR_CONFIG_H
#define ARDUX_OCR_CONFIG_H

#include <map>
#include <string>
#include <vector>

namespace ArduxOCR {

class OCRConfig {
 public:
  // Reads the configuration from the file named by source (isFile true) or
  // from the text source itself (isFile false), then converts every key of
  // the members below (integers as std::stoi, reals as std::stod read them;
  // a flag is an integer that is not 0). Throws std::invalid_argument naming
  // the key when a numeric key is missing, empty or does not begin with a
  // number, std::out_of_range naming the key when it does not fit its type,
  // and std::runtime_error("no such label file: " + source) when the file
  // cannot be opened. The first failing key, in member order, is reported.
  OCRConfig(const std::string& source, bool isFile);

  bool use_gpu = false;
  int gpu_id = 0;
  int gpu_mem = 4000;
  int cpu_math_library_num_threads = 1;
  bool use_mkldnn = false;
  // The detection keys' initial values, before the configuration is read.
  // They are read but a request does not detect with them: its settings are
  // ardux::defaultReadOptions() (ardux/Engine.h).
  int max_side_len = 960;
  double det_db_thresh = 0.3;
  double det_db_box_thresh = 0.5;
  double det_db_unclip_ratio = 2.0;
  std::string det_model_dir;
  std::string rec_model_dir;
  bool use_angle_cls = false;
  std::string char_list_file;
  std::string cls_model_dir;
  double cls_thresh = 0.0;
  bool visualize = false;
  bool verbose = false;
  bool use_tensorrt = false;
  bool use_fp16 = false;  // read as a real: true unless it equals 0.0 (NaN is true)
  std::string language;
  std::string image_direction;
  // Every key of the configuration, plus every key above (empty when the
  // configuration lacks it), ordered by key.
  std::map<std::string, std::string> config_map;

  // The key-value map of a configuration file (isFile true) or text, by the
  // format rules above; uses no member. Throws as ReadDict does for a file
  // that cannot be opened.
  std::map<std::string, std::string> LoadConfig(const std::string& source, bool isFile) const;

  // Prints config_map to standard output between two banner lines.
  void PrintConfigInfo() const;

  // The non-empty runs of text that contain none of the bytes of delimiters,
  // in order; uses no member.
  std::vector<std::string> split(const std::string& text, const std::string& delimiters) const;

 private:
  const std::string& valueOf(const std::string& key, const char* kind);
  int readInt(const std::string& key);
  double readReal(const std::string& key);
  std::string readString(const std::string& key);
};

}  // namespace ArduxOCR

#endif  // ARDUX_OCR_CONFIG_H
