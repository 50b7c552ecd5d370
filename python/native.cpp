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
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "ardux/DocumentWriter.h"
#include "ardux/Engine.h"
#include "ardux/ImageCodec.h"
#include "ardux/ImageFile.h"
#include "ardux/ModelPack.h"
#include "ardux/ModelSession.h"
#include "ardux/PageImage.h"

namespace py = pybind11;

namespace {

// An image file that is not there (FileNotFoundError in Python).
class NoSuchImage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One page read: its result document, and its record for the writers.
class ReadPage {
 public:
  explicit ReadPage(ardux::Page page)
      : page_(std::make_shared<ardux::Page>(std::move(page))), json_(page_->json()) {}
  const std::string& json() const { return json_; }
  // The page's record, numbered pageNumber (built once and kept).
  PageResult record(int pageNumber) {
    if (!record_) {
      py::gil_scoped_release released;
      record_ = std::make_shared<PageResult>(page_->record());
    }
    PageResult r = *record_;
    r.pageNumber = pageNumber;
    return r;
  }
  // The page's size, resolution and blocks -> paragraphs -> lines -> words,
  // each with its box (x, y, width, height): (width, height, dpi_x, dpi_y,
  // [(box, [(box, [(box, [(text, box, score)])])])]).
  py::tuple layout() {
    const PageResult r = record(1);
    const auto box = [](const cv::Rect& b) { return py::make_tuple(b.x, b.y, b.width, b.height); };
    py::list blocks;
    for (const PageBlock& block : r.blocks) {
      py::list paragraphs;
      for (const PageParagraph& paragraph : block.paragraphs) {
        py::list lines;
        for (const PageLine& line : paragraph.lines) {
          py::list words;
          for (const PageWord& w : line.words)
            words.append(py::make_tuple(w.text, box(w.box), w.score));
          lines.append(py::make_tuple(box(line.box), words));
        }
        paragraphs.append(py::make_tuple(box(paragraph.box), lines));
      }
      blocks.append(py::make_tuple(box(block.box), paragraphs));
    }
    return py::make_tuple(r.size.width, r.size.height, r.dpiX, r.dpiY, blocks);
  }
  // The page alone as a document of format ("hocr", "alto", "tsv", "pdf", "txt").
  py::bytes document(const std::string& format) {
    const ardux::DocumentFormat f = ardux::documentFormat(format);
    const std::vector<PageResult> pages = {record(1)};
    std::string out;
    {
      py::gil_scoped_release released;
      out = ardux::writeDocument(f, pages);
    }
    return py::bytes(out);
  }

 private:
  std::shared_ptr<ardux::Page> page_;
  std::string json_;
  std::shared_ptr<PageResult> record_;
};

// A document written page by page to a Python file object (anything with
// write(bytes)).
class Writer {
 public:
  Writer(const std::string& format, py::object file)
      : file_(std::move(file)),
        writer_(ardux::DocumentWriter::create(
            ardux::documentFormat(format),
            [this](const std::string& bytes) { file_.attr("write")(py::bytes(bytes)); })) {}
  void begin(size_t pages) {
    writer_->begin(pages == 0 ? ardux::DocumentWriter::kUnknownPages : pages);
  }
  void add(ReadPage& page) { writer_->addPage(page.record(++pages_)); }
  void end() { writer_->end(); }

