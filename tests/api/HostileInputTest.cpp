// Hostile input at every boundary of the library: the engine, the C handle
// and the recognition request each answer in their own error form, never
// with a crash, a wait or a write outside the image's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "ardux/InputLimits.h"
#include "ardux/OcrApi.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrRequest.h"

using test_support::fixture;

namespace {

// Most significant byte first, the order PNG uses for its sizes: 30000 (0x7530) becomes 00 00 75
// 30. The braces pick the initializer-list constructor, which keeps the zero bytes.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string encoded(const cv::Mat& image, const char* ext) {
  std::vector<unsigned char> bytes;
  cv::imencode(ext, image, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The readable page used as the counterpart to the refused input: whenever an engine or handle
// must prove it still works, it reads this and has to answer "xx x".
cv::Mat textPage() {
  cv::Mat page(150, 400, CV_8UC3, cv::Scalar::all(255));
  test_support::drawBlockLine(page, {30, 30}, "xx x");
  return page;
}

// One engine with the fixture models, reused through a whole test so that state left behind by a
// refusal would show in the next call.
struct Engine {
  OcrLite ocr;
  Engine() {
    ocr.setNumThread(1);
    ocr.initModels(fixture("det_dark.onnx"), fixture("cls_left_right.onnx"),
                   fixture("rec_blocks.onnx"), fixture("rec_blocks_keys.txt"));
  }
  // Only the padding and the unclip ratio vary; the side limit of 1024 and the thresholds 0.5 and
  // 0.3 stay fixed and in range, so a refused parameter must be one of those two.
  DetectResult detect(const std::string& folder, const std::string& name, int padding = 50,
                      float unClipRatio = 1.6f) {
    return ocr.detect(folder.c_str(), name.c_str(), padding, 1024, 0.5f, 0.3f, unClipRatio, true,
                      true, "0");
  }
};

// The files a careless or hostile sender hands in, and the reason each is refused
// with (nullptr: it is an image and is read).
struct BadFile {
  const char* name;
  std::string bytes;
  // An empty string promises only the start of the message, up to the file name; a longer one is
  // compared with the whole rest of the message by the engine test.
  const char* reason;
};

std::vector<BadFile> badFiles() {
  const cv::Mat page = textPage();
  const std::string png = encoded(page, ".png");
  const std::string jpg = encoded(page, ".jpg");
  std::string flipped = png;
  // The damage starts in the middle, so the signature and the size in the header stay intact and
  // the fault lies in the data behind them. XOR with a non-zero value is sure to change each of
  // the 16 bytes.
  for (size_t i = png.size() / 2; i < png.size() / 2 + 16; ++i) flipped[i] ^= 0x5A;
  const std::string sig("\x89PNG\r\n\x1A\n", 8);
  // The two forged files declare 30000 x 30000 = 900,000,000 pixels but hold no pixel data, so the
  // expected message can come only from the header. The JPEG needs its explicit length of 17
  // because a zero byte inside would end the literal early. The 33 bytes of header-only.png are
  // the 8-byte signature plus the 25-byte IHDR chunk (length 4, type 4, data 13, checksum 4).
  return {
      {"forged-size.png", sig + be32(13) + "IHDR" + be32(30000) + be32(30000) + "\x01",
       ": the image of 30000x30000 (900000000 pixels) is above the limit of 100000000 pixels"},
      {"forged-size.jpg",
       std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x75\x30\x75\x30\x01\x01\x11\x00\xFF\xD9", 17),
       ": the image of 30000x30000 (900000000 pixels) is above the limit of 100000000 pixels"},
      {"cut.jpg", jpg.substr(0, jpg.size() / 2), ": the JPEG data is cut short"},
      {"cut.png", png.substr(0, png.size() / 2), ""},
      {"flipped.png", flipped, ""},
      {"header-only.png", png.substr(0, 33), ""},
      {"empty.png", "", ""},
      {"text.png", "not an image at all", ""},
      {"one-pixel.png", encoded(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)), ".png"), nullptr},
      {"alpha16.png", encoded(cv::Mat(40, 60, CV_16UC4, cv::Scalar(0, 0, 0, 30000)), ".png"),
       nullptr},
      {"gray.tiff", encoded(cv::Mat(40, 60, CV_8UC1, cv::Scalar::all(90)), ".tiff"), nullptr},
  };
}

}  // namespace

