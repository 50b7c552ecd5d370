/*
 * Turns the command line into a running HTTP server and each request into a call on one shared
 * OcrBackend. Control goes from option parsing through model loading, route setup and binding to a
 * listen loop that ends when a signal handler writes to a pipe. A POST has its query checked
 * first, then its body read under a size and a time limit, and only then asks the backend for an
 * engine; the OcrReply becomes a status, headers and a body. The handlers hold references to the
 * backend, the metrics and the options, so these must outlive the server object.
 */
#include "Server.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Metrics.h"
#include "OcrBackend.h"
#include "WebFiles.h"
#include "ardux/InputLimits.h"
#include "ardux/ModelPack.h"
#include "ardux/ResultJson.h"

namespace serve {

namespace {

// The defaults named here repeat those of ServeOptions and of runServer; a change to one has to be
// made in the other.
const char* const kUsage =
    "Usage: ardux-ocr --serve [ADDRESS:PORT] [OPTION]...\n"
    "Serve OCR over HTTP/1.1 (default address 127.0.0.1:8080; port 0 picks a free\n"
    "port). POST an image or PDF to /v1/ocr; a web page for people is at /.\n"
    "See docs/service.md for every endpoint.\n"
    "\n"
    "Options:\n"
    "  --threads N          engines shared by all requests (default: one per 4\n"
    "                       cores); requests beyond them wait for a free one\n"
    "  --queue-timeout S    longest wait for an engine before 503 (default 30 s;\n"
    "                       0: answer 503 at once when every engine is busy)\n"
    "  --max-upload SIZE    largest request body, in bytes or with K, M or G\n"
    "                       (default 64M); a larger one gets 413 unread\n"
    "  --read-timeout S     longest silence while a request is read (default 10)\n"
    "  --upload-timeout S   longest time to receive a whole body (default 120)\n"
    "  --models DIR         model folder; default: the installed models\n"
    "  --lang LANG          the language when a request names none (default en):\n"
    "                       a pack (en, zh) or Tesseract's codes (fra, chi_sim)\n"
    "  --max-pixels N       refuse pages of more than N pixels with 422 (default\n"
    "                       100000000, or ARDUX_MAX_IMAGE_PIXELS)\n"
    "  -h, --help           show this help\n"
    "\n"
    "SIGTERM or SIGINT: stop accepting, finish the requests under way, exit 0.\n";

// What parseArgs fills in. A threads or maxPixels of 0 and an empty models mean "not given", and
// runServer replaces them with values that depend on the machine or the library. The timeouts are
// in seconds and maxUpload is in bytes: 64 << 20 is 67108864.
struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  int threads = 0;
  uint64_t maxUpload = uint64_t{64} << 20;
  double queueTimeout = 30.0;
  int readTimeout = 10;
  int uploadTimeout = 120;
  std::string models;
  std::string lang = "en";
  int64_t maxPixels = 0;
};

// Marks mistakes in the command line, so that runServer can answer them with the hint to --help
// and exit status 2, apart from the status 1 of a failed start.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts 0 to max inclusive, fractions too. The test is written as !(s >= 0) rather than s < 0
// because strtod also reads "nan", which fails every comparison and would otherwise pass.
double parseSeconds(const std::string& option, const std::string& value, double max) {
  char* end = nullptr;
  const double s = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(s >= 0) || s > max) {
    throw UsageError("invalid value for " + option + ": '" + value + "'");
  }
  return s;
}

// Reads a whole number with an optional one-letter unit: "64M" gives n = 64 and scale = 2^20, so
// 67108864 bytes. Zero is refused, and so is anything above 2^40 bytes.
uint64_t parseSize(const std::string& value) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
  uint64_t scale = 1;
  // What strtoull left unread must be empty or one known letter. "5MB" leaves "MB", so scale stays
  // 1 with a unit present and the value is refused.
  const std::string unit = end;
  if (unit == "K" || unit == "k") scale = uint64_t{1} << 10;
  if (unit == "M" || unit == "m") scale = uint64_t{1} << 20;
  if (unit == "G" || unit == "g") scale = uint64_t{1} << 30;
  // Dividing the limit by scale, rather than multiplying n, keeps the check itself from
  // overflowing. The minus sign needs its own test because strtoull accepts it and wraps the
  // number around.
  if (value.empty() || end == value.c_str() || (!unit.empty() && scale == 1) || n == 0 ||
      n > (uint64_t{1} << 40) / scale || value[0] == '-') {
    throw UsageError("invalid value for --max-upload: '" + value + "'");
  }
  return n * scale;
}

