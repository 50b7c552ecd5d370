// Bounds on what the library takes from files and callers, checked before
// anything is allocated for it: image sizes, detection parameters and the
// size and kind of every file it reads.
//
// The image pixel limit is one process-wide setting: its default is
// kDefaultMaxImagePixels, or the value of the environment variable
// ARDUX_MAX_IMAGE_PIXELS when that holds a positive whole number at the first
// use; setMaxImagePixels changes it at any time from any thread.
#ifndef ARDUX_INPUT_LIMITS_H
#define ARDUX_INPUT_LIMITS_H

#include <cstdint>
#include <string>

constexpr int64_t kDefaultMaxImagePixels = 100000000;  // 100 megapixels

// Detection parameters: a border of 0 (or less: none) to kMaxPadding pixels;
// thresholds within 0..1; a box growth ratio above 0 and at most
// kMaxUnClipRatio. The detector never sees a side longer than
// kMaxDetectorSide, whatever the side bound asks.
constexpr int kMaxPadding = 10000;
constexpr float kMaxUnClipRatio = 10.0f;
constexpr int kMaxDetectorSide = 4096;

// Largest files read: a model, a character list or configuration file, an image.
constexpr uint64_t kMaxModelFileBytes = uint64_t{1} << 30;
constexpr uint64_t kMaxTextFileBytes = uint64_t{16} << 20;
constexpr uint64_t kMaxImageFileBytes = uint64_t{512} << 20;

int64_t maxImagePixels();
// A limit of 0 or less restores the default.
void setMaxImagePixels(int64_t pixels);

// Throws std::invalid_argument("<what> of WxH (N pixels) is above the limit of
// M pixels") when width x height exceeds maxImagePixels(), and names the
// sides when either is 0 or less.
void checkImagePixels(int64_t width, int64_t height, const std::string& what);

// Throws std::invalid_argument naming the parameter, its value and its range
// when one of them is out of the ranges above (NaN is out of every range).
void checkDetectParameters(int padding, float boxScoreThresh, float boxThresh, float unClipRatio);

// The whole content of the regular file path, read with a bound. Never waits:
// a FIFO, device, socket or folder is refused at once. Throws
// std::runtime_error("<what> <path>: <reason>") (what may be "") when the
// file cannot be opened, is not a regular file or holds more than maxBytes bytes.
std::string readRegularFile(const std::string& path, uint64_t maxBytes, const char* what);

#endif  // ARDUX_INPUT_LIMITS_H
