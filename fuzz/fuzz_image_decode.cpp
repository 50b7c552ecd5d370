// Image files of any bytes through the engine, as a host hands them in: each
// is recognised or refused with std::invalid_argument, within the pixel
// limit (kept small here so that every run stays quick).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ardux/Engine.h"
#include "ardux/InputLimits.h"
#include "ardux/OcrLite.h"

namespace {

// The settings every host reads a page with.
const ardux::ReadOptions kRead = ardux::defaultReadOptions();

OcrLite* engine = nullptr;
std::string folder;

// The scratch folder goes with the process when libFuzzer ends a run normally.
void removeFolder() {
  std::remove((folder + "input").c_str());
  rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setMaxImagePixels(4000000);
  const char* models = std::getenv("ARDUX_FUZZ_MODELS");
  const std::string m = models != nullptr ? models : ARDUX_FIXTURE_MODELS;
  engine = new OcrLite();
  engine->setNumThread(1);
  engine->initModels(m + "/det/det_model", m + "/det/cls_model", m + "/rec/rec_model",
                     m + "/keys.txt");
  char pattern[] = "/tmp/ardux-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  folder = std::string(pattern) + "/";
  std::atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = folder + "input";
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);
  try {
    engine->detect(folder.c_str(), "input", kRead.padding, kRead.maxSideLen, kRead.boxScoreThresh,
                   kRead.boxThresh, kRead.unClipRatio, kRead.doAngle, kRead.mostAngle, "0");
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
