// JNI exports of com.ardux.ocr.NativeLibrary. No C++ exception may reach the
// virtual machine: failures become Java exceptions, and a missing input file
// is the empty string the request returns.
#include <jni.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "ardux/OCRConfig.h"
#include "ardux/OcrRequest.h"

namespace {

void throwJava(JNIEnv* env, const char* className, const std::string& message) {
  if (env->ExceptionCheck()) return;  // one is already pending
  jclass type = env->FindClass(className);
  if (type != nullptr) env->ThrowNew(type, message.c_str());
}

// The bytes of a Java string (modified UTF-8) for the length of one call.
class JavaChars {
 public:
  JavaChars(JNIEnv* env, jstring text) : env_(env), text_(text) {
    chars_ = env->GetStringUTFChars(text, nullptr);
  }
  ~JavaChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  JavaChars(const JavaChars&) = delete;
  JavaChars& operator=(const JavaChars&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_;
};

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
    const JavaChars a(env, first);
    const JavaChars b(env, second);
    if (a.get() == nullptr || b.get() == nullptr) return nullptr;  // OutOfMemoryError pending
    if (checkConfig) {
      try {
        ArduxOCR::OCRConfig check(a.get(), false);
      } catch (const std::exception& e) {
        throwJava(env, "java/lang/IllegalArgumentException", e.what());
        return nullptr;
      }
    }
    const char* result = request(a.get(), b.get());
    jstring text = env->NewStringUTF(result);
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