// "HOST:PORT", "[IPV6]:PORT" or ":PORT".
void parseAddress(const std::string& address, ServeOptions& o) {
  // The last colon splits host from port, since an IPv6 host has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080", and the brackets are then dropped because the bind call takes the
  // bare address. Without a colon the port stays empty and is refused below.
  const size_t colon = address.rfind(':');
  const std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
  std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  char* end = nullptr;
  const long n = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || n < 0 || n > 65535) {
    throw UsageError("invalid address for --serve: '" + address + "' (HOST:PORT)");
  }
  // ":9000" has no host part and keeps the default host, changing the port alone.
  if (!host.empty()) o.host = host;
  o.port = static_cast<int>(n);
}

// Later options override earlier ones. An argument it does not know is an error, so whatever
// stands beside --serve must be a server option.
ServeOptions parseArgs(int argc, char** argv) {
  ServeOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the current option and moves i onto it, so that the loop does not
    // read the value as an option. Call it once per option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError("option " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--serve") {
      // The address is optional: the next argument when it is not an option.
      if (i + 1 < argc && argv[i + 1][0] != '-') parseAddress(argv[++i], o);
    } else if (arg == "-h" || arg == "--help") {
      // Help ends the process as soon as it is reached, before the arguments after it are checked.
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--threads") {
      const std::string v = value();
      // Borrows the range check of parseSeconds, then compares the number written back with the
      // text to insist on a plain integer: "2.5" becomes 2, and "2" differs from "2.5", so it is
      // refused. "04" fails the same way.
      o.threads = static_cast<int>(parseSeconds(arg, v, 256));
      if (o.threads < 1 || std::to_string(o.threads) != v) {
        throw UsageError("invalid value for --threads: '" + v + "'");
      }
    } else if (arg == "--queue-timeout") {
      o.queueTimeout = parseSeconds(arg, value(), 3600);
    } else if (arg == "--read-timeout") {
      // The cast drops the fraction, so 0.5 would become 0; the lower bound makes it 1 second.
      o.readTimeout = std::max(1, static_cast<int>(parseSeconds(arg, value(), 3600)));
    } else if (arg == "--upload-timeout") {
      o.uploadTimeout = std::max(1, static_cast<int>(parseSeconds(arg, value(), 86400)));
    } else if (arg == "--max-upload") {
      o.maxUpload = parseSize(value());
    } else if (arg == "--models") {
      o.models = value();
    } else if (arg == "--lang") {
      const std::string lang = value();
      try {
        o.lang = packForLanguage(lang);  // "fra" is read with the "en" pack
      } catch (const std::invalid_argument& e) {
        // Rethrown as a UsageError because that is the only type runServer catches around the
        // parsing.
        throw UsageError(e.what());
      }
    } else if (arg == "--max-pixels") {
      const std::string v = value();
      char* end = nullptr;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1) {
        throw UsageError("invalid value for --max-pixels: '" + v + "'");
      }
      o.maxPixels = n;
    } else {
      throw UsageError("unknown option for --serve '" + arg + "'");
    }
  }
  return o;
}

void sendJson(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_content(json + "\n", "application/json");
}

// The message is escaped because it may quote text the client sent, such as a bad page number with
// a quote in it.
void sendError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, "{\"error\":\"" + escape_json(message) + "\"}");
}

// Internal leaves the switch and shares the 500 at the end with any value that has no case of its
// own.
int statusOf(Failure failure) {
  switch (failure) {
    case Failure::None:
      return 200;
    case Failure::BadOption:
    case Failure::Unreadable:
      return 400;
    case Failure::PageTooLarge:
      return 422;
    case Failure::Busy:
      return 503;
    case Failure::Internal:
      break;
  }
  return 500;
}

