/*
 * Gives C callers a handle around an ardux::Engine. OcrInit or OcrInitThreads loads the models,
 * OcrDetect reads a page and keeps its text in the handle, OcrGetLen and OcrGetResult hand that
 * text out, and OcrDestroy ends the handle. Exceptions from loading and reading are printed to
 * stderr and become null or 0, so they do not cross into C. The kept text is shared state, so
 * calls on one handle must not overlap.
 */
#include "ardux/OcrApi.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "ardux/Engine.h"

// Callers pass this struct by pointer, so a changed layout would have its fields read at wrong
// offsets; the build stops instead.
static_assert(sizeof(OcrDetectParams) == 20, "OcrDetectParams is five packed 4-byte fields");

struct OcrEngine {
  std::unique_ptr<ardux::Engine> engine;
  // Text of the last OcrDetect that returned 1; a call that returns 0 leaves it as it was.
  std::string storedText;
};

namespace {

// Zero means "not set", so a caller cannot ask for 0 itself: boxScoreThresh 0 becomes the preset
// 0.6, while 0.45 stays.
int32_t orDefault(int32_t v, int32_t fallback) { return v == 0 ? fallback : v; }
float orDefault(float v, float fallback) { return v == 0.0f ? fallback : v; }

}  // namespace

namespace {

// The engine of OcrInit and OcrInitThreads; intraThreads 0 keeps the
// runtime's default pool. Failures are printed under the caller's name.
OcrEngineHandle initHandle(const char* name, const char* detPath, const char* clsPath,
                           const char* recPath, const char* keysPath, int32_t numThread,
                           int32_t intraThreads, bool fullOptimization) {
  if (detPath == nullptr || clsPath == nullptr || recPath == nullptr || keysPath == nullptr) {
    std::fprintf(stderr, "%s: a model or keys path is NULL\n", name);
    return nullptr;
  }
  OcrEngine* handle = nullptr;
  try {
    // The files as the caller names them, and the detector at its fixed side.
    ardux::EngineOptions options = ardux::defaultEngineOptions();
    // A non-empty detector path makes the Engine constructor load these files instead of looking
    // up a language pack.
    options.files = {"", detPath, clsPath, recPath, keysPath};
    options.interThreads = numThread;
    options.intraThreads = intraThreads;
    options.fullOptimization = fullOptimization;
    options.sizeDetectorToText = false;
    // Allocated before the engine, so when the Engine constructor throws, the delete after the
    // handlers frees the half-built handle.
    handle = new OcrEngine();
    handle->engine = std::make_unique<ardux::Engine>(options);
    return handle;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot load the models: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: cannot load the models\n", name);
  }
  delete handle;
  return nullptr;
}

}  // namespace

extern "C" OcrEngineHandle OcrInit(const char* detPath, const char* clsPath, const char* recPath,
                                   const char* keysPath, int32_t numThread) {
  return initHandle("OcrInit", detPath, clsPath, recPath, keysPath, numThread, 0, false);
}

extern "C" OcrEngineHandle OcrInitThreads(const char* detPath, const char* clsPath,
                                          const char* recPath, const char* keysPath,
                                          int32_t threads) {
  if (threads < 0) {
    std::fprintf(stderr, "OcrInitThreads: threads must be 0 or more, not %d\n",
                 static_cast<int>(threads));
    return nullptr;
  }
  return initHandle("OcrInitThreads", detPath, clsPath, recPath, keysPath, 1, threads, true);
}

extern "C" int8_t OcrDetect(OcrEngineHandle handle, const char* path, const char* imgName,
                            OcrDetectParams* param) {
  if (handle == nullptr) return 0;
  if (path == nullptr || imgName == nullptr || param == nullptr) {
    std::fprintf(stderr, "OcrDetect: path, image name or parameters is NULL\n");
    return 0;
  }
  try {
    // A field left 0 takes the handle's preset.
    ardux::ReadOptions read = ardux::handleReadOptions();
    read.padding = orDefault(param->padding, read.padding);
    read.maxSideLen = orDefault(param->maxSideLen, read.maxSideLen);
    read.boxScoreThresh = orDefault(param->boxScoreThresh, read.boxScoreThresh);
    read.boxThresh = orDefault(param->boxThresh, read.boxThresh);
    read.unClipRatio = orDefault(param->unClipRatio, read.unClipRatio);
    // The two parts are joined without a separator, so path must end in one: "/data/" and "a.png".
    const ardux::Page page = handle->engine->read(std::string(path) + imgName, read);
    const DetectResult& result = page.result();
    if (result.resultText.empty()) return 0;
    handle->storedText = result.resultText;
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OcrDetect: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "OcrDetect: recognition failed\n");
  }
  return 0;
}

extern "C" int32_t OcrGetLen(OcrEngineHandle handle) {
  if (handle == nullptr) return 0;
  return static_cast<int32_t>(handle->storedText.size() + 1);
}

extern "C" int8_t OcrGetResult(OcrEngineHandle handle, char* buf, int32_t bufLen) {
  if (handle == nullptr || buf == nullptr) return 0;
  const std::string& text = handle->storedText;
  // The buffer needs OcrGetLen bytes: "ab\n" has 3, so bufLen must be at least 4. Testing for
  // bufLen <= 0 first keeps a negative length from becoming a huge size_t.
  if (bufLen <= 0 || static_cast<size_t>(bufLen) <= text.size()) return 0;
  // Handled apart because size() - 1 below would wrap around for an empty text.
  if (text.empty()) {
    buf[0] = '\0';
    return 1;
  }
  // The stored text ends in "\n"; the NUL takes its place.
  std::memcpy(buf, text.data(), text.size());
  buf[text.size() - 1] = '\0';
  return 1;
}

extern "C" void OcrDestroy(OcrEngineHandle handle) { delete handle; }
