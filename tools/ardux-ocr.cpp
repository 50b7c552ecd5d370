// ardux-ocr: recognise the text of image files from the command line.
//
// Every worker thread keeps one engine with its models loaded for all the
// images it takes, so a folder of pages costs one model load per thread.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

#include "DocumentOutput.h"
#include "PageSource.h"
#include "ardux/ImageFile.h"
#include "ardux/InputLimits.h"
#include "ardux/ModelPack.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrUtils.h"
#include "ardux/OrientationNet.h"
#include "ardux/PageImage.h"
#include "ardux/ReadingOrder.h"
#include "ardux/ResultJson.h"

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "Usage: ardux-ocr [OPTION]... IMAGE|PDF|FOLDER|-...\n"
    "Recognise the text of image files and PDFs: one line of text per output line,\n"
    "in reading order (columns left to right, each top to bottom).\n"
    "A folder stands for every image and PDF in it; '-' reads one from standard input.\n"
    "Every page of a multi-page TIFF or a PDF is read; each page's text then ends\n"
    "with a form feed.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT   txt (default), json, hocr, alto, tsv or pdf (searchable PDF);\n"
    "                    hocr, alto, tsv and pdf make one document of all the pages\n"
    "  --json            the same as --format json: the result document (JSON) of\n"
    "                    each page, with its \"file\" and \"page\" when not plain\n"
    "  -o FILE           write the result to FILE instead of standard output\n"
    "  --orientation     print how each page is turned (0, 90, 180 or 270)\n"
    "  --result-image    also write IMAGE-result.jpg with the detected boxes\n"
    "  --models DIR      model folder (det/det_model, det/cls_model, rec/rec_model,\n"
    "                    keys.txt, ori/ori_model); default: the installed models\n"
    "  --lang LANG       the language pack: en (default, Latin script) or zh\n"
    "                    (Simplified Chinese and Latin: DIR/zh/rec/rec_model, DIR/zh/keys.txt)\n"
    "  --threads N       images recognised at once (default: one per core)\n"
    "  --rotate ANGLE    the pages are turned by 90, 180 or 270 degrees clockwise\n"
    "  --auto-rotate     find how each page is turned and turn it upright first\n"
    "  --max-pixels N    refuse pages of more than N pixels (default 100000000, or\n"
    "                    ARDUX_MAX_IMAGE_PIXELS)\n"
    "  --no-angle        do not check whether lines are upside down\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "\n"
    "With more than one image, each text starts with a line '==> IMAGE <=='.\n"
    "\n"
    "Examples:\n"
    "  ardux-ocr scan.png                  print the text of scan.png\n"
    "  ardux-ocr --json scan.png > r.json  the full result with boxes and scores\n"
    "  ardux-ocr --format pdf -o out.pdf p1.png p2.jpg   a searchable PDF\n"
    "  ardux-ocr --threads 2 pages/        every image of the folder pages/\n"
    "  ardux-ocr scan.pdf                  every page of a PDF (needs pdftoppm)\n"
    "  convert x.gif png:- | ardux-ocr -   an image on standard input\n"
    "  ardux-ocr --orientation photo.jpg   how the page is turned\n"
    "\n"
    "Exit status: 0 when every input was read, 1 when an input could not be\n"
    "read (the others are still processed), 2 on a usage error.\n";

enum class Mode { Text, Json, Orientation, Document };

