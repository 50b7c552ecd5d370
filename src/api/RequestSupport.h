// Steps the two request functions share (private to the library).
#ifndef ARDUX_REQUEST_SUPPORT_H
#define ARDUX_REQUEST_SUPPORT_H

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace request_support {

// True when path names an existing file system entry of any kind.
inline bool pathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Seconds since start on the wall clock, counted in whole microseconds.
inline double secondsSince(std::chrono::system_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() - start);
  return static_cast<double>(elapsed.count()) / 1000000.0;
}

}  // namespace request_support

#endif  // ARDUX_REQUEST_SUPPORT_H
