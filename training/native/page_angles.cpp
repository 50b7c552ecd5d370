// Runs the library's engine (OcrLite::detect, with the recognition request's
// settings: border 50, side 1024, box score 0.5, map threshold 0.3, growth
// 1.6, direction classification with the page-wide majority) on image files
// and prints the direction the engine gave each region.
//
//   page_angles DET_MODEL CLS_MODEL REC_MODEL KEYS IMAGE...
//
// Per image: a line "# IMAGE N" and then N lines "index score x0 y0 x1 y1 x2 y2
// x3 y3" (corners TL, TR, BR, BL in page coordinates). An image that cannot be
// read gives "# IMAGE -1".
#include <cstdio>
#include <exception>

#include "ardux/OcrLite.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: page_angles DET_MODEL CLS_MODEL REC_MODEL KEYS IMAGE...\n");
    return 2;
  }
  OcrLite ocr;
  ocr.setNumThread(1);
  try {
    ocr.initModels(argv[1], argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_angles: cannot load the models: %s\n", e.what());
    return 1;
  }
  for (int i = 5; i < argc; ++i) {
    try {
      const DetectResult r = ocr.detect("", argv[i], 50, 1024, 0.5f, 0.3f, 1.6f, true, true, "0");
      std::printf("# %s %zu\n", argv[i], r.textBlocks.size());
      for (const TextBlock& b : r.textBlocks) {
        std::printf("%d %.4f", b.angleIndex, static_cast<double>(b.angleScore));
        for (const auto& p : b.corners) std::printf(" %d %d", p.x, p.y);
        std::printf("\n");
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "page_angles: %s\n", e.what());
      std::printf("# %s -1\n", argv[i]);
    }
  }
  return 0;
}
