// Recognises a drawn page with the models of MODELS_DIR through the C++
// engine and the C handle, as an installed program would.
// usage: consumer MODELS_DIR WORK_DIR/   (prints the recognised text)
#include <ardux/ImageFile.h>
#include <ardux/OcrApi.h>
#include <ardux/OcrLite.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string models = argv[1];
  const std::string work = argv[2];
  // One line of the fixture models' "text": a gray band with black blocks.
  cv::Mat page(120, 300, CV_8UC3, cv::Scalar::all(255));
  page(cv::Rect(40, 40, 108, 30)).setTo(cv::Scalar::all(100));
  for (int x : {52, 84, 116}) page(cv::Rect(x, 40, 20, 30)).setTo(cv::Scalar::all(20));
  writeImageFile(work + "page.png", page);

  OcrLite ocr;
  ocr.initModels(models + "/det/det_model", models + "/det/cls_model", models + "/rec/rec_model",
                 models + "/keys.txt");
  const DetectResult r = ocr.detect(page, 50, 1024, 0.5f, 0.3f, 1.6f, true, true);

  OcrEngineHandle h =
      OcrInit((models + "/det/det_model").c_str(), (models + "/det/cls_model").c_str(),
              (models + "/rec/rec_model").c_str(), (models + "/keys.txt").c_str(), 1);
  OcrDetectParams params = {};
  if (h == nullptr || OcrDetect(h, work.c_str(), "page.png", &params) != 1) return 3;
  std::vector<char> text(OcrGetLen(h));
  OcrGetResult(h, text.data(), static_cast<int32_t>(text.size()));
  OcrDestroy(h);
  std::printf("%s|%s\n", r.resultText.c_str(), text.data());
  return 0;
}
