// The one way every model wrapper opens, configures and runs its ONNX model.
//
// Each wrapper (DbNet, AngleNet, CrnnNet, OrientationNet) owns an Ort::Env,
// session options, the session and the model's input and output names; the
// functions here hold the steps they share. Runtime failures arrive as
// Ort::Exception carrying the runtime's message and error code.
#ifndef ARDUX_MODEL_SESSION_H
#define ARDUX_MODEL_SESSION_H

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ardux/ModelContract.h"

// The ONNX Runtime API version the library is written against.
constexpr uint32_t kOrtApiVersion = 14;

// The runtime environment of one wrapper: errors-only logging under the
// wrapper's class name. Throws std::runtime_error when the runtime did not
// provide its function table at kOrtApiVersion.
Ort::Env makeModelEnv(const char* logId);

// Inter-op thread count and the extended graph optimisation level; read when
// a session is opened, so call it before opening.
void applyNumThread(Ort::SessionOptions& options, int numThread);

// Size of the runtime's pool for the work inside one operator (intra-op);
// 0 or less keeps the runtime's default (one thread per core). Read when a
// session is opened.
void applyIntraThreads(Ort::SessionOptions& options, int intraThreads);

// The runtime's full graph optimisation (all levels): on top of the extended
// level the convolutions run in the processor's blocked channel layout, which
// reads a page about 1.4 times as fast here. Results may differ from the
// extended level's in the last bits of a score. Read when a session is
// opened; applyNumThread sets the extended level again, so call it after.
void applyFullOptimization(Ort::SessionOptions& options);

// The session's input (output) names in index order, each owned by the
// runtime's default allocator.
std::vector<Ort::AllocatedStringPtr> getInputNames(Ort::Session* session);
std::vector<Ort::AllocatedStringPtr> getOutputNames(Ort::Session* session);

// What a model in a given role must take and answer: float tensors whose
// first input and first output have these ranks and, where both the model and
// the list fix a dimension (-1 here: any), these dimensions; and, when the
// model carries a contract, what that contract must say (see ModelContract.h).
struct ModelShape {
  const char* role;  // named in the error, e.g. "detector"
  std::vector<int64_t> input;
  std::vector<int64_t> output;
  const ModelRole* contract = nullptr;  // nullptr: a contract is read but not checked
};

// Opens modelPath into session and reads its names. The file must be a
// regular file of at most kMaxModelFileBytes; it is read with that bound and
// the session built from memory, so a FIFO or device never blocks. The
// session is opened without the runtime's memory pattern (options is changed
// so), whose per-shape blocks make memory grow with every new page size and
// line width; the runtime's arena stays on. When
// expected is given, the contract the model carries (if any) is checked
// against expected->contract and then its first input and output against the
// shape. contract, when given, receives the model's contract (nullopt for a
// model without one). On failure throws Ort::Exception (the runtime's, or
// ORT_NO_SUCHFILE for a file that cannot be read, ORT_INVALID_GRAPH for a
// model of the wrong shape, naming the file) or std::runtime_error for a
// contract that is malformed or does not fit (naming the file and the field),
// and leaves session, both name lists and contract unchanged.
void openModel(const std::string& modelPath, Ort::Env& env, Ort::SessionOptions& options,
               std::unique_ptr<Ort::Session>& session,
               std::vector<Ort::AllocatedStringPtr>& inputNames,
               std::vector<Ort::AllocatedStringPtr>& outputNames,
               const ModelShape* expected = nullptr,
               std::optional<ModelContract>* contract = nullptr);

// openModel for a model that is to take several images per run: a model whose
// inputs and outputs declare a batch of exactly 1 is opened from a copy of
// its file with that dimension free (see ModelBatch.h). A file that cannot be
// rewritten is opened as it is. Reads, checks and throws as openModel does.
void openBatchModel(const std::string& modelPath, Ort::Env& env, Ort::SessionOptions& options,
                    std::unique_ptr<Ort::Session>& session,
                    std::vector<Ort::AllocatedStringPtr>& inputNames,
                    std::vector<Ort::AllocatedStringPtr>& outputNames,
                    const ModelShape* expected = nullptr,
                    std::optional<ModelContract>* contract = nullptr);

// Planar (NCHW) float values of an 8-bit image: value = x*norm[c] - mean[c]*norm[c],
// the two products rounded to float separately. An empty image gives an empty list.
std::vector<float> substractMeanNormalize(const cv::Mat& src, const float* meanVals,
                                          const float* normVals);

// Runs the session on one float tensor of the given shape built over values
// (not copied; values must outlive the call), feeding the first input and
// fetching the first output only. Returns the runtime's output values as they
// are (one value) for callers that check the output themselves. Throws
// Ort::Exception for a failed run, std::runtime_error when the session is not
// open or has no input or output.
std::vector<Ort::Value> runSession(Ort::Session* session,
                                   const std::vector<Ort::AllocatedStringPtr>& inputNames,
                                   const std::vector<Ort::AllocatedStringPtr>& outputNames,
                                   std::vector<float>& values, const std::vector<int64_t>& shape,
                                   OrtAllocatorType allocatorType = OrtDeviceAllocator);

// The first output of one model run.
struct ModelOutput {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

// runSession, then the first output copied out as float data. Throws what
// runSession throws, and std::runtime_error when the output is not float data.
ModelOutput runModel(Ort::Session* session, const std::vector<Ort::AllocatedStringPtr>& inputNames,
                     const std::vector<Ort::AllocatedStringPtr>& outputNames,
                     std::vector<float>& values, const std::vector<int64_t>& shape,
                     OrtAllocatorType allocatorType = OrtDeviceAllocator);

// Runs an 8-bit image through substractMeanNormalize and runModel.
ModelOutput runImage(Ort::Session* session, const std::vector<Ort::AllocatedStringPtr>& inputNames,
                     const std::vector<Ort::AllocatedStringPtr>& outputNames, const cv::Mat& image,
                     const float* meanVals, const float* normVals);

#endif  // ARDUX_MODEL_SESSION_H
