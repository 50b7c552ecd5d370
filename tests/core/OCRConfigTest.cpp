/*
 * Checks how OCRConfig turns "key value" lines into typed members and a map of the raw strings,
 * and how Utility splits a text or file into lines. Most tests build their input with
 * configText(), which supplies the numeric keys, because a missing one makes the constructor
 * throw. The second constructor argument chooses between a file path (true) and the configuration
 * text itself (false). Failures go through expectThrows(), which compares both the exception type
 * and the exact message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "ardux/OCRConfig.h"
#include "ardux/Utility.h"

using ArduxOCR::OCRConfig;
using ArduxOCR::Utility;

namespace {

// Every numeric key with a value of its own, so a key read into the wrong
// member shows.
const std::vector<std::pair<std::string, std::string>> kNumericKeys = {
    {"use_gpu", "1"},
    {"gpu_id", "2"},
    {"gpu_mem", "3000"},
    {"cpu_math_library_num_threads", "6"},
    {"use_mkldnn", "1"},
    {"max_side_len", "1200"},
    {"det_db_thresh", "0.25"},
    {"det_db_box_thresh", "0.55"},
    {"det_db_unclip_ratio", "1.75"},
    {"use_angle_cls", "1"},
    {"cls_thresh", "0.875"},
    {"visualize", "1"},
    {"verbose", "1"},
    {"use_tensorrt", "1"},
    {"use_fp16", "1"},
};

// A configuration with every numeric key except `without`, then `extra`.
std::string configText(const std::string& extra = "", const std::string& without = "") {
  // The extra text goes in last, so a line in it for a key already listed takes effect. Leaving a
  // key out through `without` is the way to test a missing one.
  std::string text;
  for (const auto& kv : kNumericKeys) {
    if (kv.first != without) text += kv.first + " " + kv.second + "\n";
  }
  return text + extra;
}

// Passes only if the constructor throws E, or a type derived from it, with exactly this message.
// Another standard exception is reported with its text, so a wrong type is not mistaken for a
// wrong message.
template <typename E>
void expectThrows(const std::string& text, const std::string& message) {
  try {
    OCRConfig config(text, false);
    ADD_FAILURE() << "no exception";
  } catch (const E& e) {
    EXPECT_EQ(e.what(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception type: " << e.what();
  }
}

}  // namespace

TEST(OCRConfig, ReadsEveryKeyIntoItsMember) {
  const OCRConfig c(configText("det_model_dir models/det\n"
                               "rec_model_dir models/rec\n"
                               "char_list_file models/keys.txt\n"
                               "cls_model_dir models/cls\n"
                               "language fr\n"
                               "image_direction 180\n"
                               "extra_key kept\n"),
                    false);
  EXPECT_TRUE(c.use_gpu);
  EXPECT_EQ(c.gpu_id, 2);
  EXPECT_EQ(c.gpu_mem, 3000);
  EXPECT_EQ(c.cpu_math_library_num_threads, 6);
  EXPECT_TRUE(c.use_mkldnn);
  EXPECT_EQ(c.max_side_len, 1200);
  // Exact comparison of doubles works here because the text and the literal hold the same decimal
  // number and round to the same value.
  EXPECT_EQ(c.det_db_thresh, 0.25);
  EXPECT_EQ(c.det_db_box_thresh, 0.55);
  EXPECT_EQ(c.det_db_unclip_ratio, 1.75);
  EXPECT_EQ(c.det_model_dir, "models/det");
  EXPECT_EQ(c.rec_model_dir, "models/rec");
  EXPECT_TRUE(c.use_angle_cls);
  EXPECT_EQ(c.char_list_file, "models/keys.txt");
  EXPECT_EQ(c.cls_model_dir, "models/cls");
  EXPECT_EQ(c.cls_thresh, 0.875);
  EXPECT_TRUE(c.visualize);
  EXPECT_TRUE(c.verbose);
  EXPECT_TRUE(c.use_tensorrt);
  EXPECT_TRUE(c.use_fp16);
  EXPECT_EQ(c.language, "fr");
  EXPECT_EQ(c.image_direction, "180");
  // 15 numeric keys and the 7 lines added above give 22 entries. Unknown keys such as extra_key
  // are kept in the map.
  EXPECT_EQ(c.config_map.size(), kNumericKeys.size() + 7);
  EXPECT_EQ(c.config_map.at("extra_key"), "kept");
  EXPECT_EQ(c.config_map.at("gpu_mem"), "3000");
}

// Unlike numeric keys, string keys may be left out: reading one adds it to the map with an empty
// value. That gives 15 + 6 = 21 entries, so the map can hold keys the text never named.
TEST(OCRConfig, MissingStringKeysAreEmptyAndJoinTheMap) {
  const OCRConfig c(configText(), false);
  for (const char* key : {"det_model_dir", "rec_model_dir", "char_list_file", "cls_model_dir",
                          "language", "image_direction"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(c.config_map.count(key), 1u);
    EXPECT_EQ(c.config_map.at(key), "");
  }
  EXPECT_EQ(c.config_map.size(), kNumericKeys.size() + 6);
  EXPECT_EQ(c.det_model_dir, "");
  EXPECT_EQ(c.cls_model_dir, "");
  EXPECT_EQ(c.language, "");
}

TEST(OCRConfig, LineFormatRules) {
  // Each row appends its text to a full configuration and looks up one key. A line splits at its
  // first space, so " #x y" has the empty key and the value "#x y", and "  " has an empty key and
  // an empty value. White space before the value is dropped, but what follows the value stays.
  struct Case {
    const char* what;
    std::string text;  // appended to a full configuration
    std::string key;
    // Tells whether the key is in the map at all. A string key that no line sets is still present
    // with an empty value, so the comment and tab rows expect "language" or "det_model_dir" to be
    // there but empty.
    bool present;
    std::string value;
  } cases[] = {
      {"one byte is too short", "x\n", "x", false, ""},
      {"two bytes are a key", "ab\n", "ab", true, ""},
      {"comment", "# det_model_dir x\n", "# det_model_dir", false, ""},
      {"comment does not set its key", "# det_model_dir x\n", "det_model_dir", true, ""},
      {"space before # is no comment", " #x y\n", "", true, "#x y"},
      {"split at the first space", "det_model_dir /models/my dir\n", "det_model_dir", true,
       "/models/my dir"},
      {"leading white space leaves the value", "language \t\v\f fr  \n", "language", true, "fr  "},
      {"white space only is empty", "language  \t \r\n", "language", true, ""},
      {"tab does not split", "language\tfr\n", "language\tfr", true, ""},
      {"tab does not split (no such key)", "language\tfr\n", "language", true, ""},
      {"carriage return stays", "language fr\r\n", "language", true, "fr\r"},
      {"key keeps its carriage return", "ab\r\n", "ab\r", true, ""},
      {"two spaces give the empty key", "  \n", "", true, ""},
      {"last line wins", "language fr\nlanguage de\n", "language", true, "de"},
      {"last line without line feed", "language fr", "language", true, "fr"},
      {"empty lines between", "\n\n\nlanguage it\n\n", "language", true, "it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OCRConfig config(configText(c.text), false);
    // Stops the test on a wrong count, because at() below would throw for a key that is not there.
    ASSERT_EQ(config.config_map.count(c.key), c.present ? 1u : 0u);
    if (c.present) {
      EXPECT_EQ(config.config_map.at(c.key), c.value);
    }
  }
}

TEST(OCRConfig, ConversionsReadLikeStoiAndStod) {
  struct Case {
    std::string line;
    // Returning double lets bool, int and double members share one table. A bool arrives as 0 or
    // 1, so "use_gpu 7" is expected as 1, and 2147483647 is held exactly by a double.
    std::function<double(const OCRConfig&)> member;
    // Integer conversion stops at the first character that does not fit, so "0.9" reads as 0 and
    // "0x10" as 0 in base 10. Real conversion accepts both forms, so "0x10" gives 16. use_fp16 is
    // read as a real number: 0.5 is not zero and switches it on, while visualize 0.9 stays off.
    double expected;
  } cases[] = {
      {"use_gpu 0", [](const OCRConfig& c) { return c.use_gpu; }, 0},
      {"use_gpu 1", [](const OCRConfig& c) { return c.use_gpu; }, 1},
      {"use_gpu    7", [](const OCRConfig& c) { return c.use_gpu; }, 1},
      {"use_gpu -1", [](const OCRConfig& c) { return c.use_gpu; }, 1},
      {"visualize 0.9", [](const OCRConfig& c) { return c.visualize; }, 0},  // integer 0
      {"max_side_len 960px", [](const OCRConfig& c) { return c.max_side_len; }, 960},
      {"max_side_len +12", [](const OCRConfig& c) { return c.max_side_len; }, 12},
      {"gpu_id -3", [](const OCRConfig& c) { return c.gpu_id; }, -3},
      {"gpu_id 2147483647", [](const OCRConfig& c) { return c.gpu_id; }, 2147483647},
      {"gpu_id 0x10", [](const OCRConfig& c) { return c.gpu_id; }, 0},  // base 10
      {"det_db_thresh .3", [](const OCRConfig& c) { return c.det_db_thresh; }, 0.3},
      {"det_db_thresh 1e-2x", [](const OCRConfig& c) { return c.det_db_thresh; }, 0.01},
      {"det_db_thresh 0x10", [](const OCRConfig& c) { return c.det_db_thresh; }, 16},
      {"cls_thresh inf", [](const OCRConfig& c) { return c.cls_thresh; }, HUGE_VAL},
      {"use_fp16 0.0", [](const OCRConfig& c) { return c.use_fp16; }, 0},
      {"use_fp16 -0", [](const OCRConfig& c) { return c.use_fp16; }, 0},
      {"use_fp16 0.5", [](const OCRConfig& c) { return c.use_fp16; }, 1},  // a real, not 0
      {"use_fp16 nan", [](const OCRConfig& c) { return c.use_fp16; }, 1},
      {"use_angle_cls 0", [](const OCRConfig& c) { return c.use_angle_cls; }, 0},
      {"use_angle_cls 2", [](const OCRConfig& c) { return c.use_angle_cls; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The line comes after the default for the same key and therefore replaces it.
    EXPECT_EQ(c.member(OCRConfig(configText(c.line + "\n"), false)), c.expected);
  }
}

// A key that is absent and a key with an empty value get different messages, though both throw
// std::invalid_argument. Numbers that are well formed but too large throw std::out_of_range.
TEST(OCRConfig, BadNumbersNameTheirKey) {
  expectThrows<std::invalid_argument>(
      configText("", "max_side_len"),
      "configuration key max_side_len is missing (an integer expected)");
  expectThrows<std::invalid_argument>(configText("", "det_db_thresh"),
                                      "configuration key det_db_thresh is missing (a number "
                                      "expected)");
  expectThrows<std::invalid_argument>(configText("max_side_len \n"),
                                      "configuration key max_side_len needs an integer, not \"\"");
  expectThrows<std::invalid_argument>(configText("gpu_mem px960\n"),
                                      "configuration key gpu_mem needs an integer, not \"px960\"");
  expectThrows<std::invalid_argument>(configText("use_fp16 yes\n"),
                                      "configuration key use_fp16 needs a number, not \"yes\"");
  // One above the largest int, 2147483647, which the conversion test accepts.
  expectThrows<std::out_of_range>(
      configText("gpu_id 2147483648\n"),
      "configuration key gpu_id: \"2147483648\" is out of the integer range");
  // The largest double is about 1.8e308, so 1e400 cannot be represented.
  expectThrows<std::out_of_range>(
      configText("cls_thresh 1e400\n"),
      "configuration key cls_thresh: \"1e400\" is out of the range of a double");
  // Keys are read in member order and the first failure ends the reading.
  expectThrows<std::invalid_argument>(configText("verbose x\nuse_gpu y\n", "max_side_len"),
                                      "configuration key use_gpu needs an integer, not \"y\"");
  // verbose stands first in the text, yet cls_thresh is reported, so the order of reading does not
  // follow the order of the lines.
  expectThrows<std::invalid_argument>(configText("verbose x\ncls_thresh y\n"),
                                      "configuration key cls_thresh needs a number, not \"y\"");
}

TEST(OCRConfig, CarriageReturnLineEndsStayOnTheValues) {
  std::string text;
  for (char c : configText("det_model_dir models/det\n# comment\n\nlanguage en\n")) {
    // Puts "\r" before each line feed, which turns the text into one with Windows line ends.
    if (c == '\n') text += '\r';
    text += c;
  }
  const OCRConfig config(text, false);
  // Numbers survive because conversion stops at the "\r"; string values further down keep it as
  // their last character.
  EXPECT_EQ(config.max_side_len, 1200);
  EXPECT_EQ(config.det_db_unclip_ratio, 1.75);
  EXPECT_TRUE(config.use_angle_cls);
  EXPECT_EQ(config.det_model_dir, "models/det\r");
  EXPECT_EQ(config.language, "en\r");
  // Without its line feed the blank line is just "\r", too short to count as a key, whereas "ab\r"
  // would be stored.
  EXPECT_EQ(config.config_map.count("\r"), 0u);  // the blank line is one byte long
  EXPECT_EQ(config.config_map.count("# comment\r"), 0u);
}

TEST(OCRConfig, ReadsAFileAndReportsOneThatCannotBeOpened) {
  test_support::TempDir dir;
  const std::string path = dir.file("ocr.cfg");
  // The text ends without a line feed, so this also covers a last line that the file does not
  // terminate.
  test_support::writeFile(path, configText("language de"));
  const OCRConfig config(path, true);
  EXPECT_EQ(config.language, "de");
  EXPECT_EQ(config.max_side_len, 1200);

  // The text of a configuration is not taken for a file name, nor the other way round.
  EXPECT_THROW(OCRConfig(configText(), true), std::runtime_error);

  // A folder is a path that exists but cannot be read as a file; it has to give the same message
  // as a missing file.
  for (const std::string& bad : {dir.file("missing.cfg"), dir.path()}) {
    SCOPED_TRACE(bad);
    test_support::CapturedStream out(1);
    try {
      OCRConfig c(bad, true);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "no such label file: " + bad);
    }
    // The error is carried by the exception alone, with nothing printed on standard output.
    EXPECT_EQ(out.release(), "");
  }
}

TEST(OCRConfig, PrintsTheMapInKeyOrder) {
  OCRConfig config(configText("zeta last\nalpha first\n"), false);
  // The constructor needs the full set of keys, so the map is replaced afterwards to keep the
  // expected output short. The entries are given out of order, and the empty key sorts before "a"
  // and "b".
  config.config_map = {{"b", "2"}, {"a", "one"}, {"", "empty key"}};
  test_support::CapturedStream out(1);
  config.PrintConfigInfo();
  EXPECT_EQ(out.release(),
            "======= Ardux.OCR inference config======\n"
            " : empty key\n"
            "a : one\n"
            "b : 2\n"
            "=======End of Ardux.OCR inference config======\n");
}

TEST(OCRConfig, SplitKeepsTheNonEmptyRuns) {
  const OCRConfig config(configText(), false);
  // split() is called on an object, so a valid configuration is built first although its values
  // play no part.
  const struct {
    // Each character of the delimiters separates on its own: "=;" cuts "key=value;x" at both
    // signs. Neighbouring, leading and trailing delimiters give no empty parts, and with no
    // delimiters the whole text is one part.
    std::string text, delimiters;
    std::vector<std::string> parts;
  } cases[] = {
      {",a,,b,", ",", {"a", "b"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"a b\tc", " \t", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
      {"key=value;x", "=;", {"key", "value", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " by " + c.delimiters);
    EXPECT_EQ(config.split(c.text, c.delimiters), c.parts);
  }
}

TEST(Utility, ReadsLinesOfTextsAndFiles) {
  // A line feed ends a line rather than starting another, so "a" and "a\n" both give one line,
  // while "\n" gives one empty line and "" gives none. Carriage returns stay, and so does a zero
  // byte, which is why that row passes explicit lengths.
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    // PrintToString shows control characters as escapes, so a failing row can be recognised in the
    // output.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(Utility::ReadDict2(c.text, false), c.lines);
    // The same content goes through a file as well, so reading from text and from a file must
    // agree. Each round overwrites list.txt.
    test_support::writeFile(dir.file("list.txt"), c.text);
    EXPECT_EQ(Utility::ReadDict(dir.file("list.txt")), c.lines);
    EXPECT_EQ(Utility::ReadDict2(dir.file("list.txt"), true), c.lines);
  }
  try {
    Utility::ReadDict2(dir.file("none.txt"), true);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // This is the same message that OCRConfig gives for a configuration file it cannot open.
    EXPECT_EQ(e.what(), "no such label file: " + dir.file("none.txt"));
  }
}
