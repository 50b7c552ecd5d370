// Page orientation classifier: a four-class model looks at a square centre
// crop of the page and says by how much it is turned clockwise. The page is
// turned back by that answer and asked again, until the model calls it
// upright or the turns add up to three full circles.
#ifndef ARDUX_ORIENTATION_NET_H
#define ARDUX_ORIENTATION_NET_H

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

class OrientationNet {
 public:
  OrientationNet();
  ~OrientationNet();
  OrientationNet(const OrientationNet&) = delete;
  OrientationNet& operator=(const OrientationNet&) = delete;

  void setGpuIndex(int gpuIndex);  // accepted and ignored: the model runs on the CPU
  void setNumThread(int numThread);
  // Opens the model; a model whose contract gives its labels (see
  // ModelContract.h) sets labels in its class order. Throws Ort::Exception, or
  // std::runtime_error for a contract that does not fit; the wrapper is left
  // unchanged.
  void initModel(const std::string& modelPath);

  // The clockwise turn of the page in the image file: "0", "90", "180" or
  // "270". The file is read as the engine reads it (transparency on white).
  // Throws std::invalid_argument("cannot read image: ...") as readImageFile
  // does, and whatever getOrientation throws.
  std::string orientation(const std::string& imagePath) const;
  // The same for a page in memory (8-bit BGR). Throws as getOrientation does.
  std::string orientationOf(cv::Mat image) const;

  // The label of the class the model scores highest for image (8-bit, any
  // channel count OpenCV can resize; 3 channels for a real model). Throws
  // cv::Exception for an empty image, Ort::Exception for a failed run and
  // the std::runtime_error of processOutput.
  std::string getOrientation(cv::Mat image) const;

  // The model input as an image: shorter side scaled to targetSize (sides
  // lowered to multiples of 32), the cropSize square at the centre, as
  // 32-bit float scaled by 1/255. Throws cv::Exception for an empty image.
  cv::Mat preprocessImage(cv::Mat image) const;

  // The values of a CV_32FC3 image plane by plane (all channel 0, then 1,
  // then 2), each plane row by row. Throws OpenCV's assertion error (-215)
  // for any other image type.
  std::vector<float> convertToTensor(const cv::Mat& image) const;

  // The label of the highest of the n scores of a [1, n] float output (the
  // first of equal scores wins). Throws std::runtime_error, checked in this
  // order: "No output values", "Output is not a tensor", "Unexpected tensor
  // data type", "Unexpected output tensor shape", and a message naming the
  // class when the winner has no label.
  std::string processOutput(const std::vector<Ort::Value>& outputs) const;

  // A copy of the size-sized rectangle at the centre of image (offsets
  // rounded down). Throws cv::Exception when image is smaller than size.
  cv::Mat centerCrop(const cv::Mat& image, cv::Size size) const;

  int targetSize = 256;
  int cropSize = 224;
  std::vector<std::string> labels = {"0", "90", "180", "270"};
  std::unique_ptr<Ort::Session> session;
  Ort::Env env;
  Ort::SessionOptions sessionOptions;
  int numThread = 0;
  std::vector<Ort::AllocatedStringPtr> inputNames;
  std::vector<Ort::AllocatedStringPtr> outputNames;
};

#endif  // ARDUX_ORIENTATION_NET_H
