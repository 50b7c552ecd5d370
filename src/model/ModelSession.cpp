#include "ardux/ModelSession.h"

#include <optional>
#include <stdexcept>

#include "ardux/InputLimits.h"
#include "ardux/ModelBatch.h"

namespace {

// Every wrapper reaches the runtime through the C++ wrappers, which read the
// function table set here once, when the library is loaded.
const bool kOrtApiInitialised = [] {
  const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
  if (api != nullptr) Ort::InitApi(api);
  return api != nullptr;
}();

void requireSession(const Ort::Session* session) {
  if (session == nullptr) throw std::runtime_error("model is not loaded");
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ',';
    text += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
  }
  return text + "]";
}

// Empty when the tensor fits; otherwise why not.
std::string mismatch(const Ort::TypeInfo& info, const std::vector<int64_t>& expected) {
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return "not a tensor";
  const auto tensor = info.GetTensorTypeAndShapeInfo();
  if (tensor.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return "not float data";
  const std::vector<int64_t> shape = tensor.GetShape();
  bool fits = shape.size() == expected.size();
  for (size_t i = 0; fits && i < shape.size(); ++i) {
    fits = shape[i] < 0 || expected[i] < 0 || shape[i] == expected[i];
  }
  if (fits) return "";
  return "of shape " + shapeText(shape) + " where " + shapeText(expected) + " is needed";
}

void checkShape(Ort::Session& session, const std::string& modelPath, const ModelShape& expected) {
  std::string why;
  if (session.GetInputCount() == 0 || session.GetOutputCount() == 0) {
    why = "has no input or no output";
  } else if (const std::string in = mismatch(session.GetInputTypeInfo(0), expected.input);
             !in.empty()) {
    why = "takes an input " + in;
  } else if (const std::string out = mismatch(session.GetOutputTypeInfo(0), expected.output);
             !out.empty()) {
    why = "answers an output " + out;
  }
  if (!why.empty()) {
    throw Ort::Exception(modelPath + " is not a " + expected.role + " model: it " + why,
                         ORT_INVALID_GRAPH);
  }
}

}  // namespace

Ort::Env makeModelEnv(const char* logId) {
  if (!kOrtApiInitialised) {
    throw std::runtime_error("ONNX Runtime does not provide API version " +
                             std::to_string(kOrtApiVersion));
  }
  return Ort::Env(ORT_LOGGING_LEVEL_ERROR, logId);
}

void applyNumThread(Ort::SessionOptions& options, int numThread) {
  options.SetInterOpNumThreads(numThread);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_EXTENDED);
}

void applyIntraThreads(Ort::SessionOptions& options, int intraThreads) {
  if (intraThreads > 0) options.SetIntraOpNumThreads(intraThreads);
}

void applyFullOptimization(Ort::SessionOptions& options) {
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
}

std::vector<Ort::AllocatedStringPtr> getInputNames(Ort::Session* session) {
  Ort::AllocatorWithDefaultOptions allocator;
  const size_t count = session->GetInputCount();
  std::vector<Ort::AllocatedStringPtr> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(session->GetInputNameAllocated(i, allocator));
  return names;
}

std::vector<Ort::AllocatedStringPtr> getOutputNames(Ort::Session* session) {
  Ort::AllocatorWithDefaultOptions allocator;
  const size_t count = session->GetOutputCount();
  std::vector<Ort::AllocatedStringPtr> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(session->GetOutputNameAllocated(i, allocator));
  return names;
}

namespace {

// A session of the model's bytes; the runtime's own errors do not name the
// file it came from, so they are given its path.
std::unique_ptr<Ort::Session> sessionFrom(const std::string& modelPath, Ort::Env& env,
                                          const std::string& bytes, Ort::SessionOptions& options) {
  try {
    return std::make_unique<Ort::Session>(env, bytes.data(), bytes.size(), options);
  } catch (const Ort::Exception& e) {
    throw Ort::Exception(modelPath + ": " + e.what(), e.GetOrtErrorCode());
  }
}

// The contract the model carries, if any.
std::optional<ModelContract> contractOf(Ort::Session& session, const std::string& modelPath) {
  Ort::AllocatorWithDefaultOptions allocator;
  const Ort::ModelMetadata metadata = session.GetModelMetadata();
  const Ort::AllocatedStringPtr text =
      metadata.LookupCustomMetadataMapAllocated(kContractKey, allocator);
  if (!text) return std::nullopt;
  return parseModelContract(text.get(), modelPath);
}

// The steps openModel and openBatchModel share; freeBatch opens the model from
// a copy with its batch dimension free when it has one fixed at 1.
void openSession(const std::string& modelPath, bool freeBatch, Ort::Env& env,
                 Ort::SessionOptions& options, std::unique_ptr<Ort::Session>& session,
                 std::vector<Ort::AllocatedStringPtr>& inputNames,
                 std::vector<Ort::AllocatedStringPtr>& outputNames, const ModelShape* expected,
                 std::optional<ModelContract>* contract) {
  std::string bytes;
  try {
    bytes = readRegularFile(modelPath, kMaxModelFileBytes, "model");
  } catch (const std::runtime_error& e) {
    throw Ort::Exception(e.what(), ORT_NO_SUCHFILE);
  }
  // A model that cannot be rewritten is opened as it is.
  const std::string rewritten = freeBatch ? freeBatchDimension(bytes) : std::string();
  const std::string& model = rewritten.empty() ? bytes : rewritten;
  // No memory pattern: the runtime would plan and keep one block per input
  // shape seen, and every page size and recogniser width is a new shape. A
  // pattern made an engine's memory grow with the shapes it met (eight pooled
  // engines: +530 MB over 320 requests of one page) and raised the peak of one
  // request, and saved no time here. The arena stays: without it every run
  // faults in fresh pages and takes about 1.5 times as long.
  options.DisableMemPattern();
  // Everything is built aside first, so a failure leaves the wrapper as it was.
  auto opened = sessionFrom(modelPath, env, model, options);
  std::optional<ModelContract> stated = contractOf(*opened, modelPath);
  if (expected != nullptr) {
    // The contract names the role, so it speaks first.
    if (stated && expected->contract != nullptr) {
      checkModelContract(*stated, *expected->contract, modelPath);
    }
    checkShape(*opened, modelPath, *expected);
  }
  auto inputs = getInputNames(opened.get());
  auto outputs = getOutputNames(opened.get());
  session = std::move(opened);
  inputNames = std::move(inputs);
  outputNames = std::move(outputs);
  if (contract != nullptr) *contract = std::move(stated);
}

}  // namespace

