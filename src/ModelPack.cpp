#include "ardux/ModelPack.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "ardux/OcrLite.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && fs::exists(path, ec);
}

// A character list from another model would make every class it lacks read as
// nothing, and the pages come out blank or garbled: refuse the pair instead.
// The recogniser answers the list's entries plus the blank and the space.
void checkCharacterList(const CrnnNet& net, const std::string& keysPath) {
  const std::vector<int64_t> shape =
      net.session->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  const int64_t classes = shape.empty() ? -1 : shape.back();
  if (classes <= 0 || static_cast<size_t>(classes) == net.keys.size()) return;  // dynamic: trust
  if (net.keys.size() < 2) throw std::runtime_error(keysPath + ": cannot be read");
  throw std::runtime_error(keysPath + " lists " + std::to_string(net.keys.size() - 2) +
                           " characters but the recogniser reads " + std::to_string(classes - 2) +
                           ": they do not belong together");
}

}  // namespace

std::string defaultModelsDir() {
  // The folder of this library's file, wherever the process found it.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&defaultModelsDir), &info) != 0 && info.dli_fname) {
    std::error_code ec;
    const fs::path library = fs::canonical(info.dli_fname, ec);
    if (!ec) {
      const fs::path installed =
          (library.parent_path() / ARDUX_MODELS_FROM_LIBDIR).lexically_normal();
      if (fs::is_directory(installed, ec)) return installed.string();
    }
  }
  return ARDUX_SOURCE_MODELS;
}

const std::vector<std::string>& modelPackLanguages() {
  static const std::vector<std::string> languages = {"en", "zh"};
  return languages;
}

ModelPack modelPack(const std::string& modelsDir, const std::string& language) {
  ModelPack pack;
  pack.language = language;
  pack.det = modelsDir + "/det/det_model";
  pack.cls = modelsDir + "/det/cls_model";
  if (language == "en") {
    pack.rec = modelsDir + "/rec/rec_model";
    pack.keys = modelsDir + "/keys.txt";
  } else if (language == "zh") {
    pack.rec = modelsDir + "/zh/rec/rec_model";
    pack.keys = modelsDir + "/zh/keys.txt";
  } else {
    std::string known;
    for (const auto& l : modelPackLanguages()) known += (known.empty() ? "'" : ", '") + l + "'";
    throw std::invalid_argument("unknown language '" + language + "' (known: " + known + ")");
  }
  return pack;
}

void loadModelPack(OcrLite& engine, const ModelPack& pack) {
  // The engine reads a missing list as empty and then gives every line blank,
  // so the files are checked here, with the folder named in the message.
  for (const std::string* file : {&pack.det, &pack.cls, &pack.rec, &pack.keys}) {
    // Something there that is not a file (a FIFO, a folder) is the loaders' to refuse.
    if (exists(*file)) continue;
    std::string message = *file + ": no such file";
    if (pack.language != "en" && (file == &pack.rec || file == &pack.keys)) {
      message = "the '" + pack.language + "' model pack is not installed (" + message + ")";
    }
    throw MissingModelFile(*file, message);
  }
  engine.initModels(pack.det, pack.cls, pack.rec, pack.keys);
  checkCharacterList(engine.crnnNet, pack.keys);
}
