// ardux-ocr: recognise the text of image files from the command line.
//
// Every worker thread keeps one engine with its models loaded for all the
// images it takes, so a folder of pages costs one model load per thread.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ardux/ImageFile.h"
#include "ardux/OcrLite.h"
#include "ardux/OrientationNet.h"
#include "ardux/ResultJson.h"

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "Usage: ardux-ocr [OPTION]... IMAGE|FOLDER...\n"
    "Recognise the text of image files: one detected line per output line.\n"
    "A folder stands for every image in it.\n"
    "\n"
    "Options:\n"
    "  --json            print the result document (JSON) of each image instead\n"
    "  --orientation     print how each page is turned (0, 90, 180 or 270)\n"
    "  --result-image    also write IMAGE-result.jpg with the detected boxes\n"
    "  --models DIR      model folder (det/det_model, det/cls_model, rec/rec_model,\n"
    "                    keys.txt, ori/ori_model); default: the installed models\n"
    "  --threads N       images recognised at once (default: one per core)\n"
    "  --rotate ANGLE    the pages are turned by 90, 180 or 270 degrees clockwise\n"
    "  --no-angle        do not check whether lines are upside down\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "\n"
    "With more than one image, each text starts with a line '==> IMAGE <=='.\n"
    "\n"
    "Examples:\n"
    "  ardux-ocr scan.png                  print the text of scan.png\n"
    "  ardux-ocr --json scan.png > r.json  the full result with boxes and scores\n"
    "  ardux-ocr --threads 2 pages/        every image of the folder pages/\n"
    "  ardux-ocr --orientation photo.jpg   how the page is turned\n"
    "\n"
    "Exit status: 0 when every input was read, 1 when an input could not be\n"
    "read (the others are still processed), 2 on a usage error.\n";

enum class Mode { Text, Json, Orientation };

struct Options {
  Mode mode = Mode::Text;
  bool resultImage = false;
  bool doAngle = true;
  std::string rotation = "0";
  std::string models;
  int threads = 0;
  std::vector<std::string> inputs;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "ardux-ocr: %s\nTry 'ardux-ocr --help' for more information.\n",
               message.c_str());
  std::exit(2);
}

int parsePositive(const std::string& option, const char* value) {
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || n < 1 || n > 256) {
    usageError("invalid value for " + option + ": '" + value + "'");
  }
  return static_cast<int>(n);
}

Options parseArgs(int argc, char** argv) {
  Options o;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usageError("option " + arg + " needs a value");
      return argv[++i];
    };
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      o.inputs.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::printf("ardux-ocr %s\n", ARDUX_VERSION);
      std::exit(0);
    } else if (arg == "--json") {
      o.mode = Mode::Json;
    } else if (arg == "--orientation") {
      o.mode = Mode::Orientation;
    } else if (arg == "--result-image") {
      o.resultImage = true;
    } else if (arg == "--no-angle") {
      o.doAngle = false;
    } else if (arg == "--models") {
      o.models = value();
    } else if (arg == "--threads") {
      o.threads = parsePositive(arg, value());
    } else if (arg == "--rotate") {
      o.rotation = value();
      if (o.rotation != "90" && o.rotation != "180" && o.rotation != "270") {
        usageError("invalid value for --rotate: '" + o.rotation + "' (90, 180 or 270)");
      }
    } else {
      usageError("unknown option '" + arg + "'");
    }
  }
  if (o.inputs.empty()) usageError("no image given");
  return o;
}

// The models beside an installed tool (PREFIX/share/ardux-ocr/models), else
// the ones of the source tree it was built from.
std::string defaultModels(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0, ec);
  const fs::path installed = self.parent_path().parent_path() / ARDUX_INSTALLED_MODELS;
  if (fs::is_directory(installed, ec)) return installed.string();
  return ARDUX_SOURCE_MODELS;
}

bool isImageFile(const fs::path& p) {
  static const char* const kExtensions[] = {".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                            ".tiff", ".webp", ".pbm",  ".pgm", ".ppm"};
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  const std::string name = p.filename().string();
  // Our own result images are outputs, not inputs.
  if (name.size() > 11 && name.compare(name.size() - 11, 11, "-result.jpg") == 0) return false;
  for (const char* e : kExtensions) {
    if (ext == e) return true;
  }
  return false;
}

// Files as given; a folder expands to its images, sorted by name.
std::vector<std::string> expandInputs(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const auto& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      files.push_back(arg);
      continue;
    }
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(arg, ec)) {
      if (entry.is_regular_file(ec) && isImageFile(entry.path())) {
        inFolder.push_back(entry.path().string());
      }
    }
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

struct Outcome {
  bool done = false;
  bool ok = false;
  std::string text;  // what goes to standard output, or the reason of a failure
};

