// JNI exports of com.ardux.ocr.OcrEngine: one native engine per handle, its
// models loaded once. The Java class keeps a pool of handles and gives each
// to one thread at a time. No C++ exception reaches the virtual machine.
#include <jni.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "JniSupport.h"
#include "RequestSupport.h"
#include "ardux/Engine.h"
#include "ardux/ImageCodec.h"
#include "ardux/ModelPack.h"
#include "ardux/PageImage.h"
#include "ardux/ReadingOrder.h"

namespace {

using jni_support::javaStringOf;
using jni_support::throwJava;
using jni_support::utf8Of;

// The handle is the pointer nativeCreate released, carried as a number. A handle of 0 gives a null
// pointer, so callers test for 0 before they use the engine.
ardux::Engine* engineOf(jlong handle) { return reinterpret_cast<ardux::Engine*>(handle); }

// An input the engine cannot read (java.io.IOException in Java).
class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One page for com.ardux.ocr.Page, flat: the lines in reading order, each
// followed by its words, each followed by its characters. ints holds the
// page's width and height, then per line x, y, width, height and its number
// of words, per word the same with its number of characters, per character
// its box; scores and texts hold one entry per line, word and character in
// the same order. OcrEngine.java takes it apart.
struct FlatPage {
  // Two ints for the page, five per line, five per word and four per character: one line with one
  // word of two characters takes 2 + 5 + 5 + 8 = 20 ints, with four scores and four texts.
  std::vector<jint> ints;
  std::vector<jfloat> scores;
  std::vector<std::string> texts;

