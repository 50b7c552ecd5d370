// JNI exports of com.ardux.ocr.NativeLibrary. No C++ exception may reach the
// virtual machine: failures become Java exceptions, and a missing input file
// is the empty string the request returns.
#include <jni.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "JniSupport.h"
#include "ardux/OCRConfig.h"
#include "ardux/OcrRequest.h"

namespace {

using jni_support::javaStringOf;
using jni_support::throwJava;
using jni_support::utf8Of;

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
    jni_support::releaseFreeMemory();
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
