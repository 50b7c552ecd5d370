/*
 * Bounds what the library accepts: image sizes, detection parameters and file sizes. Values out of
 * bounds throw std::invalid_argument, and files that cannot be read or are too long throw
 * std::runtime_error. The only state is the process-wide pixel limit, which starts from the
 * environment and can be replaced by setMaxImagePixels.
 */
#include "ardux/InputLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

int64_t limitFromEnvironment() {
  const char* text = std::getenv("ARDUX_MAX_IMAGE_PIXELS");
  if (text == nullptr || *text == '\0') return kDefaultMaxImagePixels;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success. The whole text must be a
  // positive number: "5000000" counts, while "5M", "0" and "-1" give the default.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) return kDefaultMaxImagePixels;
  return value;
}

std::atomic<int64_t>& pixelLimit() {
  // Initialised once, on first use and safely across threads; later changes to the environment
  // variable have no effect.
  static std::atomic<int64_t> limit{limitFromEnvironment()};
  return limit;
}

std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

void checkRange(const char* name, float value, float low, float high, bool lowIncluded) {
  const bool above = lowIncluded ? value >= low : value > low;
  if (above && value <= high) return;  // false for NaN
  throw std::invalid_argument(std::string(name) + " " + number(value) + " is out of range (" +
                              (lowIncluded ? "" : "above ") + number(low) + " to " + number(high) +
                              ")");
}

// Closes the descriptor on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int64_t maxImagePixels() { return pixelLimit().load(std::memory_order_relaxed); }

void setMaxImagePixels(int64_t pixels) {
  // Zero or less restores the built-in default, not the value from the environment.
  pixelLimit().store(pixels > 0 ? pixels : kDefaultMaxImagePixels, std::memory_order_relaxed);
}

void checkImagePixels(int64_t width, int64_t height, const std::string& what) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Also keeps a zero height out of the division below.
  if (width <= 0 || height <= 0)
    throw std::invalid_argument(what + " has no pixels (" + size + ")");
  // With limit 100 and height 30 the quotient is 3: width 3 passes (90 pixels) and width 4 is
  // refused (120).
  const int64_t limit = maxImagePixels();
  // width * height is compared without being formed, so it cannot overflow.
  if (width > limit / height) {
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    char count[32];
    std::snprintf(count, sizeof count, "%.0f", pixels);
    throw std::invalid_argument(what + " of " + size + " (" + count +
                                " pixels) is above the limit of " + std::to_string(limit) +
                                " pixels");
  }
}

void checkDetectParameters(int padding, float boxScoreThresh, float boxThresh, float unClipRatio) {
  if (padding > kMaxPadding) {
    throw std::invalid_argument("padding " + std::to_string(padding) + " is out of range (0 to " +
                                std::to_string(kMaxPadding) + ")");
  }
  checkRange("boxScoreThresh", boxScoreThresh, 0.0f, 1.0f, true);
  checkRange("boxThresh", boxThresh, 0.0f, 1.0f, true);
  checkRange("unClipRatio", unClipRatio, 0.0f, kMaxUnClipRatio, false);
}

std::string readRegularFile(const std::string& path, uint64_t maxBytes, const char* what) {
  const std::string name = *what == '\0' ? path : std::string(what) + " " + path;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  FileDescriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) throw std::runtime_error(name + ": " + std::strerror(errno));
  struct stat info;
  // Asks the open descriptor rather than the path, so type and size belong to the very file that
  // is read below.
  if (fstat(file.fd, &info) != 0) throw std::runtime_error(name + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(name + ": not a regular file");
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size > maxBytes) {
    throw std::runtime_error(name + ": " + std::to_string(size) + " bytes, above the limit of " +
                             std::to_string(maxBytes));
  }
  // Read until the end even if the file grew since fstat, but never past the bound.
  std::string content(static_cast<size_t>(size), '\0');
  size_t filled = 0;
  for (;;) {
    // A full buffer needs room for one more read, since a read of length 0 returns 0 and would
    // look like the end. A 10-byte file fills 10, grows to 4106, reads 0 and is cut back to 10.
    // The buffer never exceeds maxBytes + 4096.
    if (filled == content.size()) {
      if (content.size() > maxBytes) {
        throw std::runtime_error(name + ": more than " + std::to_string(maxBytes) + " bytes");
      }
      content.resize(content.size() + 4096);
    }
    const ssize_t n = read(file.fd, &content[filled], content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(name + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  content.resize(filled);
  // The last growth may have let in bytes past the bound, so the final length is checked too.
  if (content.size() > maxBytes) {
    throw std::runtime_error(name + ": more than " + std::to_string(maxBytes) + " bytes");
  }
  return content;
}
