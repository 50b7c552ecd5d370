// The character-list reader: every entry it gives is valid UTF-8 without a
// line feed, and a refusal is its only error. (An entry may still end in a
// carriage return: only a line's last one is dropped.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ardux/CharacterList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  try {
    for (const std::string& entry : parseCharacterList(content, "fuzz")) {
      if (!isValidUtf8(entry.data(), entry.size())) std::abort();
      if (entry.find('\n') != std::string::npos) std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
