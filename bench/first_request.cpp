// What the first request of a process costs beyond a warm one: model load,
// then each page's first request (the first page's is the process's first)
// against the median of its next runs, per stage.
//
//   first_request MODELS_DIR [--threads N] [--runs N] [--extended] PAGE...
//
// threads: the runtime threads of each model run (default: one per core, as
// the tool gives one worker). The models are opened as the tool opens them
// (full graph optimisation); --extended opens them at the extended level. Start a new process for
// every figure you quote: only its first page meets cold sessions. The last column is the process's
// processor time over the request: with --threads 1 it is the request's own
// work, which a busy machine stretches far less than the wall times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ardux/Engine.h"
#include "ardux/OcrLite.h"
#include "ardux/PageImage.h"

namespace {

// The settings every host reads a page with.
const ardux::ReadOptions kRead = ardux::defaultReadOptions();

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double cpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Stages {
  double det = 0, cls = 0, rec = 0, total = 0, cpu = 0;
};

Stages runOnce(OcrLite& ocr, const cv::Mat& img) {
  const double t = nowMs();
  const double c = cpuMs();
  const DetectResult r =
      ocr.detect(img, kRead.padding, kRead.maxSideLen, kRead.boxScoreThresh, kRead.boxThresh,
                 kRead.unClipRatio, kRead.doAngle, kRead.mostAngle);
  Stages s;
  s.total = nowMs() - t;
  s.cpu = cpuMs() - c;
  s.det = r.dbNetTime;
  for (const TextBlock& b : r.textBlocks) {
    s.cls += b.angleTime;
    s.rec += b.crnnTime;
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODELS_DIR [--threads N] [--runs N] [--extended] PAGE...\n",
                 argv[0]);
    return 2;
  }
  const std::string models = argv[1];
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int runs = 5;
  bool extended = false;
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--threads" || arg == "--runs") && i + 1 < argc) {
      (arg == "--threads" ? threads : runs) = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--extended") {
      extended = true;
    } else {
      pages.push_back(arg);
    }
  }

  const double t = nowMs();
  const double c = cpuMs();
  OcrLite ocr;
  ocr.setNumThread(1);
  ocr.setIntraThreads(threads);
  ocr.fullOptimization = !extended;  // as the tool opens them
  ocr.initModels(models + "/det/det_model", models + "/det/cls_model", models + "/rec/rec_model",
                 models + "/keys.txt");
  std::printf("model load: %.1f ms, CPU %.1f ms (%d runtime threads per model)\n", nowMs() - t,
              cpuMs() - c, threads);
  std::printf("%-40s %9s %9s %9s %9s %9s\n", "page: first / warm median ms", "detector", "classif.",
              "recog.", "request", "CPU");
  for (const std::string& page : pages) {
    cv::Mat img;
    try {
      img = readPageImage(page);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    const Stages first = runOnce(ocr, img);
    std::vector<double> det, cls, rec, total, cpu;
    for (int r = 0; r < runs; ++r) {
      const Stages s = runOnce(ocr, img);
      det.push_back(s.det);
      cls.push_back(s.cls);
      rec.push_back(s.rec);
      total.push_back(s.total);
      cpu.push_back(s.cpu);
    }
    const std::string name = page.substr(page.rfind('/') + 1);
    std::printf("%-40s %9.1f %9.1f %9.1f %9.1f %9.1f\n", (name + " first").c_str(), first.det,
                first.cls, first.rec, first.total, first.cpu);
    std::printf("%-40s %9.1f %9.1f %9.1f %9.1f %9.1f\n", (name + " warm").c_str(), median(det),
                median(cls), median(rec), median(total), median(cpu));
    std::printf("%-40s %9.1f %9.1f %9.1f %9.1f %9.1f\n", (name + " overhead").c_str(),
                first.det - median(det), first.cls - median(cls), first.rec - median(rec),
                first.total - median(total), first.cpu - median(cpu));
  }
  return 0;
}
