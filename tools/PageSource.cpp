#include "PageSource.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "ardux/ImageFile.h"
#include "ardux/InputLimits.h"
#include "ardux/PageImage.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kPdfDpi = 300;       // a page drawn from text and vector art
constexpr int kMinImageDpi = 72;   // a page that is one scanned image: its own
constexpr int kMaxImageDpi = 600;  // resolution within these bounds

std::string makeScratch() {
  std::string pattern = (fs::temp_directory_path() / "ardux-ocr-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  return pattern;
}

bool startsWith(const std::string& file, const char* magic) {
  std::ifstream in(file, std::ios::binary);
  std::string head(std::char_traits<char>::length(magic), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in && head == magic;
}

// The first line of a text file, or "".
std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

const char* const kNeedsPoppler = "reading a PDF needs pdftoppm (Debian package poppler-utils)";

// Runs a poppler program with args (no shell), standard output to out and
// standard error to errors; returns its exit status, 127 when it could not
// be started, -1 when it died of a signal.
int runProgram(std::vector<std::string> args, const std::string& out, const std::string& errors) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 127;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The resolution each page is rasterised at: a page that is one embedded
// image covering most of it gets that image's own resolution (bounded),
// every other page kPdfDpi. Asks pdfinfo for the page sizes and pdfimages for
// the images; when either cannot answer (a damaged or locked file, older
// poppler) the pages are left to pdftoppm at kPdfDpi, which reports the
// reason.
std::vector<int> pageResolutions(const std::string& pdf, const std::string& folder) {
  const std::string out = folder + "/list.txt", errors = folder + "/list.err";
  if (runProgram({"pdfinfo", "-f", "1", "-l", "2147483647", pdf}, out, errors) != 0) return {};
  std::vector<double> area;  // square inches of each page
  {
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      int page = 0;
      double w = 0, h = 0;
      if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3 && page >= 1 &&
          page == static_cast<int>(area.size()) + 1) {
        area.push_back(w / 72.0 * h / 72.0);
      }
    }
  }
  if (area.empty() || runProgram({"pdfimages", "-list", pdf}, out, errors) != 0) return {};
  std::vector<int> images(area.size(), 0);
  std::vector<int> dpi(area.size(), kPdfDpi);
  std::vector<double> covered(area.size(), 0.0);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    std::istringstream fields(line);
    int page = 0, num = 0, width = 0, height = 0;
    std::string type, skip;
    double xppi = 0, yppi = 0;
    if (!(fields >> page >> num >> type >> width >> height)) continue;
    for (int k = 0; k < 7; ++k) fields >> skip;
    if (!(fields >> xppi >> yppi) || page < 1 || page > static_cast<int>(area.size())) continue;
    if (type == "smask" || type == "mask") continue;  // part of the image before it
    const size_t i = static_cast<size_t>(page - 1);
    ++images[i];
    if (xppi > 0 && yppi > 0) {
      covered[i] = width / xppi * (height / yppi);
      dpi[i] = static_cast<int>(
          std::lround(std::clamp(std::max(xppi, yppi), static_cast<double>(kMinImageDpi),
                                 static_cast<double>(kMaxImageDpi))));
    }
  }
  for (size_t i = 0; i < area.size(); ++i) {
    if (images[i] != 1 || covered[i] < 0.75 * area[i]) dpi[i] = kPdfDpi;
  }
  return dpi;
}

