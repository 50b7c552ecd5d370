// ardux-ocr: recognise the text of image files from the command line.
//
// Every worker thread keeps one engine with its models loaded for all the
// images it takes, so a folder of pages costs one model load per thread.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "PageScheduler.h"
#include "PageSource.h"
#include "Progress.h"
#include "ardux/Engine.h"
#include "ardux/ImageFile.h"
#include "ardux/InputLimits.h"
#include "ardux/ModelPack.h"
#include "ardux/ModelSession.h"
#include "ardux/OrientationNet.h"
#include "serve/Server.h"

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "Usage: ardux-ocr [OPTION]... IMAGE|PDF|FOLDER|-...\n"
    "Recognise the text of image files and PDFs: one line of text per output line,\n"
    "in reading order (columns left to right, each top to bottom).\n"
    "A folder stands for every image and PDF in it; '-' reads one from standard input.\n"
    "Every page of a multi-page TIFF or a PDF is read; each page's text then ends\n"
    "with a form feed. On a terminal, a progress line shows how far it has come.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT   txt (default), json, hocr, alto, tsv or pdf (searchable PDF);\n"
    "                    hocr, alto, tsv and pdf make one document of all the pages\n"
    "  --json            the same as --format json: the result document (JSON) of\n"
    "                    each page, with its \"file\" and \"page\" when not plain\n"
    "  -o FILE           write the result to FILE instead of standard output; unless\n"
    "                    --format says, FILE.pdf, .json, .hocr, .xml (ALTO), .tsv\n"
    "                    and .txt are written in their format\n"
    "  --orientation     print how each page is turned (0, 90, 180 or 270)\n"
    "  --result-image    also write IMAGE-result.jpg with the detected boxes\n"
    "  --models DIR      model folder (det/det_model, det/cls_model, rec/rec_model,\n"
    "                    keys.txt, ori/ori_model); default: the installed models\n"
    "  -l, --lang LANG   the language: a pack, en (default, Latin script) or zh\n"
    "                    (Simplified Chinese and Latin: DIR/zh/rec/rec_model, DIR/zh/keys.txt),\n"
    "                    or Tesseract's codes: eng, fra, deu, ... chi_sim, eng+chi_sim\n"
    "  --list-langs      list the installed packs and the codes each reads\n"
    "  --threads N       images recognised at once (default: one per core)\n"
    "  --pages LIST      only these pages of each PDF or TIFF: 3-7,10 or 5- (to the\n"
    "                    end)\n"
    "  --rotate ANGLE    the pages are turned by 90, 180 or 270 degrees clockwise\n"
    "  --auto-rotate     find how each page is turned and turn it upright first\n"
    "  --max-pixels N    refuse pages of more than N pixels (default 100000000, or\n"
    "                    ARDUX_MAX_IMAGE_PIXELS)\n"
    "  --no-angle        do not check whether lines are upside down\n"
    "  --quiet           no progress line on a terminal\n"
    "  --serve ADDR:PORT run as an HTTP service (see ardux-ocr --serve --help)\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "Every option with a value also takes it as --option=VALUE (-oFILE), and a\n"
    "long option may be shortened to any unique prefix (--form json).\n"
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
    "read (the others are still processed, and the pages of it read before the\n"
    "failing one are written), 2 on a usage error.\n";

enum class Mode { Text, Json, Orientation, Document };

struct Options {
  Mode mode = Mode::Text;
  ardux::DocumentFormat format = ardux::DocumentFormat::Text;  // with Mode::Document
  std::string output;                                          // empty: standard output
  bool resultImage = false;
  bool doAngle = true;
  bool autoRotate = false;
  int64_t maxPixels = 0;  // 0: the library's limit
  std::string rotation = "0";
  std::string models;
  std::string lang = "en";
  int threads = 0;
  bool quiet = false;
  std::vector<PageRange> pages;  // --pages; empty: every page
  std::vector<std::string> inputs;
  bool nameInputs = false;  // several inputs: each JSON document says its "file"
};