  // Appends the four box numbers but no child count. For a line or a word the caller must push the
  // count straight afterwards, or the reader loses its place in ints.
  void add(const std::vector<cv::Point>& corners, const std::string& text, float score) {
    // An entry without corners still takes its four ints, as a zero box, so the layout stays
    // regular.
    const cv::Rect box = corners.empty() ? cv::Rect() : cv::boundingRect(corners);
    ints.insert(ints.end(), {box.x, box.y, box.width, box.height});
    texts.push_back(text);
    // NaN and infinity are sent as 0, so Java gets finite scores only.
    scores.push_back(std::isfinite(score) ? score : 0.f);
  }
};

FlatPage flatten(const ardux::Page& page, cv::Size size) {
  // The page is const, so the reordering works on a local result.
  DetectResult ordered = page.result();
  putInReadingOrder(ordered);
  FlatPage flat;
  flat.ints = {size.width, size.height};
  for (const TextBlock& line : ordered.textBlocks) {
    float sum = 0.f;
    for (float s : line.charScores) sum += s;
    // A line's score is the mean of its character scores: 0.9 and 0.7 give 0.8. A line without
    // scores gets 0 instead of a division by zero.
    flat.add(line.corners, line.text,
             line.charScores.empty() ? 0.f : sum / static_cast<float>(line.charScores.size()));
    flat.ints.push_back(static_cast<jint>(line.textLine.words.size()));
    // Depth first: a word's characters are all written before the next word, which is the order
    // the counts describe.
    for (const TextWord& word : line.textLine.words) {
      flat.add(word.corners, word.text, word.score);
      flat.ints.push_back(static_cast<jint>(word.characters.size()));
      for (const TextCharacter& c : word.characters) flat.add(c.corners, c.text, c.score);
    }
  }
  return flat;
}

// {language, int[], float[], String[]} for OcrEngine.java; null with an
// exception pending when an array could not be made.
jobjectArray javaPageOf(JNIEnv* env, const std::string& language, const FlatPage& flat) {
  jclass objectClass = env->FindClass("java/lang/Object");
  jclass stringClass = env->FindClass("java/lang/String");
  if (objectClass == nullptr || stringClass == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(4, objectClass, nullptr);
  jintArray ints = env->NewIntArray(static_cast<jsize>(flat.ints.size()));
  jfloatArray scores = env->NewFloatArray(static_cast<jsize>(flat.scores.size()));
  jobjectArray texts =
      env->NewObjectArray(static_cast<jsize>(flat.texts.size()), stringClass, nullptr);
  jstring lang = javaStringOf(env, language.c_str());
  if (out == nullptr || ints == nullptr || scores == nullptr || texts == nullptr ||
      lang == nullptr) {
    return nullptr;
  }
  env->SetIntArrayRegion(ints, 0, static_cast<jsize>(flat.ints.size()), flat.ints.data());
  env->SetFloatArrayRegion(scores, 0, static_cast<jsize>(flat.scores.size()), flat.scores.data());
  for (size_t i = 0; i < flat.texts.size(); ++i) {
    jstring text = javaStringOf(env, flat.texts[i].c_str());
    if (text == nullptr) return nullptr;
    // The array now refers to the string itself, so the local reference can go. Kept, there would
    // be one for every line, word and character until the native method returns.
    env->SetObjectArrayElement(texts, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
  }
  // The slot order is a contract with the Java side, which can only tell the parts apart by index.
  env->SetObjectArrayElement(out, 0, lang);
  env->SetObjectArrayElement(out, 1, ints);
  env->SetObjectArrayElement(out, 2, scores);
  env->SetObjectArrayElement(out, 3, texts);
  return out;
}

// Reads image with the engine of handle and answers the flat page; every
// failure becomes a Java exception (IOException for an unreadable input).
template <typename Read>
jobjectArray readPage(JNIEnv* env, jlong handle, Read read) {
  if (handle == 0) {
    throwJava(env, "java/lang/IllegalStateException", "the engine is closed");
    return nullptr;
  }
  try {
    ardux::Engine& engine = *engineOf(handle);
    cv::Mat image;
    // Only read() is guarded here: an invalid_argument from decoding means a bad input and becomes
    // an IOException, while one from engine.read below stays an IllegalArgumentException.
    try {
      image = read();
      // Unreadable is a runtime_error, not an invalid_argument, so it passes the inner catch and
      // reaches the outer one unchanged.
      if (image.empty()) throw Unreadable("cannot read image: it has no pixels");
    } catch (const std::invalid_argument& e) {
      throw Unreadable(e.what());
    }
    const ardux::Page page = engine.read(image);
    // The size is that of the decoded image handed to the engine.
    const FlatPage flat = flatten(page, image.size());
    jni_support::releaseFreeMemory();
    return javaPageOf(env, page.language(), flat);
  } catch (const Unreadable& e) {
    // This handler must stay ahead of the one for std::exception, a base of Unreadable, which
    // would turn it into a RuntimeException.
    throwJava(env, "java/io/IOException", e.what());
  } catch (const std::invalid_argument& e) {
    throwJava(env, "java/lang/IllegalArgumentException", e.what());
  } catch (const std::exception& e) {
    throwJava(env, "java/lang/RuntimeException", e.what());
  } catch (...) {
    throwJava(env, "java/lang/RuntimeException", "unknown native failure");
  }
  // Reached only after a handler above, so the null goes back with a Java exception pending.
  return nullptr;
}

}  // namespace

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
    // On false the Java exception is already pending, so 0 is returned without throwing another.
    if (!utf8Of(env, modelsDir, dir) || !utf8Of(env, language, lang)) return 0;
    // Starts from the defaults, so options not set below keep their usual values.
    ardux::EngineOptions options = ardux::defaultEngineOptions();
    options.modelsDir = dir;
    options.language = lang;
    options.intraThreads = threads;
    std::unique_ptr<ardux::Engine> engine;
    // The inner handlers single out a missing model file and an unsupported language as bad
    // arguments; other load failures go on to the outer handlers as RuntimeException.
    try {
      engine = std::make_unique<ardux::Engine>(options);
    } catch (const MissingModelFile& e) {
      // For "en" the message is built from the missing path; other languages pass on the
      // exception's own text.
      const std::string message = lang == "en" ? "model file not found: " + e.path() : e.what();
      throwJava(env, "java/lang/IllegalArgumentException", message);
      return 0;
    } catch (const std::invalid_argument& e) {  // a language without a pack
      throwJava(env, "java/lang/IllegalArgumentException", e.what());
      return 0;
    }
    // Ownership passes to the Java side here. The engine lives until nativeDestroy is called with
    // this handle.
    return reinterpret_cast<jlong>(engine.release());
  } catch (const std::exception& e) {
    throwJava(env, "java/lang/RuntimeException",
              std::string("cannot load the models: ") + e.what());
  } catch (...) {
    throwJava(env, "java/lang/RuntimeException", "cannot load the models");
  }
  return 0;
}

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
    // Unlike readPage, this path has no separate case for an undecodable image: whatever read
    // throws becomes a RuntimeException.
    const std::string document = engineOf(handle)->read(image).json();
    jni_support::releaseFreeMemory();
    return javaStringOf(env, document.c_str());
  } catch (const std::exception& e) {
    throwJava(env, "java/lang/RuntimeException", e.what());
  } catch (...) {
    throwJava(env, "java/lang/RuntimeException", "unknown native failure");
  }
  return nullptr;
}