 private:
  py::object file_;
  std::unique_ptr<ardux::DocumentWriter> writer_;
  int pages_ = 0;
};

// A copy of a uint8 or uint16 H×W (grey), H×W×1, H×W×3 (BGR) or H×W×4 (BGRA)
// array, made while the GIL still guards the array; the engine flattens it.
cv::Mat matOf(const py::array& image) {
  const py::dtype type = image.dtype();
  const bool wide = type.kind() == 'u' && type.itemsize() == 2;
  if (!(type.kind() == 'u' && (type.itemsize() == 1 || wide))) {
    throw std::invalid_argument("the image array must be uint8 or uint16, not " +
                                std::string(py::str(py::object(type))));
  }
  const int channels = image.ndim() == 2   ? 1
                       : image.ndim() == 3 ? static_cast<int>(image.shape(2))
                                           : 0;
  if (channels != 1 && channels != 3 && channels != 4) {
    throw std::invalid_argument(
        "the image array must be H×W (grey), H×W×3 (BGR) or H×W×4 (BGRA), not shape " +
        std::string(py::str(image.attr("shape"))));
  }
  if (image.shape(0) == 0 || image.shape(1) == 0) throw std::invalid_argument("image is empty");
  const int rows = static_cast<int>(image.shape(0)), cols = static_cast<int>(image.shape(1));
  const int cvType = CV_MAKETYPE(wide ? CV_16U : CV_8U, channels);
  if (wide) {
    const auto dense = py::array_t<uint16_t, py::array::c_style>::ensure(image);
    return cv::Mat(rows, cols, cvType, const_cast<uint16_t*>(dense.data())).clone();
  }
  const auto dense = py::array_t<uint8_t, py::array::c_style>::ensure(image);
  return cv::Mat(rows, cols, cvType, const_cast<uint8_t*>(dense.data())).clone();
}

// The bytes of a bytes-like object (bytes, bytearray, memoryview, ...).
std::string bytesOf(const py::buffer& data) {
  const py::buffer_info info = data.request();
  const size_t size = static_cast<size_t>(info.size) * static_cast<size_t>(info.itemsize);
  if (size == 0) throw std::invalid_argument("cannot read image: no bytes given");
  return std::string(static_cast<const char*>(info.ptr), size);
}

class Engine {
 public:
  // modelsDir "" stands for the default models. threads 0: one per core.
  Engine(const std::string& modelsDir, const std::string& language, int threads) {
    if (threads < 0) throw std::invalid_argument("threads must be 0 or more");
    ardux::EngineOptions options = ardux::defaultEngineOptions();
    options.modelsDir = modelsDir;
    options.language = language;
    options.intraThreads =
        threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    modelPack(modelsDir, language);  // an unknown language is refused before the GIL is let go
    py::gil_scoped_release released;
    engine_ = std::make_unique<ardux::Engine>(options);
  }

  ReadPage readFile(const std::string& file) {
    py::gil_scoped_release released;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw NoSuchImage(file + ": no such file");
    std::lock_guard<std::mutex> lock(mutex_);
    return ReadPage(engine_->read(file));
  }

  ReadPage readArray(const py::array& image) {
    const cv::Mat mat = matOf(image);
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(mutex_);
    return ReadPage(engine_->read(mat));
  }

  ReadPage readBytes(const py::buffer& data) {
    const std::string bytes = bytesOf(data);
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(mutex_);
    return ReadPage(
        engine_->readEncoded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }

  // Every page of an image file (a multi-page TIFF), in file order.
  std::vector<ReadPage> readFilePages(const std::string& file) {
    py::gil_scoped_release released;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw NoSuchImage(file + ": no such file");
    const size_t count = readImageFilePageCount(file);
    std::vector<ReadPage> pages;
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count; ++i) pages.emplace_back(engine_->read(readImageFile(file, i)));
    return pages;
  }

