#include "ardux/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ardux/ImageCodec.h"
#include "ardux/ImageHeader.h"
#include "ardux/InputLimits.h"

namespace {

const char kCannotRead[] = "cannot read image: ";

std::runtime_error writeError(const std::string& path, const std::string& reason) {
  return std::runtime_error("cannot write image " + path + ": " + reason);
}

// The bytes of an image file, read with a bound and its header's size checked
// against the pixel limit.
std::string readCheckedImage(const std::string& path) {
  // A missing file and one that is no image are both plainly unreadable;
  // the reason is added where it is not plain.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw std::invalid_argument(kCannotRead + path);
  std::string bytes;
  try {
    bytes = readRegularFile(path, kMaxImageFileBytes, "");
  } catch (const std::runtime_error& e) {
    throw std::invalid_argument(kCannotRead + std::string(e.what()));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const ImageHeaderSize size = readImageHeaderSize(data, bytes.size());
  if (!size.known) throw std::invalid_argument(kCannotRead + path);
  // The JPEG decoder fills a cut-off file with grey and calls it a success;
  // a file without its end marker is refused instead.
  if (bytes.compare(0, 2, "\xFF\xD8") == 0 && bytes.find("\xFF\xD9", 2) == std::string::npos) {
    throw std::invalid_argument(kCannotRead + path + ": the JPEG data is cut short");
  }
  checkImagePixels(size.width, size.height, kCannotRead + path + ": the image");
  return bytes;
}

}  // namespace

cv::Mat readImageFile(const std::string& path, size_t page) {
  const std::string bytes = readCheckedImage(path);
  try {
    cv::Mat image =
        decodeImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), page);
    if (image.empty()) throw std::invalid_argument("no pixels");
    return image;
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(kCannotRead + path + ": " + e.what());
  } catch (const cv::Exception& e) {
    throw std::invalid_argument(kCannotRead + path + ": " + e.msg);
  }
}

size_t readImageFilePageCount(const std::string& path) {
  const std::string bytes = readCheckedImage(path);
  try {
    return imagePageCount(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(kCannotRead + path + ": " + e.what());
  }
}

void writeImageFile(const std::string& path, const cv::Mat& image) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string::npos) throw writeError(path, "no file extension");
  std::vector<unsigned char> encoded;
  try {
    encoded = encodeImage(image, name.substr(dot));
  } catch (const std::invalid_argument& e) {
    throw writeError(path, e.what());
  } catch (const cv::Exception& e) {
    throw writeError(path, e.msg);
  }

  // mkstemp creates the file anew (O_EXCL): nothing existing is opened.
  std::string temporary =
      (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) throw writeError(path, std::strerror(errno));
  std::string failure;
  size_t written = 0;
  while (written < encoded.size() && failure.empty()) {
    const ssize_t n = write(fd, encoded.data() + written, encoded.size() - written);
    if (n < 0 && errno != EINTR) failure = std::strerror(errno);
    if (n > 0) written += static_cast<size_t>(n);
  }
  if (failure.empty() && fchmod(fd, 0644) != 0) failure = std::strerror(errno);
  if (close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    unlink(temporary.c_str());
    throw writeError(path, failure);
  }
}
