// Helpers shared by the tests: fixture paths, scratch folders, drawn pages.
#ifndef ARDUX_TEST_SUPPORT_H
#define ARDUX_TEST_SUPPORT_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace test_support {

// Path of a generated fixture file (see tests/fixtures/make_fixtures.py).
std::string fixture(const std::string& name);

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder with a trailing '/'.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// A white BGR page with a dark filled bar for every rectangle: a stand-in for
// text lines that the dark-pixel fixture detector finds.
cv::Mat pageWithBars(int width, int height, const std::vector<cv::Rect>& bars);

// A line of "text" for the fixture models (det_dark, rec_blocks,
// cls_left_right): a gray band 30 pixels high starting at origin (top-left),
// on which every 'x' is a black block and every ' ' a light blue block, each
// 20 pixels wide and 12 apart. The detector sees the band, the recogniser
// reads the blocks, and the classifier calls it upright while its left half
// is the darker.
void drawBlockLine(cv::Mat& page, cv::Point origin, const std::string& text);
// The width drawBlockLine gives text.
int blockLineWidth(const std::string& text);

// Captures everything written to stdout (or stderr) while alive.
class CapturedStream {
 public:
  explicit CapturedStream(int fd);  // 1 = stdout, 2 = stderr
  ~CapturedStream();
  std::string release();  // stops capturing and returns the text

 private:
  int fd_;
  int saved_ = -1;
  std::string file_;
};

}  // namespace test_support

#endif