// --list-langs: each installed pack of modelsDir, what it reads and the codes
// that choose it. False when modelsDir holds none.
bool printLanguagePacks(const std::string& modelsDir) {
  bool any = false;
  for (const LanguagePack& pack : languagePacks()) {
    if (!modelPackInstalled(modelPack(modelsDir, pack.pack))) continue;
    any = true;
    std::printf("%s: %s\n", pack.pack.c_str(), pack.reads.c_str());
    std::string line;
    for (const std::string& code : pack.codes) {
      if (line.size() + 1 + code.size() > 78) {
        std::printf("%s\n", line.c_str());
        line.clear();
      }
      line += "  " + code;
    }
    std::printf("%s\n", line.c_str());
  }
  return any;
}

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
  if (name == "hocr" || name == "alto" || name == "tsv" || name == "pdf") {
    o.format = ardux::documentFormat(name);
    o.mode = Mode::Document;
  } else if (name == "json" || name == "txt") {
    o.mode = name == "json" ? Mode::Json : Mode::Text;
  } else {
    usageError("invalid value for --format: '" + name + "' (txt, json, hocr, alto, tsv or pdf)");
  }
}

// The format an output file's name implies when --format does not say:
// NAME.pdf, .json, .hocr, .xml (ALTO), .tsv or .txt; "" for any other name.
std::string formatOfName(const std::string& path) {
  static const std::pair<const char*, const char*> kSuffixes[] = {
      {".pdf", "pdf"},  {".json", "json"}, {".hocr", "hocr"},
      {".xml", "alto"}, {".tsv", "tsv"},   {".txt", "txt"}};
  std::string name = fs::path(path).filename().string();
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  for (const auto& [suffix, format] : kSuffixes) {
    const size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return format;
  }
  return "";
}

// The option getopt_long stopped at, as it was typed: the argument itself for
// a long one, "-x" for a short one (which may sit in a group such as -vx).
std::string typedOption(const char* argument) {
  const std::string a = argument;
  if (a.rfind("--", 0) == 0 || optopt <= 0 || optopt >= 256) return a;
  return std::string("-") + static_cast<char>(optopt);
}

