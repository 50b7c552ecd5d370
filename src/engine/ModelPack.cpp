#include "ardux/ModelPack.h"

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <iterator>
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

namespace {

// The scripts a request can ask for; a pack reads one or more of them.
enum Script : unsigned { kLatin = 1, kSimplifiedHan = 2, kTraditionalHan = 4 };

// Tesseract's codes of the Latin-script languages. The Latin pack's alphabet
// is Latin-1 with Œ œ Š š Ž ž Ÿ: these languages are read, though a letter
// outside it (Polish ł, Czech ř, Turkish ğ, Vietnamese ơ) is read as the
// nearest letter it has or not at all.
const char* const kLatinCodes[] = {
    "afr", "aze", "bos", "bre", "cat", "ceb", "ces", "cos", "cym",     "dan", "deu",
    "eng", "enm", "epo", "est", "eus", "fao", "fil", "fin", "fra",     "frk", "frm",
    "fry", "gla", "gle", "glg", "hat", "hrv", "hun", "ind", "isl",     "ita", "ita_old",
    "jav", "kmr", "lat", "lav", "lit", "ltz", "mlt", "mri", "msa",     "nld", "nor",
    "oci", "pol", "por", "que", "ron", "slk", "slv", "spa", "spa_old", "sqi", "srp_latn",
    "swa", "swe", "tgl", "ton", "tur", "uzb", "vie", "yor", "latin"};

struct Pack {
  const char* name;
  unsigned scripts;
  const char* reads;
};

// In modelPackLanguages() order: a request goes to the first that reads it all.
const Pack kPacks[] = {
    {"en", kLatin, "Latin script (the letters of Latin-1 and Œ œ Š š Ž ž Ÿ)"},
    {"zh", kLatin | kSimplifiedHan, "Simplified Chinese and Latin script"},
};

std::string lowerTrimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  std::string out = text.substr(first, last - first + 1);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The scripts of one code, 0 for a code we do not know.
unsigned scriptsOf(const std::string& code) {
  for (const Pack& pack : kPacks) {
    if (code == pack.name) return pack.scripts;
  }
  for (const char* latin : kLatinCodes) {
    if (code == latin) return kLatin;
  }
  if (code == "chi_sim" || code == "hans") return kSimplifiedHan;
  if (code == "chi_tra" || code == "hant") return kTraditionalHan;
  return 0;
}

std::string knownCodes() {
  std::string known;
  for (const LanguagePack& pack : languagePacks()) {
    for (const std::string& code : pack.codes) known += (known.empty() ? "" : " ") + code;
  }
  return known;
}

}  // namespace

const std::vector<LanguagePack>& languagePacks() {
  static const std::vector<LanguagePack> packs = [] {
    std::vector<LanguagePack> out;
    for (const Pack& pack : kPacks) {
      LanguagePack entry{pack.name, pack.reads, {pack.name}};
      if (pack.scripts & kSimplifiedHan) entry.codes.push_back("chi_sim");
      if (pack.scripts == kLatin) {
        entry.codes.insert(entry.codes.end(), std::begin(kLatinCodes), std::end(kLatinCodes));
      }
      out.push_back(entry);
    }
    return out;
  }();
  return packs;
}

std::string packForLanguage(const std::string& request) {
  unsigned wanted = 0;
  size_t start = 0;
  while (true) {
    const size_t plus = request.find('+', start);
    const std::string code = lowerTrimmed(request.substr(start, plus - start));
    const unsigned scripts = scriptsOf(code);
    if (scripts == 0) {
      throw std::invalid_argument(
          (code.empty() ? "no language in '" + request + "'" : "unknown language '" + code + "'") +
          " (known: " + knownCodes() + ")");
    }
    wanted |= scripts;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (const Pack& pack : kPacks) {
    if ((pack.scripts & wanted) == wanted) return pack.name;
  }
  if (wanted & kTraditionalHan) {
    throw std::invalid_argument("no pack reads Traditional Chinese ('" + request +
                                "'): the 'zh' pack reads Simplified Chinese (chi_sim)");
  }
  throw std::invalid_argument("no pack reads all of '" + request + "'");
}

ModelPack modelPack(const std::string& modelsDir, const std::string& language) {
  ModelPack pack;
  pack.language = packForLanguage(language);
  pack.det = modelsDir + "/det/det_model";
  pack.cls = modelsDir + "/det/cls_model";
  if (pack.language == "en") {
    pack.rec = modelsDir + "/rec/rec_model";
    pack.keys = modelsDir + "/keys.txt";
  } else {
    pack.rec = modelsDir + "/" + pack.language + "/rec/rec_model";
    pack.keys = modelsDir + "/" + pack.language + "/keys.txt";
  }
  return pack;
}

bool modelPackInstalled(const ModelPack& pack) {
  for (const std::string* file : {&pack.det, &pack.cls, &pack.rec, &pack.keys}) {
    if (!exists(*file)) return false;
  }
  return true;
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