TEST(HostileInput, EngineRefusesBadImageFilesWithInvalidArgument) {
  test_support::TempDir dir;
  Engine engine;
  for (const auto& f : badFiles()) {
    SCOPED_TRACE(f.name);
    test_support::writeFile(dir.file(f.name), f.bytes);
    try {
      engine.detect(dir.path(), f.name);
      // Passes for the entries with a null reason, which are meant to get here, and fails for the
      // others.
      EXPECT_EQ(f.reason, nullptr) << "read although it should not be";
    } catch (const std::invalid_argument& e) {
      // This has to be an ASSERT: it leaves the test before the null reason would be appended to a
      // string and dereferenced below.
      ASSERT_NE(f.reason, nullptr) << e.what();
      // The reason given, or (for damaged data) the decoder's own words, if any.
      const std::string expected = "cannot read image: " + dir.file(f.name) + f.reason;
      if (*f.reason != '\0') {
        EXPECT_EQ(std::string(e.what()), expected);
      } else {
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the decoder's wording open.
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
      }
    }
  }
  // What is no regular file is refused at once, never waited on or read forever.
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  // The name ends in .png like a real image, so the refusal has to come from the file type and not
  // from the extension.
  std::filesystem::create_directory(dir.file("folder.png"));
  for (const std::string name : {"fifo.png", "folder.png"}) {
    try {
      engine.detect(dir.path(), name);
      ADD_FAILURE() << name;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot read image: " + dir.file(name) + ": not a regular file");
    }
  }
  // A character device that never reaches its end; only the exception type is checked here, not
  // the message.
  EXPECT_THROW(engine.detect("/dev/", "zero"), std::invalid_argument);
  // The engine goes on after every refusal.
  cv::imwrite(dir.file("page.png"), textPage());
  // The same engine object has been through all the refusals above, so a correct reading shows
  // that none of them left it unusable.
  EXPECT_EQ(engine.detect(dir.path(), "page.png").resultText, "xx x\n");
}

TEST(HostileInput, PixelLimitIsASettingCheckedBeforeDecoding) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), textPage());  // 400 x 150 = 60,000 pixels
  Engine engine;
  // One below the page's 60,000 pixels, the tightest limit that must still refuse it.
  setMaxImagePixels(59999);
  try {
    engine.detect(dir.path(), "page.png");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read image: " + dir.file("page.png") +
                  ": the image of 400x150 (60000 pixels) is above the limit of 59999 pixels");
  }
  // The border counts too: it is part of what the engine allocates.
  setMaxImagePixels(60000);
  // The limit now equals the page itself, so a border of even one pixel goes over it. With padding
  // 0 the page sits exactly on the limit and is read, which makes the limit inclusive.
  EXPECT_THROW(engine.detect(dir.path(), "page.png", 1), std::invalid_argument);
  EXPECT_EQ(engine.detect(dir.path(), "page.png", 0).resultText, "xx x\n");
  // The limit is set by a free function and not on the engine, so it would outlast this test.
  // After 0 the page is read even with the default border of 50, which the limit of 60,000 would
  // have refused.
  setMaxImagePixels(0);
  EXPECT_EQ(engine.detect(dir.path(), "page.png").resultText, "xx x\n");
}

