// The configuration reader on arbitrary text: it may refuse, never crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ardux/OCRConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const ArduxOCR::OCRConfig config(text, false);
    (void)config.split(text, " \n");
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
