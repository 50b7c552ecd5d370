/*
 * Drives the C interface from creation of a handle through detection and copying of the text to
 * its destruction, and checks return values, buffer contents and the messages on standard error.
 * The fixture models read a drawn page of two lines, and the answers are compared with fixed text,
 * with the C++ engine or with a second handle. A handle keeps the text of its last successful
 * detection, so the order of calls matters: detect first, then ask for the length, then copy.
 * Other checks run outside programs to inspect the exported names and a whole cycle, or count the
 * process's threads while a handle lives.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "ardux/OcrApi.h"
#include "ardux/OcrLite.h"

using test_support::fixture;

namespace {

// Two lines, both darker on the left (upright for the classifier fixture).
cv::Mat twoLinePage() {
  cv::Mat img(200, 400, CV_8UC3, cv::Scalar::all(255));
  test_support::drawBlockLine(img, {30, 30}, "xx x");
  test_support::drawBlockLine(img, {30, 120}, "xxx x");
  return img;
}

// Owns the handle and destroys it at the end of the scope, so it must not be copied. Creation can
// fail and leave it null, which OcrDestroy accepts.
struct Handle {
  OcrEngineHandle h;
  Handle()
      : h(OcrInit(fixture("det_dark.onnx").c_str(), fixture("cls_left_right.onnx").c_str(),
                  fixture("rec_blocks.onnx").c_str(), fixture("rec_blocks_keys.txt").c_str(), 1)) {}
  ~Handle() { OcrDestroy(h); }
};

// The status is left untouched when the pipe cannot be opened, so callers set it to -1 beforehand.
// Otherwise it is what pclose returns, where 0 means the command exited with 0.
std::string runCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  *status = pclose(pipe);
  return out;
}

// Threads of this process (the runtime's pools start theirs when a session
// opens and stop them when it closes).
size_t processThreads() {
  // Linux lists one entry per thread in this folder, the calling thread included.
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The thread count once it has reached `want`, or after 2 s what it is then. A
// thread that has been joined can still be listed a moment longer, and one just
// started may not be listed yet.
size_t threadsSettlingAt(size_t want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t n = processThreads();
  // Returns as soon as the count matches. On a timeout the last count goes back to the caller,
  // whose comparison then fails with the real number.
  while (n != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = processThreads();
  }
  return n;
}

// The thread count once it has stayed the same for 50 ms (at most 2 s).
size_t settledThreads() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t n = processThreads();
  for (auto since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t now = processThreads();
    if (now != n) {
      n = now;
      // A change restarts the 50 ms: if the count last changes 30 ms in, the earliest return is at
      // about 80 ms.
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(50)) {
      break;
    }
  }
  return n;
}

std::string storedText(OcrEngineHandle h) {
  // The length already includes room for the terminator. It is 0 for a null handle, which gives an
  // empty buffer and so an empty string.
  std::vector<char> buf(OcrGetLen(h));
  if (buf.empty() || OcrGetResult(h, buf.data(), static_cast<int32_t>(buf.size())) == 0) return "";
  return buf.data();
}

}  // namespace

TEST(OcrApi, ExportsTheFunctionsUnderTheirCNames) {
  int status = -1;
  // nm prints address, type and name for each defined symbol. A function exported with C++ linkage
  // would appear under a mangled name and not be found below.
  const std::string symbols = runCommand("nm -D --defined-only '" ARDUX_LIBRARY_FILE "'", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> defined;
  std::istringstream lines(symbols);
  std::string address, type, name;
  while (lines >> address >> type >> name) defined.insert(name);
  for (const char* fn :
       {"OcrInit", "OcrInitThreads", "OcrDetect", "OcrGetLen", "OcrGetResult", "OcrDestroy"}) {
    EXPECT_EQ(defined.count(fn), 1u) << fn;
  }
}

TEST(OcrApi, CProgramRunsAWholeCycle) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), twoLinePage());
  // Each path is put in single quotes, so that the shell passes it on as one argument even if it
  // contains spaces.
  const std::string command = std::string("'" ARDUX_C_CYCLE "' '") + fixture("det_dark.onnx") +
                              "' '" + fixture("cls_left_right.onnx") + "' '" +
                              fixture("rec_blocks.onnx") + "' '" + fixture("rec_blocks_keys.txt") +
                              "' '" + dir.path() + "' page.png";
  int status = -1;
  const std::string out = runCommand(command, &status);
  EXPECT_EQ(status, 0) << out;
  // The markers enclose the text, so a final newline left in it would show before ">>". Either
  // order of the two lines is accepted.
  EXPECT_TRUE(out == "<<xx x\nxxx x>>\n" || out == "<<xxx x\nxx x>>\n") << out;
}

TEST(OcrApi, DetectStoresTextAndGetResultCopiesItWithoutTheFinalNewline) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), twoLinePage());
  cv::imwrite(dir.file("blank.png"), cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255)));
  Handle handle;
  ASSERT_NE(handle.h, nullptr);

  // Before any detection: length 1, an empty string for any buffer of 1 or more.
  EXPECT_EQ(OcrGetLen(handle.h), 1);
  // The '?' shows that the terminator is really written, and not just found there.
  char one[1] = {'?'};
  EXPECT_EQ(OcrGetResult(handle.h, one, 1), 1);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(OcrGetResult(handle.h, one, 0), 0);

  OcrDetectParams params{};
  EXPECT_EQ(OcrDetect(handle.h, dir.path().c_str(), "page.png", &params), 1);
  const int32_t len = OcrGetLen(handle.h);
  // 5 characters for "xx x" and its newline, 6 for "xxx x" and its newline, and 1 for the
  // terminator make 12.
  ASSERT_EQ(len, static_cast<int32_t>(std::strlen("xx x\nxxx x\n") + 1));
  // The filler reveals which bytes are written. Without the final newline the text has 10
  // characters, so the terminator lands at index 10 and index 11 keeps its '#'.
  std::vector<char> exact(len, '#');
  EXPECT_EQ(OcrGetResult(handle.h, exact.data(), len), 1);
  const std::string text(exact.data());
  EXPECT_TRUE(text == "xx x\nxxx x" || text == "xxx x\nxx x") << text;
  EXPECT_EQ(exact[len - 1], '#');  // the byte at the text's length is not written

  // 11 bytes would hold the 10 characters and their terminator, yet the call is refused: the size
  // asked for is the one OcrGetLen reports. A refusal must leave the buffer untouched.
  std::vector<char> shorter(len - 1, '#');
  EXPECT_EQ(OcrGetResult(handle.h, shorter.data(), len - 1), 0);
  EXPECT_EQ(std::string(shorter.begin(), shorter.end()), std::string(len - 1, '#'));
  EXPECT_EQ(OcrGetResult(handle.h, exact.data(), -1), 0);
  EXPECT_EQ(OcrGetResult(handle.h, nullptr, len), 0);

  // A detection without text keeps the text of the last one that found some.
  EXPECT_EQ(OcrDetect(handle.h, dir.path().c_str(), "blank.png", &params), 0);
  EXPECT_EQ(OcrGetLen(handle.h), len);
}

TEST(OcrApi, ZeroFieldsTakeTheDefaultsAndOthersPassThrough) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), twoLinePage());
  OcrLite reference;
  reference.initModels(fixture("det_dark.onnx"), fixture("cls_left_right.onnx"),
                       fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  Handle handle;
  // The params go to the handle, and the fields after them are what the C++ engine gets directly.
  // Equal text from both shows how the handle filled in the zeros, field by field. Negative zero
  // compares equal to zero and so must take the default as well.
  struct Case {
    const char* name;
    OcrDetectParams params;
    int padding, maxSideLen;
    float boxScoreThresh, boxThresh, unClipRatio;
  } cases[] = {
      {"all zero", {0, 0, 0.f, 0.f, 0.f}, 50, 1024, 0.6f, 0.3f, 2.0f},
      {"negative zero", {0, 0, -0.0f, -0.0f, -0.0f}, 50, 1024, 0.6f, 0.3f, 2.0f},
      {"only boxThresh", {0, 0, 0.f, 0.45f, 0.f}, 50, 1024, 0.6f, 0.45f, 2.0f},
      {"all given", {10, 200, 0.3f, 0.2f, 1.2f}, 10, 200, 0.3f, 0.2f, 1.2f},
      {"negative passes through", {-5, -1, 0.5f, 0.3f, 1.5f}, -5, -1, 0.5f, 0.3f, 1.5f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectResult expected =
        reference.detect(dir.path().c_str(), "page.png", c.padding, c.maxSideLen, c.boxScoreThresh,
                         c.boxThresh, c.unClipRatio, true, true, "0");
    ASSERT_EQ(OcrDetect(handle.h, dir.path().c_str(), "page.png", &c.params),
              expected.resultText.empty() ? 0 : 1);
    std::vector<char> buf(OcrGetLen(handle.h));
    OcrGetResult(handle.h, buf.data(), static_cast<int32_t>(buf.size()));
    std::string want = expected.resultText;
    // The engine's text ends in a newline, which OcrGetResult leaves out.
    if (!want.empty()) want.pop_back();
    EXPECT_EQ(std::string(buf.data()), want);
  }
}

TEST(OcrApi, FailuresReturnNullOrZeroWithAOneLineMessage) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("broken.png"), "not an image");
  {
    test_support::CapturedStream err(2);
    EXPECT_EQ(
        OcrInit("/nonexistent/det", fixture("cls_left_right.onnx").c_str(),
                fixture("rec_blocks.onnx").c_str(), fixture("rec_blocks_keys.txt").c_str(), 1),
        nullptr);
    const std::string message = err.release();
    EXPECT_EQ(message.rfind("OcrInit: cannot load the models: ", 0), 0u) << message;
    EXPECT_EQ(message.back(), '\n');
  }
  {
    test_support::CapturedStream err(2);
    // The other paths are empty strings, which are not null, so the message shows that the null
    // check comes before any attempt to load.
    EXPECT_EQ(OcrInit(nullptr, "", "", "", 1), nullptr);
    EXPECT_EQ(err.release(), "OcrInit: a model or keys path is NULL\n");
  }
  Handle handle;
  OcrDetectParams params{};
  {
    test_support::CapturedStream err(2);
    EXPECT_EQ(OcrDetect(handle.h, dir.path().c_str(), "broken.png", &params), 0);
    EXPECT_EQ(err.release(), "OcrDetect: cannot read image: " + dir.file("broken.png") + "\n");
  }
  {
    test_support::CapturedStream err(2);
    EXPECT_EQ(OcrDetect(handle.h, nullptr, "x.png", &params), 0);
    // The path and the name are given here and only the parameters are null; both calls print the
    // same line into one capture.
    EXPECT_EQ(OcrDetect(handle.h, "", "x.png", nullptr), 0);
    EXPECT_EQ(err.release(),
              "OcrDetect: path, image name or parameters is NULL\n"
              "OcrDetect: path, image name or parameters is NULL\n");
  }
  // Without its character list the recogniser would read every line as
  // nothing: the handle is refused.
  test_support::CapturedStream err(2);
  OcrEngineHandle noKeys =
      OcrInit(fixture("det_dark.onnx").c_str(), fixture("cls_left_right.onnx").c_str(),
              fixture("rec_blocks.onnx").c_str(), "/nonexistent/keys", 1);
  EXPECT_EQ(err.release(),
            "OcrInit: cannot load the models: character list /nonexistent/keys: No such file or "
            "directory\n");
  EXPECT_EQ(noKeys, nullptr);
}

TEST(OcrApi, InitThreadsSizesEachModelsPoolAndReadsAsOcrInit) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), twoLinePage());
  OcrDetectParams params{};
  // Created with OcrInit, so its text is the standard that OcrInitThreads has to match at each
  // thread count.
  Handle reference;
  ASSERT_EQ(OcrDetect(reference.h, dir.path().c_str(), "page.png", &params), 1);
  const std::string expected = storedText(reference.h);

  // A pool of N threads is the caller's thread and N - 1 of the runtime's,
  // for each of the three models.
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    // Threads already running, such as those of the reference handle, belong to the baseline. It
    // must have settled, or a thread still ending would falsify the difference.
    const size_t before = settledThreads();
    OcrEngineHandle h = OcrInitThreads(
        fixture("det_dark.onnx").c_str(), fixture("cls_left_right.onnx").c_str(),
        fixture("rec_blocks.onnx").c_str(), fixture("rec_blocks_keys.txt").c_str(), threads);
    ASSERT_NE(h, nullptr);
    // One thread needs no extra ones, 3 * 0 = 0; three threads need 3 * 2 = 6.
    const size_t pools = 3u * static_cast<size_t>(threads - 1);
    EXPECT_EQ(threadsSettlingAt(before + pools), before + pools);
    ASSERT_EQ(OcrDetect(h, dir.path().c_str(), "page.png", &params), 1);
    EXPECT_EQ(storedText(h), expected);
    OcrDestroy(h);
    // Destroying the handle must end its pools, which brings the count back to the baseline.
    EXPECT_EQ(threadsSettlingAt(before), before);
  }

  // The first two messages are given in full, while the third stops before the system's reason.
  // All are therefore compared as a prefix, with the closing newline checked separately.
  struct Case {
    const char* name;
    const char* det;
    int32_t threads;
    const char* message;
  } failures[] = {
      {"negative threads", "det", -1, "OcrInitThreads: threads must be 0 or more, not -1\n"},
      {"null path", nullptr, 1, "OcrInitThreads: a model or keys path is NULL\n"},
      {"missing model", "/nonexistent/det", 1, "OcrInitThreads: cannot load the models: "},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    test_support::CapturedStream err(2);
    EXPECT_EQ(OcrInitThreads(c.det, fixture("cls_left_right.onnx").c_str(),
                             fixture("rec_blocks.onnx").c_str(),
                             fixture("rec_blocks_keys.txt").c_str(), c.threads),
              nullptr);
    const std::string message = err.release();
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(message.back(), '\n');
  }
}

TEST(OcrApi, NullHandleIsAnsweredWithZeroOrIgnored) {
  OcrDetectParams params{};
  char buf[8];
  EXPECT_EQ(OcrDetect(nullptr, "", "x.png", &params), 0);
  EXPECT_EQ(OcrGetLen(nullptr), 0);
  EXPECT_EQ(OcrGetResult(nullptr, buf, sizeof buf), 0);
  // There is no return value to check; the test passes if the call comes back.
  OcrDestroy(nullptr);
}
