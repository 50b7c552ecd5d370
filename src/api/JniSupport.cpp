#include "JniSupport.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// When a virtual machine loads the library: at most four C library heaps for
// the threads of the process, unless the host chose a number itself
// (MALLOC_ARENA_MAX). With one heap per thread (the default allows eight per
// core) a pool of engines used by many threads holds many heaps' worth of
// free pages; four keep the memory of a long run flat at no measured cost.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
#ifdef __GLIBC__
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
#endif
  return JNI_VERSION_1_8;
}

namespace jni_support {

void releaseFreeMemory() {
#ifdef __GLIBC__
  // Every eighth request: often enough to keep a long run's memory flat,
  // rarely enough that faulting the pages back in costs nothing measurable.
  constexpr unsigned kRequestsPerTrim = 8;
  static std::atomic<unsigned> requests{0};
  if (++requests % kRequestsPerTrim == 0) malloc_trim(0);
#endif
}

void throwJava(JNIEnv* env, const char* className, const std::string& message) {
  if (env->ExceptionCheck()) return;  // one is already pending
  jclass type = env->FindClass(className);
  if (type != nullptr) env->ThrowNew(type, message.c_str());
}

namespace {

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool utf8Of(JNIEnv* env, jstring text, std::string& out) {
  const jsize n = env->GetStringLength(text);
  const jchar* units = env->GetStringChars(text, nullptr);
  if (units == nullptr) return false;
  out.clear();
  out.reserve(static_cast<size_t>(n) * 3);
  for (jsize i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form: refused rather than turned into another name.
      env->ReleaseStringChars(text, units);
      throwJava(env, "java/lang/IllegalArgumentException",
                "string is not valid UTF-16: a lone surrogate at index " + std::to_string(i));
      return false;
    }
    if (c == 0) {
      out += "\xC0\x80";
    } else {
      appendUtf8(out, c);
    }
  }
  env->ReleaseStringChars(text, units);
  return true;
}

jstring javaStringOf(JNIEnv* env, const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  std::vector<jchar> units;
  units.reserve(n);
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    uint32_t c = 0xFFFD;
    size_t len = 1;
    size_t need = 0;
    uint32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07, min = 0x10000;
    }
    if (need > 0) {
      size_t k = 1;
      for (; k <= need && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k)
        c = (c << 6) | (p[i + k] & 0x3F);
      if (k == need + 1 && c >= min && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
        len = need + 1;
      } else {
        c = 0xFFFD;
      }
    }
    if (c >= 0x10000) {
      units.push_back(static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<jchar>(c));
    }
    i += len;
  }
  return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

}  // namespace jni_support