struct Options {
  Mode mode = Mode::Text;
  DocumentFormat format = DocumentFormat::None;
  std::string output;  // empty: standard output
  bool resultImage = false;
  bool doAngle = true;
  bool autoRotate = false;
  int64_t maxPixels = 0;  // 0: the library's limit
  std::string rotation = "0";
  std::string models;
  std::string lang = "en";
  int threads = 0;
  std::vector<std::string> inputs;
  bool nameInputs = false;  // several inputs: each JSON document says its "file"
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

void setFormat(Options& o, const std::string& name) {
  o.format = documentFormat(name);
  if (o.format != DocumentFormat::None) {
    o.mode = Mode::Document;
  } else if (name == "json" || name == "txt") {
    o.mode = name == "json" ? Mode::Json : Mode::Text;
  } else {
    usageError("invalid value for --format: '" + name + "' (txt, json, hocr, alto, tsv or pdf)");
  }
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
      setFormat(o, "json");
    } else if (arg == "--format") {
      setFormat(o, value());
    } else if (arg == "-o") {
      o.output = value();
    } else if (arg == "--orientation") {
      o.mode = Mode::Orientation;
      o.format = DocumentFormat::None;
    } else if (arg == "--result-image") {
      o.resultImage = true;
    } else if (arg == "--auto-rotate") {
      o.autoRotate = true;
    } else if (arg == "--max-pixels") {
      const char* v = value();
      char* end = nullptr;
      const long long n = std::strtoll(v, &end, 10);
      if (end == v || *end != '\0' || n < 1) {
        usageError(std::string("invalid value for --max-pixels: '") + v + "'");
      }
      o.maxPixels = n;
    } else if (arg == "--no-angle") {
      o.doAngle = false;
    } else if (arg == "--models") {
      o.models = value();
    } else if (arg == "--lang") {
      o.lang = value();
      try {
        modelPack("", o.lang);
      } catch (const std::invalid_argument& e) {
        usageError(e.what());
      }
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
  if (o.format == DocumentFormat::Pdf && o.output.empty() && isatty(STDOUT_FILENO)) {
    usageError("a PDF does not go to a terminal: give -o FILE or redirect the output");
  }
  return o;
}

bool isImageFile(const fs::path& p) {
  static const char* const kExtensions[] = {".png",  ".jpg", ".jpeg", ".bmp", ".tif", ".tiff",
                                            ".webp", ".pbm", ".pgm",  ".ppm", ".pdf"};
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
    if (arg == "-" || !fs::is_directory(arg, ec)) {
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
  std::string text;               // what goes to standard output, or the reason of a failure
  std::string imageError;         // why the result image could not be written
  std::vector<PageResult> pages;  // the pages of a document format
};

// Writes the boxes image to target (a new file renamed over it, so a link
// planted there is replaced, not followed); returns "" or the reason it failed.
std::string writeResultImage(const std::string& target, const cv::Mat& image) {
  try {
    writeImageFile(target, image);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The runtime and our buffers take a few hundred megabytes of fresh memory on
// the first request, and the kernel's faults on that memory in 4-KiB pages
// were about half of a one-page run's processor time (63,000 faults; 6,000
// with 2-MiB pages, 1.6 -> 1.0 s user time). The C library asks for large
// pages only when GLIBC_TUNABLES says so when the process starts, so unless
// the caller has set GLIBC_TUNABLES (even empty) the tool starts itself
// again once with it. If that fails it carries on as it is.
void preferLargePages(char** argv) {
  if (std::getenv("GLIBC_TUNABLES") != nullptr) return;
  if (setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  unsetenv("GLIBC_TUNABLES");
}

// One worker's models, loaded once and used for every image it takes.
class Worker {
 public:
  Worker(const Options& o, int intraThreads) : options_(o) {
    const std::string& m = o.models;
    if (o.mode == Mode::Orientation) {
      orientation_ = std::make_unique<OrientationNet>();
      orientation_->sessionOptions.SetIntraOpNumThreads(intraThreads);
      orientation_->setNumThread(1);
      applyFullOptimization(orientation_->sessionOptions);
      orientation_->initModel(m + "/ori/ori_model");
      return;
    }
    ocr_ = std::make_unique<OcrLite>();
    ocr_->setIntraThreads(intraThreads);
    ocr_->setNumThread(1);
    ocr_->fullOptimization = true;
    ocr_->initLogger(false, false, false);  // the result image is ours to write
    loadModelPack(*ocr_, modelPack(m, o.lang));
    ocr_->sizeDetectorToText = true;  // small text on a large page stays visible
    if (o.autoRotate) {
      ocr_->orientationNet.sessionOptions.SetIntraOpNumThreads(intraThreads);
      ocr_->initOrientationModel(m + "/ori/ori_model");
      ocr_->autoRotate = true;
    }
  }

  Outcome run(const std::string& file) {
    Outcome out;
    try {
      const PageSource pages(file, options_.maxPixels);
      for (size_t i = 0; i < pages.pageCount(); ++i) {
        if (orientation_) {
          out.text += orientation_->orientationOf(pages.page(i)) + "\n";
          continue;
        }
        out.text += recognise(file, pages, i, out);
        if (pages.isDocument() && options_.mode == Mode::Text) out.text += '\f';
      }
      out.ok = true;
    } catch (const std::exception& e) {
      out.text = e.what();
    }
    out.done = true;
    return out;
  }

 private:
  // The page as --rotate says it is turned.
  cv::Mat turned(const cv::Mat& page) const {
    if (options_.rotation == "90") return matRotateClockWise270(page);
    if (options_.rotation == "180") return matRotateClockWise180(page);
    if (options_.rotation == "270") return matRotateClockWise90(page);
    return page;
  }

  // The text (or JSON document) of page index of file, in reading order.
  std::string recognise(const std::string& file, const PageSource& pages, size_t index,
                        Outcome& out) {
    const size_t count = pages.pageCount();
    // The parameters of the library's recognition request.
    const auto start = std::chrono::system_clock::now();
    const cv::Mat page = turned(pages.page(index));
    DetectResult r = ocr_->detect(page, 50, 1024, 0.5f, 0.3f, 1.6f, options_.doAngle, true);
    if (options_.resultImage && file != "-" && out.imageError.empty()) {
      const std::string suffix =
          count > 1 ? "-page-" + std::to_string(index + 1) + "-result.jpg" : "-result.jpg";
      out.imageError = writeResultImage(file + suffix, r.boxImage);
    }
    if (options_.mode == Mode::Document) {
      PageResult record = recognisedPage(r, page, file, options_.rotation);
      // A page of a PDF or a multi-page TIFF, or standard input, has no image
      // file of its own to embed: its pixels go in instead.
      if (pages.isDocument() || count > 1 || file == "-") record.image = pages.page(index);
      out.pages.push_back(std::move(record));
      return "";
    }
    if (options_.mode == Mode::Text) return arrangeReadingOrder(r.textBlocks).text();
    putInReadingOrder(r);  // the document's lines in reading order
    rapidjson::Document doc = newResultDocument();
    fillResultDocument(doc, r, options_.lang);
    auto& allocator = doc.GetAllocator();
    // Which input and page this document belongs to, when that is not plain:
    // several inputs, or pages of a PDF or a multi-page TIFF.
    const bool paged = pages.isDocument() || count > 1;
    if (options_.nameInputs || paged) {
      doc.AddMember("file", rapidjson::Value(file.c_str(), allocator), allocator);
    }
    if (paged) {
      doc.AddMember("page", static_cast<uint64_t>(index + 1), allocator);
      doc.AddMember("pages", static_cast<uint64_t>(count), allocator);
    }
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

// One document of the pages that were read, numbered in input order.
bool writePages(DocumentFormat format, std::vector<Outcome>& outcomes, FILE* out) {
  std::vector<PageResult> pages;
  for (Outcome& outcome : outcomes) {
    if (!outcome.ok) continue;
    for (PageResult& page : outcome.pages) {
      pages.push_back(std::move(page));
      pages.back().pageNumber = static_cast<int>(pages.size());
    }
  }
  if (pages.empty()) return true;
  try {
    const std::string document = writeDocument(format, pages);
    std::fwrite(document.data(), 1, document.size(), out);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ardux-ocr: %s\n", e.what());
    return false;
  }
}

// Where the result goes: standard output, or the file of -o. A regular file
// (or a new one) is written under a temporary name beside it and renamed over
// it when done, so it is never left empty or half written; anything else (a
// device, a pipe) is written in place.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (file_ && file_ != stdout) std::fclose(file_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  FILE* open() {
    if (path_.empty()) return file_ = stdout;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      file_ = std::fopen(path_.c_str(), "wb");
      if (!file_) error_ = std::strerror(errno);
      return file_;
    }
    std::string name = path_ + ".XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0) {
      error_ = std::strerror(errno);
      return nullptr;
    }
    temp_ = name;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);  // what a file made by fopen would get
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      error_ = std::strerror(errno);
      ::close(fd);
    }
    return file_;
  }

  // Completes the output when keep is true, else drops what a temporary file
  // holds. False with error() when the output cannot be completed.
  bool finish(bool keep) {
    FILE* f = file_;
    file_ = nullptr;
    if (f == stdout) {
      if (std::fflush(f) == 0) return true;
      error_ = std::strerror(errno);
      return false;
    }
    const bool closed = std::fclose(f) == 0;
    if (!closed) error_ = std::strerror(errno);
    if (temp_.empty()) return closed;
    if (closed && keep && ::rename(temp_.c_str(), path_.c_str()) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    if (closed && keep) temp_.clear();
    return closed;
  }

  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string temp_;  // the temporary file while there is one
  FILE* file_ = nullptr;
  std::string error_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parseArgs(argc, argv);
  preferLargePages(argv);
  // A higher bound than the library's raises the library's too (its check of
  // the header before decoding, and of the page with the engine's border); a
  // lower one refuses the decoded page.
  if (o.maxPixels > maxImagePixels()) setMaxImagePixels(o.maxPixels);
  if (o.maxPixels <= 0) o.maxPixels = maxImagePixels();
  if (o.models.empty()) o.models = defaultModelsDir();
  const std::vector<std::string> files = expandInputs(o.inputs);
  o.nameInputs = files.size() > 1;
  if (files.empty()) {
    std::fprintf(stderr, "ardux-ocr: no image found in the given folders\n");
    return 1;
  }
  OutputFile output(o.output);
  FILE* out = output.open();
  if (!out) {
    std::fprintf(stderr, "ardux-ocr: %s: %s\n", o.output.c_str(), output.error().c_str());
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
      const Outcome& outcome = outcomes[printed];
      if (outcome.ok) {
        if (many && (o.mode == Mode::Text || o.mode == Mode::Orientation)) {
          std::fprintf(out, "%s==> %s <==\n", anyText ? "\n" : "", files[printed].c_str());
        }
        anyText = true;
        std::fputs(outcome.text.c_str(), out);
        std::fflush(out);
        if (!outcome.imageError.empty()) {
          std::fprintf(stderr, "ardux-ocr: %s: %s\n", files[printed].c_str(),
                       outcome.imageError.c_str());
        }
      } else {
        std::fprintf(stderr, "ardux-ocr: %s: %s\n", files[printed].c_str(), outcome.text.c_str());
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
      Outcome result = worker->run(files[i]);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[i] = std::move(result);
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
  bool allRead = true, anyRead = false;
  for (const auto& outcome : outcomes) {
    allRead = allRead && outcome.ok && outcome.imageError.empty();
    anyRead = anyRead || outcome.ok;
  }
  if (o.mode == Mode::Document && !writePages(o.format, outcomes, out)) {
    allRead = anyRead = false;
  }
  // A file named by -o appears only with something in it: when no input was
  // read, no empty or partial file is left behind (nor one there replaced).
  if (!output.finish(anyRead)) {
    std::fprintf(stderr, "ardux-ocr: cannot write %s: %s\n",
                 o.output.empty() ? "the output" : o.output.c_str(), output.error().c_str());
    return 1;
  }
  return allRead ? 0 : 1;
}
