/*
 * Gives tests scratch folders, small file helpers, drawn page images and a capture of a standard
 * stream. TempDir and CapturedStream undo in their destructors what their constructors set up, so
 * a test has to keep them alive while it uses the folder or the redirection. Text printed during a
 * capture goes to a temporary file, which release() reads back and deletes.
 */
#include "TestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::string fixture(const std::string& name) { return std::string(ARDUX_FIXTURE_DIR) + "/" + name; }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ardux-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing filesystem errors out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

cv::Mat pageWithBars(int width, int height, const std::vector<cv::Rect>& bars) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  for (const auto& r : bars) cv::rectangle(page, r, cv::Scalar(20, 20, 20), cv::FILLED);
  return page;
}

// A 12 px margin, then 32 px per character (a 20 px bar and a 12 px gap), so "ab" is 76 px wide.
int blockLineWidth(const std::string& text) { return 12 + 32 * static_cast<int>(text.size()); }

void drawBlockLine(cv::Mat& page, cv::Point origin, const std::string& text) {
  const int height = 30;
  page(cv::Rect(origin.x, origin.y, blockLineWidth(text), height)).setTo(cv::Scalar::all(100));
  int x = origin.x + 12;
  for (char c : text) {
    if (c == ' ') {
      // Gray above and below keeps the band in one piece for the detector.
      page(cv::Rect(x, origin.y + 6, 20, height - 12)).setTo(cv::Scalar(255, 150, 150));
    } else {
      page(cv::Rect(x, origin.y, 20, height)).setTo(cv::Scalar::all(20));
    }
    x += 32;
  }
}

CapturedStream::CapturedStream(int fd) : fd_(fd) {
  char name[] = "/tmp/ardux-capture-XXXXXX";
  const int tmp = mkstemp(name);
  if (tmp < 0) throw std::runtime_error("mkstemp failed");
  file_ = name;
  // Text still in the stdio buffer goes to the old target first, or it would turn up in the
  // capture.
  std::fflush(fd == 1 ? stdout : stderr);
  saved_ = dup(fd);
  dup2(tmp, fd);
  close(tmp);
}

CapturedStream::~CapturedStream() { release(); }

std::string CapturedStream::release() {
  // A negative saved_ marks a finished capture, so the destructor may call this again after an
  // explicit release.
  if (saved_ < 0) return {};
  std::fflush(fd_ == 1 ? stdout : stderr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::string text = readFile(file_);
  std::remove(file_.c_str());
  return text;
}

}  // namespace test_support
