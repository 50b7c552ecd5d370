// Soak: many threads answering many requests at once must give the answers
// one thread gives, with flat resident memory.
//
//   soak MODELS_DIR [--threads N] [--requests M] [--handle] PAGE...
//
// Each of N threads makes M recognition requests (OcrDecode, the request the
// Java binding calls; with --handle, OcrDetect on a handle of its own),
// cycling through the pages. Every answer (its "cost" left out) is compared
// with the one-thread answer of the same page. Prints the number of answers
// that differ and the process's resident memory: after the first round of
// requests, at the end (every thread's handle still held), the peak, and the
// least-squares slope over the requests in between (MB per 100 requests).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ardux/OcrApi.h"
#include "ardux/OcrRequest.h"

namespace {

std::string configFor(const std::string& models) {
  return "use_gpu 0\ngpu_id 0\ngpu_mem 4000\ncpu_math_library_num_threads 1\nuse_mkldnn 0\n"
         "max_side_len 1024\ndet_db_thresh 0.3\ndet_db_box_thresh 0.5\n"
         "det_db_unclip_ratio 1.6\nuse_angle_cls 1\ncls_thresh 0.9\nvisualize 0\nverbose 0\n"
         "use_tensorrt 0\nuse_fp16 0\nlanguage en\nimage_direction 0\ndet_model_dir " +
         models + "/det\nrec_model_dir " + models + "/rec\nchar_list_file " + models +
         "/keys.txt\n";
}

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The process's peak resident memory so far (VmHWM), in MB.
double peakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

// The document without its "cost" member, whose value is a time.
std::string withoutCost(std::string json) {
  const size_t at = json.find("\"cost\":");
  if (at == std::string::npos) return json;
  const size_t end = json.find_first_of(",}", at);
  json.erase(at, end - at);
  return json;
}

class Answerer {
 public:
  Answerer(const std::string& models, bool handle) : config_(configFor(models)) {
    if (handle) {
      handle_ = OcrInit((models + "/det/det_model").c_str(), (models + "/det/cls_model").c_str(),
                        (models + "/rec/rec_model").c_str(), (models + "/keys.txt").c_str(), 1);
      if (handle_ == nullptr) std::exit(1);
    }
  }
  ~Answerer() { OcrDestroy(handle_); }
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

  std::string answer(const std::string& page) {
    if (handle_ == nullptr) {
      const char* json = OcrDecode(config_.c_str(), page.c_str());
      std::string text = withoutCost(json);
      OcrFreeResult(json);
      return text;
    }
    const size_t slash = page.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : page.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? page : page.substr(slash + 1);
    OcrDetectParams params{};
    if (!OcrDetect(handle_, folder.c_str(), name.c_str(), &params)) return "";
    std::vector<char> text(static_cast<size_t>(OcrGetLen(handle_)));
    OcrGetResult(handle_, text.data(), static_cast<int32_t>(text.size()));
    return text.data();
  }

 private:
  std::string config_;
  OcrEngineHandle handle_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: soak MODELS_DIR [--threads N] [--requests M] [--handle] PAGE...\n");
    return 2;
  }
  const std::string models = argv[1];
  int threads = 8, requests = 40;
  bool handle = false;
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--handle") == 0) {
      handle = true;
    } else {
      pages.emplace_back(argv[i]);
    }
  }
  if (pages.empty() || threads < 1 || requests < 1) return 2;

  std::vector<std::string> expected;
  {
    Answerer one(models, handle);
    for (const auto& page : pages) expected.push_back(one.answer(page));
  }

  std::atomic<int> differing{0}, done{0};
  std::mutex mutex;
  std::vector<std::pair<int, double>> samples;  // (requests done, MB)
  double afterFirstRound = 0.0;
  // Made before and released after every thread's work, so the end figure
  // holds all of them.
  std::vector<std::unique_ptr<Answerer>> answerers;
  for (int t = 0; t < threads; ++t) answerers.push_back(std::make_unique<Answerer>(models, handle));
  auto work = [&](int t) {
    Answerer& answerer = *answerers[static_cast<size_t>(t)];
    for (int r = 0; r < requests; ++r) {
      const size_t p = static_cast<size_t>(t + r) % pages.size();
      if (answerer.answer(pages[p]) != expected[p]) ++differing;
      const int n = ++done;
      const double mb = residentMb();
      std::lock_guard<std::mutex> lock(mutex);
      samples.emplace_back(n, mb);
      if (n == threads) afterFirstRound = mb;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (auto& t : pool) t.join();

  // Least-squares slope over everything after the first round (warm-up).
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (const auto& [x, y] : samples) {
    if (x <= threads) continue;
    sx += x, sy += y, sxx += static_cast<double>(x) * x, sxy += x * y, ++n;
  }
  const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0.0;
  std::printf("%s, %d threads x %d requests over %zu page(s)\n", handle ? "C handle" : "OcrDecode",
              threads, requests, pages.size());
  std::printf("answers differing from one thread's: %d of %d\n", differing.load(),
              threads * requests);
  std::printf("resident memory: %.1f MB after the first round, %.1f MB at the end (peak %.1f MB)\n",
              afterFirstRound, residentMb(), peakMb());
  std::printf("resident memory slope: %.2f MB per 100 requests\n", slope * 100.0);
  return differing.load() == 0 ? 0 : 1;
}