extern "C" JNIEXPORT jobjectArray JNICALL
Java_com_ardux_ocr_OcrEngine_nativeReadFile(JNIEnv* env, jclass, jlong handle, jstring path) {
  if (path == nullptr) {
    throwJava(env, "java/lang/NullPointerException", "path must not be null");
    return nullptr;
  }
  std::string file;
  if (!utf8Of(env, path, file)) return nullptr;
  // The lambda refers to file by reference, which holds because readPage calls it before
  // returning. Its exceptions are thrown inside readPage's try block and translated there.
  return readPage(env, handle, [&] {
    // A missing file is an IOException here, where nativeDetect answers with an empty string.
    if (!request_support::pathExists(file)) throw Unreadable(file + ": no such file");
    return readPageImage(file);
  });
}

extern "C" JNIEXPORT jobjectArray JNICALL
Java_com_ardux_ocr_OcrEngine_nativeReadEncoded(JNIEnv* env, jclass, jlong handle, jbyteArray data) {
  if (data == nullptr) {
    throwJava(env, "java/lang/NullPointerException", "image must not be null");
    return nullptr;
  }
  const jsize size = env->GetArrayLength(data);
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  // Copies the bytes out of the Java heap, so decoding needs no hold on the Java array.
  env->GetByteArrayRegion(data, 0, size, reinterpret_cast<jbyte*>(bytes.data()));
  return readPage(env, handle, [&] {
    // Checked inside the lambda so that an empty array is reported as an IOException like other
    // unreadable input.
    if (bytes.empty()) throw Unreadable("cannot read image: no bytes given");
    try {
      return decodeImage(bytes.data(), bytes.size());
    } catch (const std::invalid_argument& e) {
      // Rethrown as Unreadable to put "cannot read image: " before the decoder's reason;
      // readPage's own conversion adds no prefix.
      throw Unreadable(std::string("cannot read image: ") + e.what());
    }
  });
}

// pixels: width × height ARGB values, row by row, as BufferedImage.getRGB gives them.
extern "C" JNIEXPORT jobjectArray JNICALL Java_com_ardux_ocr_OcrEngine_nativeReadPixels(
    JNIEnv* env, jclass, jlong handle, jintArray pixels, jint width, jint height) {
  if (pixels == nullptr) {
    throwJava(env, "java/lang/NullPointerException", "image must not be null");
    return nullptr;
  }
  const jsize size = env->GetArrayLength(pixels);
  // The product is taken in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and match an empty
  // array. Once this holds, each index used in the loop below lies inside argb.
  if (width < 1 || height < 1 || static_cast<int64_t>(width) * height != size) {
    throwJava(env, "java/lang/IllegalArgumentException", "the pixels are not width × height");
    return nullptr;
  }
  std::vector<jint> argb(static_cast<size_t>(size));
  env->GetIntArrayRegion(pixels, 0, size, argb.data());
  return readPage(env, handle, [&] {
    cv::Mat bgra(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) {
      auto* row = bgra.ptr<cv::Vec4b>(y);
      for (int x = 0; x < width; ++x) {
        // Unsigned, so that p >> 24 yields the alpha as 0 to 255; a negative jint would shift in
        // sign bits. The index is computed as size_t to keep y * width from overflowing an int.
        const uint32_t p = static_cast<uint32_t>(argb[static_cast<size_t>(y) * width + x]);
        // Lowest byte first turns ARGB into OpenCV's BGRA: 0xFF102030 becomes 0x30, 0x20, 0x10,
        // 0xFF.
        row[x] = cv::Vec4b(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF, p >> 24);
      }
    }
    return bgra;
  });
}

extern "C" JNIEXPORT void JNICALL Java_com_ardux_ocr_OcrEngine_nativeDestroy(JNIEnv*, jclass,
                                                                             jlong handle) {
  // Deleting a null pointer does nothing, so handle 0 is accepted. Any other handle must be
  // destroyed once only, with no call still using it, and is dead afterwards.
  delete engineOf(handle);
}