TEST(HostileInput, EngineRefusesParametersOutOfRangeAndGoesOn) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), textPage());
  Engine engine;
  // INT_MAX would overflow as soon as it is doubled or added to a width, and 10001 is the first
  // value past the range. NaN makes every ordered comparison false, so a check that only asks
  // whether the value is too low or too high would let it through.
  const struct {
    int padding;
    float unClipRatio;
    const char* message;
  } cases[] = {
      {INT_MAX, 1.6f, "padding 2147483647 is out of range (0 to 10000)"},
      {10001, 1.6f, "padding 10001 is out of range (0 to 10000)"},
      {50, -1.f, "unClipRatio -1 is out of range (above 0 to 10)"},
      {50, 1e6f, "unClipRatio 1e+06 is out of range (above 0 to 10)"},
      {50, std::nanf(""), "unClipRatio nan is out of range (above 0 to 10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      engine.detect(dir.path(), "page.png", c.padding, c.unClipRatio);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    try {
      // The overload that takes an image in memory must give the same message as the one that
      // takes a file name.
      engine.ocr.detect(textPage(), c.padding, 1024, 0.5f, 0.3f, c.unClipRatio, true, true);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  cv::Mat page = textPage();
  // Called directly, without detect in front of it, so the function has to check the range itself.
  EXPECT_THROW(makePadding(page, INT_MAX), std::invalid_argument);
  EXPECT_EQ(engine.detect(dir.path(), "page.png").resultText, "xx x\n");
}

TEST(HostileInput, DetectorSideIsBoundedWhateverTheSideSettingSays) {
  Engine engine;
  // The first flag sends the log to standard output, where the scale used for the detector can be
  // read back.
  engine.ocr.initLogger(true, false, false);
  const cv::Mat strip(100, 6000, CV_8UC3, cv::Scalar::all(255));
  test_support::CapturedStream out(1);
  // No border and a side setting of 0, so the setting itself gives no bound. The direction
  // classifier is switched off because only the scale matters.
  engine.ocr.detect(strip, 0, 0, 0.5f, 0.3f, 1.6f, false, false);
  const std::string log = out.release();
  // The source width of 6000 comes down to 4096. The text searched for ends at the comma after dw,
  // so the scaled height is left open.
  EXPECT_NE(log.find("ScaleParam(sw:6000,sh:100,dw:4096,"), std::string::npos) << log;
}

TEST(HostileInput, BoxesGrownIntoTheBorderStayOnThePage) {
  // A line touching the page's corner, grown as far as the range allows.
  cv::Mat page(120, 300, CV_8UC3, cv::Scalar::all(255));
  test_support::drawBlockLine(page, {0, 0}, "xx x");
  Engine engine;
  // 10 is the top of the unclip range, and the border of 50 gives the box room to grow past the
  // page's edge. Without clamping, corners mapped back to the page could come out negative.
  const DetectResult r = engine.ocr.detect(page, 50, 1024, 0.5f, 0.3f, 10.f, true, true);
  // Without a block the loops below would check nothing and the test would pass empty.
  ASSERT_FALSE(r.textBlocks.empty());
  auto inside = [&](const std::vector<cv::Point>& corners) {
    // The upper bounds are exclusive: on this 300 x 120 page the last valid corner is (299, 119).
    for (const auto& p : corners) {
      EXPECT_TRUE(p.x >= 0 && p.x < page.cols && p.y >= 0 && p.y < page.rows) << p;
    }
  };
  for (const auto& b : r.textBlocks) {
    inside(b.corners);
    inside(b.textLine.corners);
    for (const auto& c : b.textLine.characters) inside(c.corners);
    // Characters are reachable both from the line and from its words, so both paths are checked.
    for (const auto& w : b.textLine.words) {
      inside(w.corners);
      for (const auto& c : w.characters) inside(c.corners);
    }
  }
}

TEST(HostileInput, ResultImageReplacesALinkAndAFailedWriteIsToldNotThrown) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), textPage());
  test_support::writeFile(dir.file("victim"), "keep me");
  // The link stands where the engine will write its result image. A write that followed it would
  // overwrite the victim file.
  std::filesystem::create_symlink(dir.file("victim"), dir.file("page.png-result.jpg"));
  Engine engine;
  // The third flag turns on writing the result image.
  engine.ocr.initLogger(false, false, true);
  EXPECT_EQ(engine.detect(dir.path(), "page.png").resultText, "xx x\n");
  EXPECT_EQ(test_support::readFile(dir.file("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("page.png-result.jpg")));
  // The result has the size of the page, 400 x 150, so the border added for detection is not part
  // of it. Reading it back also shows that it is a complete image.
  EXPECT_EQ(cv::imread(dir.file("page.png-result.jpg")).size(), textPage().size());

  cv::imwrite(dir.file("other.png"), textPage());
  // A folder under the result's name cannot be replaced by a file, which forces the write to fail.
  std::filesystem::create_directory(dir.file("other.png-result.jpg"));
  test_support::CapturedStream err(2);
  EXPECT_EQ(engine.detect(dir.path(), "other.png").resultText, "xx x\n");
  // The text is returned all the same; the failure appears only on standard error, and the
  // system's reason after the colon is left open.
  EXPECT_EQ(err.release().rfind("cannot write image " + dir.file("other.png-result.jpg") + ": ", 0),
            0u);
}

TEST(HostileInput, HandleAnswersZeroWithAReasonAndStaysUsable) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), textPage());
  OcrEngineHandle h =
      OcrInit(fixture("det_dark.onnx").c_str(), fixture("cls_left_right.onnx").c_str(),
              fixture("rec_blocks.onnx").c_str(), fixture("rec_blocks_keys.txt").c_str(), 1);
  ASSERT_NE(h, nullptr);
  // Each case has one field out of range and leaves the rest at zero, which stands for the
  // default, so the message must name that field.
  const struct {
    OcrDetectParams params;
    const char* message;
  } cases[] = {
      {{INT32_MAX, 0, 0.f, 0.f, 0.f}, "padding 2147483647 is out of range (0 to 10000)"},
      {{0, 0, 0.f, 0.f, -1.f}, "unClipRatio -1 is out of range (above 0 to 10)"},
      {{0, 0, 0.f, std::nanf(""), 0.f}, "boxThresh nan is out of range (0 to 1)"},
      {{0, 0, 7.f, 0.f, 0.f}, "boxScoreThresh 7 is out of range (0 to 1)"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.message);
    test_support::CapturedStream err(2);
    EXPECT_EQ(OcrDetect(h, dir.path().c_str(), "page.png", &c.params), 0);
    // The whole output is compared, so each failure must print exactly one line.
    EXPECT_EQ(err.release(), std::string("OcrDetect: ") + c.message + "\n");
  }
  // Extreme values in range are no fault: a negative padding adds no border,
  // a side of INT32_MAX is no bound.
  OcrDetectParams extreme{-5, INT32_MAX, 0.f, 0.f, 0.f};
  EXPECT_EQ(OcrDetect(h, dir.path().c_str(), "page.png", &extreme), 1);
  OcrDetectParams defaults{};
  // An empty file is an unreadable image rather than a bad parameter, and the handle has to
  // survive that too, as the next detection shows.
  test_support::writeFile(dir.file("fifo-free.png"), "");
  EXPECT_EQ(OcrDetect(h, dir.path().c_str(), "fifo-free.png", &defaults), 0);
  EXPECT_EQ(OcrDetect(h, dir.path().c_str(), "page.png", &defaults), 1);
  OcrDestroy(h);
}

