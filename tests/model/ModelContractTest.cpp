/*
 * Checks that the contract a model file carries, a JSON record of its role and input format, is
 * compared with what the library does, and that a mismatch stops the load. The helpers form a
 * chain: contract() writes the JSON, stamped() appends it to a fixture model as hand-encoded
 * protobuf bytes, and openIn() loads the result through the wrapper for a role. The table test
 * sends good and bad contracts down that chain. Other tests pin the SHA-256 digest that ties a
 * recogniser to its character list, and load through the C interface and the packs in the source
 * tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ardux/AngleNet.h"
#include "ardux/CharacterList.h"
#include "ardux/CrnnNet.h"
#include "ardux/DbNet.h"
#include "ardux/ModelContract.h"
#include "ardux/ModelPack.h"
#include "ardux/OcrApi.h"
#include "ardux/OcrLite.h"
#include "ardux/OrientationNet.h"
#include "ardux/Sha256.h"

using test_support::fixture;

namespace {

// SHA-256 of "x\n", the list of the recogniser fixture.
const std::string kKeysX = "73cb3858a687a8494ca3323053016282f3dad39d42cf62ca4e79dda2aac7d9ac";

// Encodes n as a protobuf varint: seven bits to a byte, lowest group first, with the top bit set
// on bytes that have a successor. 300 becomes 0xAC 0x02: 300 & 0x7F is 44, which is 0xAC with the
// top bit, and 300 >> 7 leaves 2. Zero skips the loop and still gives one byte.
std::string varint(size_t n) {
  std::string out;
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  return out + static_cast<char>(n);
}

// Writes tag, length and body. The tag is the field number shifted left by three plus wire type 2,
// so field 14 gives 14 * 8 + 2 = 114. It is written as a single byte, which works for field
// numbers up to 15; 16 would give 130 and need a two-byte varint.
std::string lengthDelimited(int field, const std::string& body) {
  return static_cast<char>(field << 3 | 2) + varint(body.size()) + body;
}

// A copy of the fixture model with the contract entry among its metadata:
// a ModelProto field 14 (metadata_props) appended to the serialised model.
std::string stamped(const test_support::TempDir& dir, const std::string& model,
                    const std::string& json) {
  // Within the metadata entry, field 1 is the key and field 2 the value.
  const std::string entry = lengthDelimited(1, kContractKey) + lengthDelimited(2, json);
  // The name depends on the model alone, so stamping the same model again in one directory
  // overwrites the earlier copy. Load it before stamping the next.
  const std::string path = dir.file("stamped-" + model);
  // Appending is enough because protobuf parsers accept fields in any order and add a repeated
  // field's new element to those already read. The fixture itself needs no decoding.
  test_support::writeFile(path,
                          test_support::readFile(fixture(model)) + lengthDelimited(14, entry));
  return path;
}

// The contract the exporter writes for each role, with the fields given
// after the input rule.
std::string contract(const std::string& role, const std::string& rest) {
  // rest is pasted in as it stands, so unless it is empty it must begin with its own comma. An
  // empty rest still gives valid JSON that lacks the role's extra fields, which the "labels
  // missing" case relies on.
  std::string feed, input;
  if (role == "detector") {
    feed = R"("channels":"BGR","mean":[123.675,116.28,103.53],)"
           R"("norm":[0.017124753831663668,0.017507002801120448,0.017429193899782137])";
    input = R"({"height":0,"width":0,"multiple":32})";
  } else if (role == "orientation") {
    feed =
        R"("channels":"BGR","mean":[0,0,0],"norm":[0.00392156862745098,0.00392156862745098,0.00392156862745098])";
    input = R"({"height":224,"width":224,"multiple":1})";
  } else {
    // Any role other than the two above lands here, and any but "classifier" gets the recogniser's
    // input rule, so a mistyped role raises no error in this helper.
    feed =
        R"("channels":"BGR","mean":[127.5,127.5,127.5],"norm":[0.007843138,0.007843138,0.007843138])";
    input = role == "classifier" ? R"({"height":48,"width":192,"multiple":1})"
                                 : R"({"height":48,"width":0,"multiple":1})";
  }
  return R"({"version":1,"role":")" + role + R"(",)" + feed + R"(,"input":)" + input + rest + "}";
}

// The fields that tie a recogniser to its list. classes is the number of entries plus two, so one
// entry needs 3. This string is built from kKeysX and has to stay below it, since globals in one
// source file are initialised in the order they are defined.
const std::string kRecognizer =
    R"(,"classes":3,"keys_entries":1,"keys_sha256":")" + kKeysX + R"(","trained_with":"fixture")";

enum class Slot { Detector, Classifier, Recognizer, Orientation };

// Opens model in the slot's wrapper (the recogniser with keys).
void openIn(Slot slot, const std::string& model, const std::string& keys) {
  // Each wrapper lives only inside its case block, so a successful load is torn down at once,
  // while a failed one passes its exception on to the caller.
  switch (slot) {
    case Slot::Detector: {
      DbNet net;
      net.initModel(model);
      break;
    }
    case Slot::Classifier: {
      AngleNet net;
      net.initModel(model);
      break;
    }
    case Slot::Recognizer: {
      CrnnNet net;
      // Only this slot uses keys; the other three ignore it, which is why their table rows can
      // leave it empty.
      net.initModel(model, keys);
      EXPECT_NE(net.session, nullptr);
      break;
    }
    case Slot::Orientation: {
      OrientationNet net;
      net.initModel(model);
      break;
    }
  }
}

}  // namespace

// The inputs are chosen for their padding. SHA-256 works on 64-byte blocks and adds one marker
// byte and an eight-byte length. 56 + 9 = 65 spills into a second block, while the 112-byte text
// leaves 48 bytes, and 48 + 9 = 57 still fits. The million bytes fill exactly 15,625 blocks, so
// the padding takes a block of its own.
TEST(Sha256, KnownDigestsAcrossBlockBoundaries) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block that ends the message.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"x\n", kKeysX},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters so that a failure does not print the million-byte input.
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(sha256Hex(c.input), c.digest);
  }
}

TEST(ModelContract, ListDigestIsOfTheEntriesAsTheLibraryReadsThem) {
  // A byte-order mark, carriage returns and a missing last line feed change
  // the file, not the list.
  for (const char* file : {"x\n", "x", "\xEF\xBB\xBFx\r\n"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(characterListDigest(parseCharacterList(file, "keys")), kKeysX);
  }
  // Each entry is hashed with one line feed after it, and blank entries count: "a", "" and " "
  // become "a\n", "\n" and " \n". Dropping a blank entry would change the digest, as it would
  // shift the classes that follow it.
  EXPECT_EQ(characterListDigest({"a", "", " "}), sha256Hex("a\n\n \n"));
}

TEST(ModelContract, OpeningChecksTheContractTheModelCarries) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("keys.txt"), "x\n");
  test_support::writeFile(dir.file("other.txt"), "y\n");
  // The three lists fail in different ways: other.txt has one entry like keys.txt, so only the
  // digest can tell them apart, while longer.txt already differs in its count.
  test_support::writeFile(dir.file("longer.txt"), "x\ny\n");
  // One row is one load. Several rows also fix the order of the checks: the "version 2" contract
  // lacks most fields, yet the refusal must name the version, and the "RGB planes" row has no
  // mean, yet the refusal must name the channels. "wrong class count" has 4 classes for 2 entries,
  // which agrees with itself and fails only against the one-entry list; 5 classes for 1 entry
  // contradicts itself.
  struct Case {
    const char* name;
    Slot slot;
    std::string model;  // a fixture
    std::string json;   // "": the fixture as it is, without a contract
    std::string keys;
    // Parts of the message, which also names the model file; none: it opens.
    std::vector<std::string> refused;
  } cases[] = {
      {"no contract", Slot::Recognizer, "rec_blocks.onnx", "", "keys.txt", {}},
      {"good recogniser",
       Slot::Recognizer,
       "rec_blocks.onnx",
       contract("recognizer", kRecognizer),
       "keys.txt",
       {}},
      {"the list with BOM and CRLF",
       Slot::Recognizer,
       "rec_blocks.onnx",
       contract("recognizer", kRecognizer),
       "bom.txt",
       {}},
      {"good detector",
       Slot::Detector,
       "det_dark.onnx",
       contract("detector",
                R"(,"trained_for":{"side":1024,"border":50,"box_score":0.5,"box_thresh":0.3,)"
                R"("unclip":1.6})"),
       "",
       {}},
      {"good classifier",
       Slot::Classifier,
       "cls_left_right.onnx",
       contract("classifier", R"(,"labels":[0,180])"),
       "",
       {}},
      {"good orientation",
       Slot::Orientation,
       "ori_quadrant.onnx",
       contract("orientation", R"(,"labels":[0,90,180,270])"),
       "",
       {}},
      {"orientation as one grey plane",
       Slot::Orientation,
       "ori_quadrant.onnx",
       R"({"version":1,"role":"orientation","channels":"GRAY","mean":[0],"norm":[0.003921569],)"
       R"("input":{"height":224,"width":224,"multiple":1},"labels":[0,90,180,270]})",
       "",
       {"field \"channels\" is \"GRAY\" but the library feeds the orientation \"BGR\" planes"}},
      {"wrong role",
       Slot::Detector,
       "det_dark.onnx",
       contract("recognizer", kRecognizer),
       "",
       {"field \"role\" is \"recognizer\" but the model is opened as the detector"}},
      {"bad JSON",
       Slot::Recognizer,
       "rec_blocks.onnx",
       R"({"version":1,"role":)",
       "keys.txt",
       {"ardux_contract", "is not valid JSON"}},
      {"not an object",
       Slot::Classifier,
       "cls_left_right.onnx",
       "[1]",
       "",
       {"is not a JSON object"}},
      {"version 2",
       Slot::Classifier,
       "cls_left_right.onnx",
       R"({"version":2,"role":"classifier","layout":"new"})",
       "",
       {"field \"version\" is 2, newer than this library reads (1)"}},
      {"version missing",
       Slot::Classifier,
       "cls_left_right.onnx",
       R"({"role":"classifier"})",
       "",
       {"field \"version\" is missing"}},
      {"unknown role",
       Slot::Classifier,
       "cls_left_right.onnx",
       R"({"version":1,"role":"segmenter"})",
       "",
       {"field \"role\" is \"segmenter\""}},
      {"labels missing",
       Slot::Classifier,
       "cls_left_right.onnx",
       contract("classifier", ""),
       "",
       {"field \"labels\" is missing"}},
      {"mean not numbers",
       Slot::Detector,
       "det_dark.onnx",
       R"({"version":1,"role":"detector","channels":"BGR","mean":"imagenet"})",
       "",
       {"field \"mean\" is not a list of numbers"}},
      {"wrong class count",
       Slot::Recognizer,
       "rec_blocks.onnx",
       contract("recognizer", R"(,"classes":4,"keys_entries":2,"keys_sha256":")" + kKeysX + "\""),
       "keys.txt",
       {"keys.txt lists 1 characters but ", " reads 2", "field \"classes\" is 4"}},
      {"classes and entries disagree",
       Slot::Recognizer,
       "rec_blocks.onnx",
       contract("recognizer", R"(,"classes":5,"keys_entries":1,"keys_sha256":")" + kKeysX + "\""),
       "keys.txt",
       {"field \"classes\" is 5 where its keys_entries 1 need 3"}},
      {"a longer list",
       Slot::Recognizer,
       "rec_blocks.onnx",
       contract("recognizer", kRecognizer),
       "longer.txt",
       {"longer.txt lists 2 characters but ", " reads 1"}},
      {"wrong digest",
       Slot::Recognizer,
       "rec_blocks.onnx",
       contract("recognizer", kRecognizer),
       "other.txt",
       {"other.txt is not the character list ", "field \"keys_sha256\" is " + kKeysX,
        "its digest is " + sha256Hex("y\n")}},
      {"digest not hexadecimal",
       Slot::Recognizer,
       "rec_blocks.onnx",
       contract("recognizer", R"(,"classes":3,"keys_entries":1,"keys_sha256":"x")"),
       "keys.txt",
       {"field \"keys_sha256\" is not 64 lower-case hexadecimal digits"}},
      {"wrong mean",
       Slot::Classifier,
       "cls_left_right.onnx",
       R"({"version":1,"role":"classifier","channels":"BGR","mean":[123.675,116.28,103.53],)"
       R"("norm":[0.007843138,0.007843138,0.007843138],)"
       R"("input":{"height":48,"width":192,"multiple":1},"labels":[0,180]})",
       "",
       {"field \"mean\" is [123.675, 116.28, 103.53] but the library subtracts [127.5, 127.5, "
        "127.5]"}},
      {"wrong norm",
       Slot::Recognizer,
       "rec_blocks.onnx",
       R"({"version":1,"role":"recognizer","channels":"BGR","mean":[127.5,127.5,127.5],)"
       R"("norm":[0.0078125,0.0078125,0.0078125],"input":{"height":48,"width":0,"multiple":1})" +
           kRecognizer + "}",
       "keys.txt",
       {"field \"norm\" is [0.0078125, 0.0078125, 0.0078125]"}},
      {"RGB planes",
       Slot::Recognizer,
       "rec_blocks.onnx",
       R"({"version":1,"role":"recognizer","channels":"RGB"})",
       "keys.txt",
       {"field \"channels\" is \"RGB\", neither \"BGR\" nor \"GRAY\""}},
      {"one grey plane where the library feeds three",
       Slot::Classifier,
       "cls_left_right.onnx",
       R"({"version":1,"role":"classifier","channels":"GRAY","mean":[127.5],"norm":[0.007843138],)"
       R"("input":{"height":48,"width":192,"multiple":1},"labels":[0,180]})",
       "",
       {"field \"channels\" is \"GRAY\" but the library feeds the classifier \"BGR\" planes"}},
      {"recogniser height 32",
       Slot::Recognizer,
       "rec_blocks.onnx",
       R"({"version":1,"role":"recognizer","channels":"BGR","mean":[127.5,127.5,127.5],)"
       R"("norm":[0.007843138,0.007843138,0.007843138],"input":{"height":32,"width":0,"multiple":1})" +
           kRecognizer + "}",
       "keys.txt",
       {"field \"input.height\" is 32 but the library feeds the recognizer a height of 48"}},
      {"detector rounded to 64",
       Slot::Detector,
       "det_dark.onnx",
       R"({"version":1,"role":"detector","channels":"BGR","mean":[123.675,116.28,103.53],)"
       R"("norm":[0.017124753,0.017507004,0.017429193],"input":{"height":0,"width":0,"multiple":64}})",
       "",
       {"field \"input.multiple\" is 64 but the library rounds"}},
      {"classifier labels swapped",
       Slot::Classifier,
       "cls_left_right.onnx",
       contract("classifier", R"(,"labels":[180,0])"),
       "",
       {"field \"labels\" is [180, 0] but the library reads the classifier's classes as [0, 180]"}},
      {"orientation label unknown",
       Slot::Orientation,
       "ori_quadrant.onnx",
       contract("orientation", R"(,"labels":[0,45,180,270])"),
       "",
       {"field \"labels\" is [0, 45"}},
  };
  // The same single entry as keys.txt behind a byte-order mark and a CRLF ending. The table only
  // names the file, so writing it here, before the loop, is early enough.
  test_support::writeFile(dir.file("bom.txt"), "\xEF\xBB\xBFx\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty json loads the fixture untouched, which shows that a model without a contract is
    // still accepted.
    const std::string model = c.json.empty() ? fixture(c.model) : stamped(dir, c.model, c.json);
    const std::string keys = dir.file(c.keys);
    // No expected fragments means the load has to succeed; the continue keeps such rows away from
    // the failure branch below.
    if (c.refused.empty()) {
      EXPECT_NO_THROW(openIn(c.slot, model, keys));
      continue;
    }
    try {
      // Only std::runtime_error is caught below. Ort::Exception derives from std::exception
      // directly, so an error raised by the runtime itself is not mistaken for a refusal by the
      // contract check and fails the test.
      openIn(c.slot, model, keys);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // The path searched for is the one actually loaded, so for a stamped model it is the
      // temporary copy and not the fixture.
      EXPECT_NE(message.find(model), std::string::npos) << message;
      for (const std::string& part : c.refused) {
        EXPECT_NE(message.find(part), std::string::npos) << message;
      }
    }
  }
}

TEST(ModelContract, AFailedCheckLeavesTheWrapperAsItWas) {
  test_support::TempDir dir;
  AngleNet net;
  net.initModel(fixture("cls_left_right.onnx"));
  // Kept for comparison only and never dereferenced, so it does no harm if the session behind it
  // has been replaced.
  Ort::Session* before = net.session.get();
  const std::string model =
      stamped(dir, "cls_left_right.onnx", contract("classifier", R"(,"labels":[90,270])"));
  // The labels [90,270] are well formed but wrong for a classifier, so the file is a readable
  // model and the load fails on its contract. The wrapper may therefore replace its session only
  // after the contract has passed.
  EXPECT_THROW(net.initModel(model), std::runtime_error);
  EXPECT_EQ(net.session.get(), before);
}

TEST(ModelContract, OrientationLabelsComeInTheModelsOrder) {
  test_support::TempDir dir;
  OrientationNet net;
  // The four known angles in another order are accepted, unlike the classifier's swapped labels in
  // the table. The wrapper takes the order over into labels, so a class index keeps its meaning
  // for this model.
  net.initModel(
      stamped(dir, "ori_quadrant.onnx", contract("orientation", R"(,"labels":[180,90,0,270])")));
  EXPECT_EQ(net.labels, (std::vector<std::string>{"180", "90", "0", "270"}));
  // A blank page ties and the first class wins.
  EXPECT_EQ(net.getOrientation(cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(255))), "180");
}

TEST(ModelContract, TheCHandleIsRefusedWithTheMessageLogged) {
  test_support::TempDir dir;
  const std::string models = fixture("models_contract");
  // Descriptor 2 is standard error, where the C interface writes its message. The capture has to
  // start before OcrInit and be released before the text can be examined.
  test_support::CapturedStream err(2);
  OcrEngineHandle h =
      OcrInit((models + "/det/det_model").c_str(), (models + "/det/cls_model").c_str(),
              (models + "/rec/rec_model").c_str(), (models + "/other_keys.txt").c_str(), 1);
  const std::string message = err.release();
  EXPECT_EQ(h, nullptr);
  // The handle is expected to be null here, so this call also requires OcrDestroy to accept null.
  OcrDestroy(h);
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this text; whatever follows is left open.
  EXPECT_EQ(message.rfind("OcrInit: cannot load the models: " + models +
                              "/other_keys.txt is not "
                              "the character list " +
                              models + "/rec/rec_model was trained with",
                          0),
            0u)
      << message;
  // With its own list the stamped pack reads a page.
  OcrEngineHandle good =
      OcrInit((models + "/det/det_model").c_str(), (models + "/det/cls_model").c_str(),
              (models + "/rec/rec_model").c_str(), (models + "/keys.txt").c_str(), 1);
  EXPECT_NE(good, nullptr);
  OcrDestroy(good);
}

// Whatever contract the shipped models carry, the library opens every pack
// with its own list, and the orientation model.
TEST(ModelContract, EveryShippedPackOpens) {
  // ARDUX_SOURCE_DIR is supplied by the build, so this test and the next need the real models in
  // the source tree and not the fixtures.
  const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models";
  for (const std::string& language : modelPackLanguages()) {
    SCOPED_TRACE(language);
    // A new engine for each language, so no pack can pass on the strength of models loaded for the
    // one before.
    OcrLite engine;
    EXPECT_NO_THROW(loadModelPack(engine, modelPack(models, language)));
  }
  OrientationNet orientation;
  EXPECT_NO_THROW(orientation.initModel(models + "/ori/ori_model"));
  // Four labels are required whether they come from a contract in the model or from the wrapper's
  // defaults.
  EXPECT_EQ(orientation.labels.size(), 4u);
}

// The shipped English recogniser with a list of ten entries: refused, the
// list named.
TEST(ModelContract, TheShippedRecogniserRefusesAShortList) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("ten.txt"), "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  CrnnNet net;
  try {
    // The wrapper gets a real model with a list of the wrong length. The message must begin with
    // the path of the list, because that is the file the user has to change.
    net.initModel(std::string(ARDUX_SOURCE_DIR) + "/models/rec/rec_model", dir.file("ten.txt"));
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(dir.file("ten.txt") + " lists 10 characters but ", 0), 0u)
        << e.what();
  }
}
