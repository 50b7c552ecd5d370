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

// One pack and the language codes that choose it: its own name, Tesseract's
// codes of the languages it reads, and a word on what it reads.
struct LanguagePack {
  std::string pack;
  std::string reads;
  std::vector<std::string> codes;
};

// Every pack with a layout, in modelPackLanguages() order.
const std::vector<LanguagePack>& languagePacks();

// The pack that reads a language request: a pack name ("en", "zh"), a
// Tesseract language code ("eng", "fra", "deu", "chi_sim") or several joined
// by '+' ("eng+chi_sim"), which gives the first pack that reads them all
// (the Chinese pack reads Latin too). Case and surrounding white space are
// ignored. Throws std::invalid_argument naming the known codes for an empty
// or unknown code, and for a known language no pack reads ("chi_tra").
std::string packForLanguage(const std::string& request);

// The files of language's pack under modelsDir, language being any request
// packForLanguage takes; the pack's language is the pack's name. Throws
// std::invalid_argument as packForLanguage does; does not look at the files.
ModelPack modelPack(const std::string& modelsDir, const std::string& language);

// Whether every file of pack is there (what loadModelPack checks first).
bool modelPackInstalled(const ModelPack& pack);

// Checks that every file of pack is there, loads the three models and the
// character list into engine (configured beforehand: threads, switches) and
// checks that the list belongs to the recogniser. Throws MissingModelFile for
// a missing file, std::runtime_error when the list does not match the
// recogniser, and whatever the model loading throws (Ort::Exception).
void loadModelPack(OcrLite& engine, const ModelPack& pack);

#endif  // ARDUX_MODEL_PACK_H