// Moves the body out of reply, so the caller must take what it needs from the body before this
// call. Busy also gets a Retry-After of one second, as a queue that is full now may soon have
// room.
void sendReply(httplib::Response& res, OcrReply& reply) {
  if (reply.failure != Failure::None) {
    sendError(res, statusOf(reply.failure), reply.error);
    if (reply.failure == Failure::Busy) res.set_header("Retry-After", "1");
    return;
  }
  res.status = 200;
  res.body = std::move(reply.body);
  res.set_header("Content-Type", reply.contentType);
  // How auto_rotate found each page turned, so that a viewer can turn the
  // page image as the boxes are (POST /v1/page with rotate + turn).
  std::string turns;
  // Turns of 0 are listed too, so that the position in the list matches the page: {0, 90} becomes
  // "0,90". The header is left out when there are no turns.
  for (int turn : reply.pageTurns) turns += (turns.empty() ? "" : ",") + std::to_string(turn);
  if (!turns.empty()) res.set_header("X-Page-Turns", turns);
}

// The fallback stands in for a missing parameter only: "?format=" gives an empty string, not
// "json".
std::string param(const httplib::Request& req, const char* name, const char* fallback) {
  return req.has_param(name) ? req.get_param_value(name) : fallback;
}

// The lang of a query. A '+' joining codes ("eng+chi_sim") that the client
// did not escape as %2B reads as a space, as form encoding has it.
std::string langParam(const httplib::Request& req) {
  // " eng chi_sim" becomes "eng+chi_sim". The outer spaces go first, or they would turn into stray
  // plus signs; a value of nothing but spaces is returned as it is.
  std::string lang = param(req, "lang", "");
  const size_t first = lang.find_first_not_of(' '), last = lang.find_last_not_of(' ');
  if (first == std::string::npos) return lang;
  lang = lang.substr(first, last - first + 1);
  std::replace(lang.begin(), lang.end(), ' ', '+');
  return lang;
}

std::string tooLargeMessage(uint64_t limit) {
  return "the upload is larger than the limit of " + std::to_string(limit) + " bytes";
}

// The upload of a POST: the raw body, or the "file" field of a
// multipart/form-data body. Stops reading at the size limit and at the
// time limit; false with the error response set when the body is refused.
bool readUpload(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader, const ServeOptions& o, std::string& upload) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.uploadTimeout);
  uint64_t received = 0;
  bool tooLarge = false, tooSlow = false;
  // Sees each chunk as it arrives. The assignments inside the returns set the reason and yield
  // false, which tells the reader to stop. A body of exactly maxUpload bytes passes. The deadline
  // is tested only when data comes in; a silent client is the business of the read timeout. Bytes
  // with keep false still count, so large fields other than "file" cannot get past the limit.
  auto take = [&](const char* data, size_t size, bool keep) {
    received += size;
    if (received > o.maxUpload) return !(tooLarge = true);
    if (std::chrono::steady_clock::now() > deadline) return !(tooSlow = true);
    if (keep) upload.append(data, size);
    return true;
  };
  bool read = false;
  if (req.is_multipart_form_data()) {
    // Moves one way only. With the parts "note", "file", "file" it goes Before, InFile, After, and
    // the second file is read and counted but not stored.
    enum { Before, InFile, After } field = Before;
    read = reader(
        [&](const httplib::MultipartFormData& part) {
          if (field == InFile) field = After;  // only the first "file" is read
          if (field == Before && part.name == "file") field = InFile;
          return true;
        },
        [&](const char* data, size_t size) { return take(data, size, field == InFile); });
    // The missing field is reported only when the body was read to its end; a body cut short might
    // have held it later on.
    if (read && field == Before) {
      sendError(res, 400, "the multipart/form-data upload has no \"file\" field");
      return false;
    }
  } else {
    read = reader([&](const char* data, size_t size) { return take(data, size, true); });
  }
  // A stop by take makes the reader report failure as well, so the two flags are looked at before
  // read; otherwise an upload that is too large would get 400 instead of 413.
  if (tooLarge) {
    sendError(res, 413, tooLargeMessage(o.maxUpload));
    return false;
  }
  if (tooSlow || !read) {
    sendError(res, tooSlow ? 408 : 400,
              tooSlow ? "the upload took longer than " + std::to_string(o.uploadTimeout) + " s"
                      : "the request body could not be read");
    return false;
  }
  return true;
}

