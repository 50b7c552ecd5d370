#include "PageSource.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "ardux/ImageFile.h"
#include "ardux/InputLimits.h"
#include "ardux/PageImage.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kPdfDpi = "300";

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

// Runs pdftoppm on pdf, writing PNG pages into folder; no shell is involved.
// Throws std::runtime_error naming the reason.
std::vector<std::string> rasterisePdf(const std::string& pdf, const std::string& folder) {
  const std::string prefix = folder + "/page";
  const std::string errors = folder + "/pdftoppm.err";
  std::vector<std::string> args = {"pdftoppm", "-r", kPdfDpi, "-png", pdf, prefix};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "pdftoppm", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("reading a PDF needs pdftoppm (Debian package poppler-utils)");
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string reason = firstLine(errors);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      reason = "reading a PDF needs pdftoppm (Debian package poppler-utils)";
      throw std::runtime_error(reason);
    }
    throw std::runtime_error("cannot read the PDF (damaged, or protected by a password)" +
                             (reason.empty() ? std::string() : ": " + reason));
  }
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") pages.push_back(entry.path().string());
  }
  // pdftoppm pads page numbers to one width: names sort in page order.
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
