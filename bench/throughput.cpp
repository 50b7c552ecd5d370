// Throughput through the C handle interface and peak memory of one request.
//
//   throughput MODELS_DIR [--rounds N] PAGE...
//     pages per second with one and with two threads, each thread with its
//     own handle (models loaded once per handle, not timed; OcrInitThreads
//     shares the cores out between the handles' model runs)
//   throughput MODELS_DIR --request-memory PAGE
//     runs one recognition request (OcrDecode) and prints the process's peak
//     resident memory
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ardux/OcrApi.h"
#include "ardux/OcrRequest.h"

namespace {

std::string configFor(const std::string& models) {
  return "use_gpu 0\ngpu_id 0\ngpu_mem 4000\ncpu_math_library_num_threads 4\nuse_mkldnn 0\n"
         "max_side_len 1024\ndet_db_thresh 0.3\ndet_db_box_thresh 0.5\n"
         "det_db_unclip_ratio 1.6\nuse_angle_cls 1\ncls_thresh 0.9\nvisualize 0\nverbose 0\n"
         "use_tensorrt 0\nuse_fp16 0\nlanguage en\nimage_direction 0\n"
         "det_model_dir " +
         models + "/det\nrec_model_dir " + models +
         "/rec\n"
         "char_list_file " +
         models + "/keys.txt\n";
}

double pagesPerSecond(const std::string& models, const std::vector<std::string>& pages, int threads,
                      int rounds) {
  // the cores are shared out: each handle's runs use cores / threads
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<OcrEngineHandle> handles;
  for (int t = 0; t < threads; ++t) {
    OcrEngineHandle h =
        OcrInitThreads((models + "/det/det_model").c_str(), (models + "/det/cls_model").c_str(),
                       (models + "/rec/rec_model").c_str(), (models + "/keys.txt").c_str(),
                       std::max(1, cores / threads));
    if (h == nullptr) std::exit(1);
    handles.push_back(h);
  }
  const size_t total = pages.size() * rounds;
  std::atomic<size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      OcrDetectParams params{};
      for (size_t i = next++; i < total; i = next++) {
        const std::string& page = pages[i % pages.size()];
        const size_t slash = page.rfind('/');
        OcrDetect(handles[t], page.substr(0, slash + 1).c_str(), page.substr(slash + 1).c_str(),
                  &params);
      }
    });
  }
  for (auto& th : pool) th.join();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (OcrEngineHandle h : handles) OcrDestroy(h);
  return total / secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODELS_DIR [--rounds N | --request-memory] PAGE...\n", argv[0]);
    return 2;
  }
  const std::string models = argv[1];
  int rounds = 2;
  bool memory = false;
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--request-memory") {
      memory = true;
    } else {
      pages.push_back(a.find('/') == std::string::npos ? "./" + a : a);
    }
  }
  if (pages.empty()) return 2;
  if (memory) {
    const char* result = OcrDecode(configFor(models).c_str(), pages[0].c_str());
    const bool ok = result[0] != '\0';
    OcrFreeResult(result);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory of one request: %.1f MB%s\n", usage.ru_maxrss / 1024.0,
                ok ? "" : " (the request failed)");
    return ok ? 0 : 1;
  }
  pagesPerSecond(models, {pages[0]}, 1, 1);  // warm-up
  for (int threads : {1, 2}) {
    std::printf("%d thread%s: %.2f pages/s over %zu pages\n", threads, threads > 1 ? "s" : "",
                pagesPerSecond(models, pages, threads, rounds), pages.size() * rounds);
  }
  return 0;
}
