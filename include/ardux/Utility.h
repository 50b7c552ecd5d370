// Line-by-line reading of list files and configuration texts.
#ifndef ARDUX_UTILITY_H
#define ARDUX_UTILITY_H

#include <string>
#include <vector>

namespace ArduxOCR {

class Utility {
 public:
  // The lines of the file at path, in order, each without its line feed (a
  // carriage return before it stays). Empty lines are kept; a last line
  // without a line feed is a line; an empty file gives no line. Throws
  // std::runtime_error("no such label file: " + path) when the file cannot
  // be opened (a folder, FIFO or device counts as one that cannot) or holds
  // more than kMaxTextFileBytes.
  static std::vector<std::string> ReadDict(const std::string& path);

  // ReadDict(source) when isFile is true; otherwise the lines of the text
  // source itself, by the same rules. Throws as ReadDict does.
  static std::vector<std::string> ReadDict2(const std::string& source, bool isFile);
};

}  // namespace ArduxOCR

#endif  // ARDUX_UTILITY_H
