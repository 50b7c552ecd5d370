#include "ardux/ModelPack.h"

#include <sys/stat.h>

#include <stdexcept>

namespace ArduxOCR {

const char* const ModelPack::kDefaultLanguage = "en";

namespace {

bool isLanguageName(const std::string& lang) {
  if (lang.size() < 2 || lang.size() > 8) return false;
  for (char c : lang) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ModelPack ModelPack::find(const std::string& folder, const std::string& lang) {
  if (!isLanguageName(lang)) {
    throw std::invalid_argument("not a language name: \"" + lang + "\" (e.g. en, zh)");
  }
  const std::string base = folder.empty() ? std::string(".") : folder;
  ModelPack p;
  p.detModel = base + "/det/det_model";
  p.clsModel = base + "/det/cls_model";
  p.oriModel = base + "/ori/ori_model";
  const std::string packDir = lang == kDefaultLanguage ? base : base + "/" + lang;
  p.recModel = packDir + "/rec/rec_model";
  p.keysFile = packDir + "/keys.txt";
  for (const std::string* f : {&p.recModel, &p.keysFile}) {
    if (!isRegularFile(*f)) {
      throw std::runtime_error("no \"" + lang + "\" language pack in " + base + ": " + *f +
                               " is missing");
    }
  }
  return p;
}

}  // namespace ArduxOCR