// A switch of the query: true for 1, true, yes or on; false for "", 0,
// false, no or off; false for anything else, with ok false.
bool parseSwitch(const std::string& value, bool& ok) {
  static const char* const kOn[] = {"1", "true", "yes", "on"};
  static const char* const kOff[] = {"", "0", "false", "no", "off"};
  // The words are compared as written, so "TRUE" is in neither list and ends with ok false.
  ok = true;
  for (const char* word : kOn) {
    if (value == word) return true;
  }
  for (const char* word : kOff) {
    if (value == word) return false;
  }
  ok = false;
  return false;
}

std::string languagesJson(const OcrBackend& backend) {
  std::string list;
  for (const std::string& lang : backend.languages()) {
    list += (list.empty() ? "\"" : ",\"") + escape_json(lang) + "\"";
  }
  return "{\"languages\":[" + list + "],\"default\":\"" + escape_json(backend.defaultLanguage()) +
         "\"}";
}

// Must run before the server listens. The handlers run later on pool threads, several at a time,
// and share what they capture by reference.
void routes(httplib::Server& svr, OcrBackend& backend, Metrics& metrics, const ServeOptions& o) {
  for (size_t i = 0; i < kWebFileCount; ++i) {
    const WebFile& file = kWebFiles[i];
    // file refers to the element of kWebFiles, not to a copy in the loop, so the handler can use
    // it after the loop has ended.
    svr.Get(file.path, [&file](const httplib::Request&, httplib::Response& res) {
      res.set_content(reinterpret_cast<const char*>(file.data), file.size, file.contentType);
      res.set_header("Cache-Control", "no-cache");
    });
  }
  svr.Get("/healthz", [&](const httplib::Request&, httplib::Response& res) {
    sendJson(res, 200, "{\"status\":\"ok\",\"engines\":" + std::to_string(backend.engines()) + "}");
  });
  svr.Get("/v1/langs", [&](const httplib::Request&, httplib::Response& res) {
    sendJson(res, 200, languagesJson(backend));
  });
  svr.Get("/metrics", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        metrics.render(backend.engines(), backend.busyEngines(), backend.waitingRequests()),
        "text/plain; version=0.0.4; charset=utf-8");
  });
  // Taking a ContentReader makes httplib hand over the body unread, so that readUpload can apply
  // its limits while the data arrives and a bad switch is answered without receiving the upload.
  svr.Post("/v1/ocr", [&](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    OcrOptions options;
    options.format = param(req, "format", "json");
    options.lang = langParam(req);
    options.pages = param(req, "pages", "");
    options.rotate = param(req, "rotate", "0");
    bool ok = false;
    options.autoRotate = parseSwitch(param(req, "auto_rotate", ""), ok);
    if (!ok) {
      sendError(res, 400, "invalid auto_rotate '" + param(req, "auto_rotate", "") + "' (0 or 1)");
      return;
    }
    std::string upload;
    if (!readUpload(req, res, reader, o, upload)) return;
    // An engine is asked for only once the whole upload is in memory, so a slow client does not
    // keep one occupied.
    OcrReply reply = backend.recognise(upload, options);
    metrics.countPages(reply.pages, reply.engineSeconds);
    sendReply(res, reply);
  });
  svr.Post("/v1/page", [&](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
    const std::string page = param(req, "page", "1");
    char* end = nullptr;
    const long n = std::strtol(page.c_str(), &end, 10);
    // The upper bound also keeps the later cast to int from losing anything.
    if (page.empty() || *end != '\0' || n < 1 || n > 1000000) {
      sendError(res, 400, "invalid page '" + page + "' (pages count from 1)");
      return;
    }
    std::string upload;
    if (!readUpload(req, res, reader, o, upload)) return;
    OcrReply reply = backend.pageImage(upload, static_cast<int>(n), param(req, "rotate", "0"));
    sendReply(res, reply);
  });

  // Without these a GET of either path would end as a 404, as if the endpoint did not exist.
  for (const char* path : {"/v1/ocr", "/v1/page"}) {
    svr.Get(path, [](const httplib::Request&, httplib::Response& res) {
      sendError(res, 405, "POST the image or PDF to this endpoint");
      res.set_header("Allow", "POST");
    });
  }

  // A body declared larger than the limit is refused before any of it is read.
  auto declaredTooLarge = [&o](const httplib::Request& req) {
    // A chunked body declares no length; it passes here and is measured by readUpload as it comes
    // in.
    if (!req.has_header("Content-Length")) return false;
    const std::string length = req.get_header_value("Content-Length");
    // Nineteen digits always fit in 64 bits; a longer text counts as too large without being
    // parsed. For a multipart body the declared length includes the boundaries and part headers,
    // so a file slightly under the limit can be refused.
    return length.size() > 19 || std::strtoull(length.c_str(), nullptr, 10) > o.maxUpload;
  };
  // declaredTooLarge is copied into the handlers because it is a local of this function, which has
  // returned by the time they run.
  svr.set_pre_routing_handler(
      [&o, declaredTooLarge](const httplib::Request& req, httplib::Response& res) {
        if (!declaredTooLarge(req)) return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, 413, tooLargeMessage(o.maxUpload));
        return httplib::Server::HandlerResponse::Handled;
      });
  // A client that sends "Expect: 100-continue" waits for this answer before sending its body, so a
  // refusal here spares it the upload.
  svr.set_expect_100_continue_handler(
      [&o, declaredTooLarge](const httplib::Request& req, httplib::Response& res) {
        if (!declaredTooLarge(req)) return 100;
        sendError(res, 413, tooLargeMessage(o.maxUpload));
        return 413;
      });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // httplib calls this for error statuses set by the routes as well; their own message must not
    // be replaced by the general one.
    if (!res.body.empty()) return;
    sendError(res, res.status,
              res.status == 404
                  ? "no such endpoint (see GET / and docs/service.md)"
                  : "the request was refused (HTTP " + std::to_string(res.status) + ")");
  });
  svr.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string what = "internal error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        sendError(res, 500, what);
      });
  // Counting here rather than in the routes also takes in the refusals that never reach one.
  svr.set_logger([&metrics](const httplib::Request& req, const httplib::Response& res) {
    metrics.countRequest(req.path, res.status);
  });
}

