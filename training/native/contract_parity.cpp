// The library's side of the model contract, for the parity test of the
// training package (training/tests/library_parity.py): each request is answered
// with the library's own functions and constants, so that the Python replicas
// in ardux_train/contract.py can be compared with them value for value.
//
//   contract_parity JOBS.txt
//
// Every line of JOBS.txt is one request; every answer is one line on standard
// output, in order ("error <message>" when a request fails):
//   det PAGE.png OUT.f32          the detector's input of the page (white border
//                                 50, side 1024): "det W H RATIO_W RATIO_H"
//   crop PAGE.png OUT.png X0 Y0 X1 Y1 X2 Y2 X3 Y3
//                                 the crop of the box (TL, TR, BR, BL): "crop W H"
//   rec CROP.png OUT.f32          the recogniser's input of a crop: "rec W"
//   cls CROP.png OUT.f32          the direction classifier's input: "cls"
//   ori PAGE.png OUT.f32          the orientation model's input: "ori"
//   decode KEYS LOGITS.f32 T N    greedy decoding of T x N scores: "text <text>"
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ardux/AngleNet.h"
#include "ardux/CharacterList.h"
#include "ardux/CrnnNet.h"
#include "ardux/DbNet.h"
#include "ardux/ImageFile.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"
#include "ardux/OrientationNet.h"
#include "ardux/PageImage.h"

namespace {

// The model wrappers, for their constants and input functions (no model is opened).
struct Library {
  DbNet db;
  CrnnNet crnn;
  AngleNet angle;
  OrientationNet ori;
};

constexpr int kPadding = 50;
constexpr int kMaxSide = 1024;

cv::Mat readImage(const std::string& path) { return readPageImage(path); }

void writeFloats(const std::string& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page padded and scaled as OcrLite::detect does for side kMaxSide.
std::string detector(const Library& lib, const std::string& page, const std::string& out) {
  const cv::Mat src = readImage(page);
  cv::Mat padded;
  cv::copyMakeBorder(src, padded, kPadding, kPadding, kPadding, kPadding, cv::BORDER_CONSTANT,
                     cv::Scalar(255, 255, 255));
  const int maxSide = std::max(src.cols, src.rows);
  const ScaleParam s =
      getScaleParam(padded, (kMaxSide < maxSide ? kMaxSide : maxSide) + 2 * kPadding);
  cv::Mat resized;
  cv::resize(padded, resized, cv::Size(s.dstWidth, s.dstHeight), 0, 0, cv::INTER_LINEAR);
  writeFloats(out, substractMeanNormalize(resized, lib.db.meanValues, lib.db.normValues));
  char line[128];
  std::snprintf(line, sizeof line, "det %d %d %.9g %.9g", s.dstWidth, s.dstHeight, s.ratioWidth,
                s.ratioHeight);
  return line;
}

std::string crop(const std::string& page, const std::string& out, const std::vector<int>& xy) {
  std::vector<cv::Point> box;
  for (size_t i = 0; i + 1 < xy.size(); i += 2) box.emplace_back(xy[i], xy[i + 1]);
  const cv::Mat part = getRotateCropImage(readImage(page), box);
  writeImageFile(out, part);
  return "crop " + std::to_string(part.cols) + " " + std::to_string(part.rows);
}

// The crop at the recogniser's height, its aspect kept, as CrnnNet scales it.
std::string recogniser(const Library& lib, const std::string& path, const std::string& out) {
  const CrnnNet& crnn = lib.crnn;
  const cv::Mat src = readImage(path);
  const float scale = static_cast<float>(crnn.dstHeight) / static_cast<float>(src.rows);
  const int width = static_cast<int>(static_cast<float>(src.cols) * scale);
  cv::Mat resized;
  cv::resize(src, resized, cv::Size(width, crnn.dstHeight), 0, 0, cv::INTER_LINEAR);
  writeFloats(out, substractMeanNormalize(resized, crnn.meanValues, crnn.normValues));
  return "rec " + std::to_string(width);
}

std::string classifier(const Library& lib, const std::string& path, const std::string& out) {
  const AngleNet& angle = lib.angle;
  cv::Mat resized;
  cv::resize(readImage(path), resized, cv::Size(angle.dstWidth, angle.dstHeight), 0, 0,
             cv::INTER_LINEAR);
  writeFloats(out, substractMeanNormalize(resized, angle.meanValues, angle.normValues));
  return "cls";
}

std::string orientation(const Library& lib, const std::string& path, const std::string& out) {
  writeFloats(out, lib.ori.convertToTensor(lib.ori.preprocessImage(readImage(path))));
  return "ori";
}

std::string decode(const std::string& keysPath, const std::string& logits, uint64_t steps,
                   uint64_t classes) {
  CrnnNet crnn;
  crnn.keys = {"#"};
  for (std::string& k : parseCharacterList(readFile(keysPath), keysPath)) crnn.keys.push_back(k);
  crnn.keys.emplace_back(" ");
  const std::string raw = readFile(logits);
  std::vector<float> scores(raw.size() / sizeof(float));
  std::copy(raw.data(), raw.data() + scores.size() * sizeof(float),
            reinterpret_cast<char*>(scores.data()));
  TextBox box;
  box.corners = {{0, 0}, {100, 0}, {100, 10}, {0, 10}};
  return "text " + crnn.scoreToTextLine(scores, steps, classes, box, 0).text;
}

std::string answer(const Library& lib, const std::string& request) {
  std::istringstream in(request);
  std::string what, a, b;
  in >> what >> a >> b;
  if (what == "det") return detector(lib, a, b);
  if (what == "rec") return recogniser(lib, a, b);
  if (what == "cls") return classifier(lib, a, b);
  if (what == "ori") return orientation(lib, a, b);
  if (what == "crop") {
    std::vector<int> xy(8);
    for (int& v : xy) in >> v;
    if (!in) throw std::runtime_error("crop needs eight coordinates");
    return crop(a, b, xy);
  }
  if (what == "decode") {
    uint64_t steps = 0, classes = 0;
    in >> steps >> classes;
    return decode(a, b, steps, classes);
  }
  throw std::runtime_error("unknown request " + what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: contract_parity JOBS.txt\n";
    return 2;
  }
  std::ifstream jobs(argv[1]);
  if (!jobs) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  const Library lib;
  std::string request;
  while (std::getline(jobs, request)) {
    if (request.empty()) continue;
    try {
      std::cout << answer(lib, request) << "\n";
    } catch (const std::exception& e) {
      std::cout << "error " << e.what() << "\n";
    }
  }
  return 0;
}
