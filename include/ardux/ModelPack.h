// Where the models of one language lie in a model folder.
//
//   FOLDER/det/det_model   detector          } shared by every language
//   FOLDER/det/cls_model   line direction    }
//   FOLDER/ori/ori_model   page orientation  }
//   FOLDER/rec/rec_model + FOLDER/keys.txt            the default pack, "en"
//   FOLDER/LANG/rec/rec_model + FOLDER/LANG/keys.txt  any other pack, e.g. "zh"
#ifndef ARDUX_MODELPACK_H
#define ARDUX_MODELPACK_H

#include <string>

namespace ArduxOCR {

struct ModelPack {
  std::string detModel;
  std::string clsModel;
  std::string recModel;
  std::string keysFile;
  std::string oriModel;

  // The default language.
  static const char* const kDefaultLanguage;

  // The paths of language `lang` in `folder`. Throws std::invalid_argument
  // when `lang` is not a language name (2 to 8 lowercase ASCII letters), and
  // std::runtime_error naming the language and the missing file when the
  // folder holds no recogniser or character list for it. The shared models
  // are not checked here: loading them reports their own errors.
  static ModelPack find(const std::string& folder, const std::string& lang = kDefaultLanguage);
};

}  // namespace ArduxOCR

#endif  // ARDUX_MODELPACK_H
