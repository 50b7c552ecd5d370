// Where the trained models live and which files make up the pack of a
// language, shared by the command-line tool and the Python package so that
// both find and check the models the same way.
//
// Layout of a models folder:
//   det/det_model, det/cls_model   detector and direction classifier (every language)
//   rec/rec_model, keys.txt        recogniser and character list of "en"
//   zh/rec/rec_model, zh/keys.txt  recogniser and character list of "zh"
//   ori/ori_model                  page orientation
#ifndef ARDUX_MODEL_PACK_H
#define ARDUX_MODEL_PACK_H

#include <stdexcept>
#include <string>
#include <vector>

class OcrLite;

// The four files the engine loads for one language.
struct ModelPack {
  std::string language;
  std::string det;
  std::string cls;
  std::string rec;
  std::string keys;
};

// A model or character-list file that is not there. what() is
// "PATH: no such file", or a longer text naming the missing pack.
class MissingModelFile : public std::runtime_error {
 public:
  MissingModelFile(const std::string& path, const std::string& message)
      : std::runtime_error(message), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The models folder used when the caller names none: PREFIX/share/ardux-ocr/models
// when this library is installed under PREFIX and that folder exists, else the
// models/ folder of the source tree the library was built from. Never throws;
// the folder returned may not exist.
std::string defaultModelsDir();

// The languages with a pack layout, in the order they are listed in messages.
const std::vector<std::string>& modelPackLanguages();

// The files of language's pack under modelsDir. Throws std::invalid_argument
// for a language without a layout; does not look at the files.
ModelPack modelPack(const std::string& modelsDir, const std::string& language);

// Checks that every file of pack is there, loads the three models and the
// character list into engine (configured beforehand: threads, switches) and
// checks that the list belongs to the recogniser. Throws MissingModelFile for
// a missing file, std::runtime_error when the list does not match the
// recogniser, and whatever the model loading throws (Ort::Exception).
void loadModelPack(OcrLite& engine, const ModelPack& pack);

#endif  // ARDUX_MODEL_PACK_H