  // Every page of an encoded image held in memory (a multi-page TIFF).
  std::vector<ReadPage> readBytesPages(const py::buffer& data) {
    const std::string bytes = bytesOf(data);
    py::gil_scoped_release released;
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<ReadPage> pages;
    try {
      const size_t count = imagePageCount(begin, bytes.size());
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < count; ++i) {
        pages.emplace_back(engine_->read(decodeImage(begin, bytes.size(), i)));
      }
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("cannot read image: ") + e.what());
    }
    return pages;
  }

  const std::string& language() const { return engine_->options().language; }

 private:
  std::mutex mutex_;  // the engine serves one thread at a time
  std::unique_ptr<ardux::Engine> engine_;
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
  // ardux_ocr.Error (a RuntimeError) is every error of the package; its
  // kinds are also the built-in errors they were before.
  static PyObject* const error = PyErr_NewExceptionWithDoc(
      "ardux_ocr.Error", "An error of Ardux OCR.", PyExc_RuntimeError, nullptr);
  const auto kind = [](const char* name, PyObject* builtin) {
    PyObject* bases = PyTuple_Pack(2, error, builtin);
    PyObject* type = PyErr_NewException(name, bases, nullptr);
    Py_XDECREF(bases);
    return type;
  };
  static PyObject* const missing = kind("ardux_ocr.MissingFileError", PyExc_FileNotFoundError);
  static PyObject* const invalid = kind("ardux_ocr.InvalidInputError", PyExc_ValueError);
  static PyObject* const wrongType = kind("ardux_ocr.SourceTypeError", PyExc_TypeError);
  if (!error || !missing || !invalid || !wrongType) throw py::error_already_set();
  m.attr("Error") = py::handle(error);
  m.attr("MissingFileError") = py::handle(missing);
  m.attr("InvalidInputError") = py::handle(invalid);
  m.attr("SourceTypeError") = py::handle(wrongType);
  // Local: a global translator would also turn the C++ exceptions of other
  // pybind11 modules (pikepdf's, say) into ours. A message is kept short:
  // the start of whatever went wrong, never a whole input.
  py::register_local_exception_translator([](std::exception_ptr p) {
    const auto set = [](PyObject* type, const char* what) {
      std::string message = what;
      if (message.size() > 600) message = message.substr(0, 597) + "...";
      PyErr_SetString(type, message.c_str());
    };
    try {
      if (p) std::rethrow_exception(p);
    } catch (const MissingModelFile& e) {
      set(missing, e.what());
    } catch (const NoSuchImage& e) {
      set(missing, e.what());
    } catch (const std::invalid_argument& e) {
      set(invalid, e.what());
    } catch (const std::exception& e) {  // Ort::Exception included
      set(error, e.what());
    }
  });
  py::class_<ReadPage>(m, "Page")
      .def_property_readonly("json", &ReadPage::json, "The result document.")
      .def("layout", &ReadPage::layout, "Size, resolution and blocks of the page.")
      .def("document", &ReadPage::document, py::arg("format"),
           "The page alone as a document of format: hocr, alto, tsv, pdf or txt (bytes).");
  py::class_<Writer>(m, "DocumentWriter")
      .def(py::init<const std::string&, py::object>(), py::arg("format"), py::arg("file"))
      .def("begin", &Writer::begin, py::arg("pages") = 0)
      .def("add", &Writer::add, py::arg("page"))
      .def("end", &Writer::end);
  py::class_<Engine>(m, "Engine")
      .def(py::init<const std::string&, const std::string&, int>(), py::arg("models"),
           py::arg("lang"), py::arg("threads"))
      .def("read_file", &Engine::readFile, py::arg("path"),
           "The page read from the image file at path.")
      .def("read_array", &Engine::readArray, py::arg("image"),
           "The page read from a uint8 or uint16 H×W, H×W×3 (BGR) or H×W×4 (BGRA) array.")
      .def("read_bytes", &Engine::readBytes, py::arg("data"),
           "The page read from an encoded image (PNG, JPEG, TIFF, ...) in a bytes-like object.")
      .def("read_file_pages", &Engine::readFilePages, py::arg("path"),
           "Every page of the image file at path.")
      .def("read_bytes_pages", &Engine::readBytesPages, py::arg("data"),
           "Every page of an encoded image in a bytes-like object.")
      .def_property_readonly("lang", &Engine::language);
  m.def("default_models", &defaultModelsDir,
        "The models folder used when none is given: the installed one, else the source tree's.");
  m.def("languages", &modelPackLanguages, "The languages with a model pack layout.");
  m.def("pack_for_language", &packForLanguage, py::arg("lang"),
        "The pack that reads lang: a pack name, a Tesseract code or codes joined by '+'.");
  m.def(
      "language_packs",
      [](const std::string& modelsDir) {
        // (pack, what it reads, its codes, installed under modelsDir)
        std::vector<py::tuple> out;
        const std::string dir = modelsDir.empty() ? defaultModelsDir() : modelsDir;
        for (const LanguagePack& pack : languagePacks()) {
          out.push_back(py::make_tuple(pack.pack, pack.reads, pack.codes,
                                       modelPackInstalled(modelPack(dir, pack.pack))));
        }
        return out;
      },
      py::arg("models") = "", "Every pack: (name, what it reads, codes, installed).");
}
