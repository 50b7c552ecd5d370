// Runs an ONNX model once (or N times for timing) through ONNX Runtime on one
// CPU thread, feeding a raw float32 tensor and writing the first output raw.
//
//   ort_run MODEL IN.f32 OUT.f32 D0 D1 D2 D3 [--repeat N]
//   ort_run MODEL --list JOBS.txt
//
// Prints the output shape ("shape 1 80 210") and, with --repeat, the mean
// milliseconds per run after one warm-up run ("ms 4.21"). With --list, every
// line of JOBS.txt is "IN.f32 OUT.f32 D0 D1 ..." and all run in one session
// (one "shape ..." line each).
#include <onnxruntime_cxx_api.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool runOne(Ort::Session& session, const std::string& inPath, const std::string& outPath,
            std::vector<int64_t> dims, int repeat) {
  size_t count = 1;
  for (int64_t d : dims) count *= static_cast<size_t>(d);
  std::vector<float> input(count);
  std::ifstream in(inPath, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(input.data()),
               static_cast<std::streamsize>(count * sizeof(float)))) {
    std::cerr << "cannot read " << count << " floats from " << inPath << "\n";
    return false;
  }
  Ort::AllocatorWithDefaultOptions alloc;
  auto inName = session.GetInputNameAllocated(0, alloc);
  auto outName = session.GetOutputNameAllocated(0, alloc);
  const char* inNames[] = {inName.get()};
  const char* outNames[] = {outName.get()};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value x =
      Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), dims.data(), dims.size());
  auto run = [&]() { return session.Run(Ort::RunOptions{nullptr}, inNames, &x, 1, outNames, 1); };
  auto outputs = run();
  if (repeat > 0) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) outputs = run();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("ms %.3f\n", ms / repeat);
  }
  auto info = outputs[0].GetTensorTypeAndShapeInfo();
  std::vector<int64_t> shape = info.GetShape();
  std::printf("shape");
  for (int64_t d : shape) std::printf(" %lld", static_cast<long long>(d));
  std::printf("\n");
  const float* y = outputs[0].GetTensorData<float>();
  std::ofstream out(outPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(y),
            static_cast<std::streamsize>(info.GetElementCount() * sizeof(float)));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ort_run MODEL IN.f32 OUT.f32 D0 [D1 ...] [--repeat N]\n"
                 "       ort_run MODEL --list JOBS.txt\n";
    return 2;
  }
  try {
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "ort_run");
    Ort::SessionOptions opts;
    opts.SetIntraOpNumThreads(1);
    opts.SetInterOpNumThreads(1);
    opts.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    Ort::Session session(env, argv[1], opts);
    if (std::strcmp(argv[2], "--list") == 0) {
      std::ifstream jobs(argv[3]);
      std::string inPath, outPath, line;
      while (std::getline(jobs, line)) {
        std::istringstream fields(line);
        std::vector<int64_t> dims;
        if (!(fields >> inPath >> outPath)) continue;
        for (int64_t d; fields >> d;) dims.push_back(d);
        if (!runOne(session, inPath, outPath, dims, 0)) return 1;
      }
      return 0;
    }
    std::vector<int64_t> dims;
    int repeat = 0;
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
        repeat = std::atoi(argv[++i]);
      } else {
        dims.push_back(std::atoll(argv[i]));
      }
    }
    return runOne(session, argv[2], argv[3], dims, repeat) ? 0 : 1;
  } catch (const Ort::Exception& e) {
    std::cerr << "onnxruntime: " << e.what() << "\n";
    return 1;
  }
}
