// Runs an ONNX model once (or N times for timing) through ONNX Runtime on one
// CPU thread, feeding a raw float32 tensor and writing the first output raw.
//
//   ort_run MODEL IN.f32 OUT.f32 D0 D1 D2 D3 [--repeat N] [--optimized OUT.onnx] [--profile PREFIX]
//                                             [--all-outputs]
//   ort_run MODEL --list JOBS.txt [--all-outputs]
//
// Prints the output shape ("shape 1 80 210") and, with --repeat, the mean
// milliseconds per run after one warm-up run ("ms 4.21"). With --list, every
// line of JOBS.txt is "IN.f32 OUT.f32 D0 D1 ..." and all run in one session
// (one "shape ..." line each). --optimized writes the graph as ONNX Runtime's
// optimiser left it (to see which nodes were fused, e.g. into QLinearConv);
// --profile writes ONNX Runtime's per-node timings to PREFIX_*.json.
// --all-outputs writes output k > 0 to OUT.f32.k too (the quantizer's
// calibration exposes the activations it measures as extra outputs).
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

bool writeTensor(const Ort::Value& value, const std::string& path) {
  auto info = value.GetTensorTypeAndShapeInfo();
  std::vector<int64_t> shape = info.GetShape();
  std::printf("shape");
  for (int64_t d : shape) std::printf(" %lld", static_cast<long long>(d));
  std::printf("\n");
  const float* y = value.GetTensorData<float>();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(y),
            static_cast<std::streamsize>(info.GetElementCount() * sizeof(float)));
  return static_cast<bool>(out);
}

// Runs the session on one input; writes the first output to outPath, or with
// allOutputs every output k > 0 to outPath.k as well (float outputs only).
bool runOne(Ort::Session& session, const std::string& inPath, const std::string& outPath,
            std::vector<int64_t> dims, int repeat, bool allOutputs) {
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
  std::vector<Ort::AllocatedStringPtr> outNameStore;
  std::vector<const char*> outNames;
  size_t nOut = allOutputs ? session.GetOutputCount() : 1;
  for (size_t k = 0; k < nOut; ++k) {
    outNameStore.push_back(session.GetOutputNameAllocated(k, alloc));
    outNames.push_back(outNameStore.back().get());
  }
  const char* inNames[] = {inName.get()};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value x =
      Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), dims.data(), dims.size());
  auto run = [&]() {
    return session.Run(Ort::RunOptions{nullptr}, inNames, &x, 1, outNames.data(), nOut);
  };
  auto outputs = run();
  if (repeat > 0) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) outputs = run();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("ms %.3f\n", ms / repeat);
  }
  for (size_t k = 0; k < nOut; ++k) {
    if (!writeTensor(outputs[k], k == 0 ? outPath : outPath + "." + std::to_string(k))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr
        << "usage: ort_run MODEL IN.f32 OUT.f32 D0 [D1 ...] [--repeat N] [--optimized OUT.onnx]\n"
           "               [--profile PREFIX] [--all-outputs]\n"
           "       ort_run MODEL --list JOBS.txt [--all-outputs]\n";
    return 2;
  }
  try {
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "ort_run");
    Ort::SessionOptions opts;
    opts.SetIntraOpNumThreads(1);
    opts.SetInterOpNumThreads(1);
    opts.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    std::vector<int64_t> dims;
    int repeat = 0;
    bool allOutputs = false;
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
        repeat = std::atoi(argv[++i]);
      } else if (std::strcmp(argv[i], "--optimized") == 0 && i + 1 < argc) {
        opts.SetOptimizedModelFilePath(argv[++i]);
      } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
        opts.EnableProfiling(argv[++i]);
      } else if (std::strcmp(argv[i], "--all-outputs") == 0) {
        allOutputs = true;
      } else {
        dims.push_back(std::atoll(argv[i]));
      }
    }
    Ort::Session session(env, argv[1], opts);
    if (std::strcmp(argv[2], "--list") == 0) {
      std::ifstream jobs(argv[3]);
      std::string inPath, outPath, line;
      while (std::getline(jobs, line)) {
        std::istringstream fields(line);
        std::vector<int64_t> dims;
        if (!(fields >> inPath >> outPath)) continue;
        for (int64_t d; fields >> d;) dims.push_back(d);
        if (!runOne(session, inPath, outPath, dims, 0, allOutputs)) return 1;
      }
      return 0;
    }
    return runOne(session, argv[2], argv[3], dims, repeat, allOutputs) ? 0 : 1;
  } catch (const Ort::Exception& e) {
    std::cerr << "onnxruntime: " << e.what() << "\n";
    return 1;
  }
}
