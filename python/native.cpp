// ardux_ocr._native: the engine for Python. The Python side (ardux_ocr/__init__.py)
// turns the result document this module returns into Page, Line and Word objects,
// so the document stays the one description of a result.
//
// Every call releases the GIL while the models run; C++ exceptions become Python
// exceptions in the translator below and never leave a call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "ardux/ModelPack.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrLite.h"
#include "ardux/ReadingOrder.h"
#include "ardux/ResultJson.h"

namespace py = pybind11;

namespace {

// An image file that is not there (FileNotFoundError in Python).
class NoSuchImage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parameters of the library's recognition request and of the tool, so the
// three read a page alike.
constexpr int kPadding = 50;
constexpr int kMaxSideLen = 1024;
constexpr float kBoxScoreThresh = 0.5f;
constexpr float kBoxThresh = 0.3f;
constexpr float kUnClipRatio = 1.6f;

class Engine {
 public:
  // modelsDir "" stands for the default models. threads 0: one per core.
  Engine(const std::string& modelsDir, const std::string& language, int threads)
      : language_(language) {
    if (threads < 0) throw std::invalid_argument("threads must be 0 or more");
    const ModelPack pack = modelPack(modelsDir.empty() ? defaultModelsDir() : modelsDir, language);
    py::gil_scoped_release released;
    const int intra =
        threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ocr_.setIntraThreads(intra);
    ocr_.setNumThread(1);
    ocr_.fullOptimization = true;
    ocr_.initLogger(false, false, false);
    loadModelPack(ocr_, pack);
  }

  std::string readFile(const std::string& file) {
    py::gil_scoped_release released;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw NoSuchImage(file + ": no such file");
    const size_t slash = file.rfind('/');
    const std::string path = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto start = std::chrono::system_clock::now();
    DetectResult r = ocr_.detect(path.c_str(), name.c_str(), kPadding, kMaxSideLen, kBoxScoreThresh,
                                 kBoxThresh, kUnClipRatio, true, true, "0");
    return document(r, start);
  }

  std::string readArray(const py::array& image) {
    if (!py::isinstance<py::array_t<uint8_t>>(image) || image.dtype().kind() != 'u') {
      throw std::invalid_argument("the image array must be uint8, not " +
                                  std::string(py::str(image.dtype())));
    }
    const bool grey = image.ndim() == 2;
    if (!(grey || (image.ndim() == 3 && image.shape(2) == 3))) {
      throw std::invalid_argument("the image array must be H×W (grey) or H×W×3 (BGR), not " +
                                  std::string(py::str(image.attr("shape"))));
    }
    if (image.shape(0) == 0 || image.shape(1) == 0) throw std::invalid_argument("image is empty");
    // A copy in the layout OpenCV wants, made while the GIL still guards the array.
    const auto dense = py::array_t<uint8_t, py::array::c_style>::ensure(image);
    const int rows = static_cast<int>(dense.shape(0)), cols = static_cast<int>(dense.shape(1));
    cv::Mat bgr;
    const cv::Mat view(rows, cols, grey ? CV_8UC1 : CV_8UC3, const_cast<uint8_t*>(dense.data()));
    if (grey) {
      cv::cvtColor(view, bgr, cv::COLOR_GRAY2BGR);
    } else {
      bgr = view.clone();
    }
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto start = std::chrono::system_clock::now();
    DetectResult r = ocr_.detect(bgr, kPadding, kMaxSideLen, kBoxScoreThresh, kBoxThresh,
                                 kUnClipRatio, true, true);
    return document(r, start);
  }

  const std::string& language() const { return language_; }

 private:
  // The result document, lines in reading order (columns left to right).
  std::string document(DetectResult& r, std::chrono::system_clock::time_point start) {
    putInReadingOrder(r);
    rapidjson::Document doc = newResultDocument();
    fillResultDocument(doc, r, language_);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now() - start);
    return ToJsonResult(doc, static_cast<double>(us.count()) / 1e6);
  }

  std::string language_;
  std::mutex mutex_;  // the engine serves one thread at a time
  OcrLite ocr_;
};

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The Ardux OCR engine; use ardux_ocr.Engine.";
  // A module's symbols are hidden, so it has its own copy of the C++ wrappers'
  // function table, set up here as the library sets up its own.
  const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
  if (api == nullptr) {
    throw py::import_error("ONNX Runtime does not provide API version " +
                           std::to_string(kOrtApiVersion));
  }
  Ort::InitApi(api);
  // Local: a global translator would also turn the C++ exceptions of other
  // pybind11 modules (pikepdf's, say) into RuntimeError.
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const MissingModelFile& e) {
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    } catch (const NoSuchImage& e) {
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {  // Ort::Exception included
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
  py::class_<Engine>(m, "Engine")
      .def(py::init<const std::string&, const std::string&, int>(), py::arg("models"),
           py::arg("lang"), py::arg("threads"))
      .def("read_file", &Engine::readFile, py::arg("path"),
           "The result document of the image file at path.")
      .def("read_array", &Engine::readArray, py::arg("image"),
           "The result document of a uint8 H×W or H×W×3 (BGR) array.")
      .def_property_readonly("lang", &Engine::language);
  m.def("default_models", &defaultModelsDir,
        "The models folder used when none is given: the installed one, else the source tree's.");
  m.def("languages", &modelPackLanguages, "The languages with a model pack layout.");
}
