// JNI exports of com.ardux.ocr.NativeLibrary. No C++ exception may reach the
// virtual machine: failures become Java exceptions, and a missing input file
// is the empty string the request returns.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "ardux/OCRConfig.h"
#include "ardux/OcrRequest.h"

namespace {

void throwJava(JNIEnv* env, const char* className, const std::string& message) {
  if (env->ExceptionCheck()) return;  // one is already pending
  jclass type = env->FindClass(className);
  if (type != nullptr) env->ThrowNew(type, message.c_str());
}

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

// A Java string as standard UTF-8. (GetStringUTFChars gives modified UTF-8,
// where a character beyond U+FFFF becomes two 3-byte halves: a file named
// with one would not be found.) U+0000 stays the two bytes C0 80, so a
// string never ends early. A lone surrogate has no UTF-8 form: the string is
// refused with an IllegalArgumentException rather than turned into another
// name. False when a Java exception is pending (that one, or an
// OutOfMemoryError when the characters could not be had).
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

// A Java string from UTF-8 bytes. (NewStringUTF expects modified UTF-8 and
// misreads 4-byte sequences.) A byte that starts no valid sequence becomes
// U+FFFD.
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

using Request = const char* (*)(const char*, const char*);

// Runs request on the two strings and returns its text as a Java string.
// checkConfig, when set, reads the first string as a configuration first so
// that a malformed one is told apart from a failed recognition.
jstring callRequest(JNIEnv* env, jstring first, jstring second, const char* names, Request request,
                    bool checkConfig) {
  if (first == nullptr || second == nullptr) {
    throwJava(env, "java/lang/NullPointerException", names);
    return nullptr;
  }
  try {
    std::string a, b;
    if (!utf8Of(env, first, a) || !utf8Of(env, second, b)) return nullptr;
    if (checkConfig) {
      try {
        ArduxOCR::OCRConfig check(a.c_str(), false);
      } catch (const std::exception& e) {
        throwJava(env, "java/lang/IllegalArgumentException", e.what());
        return nullptr;
      }
    }
    const char* result = request(a.c_str(), b.c_str());
    jstring text = nullptr;
    try {
      text = javaStringOf(env, result);
    } catch (...) {
      OcrFreeResult(result);
      throw;
    }
    OcrFreeResult(result);
    return text;
  } catch (const std::exception& e) {
    throwJava(env, "java/lang/RuntimeException", e.what());
  } catch (...) {
    throwJava(env, "java/lang/RuntimeException", "unknown native failure");
  }
  return nullptr;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_ardux_ocr_NativeLibrary_detectText(
    JNIEnv* env, jclass, jstring configText, jstring imagePath) {
  return callRequest(env, configText, imagePath, "configText and imagePath must not be null",
                     OcrDecode, true);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_ardux_ocr_NativeLibrary_ocrOrientation(
    JNIEnv* env, jclass, jstring modelDir, jstring imagePath) {
  return callRequest(env, modelDir, imagePath, "modelDir and imagePath must not be null",
                     OcrOrientation, false);
}