void openModel(const std::string& modelPath, Ort::Env& env, Ort::SessionOptions& options,
               std::unique_ptr<Ort::Session>& session,
               std::vector<Ort::AllocatedStringPtr>& inputNames,
               std::vector<Ort::AllocatedStringPtr>& outputNames, const ModelShape* expected,
               std::optional<ModelContract>* contract) {
  openSession(modelPath, false, env, options, session, inputNames, outputNames, expected, contract);
}

void openBatchModel(const std::string& modelPath, Ort::Env& env, Ort::SessionOptions& options,
                    std::unique_ptr<Ort::Session>& session,
                    std::vector<Ort::AllocatedStringPtr>& inputNames,
                    std::vector<Ort::AllocatedStringPtr>& outputNames, const ModelShape* expected,
                    std::optional<ModelContract>* contract) {
  openSession(modelPath, true, env, options, session, inputNames, outputNames, expected, contract);
}

std::vector<float> substractMeanNormalize(const cv::Mat& src, const float* meanVals,
                                          const float* normVals) {
  const cv::Mat img = src.isContinuous() ? src : src.clone();
  const int pixels = img.rows * img.cols;
  const int channels = img.channels();
  std::vector<float> values(static_cast<size_t>(channels) * static_cast<size_t>(pixels), 0.f);
  const unsigned char* data = img.ptr<unsigned char>();
  for (int p = 0; p < pixels; ++p) {
    for (int c = 0; c < channels; ++c) {
      const float x = static_cast<float>(data[p * channels + c]);
      const float scaled = x * normVals[c];
      const float shift = meanVals[c] * normVals[c];
      values[static_cast<size_t>(c) * pixels + p] = scaled - shift;
    }
  }
  return values;
}

std::vector<Ort::Value> runSession(Ort::Session* session,
                                   const std::vector<Ort::AllocatedStringPtr>& inputNames,
                                   const std::vector<Ort::AllocatedStringPtr>& outputNames,
                                   std::vector<float>& values, const std::vector<int64_t>& shape,
                                   OrtAllocatorType allocatorType) {
  requireSession(session);
  if (inputNames.empty() || outputNames.empty()) {
    throw std::runtime_error("model has no input or no output");
  }
  const Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(allocatorType, OrtMemTypeCPU);
  const Ort::Value input = Ort::Value::CreateTensor<float>(memoryInfo, values.data(), values.size(),
                                                           shape.data(), shape.size());
  const char* inputName = inputNames.front().get();
  const char* outputName = outputNames.front().get();
  return session->Run(Ort::RunOptions{nullptr}, &inputName, &input, 1, &outputName, 1);
}

ModelOutput runModel(Ort::Session* session, const std::vector<Ort::AllocatedStringPtr>& inputNames,
                     const std::vector<Ort::AllocatedStringPtr>& outputNames,
                     std::vector<float>& values, const std::vector<int64_t>& shape,
                     OrtAllocatorType allocatorType) {
  std::vector<Ort::Value> outputs =
      runSession(session, inputNames, outputNames, values, shape, allocatorType);

  const Ort::TensorTypeAndShapeInfo info = outputs.front().GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw std::runtime_error("model output is not a float tensor");
  }
  ModelOutput out;
  out.shape = info.GetShape();
  const size_t count = info.GetElementCount();
  const float* data = outputs.front().GetTensorData<float>();
  out.data.assign(data, data + count);
  return out;
}

ModelOutput runImage(Ort::Session* session, const std::vector<Ort::AllocatedStringPtr>& inputNames,
                     const std::vector<Ort::AllocatedStringPtr>& outputNames, const cv::Mat& image,
                     const float* meanVals, const float* normVals) {
  std::vector<float> values = substractMeanNormalize(image, meanVals, normVals);
  const std::vector<int64_t> shape = {1, image.channels(), image.rows, image.cols};
  return runModel(session, inputNames, outputNames, values, shape);
}
