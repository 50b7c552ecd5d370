// The tool's progress line on standard error.
#ifndef ARDUX_TOOL_PROGRESS_H
#define ARDUX_TOOL_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

// m:ss of a number of seconds.
inline std::string clockTime(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// One progress line on standard error, redrawn in place: with several inputs
// a bar of the inputs done; for a document of several pages, its pages done
// of its total, pages per second and the time left.
class Progress {
 public:
  Progress(size_t inputs, bool enabled)
      : inputs_(inputs), enabled_(enabled), start_(Clock::now()), documentStart_(start_) {}

  // Page done (from 1) of pages of the input name has been written.
  void page(const std::string& name, size_t done, size_t pages) {
    if (done == 1) documentStart_ = lastInputEnd_;
    name_ = name, done_ = done, pages_ = pages;
    draw();
  }
  // An input is finished (read, or failed).
  void inputDone() {
    ++inputsDone_;
    lastInputEnd_ = Clock::now();
    pages_ = 0;
    draw();
  }
  // Wipes the line (for a message, or at the end).
  void clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  void finish() { clear(); }

 private:
  using Clock = std::chrono::steady_clock;
  static double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  }
  void draw() {
    if (!enabled_) return;
    std::string line;
    char buf[160];
    if (inputs_ > 1) {
      const double secs = since(start_);
      const double rate = secs > 0 ? inputsDone_ / secs : 0.0;
      const double left = rate > 0 ? (inputs_ - inputsDone_) / rate : 0.0;
      const int width = 30;
      const int filled = static_cast<int>(width * inputsDone_ / inputs_);
      std::snprintf(buf, sizeof buf, "[%s%s] %zu/%zu  %.2f img/s  %s left ",
                    std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                    inputsDone_, inputs_, rate, clockTime(left).c_str());
      line += buf;
    }
    if (pages_ > 1) {
      const double secs = since(documentStart_);
      const double rate = secs > 0 ? done_ / secs : 0.0;
      const double left = rate > 0 ? (pages_ - done_) / rate : 0.0;
      std::snprintf(buf, sizeof buf, "%s%zu/%zu pages  %.2f pages/s  %s left ",
                    line.empty() ? "" : " ", done_, pages_, rate, clockTime(left).c_str());
      line += std::filesystem::path(name_).filename().string() + ": " + buf;
    }
    if (line.empty()) return;
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  size_t inputs_, inputsDone_ = 0;
  bool enabled_, drawn_ = false;
  Clock::time_point start_, documentStart_, lastInputEnd_ = Clock::now();
  std::string name_;
  size_t done_ = 0, pages_ = 0;
};

#endif  // ARDUX_TOOL_PROGRESS_H