// One worker's models, loaded once and used for every image it takes.
class Worker {
 public:
  Worker(const Options& o, int intraThreads) : options_(o) {
    const std::string& m = o.models;
    if (o.mode == Mode::Orientation) {
      orientation_ = std::make_unique<OrientationNet>();
      orientation_->sessionOptions.SetIntraOpNumThreads(intraThreads);
      orientation_->setNumThread(1);
      orientation_->initModel(m + "/ori/ori_model");
      return;
    }
    ocr_ = std::make_unique<OcrLite>();
    for (Ort::SessionOptions* so : {&ocr_->dbNet.sessionOptions, &ocr_->angleNet.sessionOptions,
                                    &ocr_->crnnNet.sessionOptions}) {
      so->SetIntraOpNumThreads(intraThreads);
    }
    ocr_->setNumThread(1);
    // The result image is written here, where a failed write can fail the input.
    ocr_->initLogger(false, false, false);
    // The library refuses a list that does not match the recogniser.
    ocr_->initModels(m + "/det/det_model", m + "/det/cls_model", m + "/rec/rec_model",
                     m + "/keys.txt");
  }

  Outcome run(const std::string& file) {
    Outcome out;
    try {
      if (!fs::is_regular_file(file)) throw std::runtime_error("no such file");
      if (orientation_) {
        out.text = orientation_->orientation(file) + "\n";
      } else {
        out.text = recognise(file);
      }
      out.ok = true;
    } catch (const std::exception& e) {
      out.text = e.what();
    }
    out.done = true;
    return out;
  }

 private:
  std::string recognise(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string path = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    // The parameters of the library's recognition request.
    const auto start = std::chrono::system_clock::now();
    const DetectResult r = ocr_->detect(path.c_str(), name.c_str(), 50, 1024, 0.5f, 0.3f, 1.6f,
                                        options_.doAngle, true, options_.rotation.c_str());
    if (options_.resultImage) writeImageFile(file + "-result.jpg", r.boxImage);
    if (options_.mode == Mode::Text) return r.resultText;
    rapidjson::Document doc = newResultDocument();
    fillResultDocument(doc, r, "en");
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now() - start);
    return ToJsonResult(doc, static_cast<double>(us.count()) / 1e6) + "\n";
  }

  const Options& options_;
  std::unique_ptr<OcrLite> ocr_;
  std::unique_ptr<OrientationNet> orientation_;
};

// A one-line progress bar on standard error, redrawn in place.
class Progress {
 public:
  explicit Progress(size_t total)
      : total_(total),
        enabled_(isatty(STDERR_FILENO) && total > 1),
        start_(std::chrono::steady_clock::now()) {}
  void update(size_t done) {
    if (!enabled_) return;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = secs > 0 ? done / secs : 0.0;
    const double left = rate > 0 ? (total_ - done) / rate : 0.0;
    const int width = 30;
    const int filled = static_cast<int>(width * done / total_);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu  %.2f img/s  %s left ", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), done, total_, rate, clock(left).c_str());
    std::fflush(stderr);
  }
  void finish() {
    if (enabled_) std::fputs("\r\033[K", stderr);
  }

 private:
  static std::string clock(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
  }
  size_t total_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parseArgs(argc, argv);
  if (o.models.empty()) o.models = defaultModels(argv[0]);
  const std::vector<std::string> files = expandInputs(o.inputs);
  if (files.empty()) {
    std::fprintf(stderr, "ardux-ocr: no image found in the given folders\n");
    return 1;
  }

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int workers = std::min<int>(o.threads > 0 ? o.threads : cores, files.size());
  const int intraThreads = std::max(1, cores / workers);

  std::vector<Outcome> outcomes(files.size());
  std::atomic<size_t> next{0};
  std::mutex mutex;  // guards outcomes, printing and the progress bar
  size_t printed = 0, finished = 0;
  bool anyText = false;
  Progress progress(files.size());
  const bool many = files.size() > 1;
  std::string loadError;

  auto printReady = [&]() {
    // Results go out in input order as soon as all before them are done.
    while (printed < files.size() && outcomes[printed].done) {
      const Outcome& out = outcomes[printed];
      if (out.ok) {
        if (many && o.mode != Mode::Json) {
          std::printf("%s==> %s <==\n", anyText ? "\n" : "", files[printed].c_str());
        }
        anyText = true;
        std::fputs(out.text.c_str(), stdout);
        std::fflush(stdout);
      } else {
        std::fprintf(stderr, "ardux-ocr: %s: %s\n", files[printed].c_str(), out.text.c_str());
      }
      ++printed;
    }
  };

  auto work = [&]() {
    std::unique_ptr<Worker> worker;
    try {
      worker = std::make_unique<Worker>(o, intraThreads);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex);
      if (loadError.empty()) loadError = e.what();
      return;
    }
    for (size_t i = next++; i < files.size(); i = next++) {
      Outcome out = worker->run(files[i]);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[i] = std::move(out);
      progress.update(++finished);
      printReady();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  progress.finish();

  if (finished == 0 && !loadError.empty()) {
    std::fprintf(stderr, "ardux-ocr: cannot load the models from %s: %s\n", o.models.c_str(),
                 loadError.c_str());
    return 1;
  }
  bool allRead = true;
  for (const auto& out : outcomes) allRead = allRead && out.ok;
  return allRead ? 0 : 1;
}
