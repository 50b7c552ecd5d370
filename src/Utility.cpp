#include "ardux/Utility.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <stdexcept>

namespace ArduxOCR {

namespace {

std::vector<std::string> readLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> Utility::ReadDict(const std::string& path) {
  // A folder opens as a stream on Linux and then reads as empty; callers must
  // hear that it is not a list file rather than get an empty list.
  std::error_code ec;
  std::ifstream in;
  if (!std::filesystem::is_directory(path, ec)) in.open(path);
  // The process is a host's (a JVM, a server): report, never exit.
  if (!in.is_open()) throw std::runtime_error("no such label file: " + path);
  return readLines(in);
}

std::vector<std::string> Utility::ReadDict2(const std::string& source, bool isFile) {
  if (isFile) return ReadDict(source);
  std::istringstream in(source);
  return readLines(in);
}

}  // namespace ArduxOCR