Options parseArgs(int argc, char** argv) {
  enum : int {
    kVersion = 256,
    kJson,
    kFormat,
    kOrientation,
    kResultImage,
    kAutoRotate,
    kMaxPixels,
    kNoAngle,
    kModels,
    kLang,
    kListLangs,
    kThreads,
    kRotate,
    kPages,
    kQuiet,
  };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"json", no_argument, nullptr, kJson},
      {"format", required_argument, nullptr, kFormat},
      {"orientation", no_argument, nullptr, kOrientation},
      {"result-image", no_argument, nullptr, kResultImage},
      {"auto-rotate", no_argument, nullptr, kAutoRotate},
      {"max-pixels", required_argument, nullptr, kMaxPixels},
      {"no-angle", no_argument, nullptr, kNoAngle},
      {"models", required_argument, nullptr, kModels},
      {"lang", required_argument, nullptr, kLang},
      {"list-langs", no_argument, nullptr, kListLangs},
      {"threads", required_argument, nullptr, kThreads},
      {"rotate", required_argument, nullptr, kRotate},
      {"pages", required_argument, nullptr, kPages},
      {"quiet", no_argument, nullptr, kQuiet},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  bool formatGiven = false;
  bool listLangs = false;
  // getopt_long reorders the list it reads (options first); the process's own
  // argv stays as it came, for starting again (preferLargePages).
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  opterr = 0;  // our own messages below
  int c;
  while ((c = getopt_long(argc, args.data(), ":hl:o:", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'h':
        std::fputs(kUsage, stdout);
        std::exit(0);
      case kVersion:
        std::printf("ardux-ocr %s\n", ARDUX_VERSION);
        std::exit(0);
      case kJson:
        setFormat(o, "json");
        formatGiven = true;
        break;
      case kFormat:
        setFormat(o, optarg);
        formatGiven = true;
        break;
      case 'o':
        o.output = optarg;
        break;
      case kOrientation:
        o.mode = Mode::Orientation;
        formatGiven = true;
        break;
      case kResultImage:
        o.resultImage = true;
        break;
      case kAutoRotate:
        o.autoRotate = true;
        break;
      case kMaxPixels: {
        char* end = nullptr;
        const long long n = std::strtoll(optarg, &end, 10);
        if (end == optarg || *end != '\0' || n < 1) {
          usageError(std::string("invalid value for --max-pixels: '") + optarg + "'");
        }
        o.maxPixels = n;
        break;
      }
      case kNoAngle:
        o.doAngle = false;
        break;
      case kModels:
        o.models = optarg;
        break;
      case 'l':
      case kLang:
        try {
          o.lang = packForLanguage(optarg);
        } catch (const std::invalid_argument& e) {
          usageError(e.what());
        }
        break;
      case kListLangs:
        listLangs = true;
        break;
      case kThreads:
        o.threads = parsePositive("--threads", optarg);
        break;
      case kRotate:
        o.rotation = optarg;
        if (o.rotation != "90" && o.rotation != "180" && o.rotation != "270") {
          usageError("invalid value for --rotate: '" + o.rotation + "' (90, 180 or 270)");
        }
        break;
      case kPages:
        try {
          o.pages = parsePageRanges(optarg);
        } catch (const std::invalid_argument& e) {
          usageError(std::string("invalid value for --pages: ") + e.what());
        }
        break;
      case kQuiet:
        o.quiet = true;
        break;
      case ':':  // the option as typed ("--form" for --format)
        usageError("option " + typedOption(args[optind - 1]) + " needs a value");
      default:
        usageError("unknown option '" + typedOption(args[optind - 1]) + "'");
    }
  }
  for (int i = optind; i < argc; ++i) o.inputs.push_back(args[i]);
  if (listLangs) {
    const std::string models = o.models.empty() ? defaultModelsDir() : o.models;
    if (printLanguagePacks(models)) std::exit(0);
    std::fprintf(stderr, "ardux-ocr: no language pack is installed in %s\n", models.c_str());
    std::exit(1);
  }
  if (o.inputs.empty()) usageError("no image given");
  // -o NAME.pdf and the like say the format when --format does not.
  if (!formatGiven && !o.output.empty()) {
    const std::string implied = formatOfName(o.output);
    if (!implied.empty()) setFormat(o, implied);
  }
  if (o.mode == Mode::Document && o.format == ardux::DocumentFormat::Pdf && o.output.empty() &&
      isatty(STDOUT_FILENO)) {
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

// One worker's models, loaded once and used for every page it takes.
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
    ardux::EngineOptions options = ardux::defaultEngineOptions();
    options.modelsDir = m;
    options.language = o.lang;
    options.intraThreads = intraThreads;
    options.autoRotate = o.autoRotate;
    engine_ = std::make_unique<ardux::Engine>(options);
  }

  // Reads page index of pages, the pages of file.
  PageOutcome run(const std::string& file, const PageSource& pages, size_t index) {
    PageOutcome out;
    try {
      if (orientation_) {
        out.text = orientation_->orientationOf(pages.page(index).pixels) + "\n";
      } else {
        recognise(file, pages, index, out);
      }
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    return out;
  }

 private:
  // The text, JSON document or document page of page index of file.
  void recognise(const std::string& file, const PageSource& pages, size_t index, PageOutcome& out) {
    const size_t count = pages.pageCount();
    const bool pdf =
        options_.mode == Mode::Document && options_.format == ardux::DocumentFormat::Pdf;
    ardux::ReadOptions read = ardux::defaultReadOptions();
    read.doAngle = options_.doAngle;
    read.rotation = std::atoi(options_.rotation.c_str());
    SourcePage source = pages.page(index, pdf);
    ardux::Page page = engine_->read(source.pixels, read);
    const bool paged = pages.isDocument() || count > 1;
    if (options_.resultImage && file != "-") {
      const std::string suffix =
          paged ? "-page-" + std::to_string(pages.pageNumber(index)) + "-result.jpg"
                : "-result.jpg";
      out.imageError = writeResultImage(file + suffix, page.result().boxImage);
    }
    if (options_.mode == Mode::Document) {
      PageResult record = page.record(file, 1);
      record.dpiX = source.dpiX;
      record.dpiY = source.dpiY;
      // The page goes into a PDF as it came where it can (its file's bytes),
      // else as its pixels.
      if (pdf && !source.encoded.empty()) {
        record.encoded = std::move(source.encoded);
      } else if (pdf) {
        record.image = source.pixels;
      }
      out.record = std::move(record);
      return;
    }
    if (options_.mode == Mode::Text) {
      out.text = page.text();
      if (pages.isDocument()) out.text += '\f';
      return;
    }
    rapidjson::Document doc = page.document();  // the lines in reading order
    auto& allocator = doc.GetAllocator();
    // Which input and page this document belongs to, when that is not plain:
    // several inputs, or pages of a PDF or a multi-page TIFF.
    if (options_.nameInputs || paged) {
      doc.AddMember("file", rapidjson::Value(file.c_str(), allocator), allocator);
    }
    if (paged) {
      doc.AddMember("page", static_cast<uint64_t>(pages.pageNumber(index)), allocator);
      doc.AddMember("pages", static_cast<uint64_t>(count), allocator);
    }
    out.text = page.json(doc) + "\n";
  }

  const Options& options_;
  std::unique_ptr<ardux::Engine> engine_;
  std::unique_ptr<OrientationNet> orientation_;
};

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
  if (serve::wantsServer(argc, argv)) return serve::runServer(argc, argv);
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

  std::unique_ptr<DocumentOutput> document;
  if (o.mode == Mode::Document) {
    document = std::make_unique<DocumentOutput>(o.format, out, files.size());
  }
  Progress progress(files.size(), isatty(STDERR_FILENO) && !o.quiet);
  const bool many = files.size() > 1;
  bool anyText = false, allRead = true;
  // What the output knows of the input it writes now.
  size_t current = static_cast<size_t>(-1), written = 0;
  bool failed = false, imageErrorShown = false;

  // Pages come here in input and page order.
  auto emit = [&](size_t input, size_t, size_t pagesOfInput, PageOutcome& page) {
    if (input != current) {
      current = input, written = 0, failed = false, imageErrorShown = false;
    }
    if (failed) return;  // the pages after one that failed are left out
    const std::string& name = files[input];
    if (!page.error.empty()) {
      progress.clear();
      std::fprintf(stderr, "ardux-ocr: %s: %s\n", name.c_str(), page.error.c_str());
      failed = true;
      allRead = false;
      progress.inputDone();
      return;
    }
    if (document) {
      document->addPage(std::move(*page.record), pagesOfInput);
    } else {
      if (written == 0 && many && (o.mode == Mode::Text || o.mode == Mode::Orientation)) {
        std::fprintf(out, "%s==> %s <==\n", anyText ? "\n" : "", name.c_str());
      }
      anyText = true;
      std::fputs(page.text.c_str(), out);
      std::fflush(out);
    }
    ++written;
    if (!page.imageError.empty() && !imageErrorShown) {
      progress.clear();
      std::fprintf(stderr, "ardux-ocr: %s: %s\n", name.c_str(), page.imageError.c_str());
      imageErrorShown = true;
      allRead = false;
    }
    progress.page(name, written, pagesOfInput);
    if (written == pagesOfInput) progress.inputDone();
  };
  Scheduler scheduler(files, o.maxPixels, o.pages, emit);

  // As many workers as there are pages to read, up to one per core (or
  // --threads); the cores left over go to each worker's models.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t workers = o.threads > 0 ? static_cast<size_t>(o.threads) : cores;
  if (files.size() < workers) workers = std::min(workers, scheduler.openAll());
  scheduler.setWorkers(workers);
  const int intraThreads = static_cast<int>(std::max<size_t>(1, cores / workers));

  std::mutex mutex;  // guards loadError
  std::string loadError;
  std::atomic<size_t> loaded{0};
  auto work = [&]() {
    std::unique_ptr<Worker> worker;
    try {
      worker = std::make_unique<Worker>(o, intraThreads);
      ++loaded;
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex);
      if (loadError.empty()) loadError = e.what();
      return;
    }
    Scheduler::Job job;
    while (scheduler.take(job)) {
      PageOutcome page;
      if (job.source) {
        page = worker->run(files[job.input], *job.source, job.page);
      } else {
        page.error = scheduler.openError(job.input);
      }
      scheduler.done(job, std::move(page));
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  progress.finish();

  if (loaded == 0) {
    std::fprintf(stderr, "ardux-ocr: cannot load the models from %s: %s\n", o.models.c_str(),
                 loadError.c_str());
    return 1;
  }
  bool anyRead = anyText;
  if (document) {
    allRead = document->end() && allRead;
    anyRead = document->wrote();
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