// At namespace scope because a signal handler gets no argument through which it could be passed.
int stopPipe[2] = {-1, -1};  // written by the signal handler

}  // namespace

// Stops at "--", after which arguments are no longer options: "-- --serve" does not start the
// server. --serve need not come first.
bool wantsServer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--serve") == 0) return true;
  }
  return false;
}

// Returns the exit status: 0 after a stop, 1 when the start or the listening failed, 2 for a bad
// command line. The signal handlers are set before the models load, so a signal during loading
// leaves its byte in the pipe and stops the server soon after it starts.
int runServer(int argc, char** argv) {
  ServeOptions o;
  try {
    o = parseArgs(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ardux-ocr: %s\nTry 'ardux-ocr --serve --help' for more information.\n",
                 e.what());
    return 2;
  }
  // SIGTERM and SIGINT write a byte to a pipe that one thread waits on. (A
  // handler rather than a blocked signal: libraries start threads of their
  // own when they are loaded, and any of them may be the one that takes it.)
  if (pipe(stopPipe) != 0) {
    std::fprintf(stderr, "ardux-ocr: cannot create a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  // The flags stay 0, so without SA_RESTART a system call that a signal interrupts can fail with
  // EINTR, which the reading loop of the stopper allows for.
  struct sigaction onStop = {};
  onStop.sa_handler = [](int) {
    const char byte = 1;
    // write is one of the few calls permitted in a signal handler; a lock or a call to svr.stop()
    // here could deadlock.
    const ssize_t written = write(stopPipe[1], &byte, 1);
    (void)written;
  };
  sigemptyset(&onStop.sa_mask);
  sigaction(SIGTERM, &onStop, nullptr);
  sigaction(SIGINT, &onStop, nullptr);
  // Writing to a client that has gone then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // The library's limit is only ever raised here, so that it does not refuse a page the option
  // allows. A lower limit is passed to the backend through config.maxPixels, and without the
  // option the library's value is used.
  if (o.maxPixels > maxImagePixels()) setMaxImagePixels(o.maxPixels);
  if (o.maxPixels <= 0) o.maxPixels = maxImagePixels();
  if (o.models.empty()) o.models = defaultModelsDir();
  // hardware_concurrency may return 0 when the count is unknown.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  BackendConfig config;
  config.models = o.models;
  config.defaultLang = o.lang;
  config.engines = o.threads > 0 ? o.threads : std::max(1, cores / 4);
  // Shares the cores among the engines: 16 cores give 4 engines of 4 threads, and with --threads 8
  // they give 8 engines of 2.
  config.intraThreads = std::max(1, cores / config.engines);
  config.maxPixels = o.maxPixels;
  config.queueWait = std::chrono::milliseconds(static_cast<int64_t>(o.queueTimeout * 1000));

  std::unique_ptr<OcrBackend> backend;
  try {
    backend = std::make_unique<OcrBackend>(config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ardux-ocr: cannot load the models from %s: %s\n", o.models.c_str(),
                 e.what());
    return 1;
  }

  Metrics metrics;
  httplib::Server svr;
  // Connections beyond the engines read their uploads and wait for one; the
  // pool bounds how many are read at once (and so the memory they hold).
  const size_t connections = static_cast<size_t>(std::max(8, config.engines * 4));
  svr.new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
  svr.set_read_timeout(o.readTimeout, 0);
  svr.set_write_timeout(30, 0);
  // One request per connection: an answer given before the whole body was
  // read (413, a bad option) is never followed by a read of the rest of that
  // body as if it were the next request. (cpp-httplib 0.11 decides whether to
  // keep a connection before the handlers run.)
  svr.set_keep_alive_max_count(1);
  svr.set_keep_alive_timeout(5);
  svr.set_payload_max_length(o.maxUpload);
  routes(svr, *backend, metrics, o);

  // Kept apart from o.port because port 0 is replaced by the one the system picks, while the error
  // message should name the port asked for.
  int port = o.port;
  const bool bound =
      port == 0 ? (port = svr.bind_to_any_port(o.host)) > 0 : svr.bind_to_port(o.host, port);
  if (!bound) {
    std::fprintf(stderr, "ardux-ocr: cannot listen on %s:%d: %s\n", o.host.c_str(), o.port,
                 std::strerror(errno));
    return 1;
  }
  // A colon in the host means an IPv6 address, which needs its brackets back to form a valid URL.
  const bool v6 = o.host.find(':') != std::string::npos;
  std::fprintf(stderr, "ardux-ocr: serving on http://%s%s%s:%d/ with %d engine%s\n", v6 ? "[" : "",
               o.host.c_str(), v6 ? "]" : "", port, config.engines, config.engines == 1 ? "" : "s");
  std::fflush(stderr);

  // Tells the stopper which kind of wake-up it got: true for a signal, false when listening has
  // already ended.
  std::atomic<bool> listening{true};
  std::thread stopper([&] {
    char byte = 0;
    // The signal may be delivered to this very thread and interrupt its read; the byte is then in
    // the pipe for the next try.
    while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (!listening) return;  // woken by the end of listen below
    // stop() only acts on a running server: wait until listen has started.
    while (listening && !svr.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    svr.stop();
  });
  // Returns once stopped, after the requests under way (and those accepted
  // before the stop) are answered.
  const bool clean = svr.listen_after_bind();
  // Cleared before the byte is written, so a stopper woken by it sees false and returns. If a
  // signal has already ended the stopper, the byte just stays in the pipe.
  listening = false;
  const char wake = 0;
  if (write(stopPipe[1], &wake, 1) < 0) std::perror("ardux-ocr: pipe");
  // The thread uses locals of this function by reference, and destroying a std::thread that was
  // not joined ends the program.
  stopper.join();
  std::fprintf(stderr, "ardux-ocr: stopped\n");
  return clean ? 0 : 1;
}

}  // namespace serve