// Rasterises pdf into PNG pages in folder with pdftoppm, each page at the
// resolution pageResolutions gives it; no shell is involved. Throws
// std::runtime_error naming the reason.
std::vector<std::string> rasterisePdf(const std::string& pdf, const std::string& folder) {
  const std::string prefix = folder + "/page";
  const std::string errors = folder + "/pdftoppm.err";
  std::vector<int> dpi = pageResolutions(pdf, folder);
  // Runs of pages at one resolution take one pdftoppm each; without the
  // resolutions, one run of every page at kPdfDpi.
  std::vector<std::vector<std::string>> runs;
  if (dpi.empty()) {
    runs.push_back({"pdftoppm", "-r", std::to_string(kPdfDpi), "-png", pdf, prefix});
  }
  for (size_t first = 0; first < dpi.size();) {
    size_t last = first;
    while (last + 1 < dpi.size() && dpi[last + 1] == dpi[first]) ++last;
    runs.push_back({"pdftoppm", "-r", std::to_string(dpi[first]), "-f", std::to_string(first + 1),
                    "-l", std::to_string(last + 1), "-png", pdf, prefix});
    first = last + 1;
  }
  for (const auto& run : runs) {
    const int status = runProgram(run, "/dev/null", errors);
    if (status == 127) throw std::runtime_error(kNeedsPoppler);
    if (status != 0) {
      const std::string reason = firstLine(errors);
      throw std::runtime_error("cannot read the PDF (damaged, or protected by a password)" +
                               (reason.empty() ? std::string() : ": " + reason));
    }
  }
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") pages.push_back(entry.path().string());
  }
  // pdftoppm pads page numbers to the width of the page count: names sort in
  // page order, whichever run wrote them.
  std::sort(pages.begin(), pages.end());
  if (pages.empty()) throw std::runtime_error("the PDF has no pages");
  return pages;
}

}  // namespace

PageSource::PageSource(const std::string& input, int64_t maxPixels)
    : input_(input), file_(input), maxPixels_(maxPixels) {
  try {
    if (input == "-") {
      scratch_ = makeScratch();
      file_ = scratch_ + "/stdin";
      std::ofstream out(file_, std::ios::binary);
      out << std::cin.rdbuf();  // fails when nothing came: told apart below
      out.close();
      if (fs::file_size(file_) == 0) throw std::runtime_error("standard input is empty");
      if (!out) throw std::runtime_error("cannot store standard input in " + scratch_);
    } else if (!fs::is_regular_file(input)) {
      throw std::runtime_error("no such file");
    }
    if (startsWith(file_, "%PDF-")) {
      if (scratch_.empty()) scratch_ = makeScratch();
      pdfPages_ = rasterisePdf(file_, scratch_);
      count_ = pdfPages_.size();
      document_ = true;
      return;
    }
    // Sized from its header against the pixel limit before anything decodes it.
    try {
      count_ = readImageFilePageCount(file_);
    } catch (const std::invalid_argument& e) {
      // Standard input is named "-", not by the file that holds it.
      std::string reason = e.what();
      if (input == "-" && reason.rfind("cannot read image: " + file_, 0) == 0) {
        reason = "cannot read image: -" + reason.substr(19 + file_.size());
      }
      throw std::runtime_error(reason);
    }
    document_ = count_ > 1;
  } catch (...) {
    if (!scratch_.empty()) {
      std::error_code ec;
      fs::remove_all(scratch_, ec);
    }
    throw;
  }
}

PageSource::~PageSource() {
  if (scratch_.empty()) return;
  std::error_code ec;
  fs::remove_all(scratch_, ec);
}

cv::Mat PageSource::page(size_t i) const {
  cv::Mat image;
  if (!pdfPages_.empty()) {
    image = readPageImage(pdfPages_.at(i));
  } else if (count_ == 1) {
    image = readPageImage(file_);
  } else {
    try {
      image = flattenOnWhite(readImageFile(file_, i));
    } catch (const std::invalid_argument& e) {
      // The reason without the name of the file, which is given below.
      const std::string what = e.what();
      const std::string prefix = "cannot read image: " + file_ + ": ";
      throw std::runtime_error(
          "cannot read image: " + input_ + " (page " + std::to_string(i + 1) + ")" +
          (what.rfind(prefix, 0) == 0 ? ": " + what.substr(prefix.size()) : ""));
    }
  }
  if (image.empty()) {
    throw std::runtime_error("cannot read image: " + input_ +
                             (count_ > 1 ? " (page " + std::to_string(i + 1) + ")" : ""));
  }
  const int64_t pixels = static_cast<int64_t>(image.cols) * image.rows;
  if (pixels > maxPixels_) {
    throw std::runtime_error("page of " + std::to_string(image.cols) + "x" +
                             std::to_string(image.rows) + " pixels is above the limit of " +
                             std::to_string(maxPixels_) + " pixels (see --max-pixels)");
  }
  return image;
}
