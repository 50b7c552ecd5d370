/*
 * Checks how ModelPack::find turns a model directory and an optional language into file paths. The
 * fixture builds a small tree of packs, some incomplete on purpose, and deletes it after each
 * test. Missing files must give a runtime_error, refused names an invalid_argument.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ardux/ModelPack.h"

namespace fs = std::filesystem;
using ArduxOCR::ModelPack;

namespace {

class ModelPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ardux_pack_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left under the same name.
    fs::remove_all(dir_);
    for (const char* f :
         {"rec/rec_model", "keys.txt", "zh/rec/rec_model", "zh/keys.txt", "fr/rec/rec_model"}) {
      fs::create_directories((dir_ / f).parent_path());
      std::ofstream(dir_ / f) << "x";
    }
    fs::create_directories(dir_ / "de/rec/rec_model");  // a folder where the model should be
    std::ofstream(dir_ / "de/keys.txt") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ModelPackTest, DefaultAndOtherPacksShareTheDetectorAndClassifiers) {
  const std::string d = dir_.string();
  const ModelPack en = ModelPack::find(d);
  EXPECT_EQ(en.recModel, d + "/rec/rec_model");
  EXPECT_EQ(en.keysFile, d + "/keys.txt");
  const ModelPack zh = ModelPack::find(d, "zh");
  EXPECT_EQ(zh.recModel, d + "/zh/rec/rec_model");
  EXPECT_EQ(zh.keysFile, d + "/zh/keys.txt");
  for (const ModelPack* p : {&en, &zh}) {
    // The tree holds none of these three files, so find has to return their paths without
    // requiring them.
    EXPECT_EQ(p->detModel, d + "/det/det_model");
    EXPECT_EQ(p->clsModel, d + "/det/cls_model");
    EXPECT_EQ(p->oriModel, d + "/ori/ori_model");
  }
}

TEST_F(ModelPackTest, MissingPackNamesTheLanguageAndTheFile) {
  struct Case {
    const char* lang;
    const char* missing;
  };
  // ja has neither file and the recogniser is the one named; fr lacks its keys; de has keys but a
  // directory at the model path, so mere existence is not enough.
  for (const Case& c : {Case{"ja", "ja/rec/rec_model"}, Case{"fr", "fr/keys.txt"},
                        Case{"de", "de/rec/rec_model"}}) {
    try {
      ModelPack::find(dir_.string(), c.lang);
      ADD_FAILURE() << c.lang << " found";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      // The quotes matter: the path ja/rec/rec_model would already satisfy a search for a bare ja.
      EXPECT_NE(msg.find(std::string("\"") + c.lang + "\""), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.missing), std::string::npos) << msg;
    }
  }
}

TEST_F(ModelPackTest, OnlyPlainLanguageNamesAreAccepted) {
  for (const char* lang :
       {"", "z", "ZH", "zh/../..", "../zh", "zh-cn", "zh_CN", "abcdefghi", " zh"}) {
    EXPECT_THROW(ModelPack::find(dir_.string(), lang), std::invalid_argument) << lang;
  }
}

}  // namespace
