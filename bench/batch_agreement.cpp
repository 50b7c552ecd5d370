// How batched recognition compares with reading every crop alone, on real
// pages: for each batch size and width slack, the lines whose text, character
// positions or scores differ from the one-by-one run, and the recogniser's
// and classifier's time.
//
//   batch_agreement MODELS_DIR [--repeat N] PAGE...
//
// Times are the fastest of N runs (default 3) after one warm-up run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ardux/Engine.h"
#include "ardux/OcrLite.h"
#include "ardux/PageImage.h"

namespace {

// The settings every host reads a page with.
const ardux::ReadOptions kRead = ardux::defaultReadOptions();

struct Setting {
  int recBatch, slack, clsBatch;
};

// Counters are in lines, not characters: one line adds at most one to each. maxScoreDiff is taken
// per character, over lines whose text agrees.
struct Agreement {
  int lines = 0, textDiffers = 0, cornersDiffer = 0, scoresDiffer = 0, anglesDiffer = 0;
  double maxScoreDiff = 0.0;
};

// Pairs blocks by position, up to the shorter list, so it relies on both runs giving the lines in
// the same order; lines is the reference's count.
Agreement compare(const DetectResult& ref, const DetectResult& got) {
  Agreement a;
  a.lines = static_cast<int>(ref.textBlocks.size());
  for (size_t i = 0; i < ref.textBlocks.size() && i < got.textBlocks.size(); ++i) {
    // Exact inequality, added as 0 or 1. It stands before the text check so that a line whose text
    // differs still has its angle compared.
    a.anglesDiffer += ref.textBlocks[i].angleScore != got.textBlocks[i].angleScore ||
                      ref.textBlocks[i].angleIndex != got.textBlocks[i].angleIndex;
    const TextLine& r = ref.textBlocks[i].textLine;
    const TextLine& g = got.textBlocks[i].textLine;
    // Equal text can still be split into a different number of characters; checking the sizes
    // keeps index c valid in both lists. Such a line counts as a text difference and is left out
    // of the corner and score figures.
    if (r.text != g.text || r.characters.size() != g.characters.size()) {
      ++a.textDiffers;
      continue;
    }
    bool corners = false, scores = false;
    for (size_t c = 0; c < r.characters.size(); ++c) {
      corners = corners || r.characters[c].corners != g.characters[c].corners;
      const double d = std::fabs(r.characters[c].score - g.characters[c].score);
      // Any nonzero difference marks the line, even one of 1e-7; maxScoreDiff shows how large the
      // differences get.
      scores = scores || d > 0.0;
      a.maxScoreDiff = std::max(a.maxScoreDiff, d);
    }
    a.cornersDiffer += corners;
    a.scoresDiffer += scores;
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODELS_DIR [--repeat N] PAGE...\n", argv[0]);
    return 2;
  }
  const std::string models = argv[1];
  int repeat = 3;
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--repeat" && i + 1 < argc) {
      // atoi gives 0 for text that is no number; the floor of 1 keeps at least one timed run,
      // without which the times would stay at 1e30.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      pages.push_back(argv[i]);
    }
  }
  OcrLite ocr;
  ocr.setNumThread(1);
  ocr.initModels(models + "/det/det_model", models + "/det/cls_model", models + "/rec/rec_model",
                 models + "/keys.txt");
  // The {1, 0, 1} row must come first: it fills the reference that the later rows are compared
  // with.
  const Setting settings[] = {{1, 0, 1},     {4, 0, 4},   {8, 0, 8},     {16, 0, 16},
                              {4, 8, 8},     {8, 8, 8},   {4, 32, 8},    {8, 32, 8},
                              {16, 32, 16},  {8, 128, 8}, {16, 128, 16}, {32, 128, 32},
                              {8, 100000, 8}};
  for (const auto& page : pages) {
    const cv::Mat img = readPageImage(page);
    if (img.empty()) {
      std::fprintf(stderr, "cannot read %s\n", page.c_str());
      return 1;
    }
    std::printf(
        "\n%s\n  rec batch  slack  cls batch | lines  text  corners  scores  max score "
        "diff  angles | rec ms  cls ms\n",
        page.c_str());
    DetectResult reference;
    for (const Setting& s : settings) {
      ocr.crnnNet.maxBatch = s.recBatch;
      ocr.crnnNet.batchSlack = s.slack;
      ocr.angleNet.maxBatch = s.clsBatch;
      double rec = 1e30, cls = 1e30;
      DetectResult r;
      // One pass more than repeat: with 3, runs 0 to 3 are made and run 0 is not timed. The last
      // run's result is the one compared.
      for (int run = 0; run <= repeat; ++run) {
        r = ocr.detect(img, kRead.padding, kRead.maxSideLen, kRead.boxScoreThresh, kRead.boxThresh,
                       kRead.unClipRatio, kRead.doAngle, kRead.mostAngle);
        if (run == 0) continue;
        double crnn = 0.0, angle = 0.0;
        for (const auto& b : r.textBlocks) {
          crnn += b.crnnTime;
          angle += b.angleTime;
        }
        // The two minima are taken separately, so the printed times may come from different runs.
        rec = std::min(rec, crnn);
        cls = std::min(cls, angle);
      }
      if (s.recBatch == 1) reference = r;
      const Agreement a = compare(reference, r);
      std::printf("  %9d %6d %10d | %5d %5d %8d %7d %15.2e %7d | %6.1f %7.1f\n", s.recBatch,
                  s.slack, s.clsBatch, a.lines, a.textDiffers, a.cornersDiffer, a.scoresDiffer,
                  a.maxScoreDiff, a.anglesDiffer, rec, cls);
    }
  }
  return 0;
}
