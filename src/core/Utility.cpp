#include "ardux/Utility.h"

#include <istream>
#include <sstream>
#include <stdexcept>

#include "ardux/InputLimits.h"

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
  // A folder, FIFO or device is refused at once rather than read as empty or
  // waited on. The process is a host's (a JVM, a server): report, never exit.
  std::string content;
  try {
    content = readRegularFile(path, kMaxTextFileBytes, "label file");
  } catch (const std::runtime_error&) {
    throw std::runtime_error("no such label file: " + path);
  }
  std::istringstream in(content);
  return readLines(in);
}

std::vector<std::string> Utility::ReadDict2(const std::string& source, bool isFile) {
  if (isFile) return ReadDict(source);
  std::istringstream in(source);
  return readLines(in);
}

}  // namespace ArduxOCR
