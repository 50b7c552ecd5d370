// JNI exports of com.ardux.ocr.OcrEngine: one native engine per handle, its
// models loaded once. The Java class keeps a pool of handles and gives each
// to one thread at a time. No C++ exception reaches the virtual machine.
#include <jni.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "JniSupport.h"
#include "RequestDocument.h"
#include "RequestSupport.h"
#include "ardux/OcrLite.h"

namespace {

using jni_support::javaStringOf;
using jni_support::throwJava;
using jni_support::utf8Of;

// What one handle points to. The language is kept here because it is passed with every detection,
// not when the models load.
struct JavaEngine {
  OcrLite ocr;
  std::string language;
};

// The handle is the pointer value itself, so nothing can be checked here: it must come from
// nativeCreate and not have been destroyed yet. Handle 0 becomes a null pointer.
JavaEngine* engineOf(jlong handle) { return reinterpret_cast<JavaEngine*>(handle); }

}  // namespace

// Builds an engine and returns its address as the handle. A return of 0 means that no engine was
// made; the failures handled here raise a Java exception with it.
extern "C" JNIEXPORT jlong JNICALL Java_com_ardux_ocr_OcrEngine_nativeCreate(JNIEnv* env, jclass,
                                                                             jstring modelsDir,
                                                                             jstring language,
                                                                             jint threads) {
  if (modelsDir == nullptr || language == nullptr) {
    throwJava(env, "java/lang/NullPointerException", "modelsDir and language must not be null");
    return 0;
  }
  try {
    std::string dir, lang;
    if (!utf8Of(env, modelsDir, dir) || !utf8Of(env, language, lang)) return 0;
    // With dir "/m" the files are /m/det/det_model, /m/det/cls_model, /m/rec/rec_model and
    // /m/keys.txt, the layout modelPack gives for "en".
    const request_support::ModelFiles files{dir + "/det/det_model", dir + "/det/cls_model",
                                            dir + "/rec/rec_model", dir + "/keys.txt"};
    // Checked before loading so that the first missing file is named in an
    // IllegalArgumentException; a failure while loading becomes a RuntimeException instead.
    for (const std::string* file : {&files.det, &files.cls, &files.rec, &files.keys}) {
      if (!request_support::pathExists(*file)) {
        throwJava(env, "java/lang/IllegalArgumentException", "model file not found: " + *file);
        return 0;
      }
    }
    auto engine = std::make_unique<JavaEngine>();
    engine->language = lang;
    // The thread count and the optimization flag are set before the models load, so that they are
    // in place when loading starts.
    engine->ocr.setIntraThreads(threads);
    engine->ocr.fullOptimization = true;
    request_support::loadRequestModels(engine->ocr, files, false);
    // Ownership passes to the Java side here, and only nativeDestroy frees the engine. Until this
    // line the unique_ptr frees it if loading throws.
    return reinterpret_cast<jlong>(engine.release());
  } catch (const std::exception& e) {
    throwJava(env, "java/lang/RuntimeException",
              std::string("cannot load the models: ") + e.what());
  } catch (...) {
    throwJava(env, "java/lang/RuntimeException", "cannot load the models");
  }
  return 0;
}

// Reads one image with the engine behind handle. An empty string means the image is missing, while
// null accompanies a failure, so the caller can tell the two apart.
extern "C" JNIEXPORT jstring JNICALL Java_com_ardux_ocr_OcrEngine_nativeDetect(JNIEnv* env, jclass,
                                                                               jlong handle,
                                                                               jstring imagePath) {
  if (imagePath == nullptr) {
    throwJava(env, "java/lang/NullPointerException", "imagePath must not be null");
    return nullptr;
  }
  if (handle == 0) {
    throwJava(env, "java/lang/IllegalStateException", "the engine is closed");
    return nullptr;
  }
  try {
    std::string image;
    if (!utf8Of(env, imagePath, image)) return nullptr;
    // As the request answers a missing image: a reason and the empty result.
    if (!request_support::pathExists(image)) {
      std::fprintf(stderr, "Target image not found: %s\n", image.c_str());
      return javaStringOf(env, "");
    }
    JavaEngine* engine = engineOf(handle);
    const std::string document =
        request_support::requestDocument(engine->ocr, image, true, "0", engine->language, true);
    jni_support::releaseFreeMemory();
    return javaStringOf(env, document.c_str());
  } catch (const std::exception& e) {
    throwJava(env, "java/lang/RuntimeException", e.what());
  } catch (...) {
    throwJava(env, "java/lang/RuntimeException", "unknown native failure");
  }
  return nullptr;
}

// Handle 0 is harmless, since deleting a null pointer does nothing. Any other handle must be
// passed once only, and not while nativeDetect is still using it.
extern "C" JNIEXPORT void JNICALL Java_com_ardux_ocr_OcrEngine_nativeDestroy(JNIEnv*, jclass,
                                                                             jlong handle) {
  delete engineOf(handle);
}