TEST(HostileInput, ModelsInTheWrongRoleAreRefusedAtLoad) {
  const std::string det = fixture("det_dark.onnx"), cls = fixture("cls_left_right.onnx"),
                    rec = fixture("rec_blocks.onnx"), keys = fixture("rec_blocks_keys.txt");
  // Each file here is a valid model, so it loads and can be refused only for not fitting its role.
  // In the swapped case two roles are wrong and the message must name the classifier.
  const struct {
    const char* name;
    std::string det, cls, rec;
    std::string reason;
  } cases[] = {
      {"recogniser as detector", rec, cls, rec, rec + " is not a detector model: it "},
      {"detector as recogniser", det, cls, det, det + " is not a recogniser model: it "},
      {"classifier and recogniser swapped", det, rec, cls,
       rec + " is not a direction classifier model: it "},
      {"orientation model as classifier", det, fixture("ori_quadrant.onnx"), rec,
       fixture("ori_quadrant.onnx") + " is not a direction classifier model: it "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::CapturedStream err(2);
    OcrEngineHandle h = OcrInit(c.det.c_str(), c.cls.c_str(), c.rec.c_str(), keys.c_str(), 1);
    EXPECT_EQ(h, nullptr);
    // Does nothing for the expected null handle, and frees the engine if one was returned after
    // all.
    OcrDestroy(h);
    const std::string text = err.release();
    // Only the start is compared; what follows "it " describes the model and is left open.
    EXPECT_EQ(text.rfind("OcrInit: cannot load the models: " + c.reason, 0), 0u) << text;
  }
}

TEST(HostileInput, HandleRefusesModelsAndListsThatAreNoRegularFilesAtOnce) {
  test_support::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string det = fixture("det_dark.onnx"), cls = fixture("cls_left_right.onnx"),
                    rec = fixture("rec_blocks.onnx"), keys = fixture("rec_blocks_keys.txt");
  // A wait on the FIFO or an endless read of /dev/zero would hang this test.
  const struct {
    // Each row replaces one path and keeps the other three valid, so the message must name the
    // replaced one. The last row uses a folder as the detector.
    std::string det, cls, rec, keys;
    std::string reason;
  } cases[] = {
      {det, cls, fifo, keys, "model " + fifo + ": not a regular file"},
      {fifo, cls, rec, keys, "model " + fifo + ": not a regular file"},
      {det, cls, rec, fifo, "character list " + fifo + ": not a regular file"},
      {det, cls, rec, "/dev/zero", "character list /dev/zero: not a regular file"},
      {dir.path(), cls, rec, keys, "model " + dir.path() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    test_support::CapturedStream err(2);
    OcrEngineHandle h = OcrInit(c.det.c_str(), c.cls.c_str(), c.rec.c_str(), c.keys.c_str(), 1);
    EXPECT_EQ(h, nullptr);
    OcrDestroy(h);
    EXPECT_EQ(err.release(), "OcrInit: cannot load the models: " + c.reason + "\n");
  }
}

TEST(HostileInput, RequestThrowsInvalidArgumentForEveryUnreadableImage) {
  test_support::TempDir dir;
  const std::string models = fixture("models");
  // The request takes its settings as text, one name and value per line.
  const std::string config =
      "use_gpu 0\ngpu_id 0\ngpu_mem 0\ncpu_math_library_num_threads 1\nuse_mkldnn 0\n"
      "max_side_len 960\ndet_db_thresh 0.3\ndet_db_box_thresh 0.5\ndet_db_unclip_ratio 1.6\n"
      "use_angle_cls 1\ncls_thresh 0.9\nvisualize 0\nverbose 0\nuse_tensorrt 0\nuse_fp16 0\n"
      "language en\ndet_model_dir " +
      models + "/det\nrec_model_dir " + models + "/rec\nchar_list_file " + models + "/keys.txt\n";
  for (const auto& f : badFiles()) {
    // The readable entries have no place here, since this loop expects an exception each time.
    if (f.reason == nullptr) continue;
    SCOPED_TRACE(f.name);
    test_support::writeFile(dir.file(f.name), f.bytes);
    try {
      // If the call returns although it should throw, the result is still freed before the failure
      // is recorded.
      OcrFreeResult(OcrDecode(config.c_str(), dir.file(f.name).c_str()));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cannot read image: " + dir.file(f.name), 0), 0u);
    }
  }
  // A FIFO in place of the recogniser is refused at once.
  const std::string fifoModels = dir.file("models");
  std::filesystem::copy(models, fifoModels, std::filesystem::copy_options::recursive);
  // mkfifo fails on a name that already exists, so the copied model has to go first.
  std::filesystem::remove(fifoModels + "/rec/rec_model");
  ASSERT_EQ(mkfifo((fifoModels + "/rec/rec_model").c_str(), 0600), 0);
  cv::imwrite(dir.file("page.png"), textPage());
  std::string fifoConfig = config;
  // The search finds the recogniser's folder, but only the part before "/rec" is replaced. The
  // detector and the character list still come from the original models, so the FIFO is the only
  // fault.
  fifoConfig.replace(fifoConfig.find(models + "/rec"), models.size(), fifoModels);
  try {
    OcrFreeResult(OcrDecode(fifoConfig.c_str(), dir.file("page.png").c_str()));
    ADD_FAILURE() << "no exception";
  } catch (const Ort::Exception& e) {
    // The page itself is readable, so the exception must come from the model. It has a different
    // type from the one for images.
    EXPECT_EQ(std::string(e.what()), "model " + fifoModels + "/rec/rec_model: not a regular file");
  }
}
