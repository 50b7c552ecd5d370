// The one door from the HTTP service to the OCR: encoded bytes (an image or
// a PDF) and the request's options in, a document (or the reason there is
// none) out. A fixed set of engines is shared by every request; a request
// waits for a free one, at most as long as the configuration allows.
//
// Everything the service knows about the library goes through this class,
// so that it can be pointed at another front door without touching the
// server.
#ifndef ARDUX_TOOL_SERVE_OCR_BACKEND_H
#define ARDUX_TOOL_SERVE_OCR_BACKEND_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ardux {
class Engine;
}

namespace serve {

// Why a request has no document; the server maps each to an HTTP status.
enum class Failure {
  None,
  BadOption,     // 400: an option out of its range
  Unreadable,    // 400: bytes of no image or PDF read, or damaged
  PageTooLarge,  // 422: a page above the pixel limit
  Busy,          // 503: no engine became free in time
  Internal,      // 500: the models or a helper program failed
};

struct OcrOptions {
  std::string format = "json";  // json, txt, hocr, alto, tsv or pdf
  std::string lang;             // "" for the default language
  std::string pages;            // "" for every page, else "1,3-5" (from 1)
  std::string rotate = "0";     // 0, 90, 180 or 270: how the pages are turned clockwise
  bool autoRotate = false;      // find how each page is turned and turn it upright first
};

struct OcrReply {
  Failure failure = Failure::None;
  std::string error;  // with a failure: a sentence for the client
  std::string contentType;
  std::string body;
  size_t pages = 0;            // pages recognised
  std::vector<int> pageTurns;  // each page's turn found by auto_rotate (clockwise degrees), or 0
  double engineSeconds = 0.0;  // time the engine spent on them
};

struct BackendConfig {
  std::string models;              // the models folder
  std::string defaultLang = "en";  // loaded in every engine at the start
  int engines = 1;
  int intraThreads = 1;                        // the runtime's threads per engine
  int64_t maxPixels = 0;                       // pages above it are refused (422)
  std::chrono::milliseconds queueWait{30000};  // longest wait for an engine (503 after)
};

class OcrBackend {
 public:
  // Loads config.engines engines with the default language's models. Throws
  // std::runtime_error (or what the model loading throws) when they cannot
  // be loaded.
  explicit OcrBackend(const BackendConfig& config);
  ~OcrBackend();
  OcrBackend(const OcrBackend&) = delete;
  OcrBackend& operator=(const OcrBackend&) = delete;

  // The document of the pages of bytes that options select, in
  // options.format. Never throws: a failure is in the reply.
  OcrReply recognise(const std::string& bytes, const OcrOptions& options);

  // Page `page` (from 1) of bytes as the engine reads it (turned as rotate
  // says), as PNG: what a viewer draws the boxes over. Never throws.
  OcrReply pageImage(const std::string& bytes, int page, const std::string& rotate);

  // The languages whose models are in the models folder; the default first.
  std::vector<std::string> languages() const;
  const std::string& defaultLanguage() const { return config_.defaultLang; }
  int engines() const { return config_.engines; }
  int busyEngines() const;
  int waitingRequests() const;

 private:
  struct Slot;
  class Lease;
  Slot* acquire();  // nullptr after the queue wait
  void release(Slot* slot);
  ardux::Engine& engineFor(Slot& slot, const std::string& lang);

  BackendConfig config_;
  std::vector<std::string> languages_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  int waiting_ = 0;
};

}  // namespace serve

#endif  // ARDUX_TOOL_SERVE_OCR_BACKEND_H
