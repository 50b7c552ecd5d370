#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "ardux/OcrUtils.h"

using test_support::fixture;

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool with the fixture models (unless args name others), standard
// input from the file input (none when empty).
ToolRun tool(const std::string& args, bool withModels = true, const std::string& input = "") {
  test_support::TempDir scratch;
  const std::string command = std::string("'" ARDUX_TOOL "' ") +
                              (withModels ? "--models '" + fixture("models") + "' " : "") + args +
                              " 2>'" + scratch.file("err") + "' <'" +
                              (input.empty() ? std::string("/dev/null") : input) + "'";
  ToolRun r;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = test_support::readFile(scratch.file("err"));
  return r;
}

// Runs the tool with standard error (and input) on a pseudo-terminal, as in an
// interactive shell; standard output goes to a file. Returns what the terminal showed.
ToolRun toolOnTerminal(const std::string& args) {
  test_support::TempDir scratch;
  const std::string out = scratch.file("out");
  const std::string command = std::string("exec '" ARDUX_TOOL "' --models '") + fixture("models") +
                              "' " + args + " >'" + out + "'";
  ToolRun r;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return r;
  }
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.err.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int raw = 0;
  waitpid(child, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = test_support::readFile(out);
  return r;
}

cv::Mat page(const std::vector<std::string>& lines) {
  cv::Mat img(60 + 90 * static_cast<int>(lines.size()), 400, CV_8UC3, cv::Scalar::all(255));
  for (size_t i = 0; i < lines.size(); ++i) {
    test_support::drawBlockLine(img, {30, 30 + 90 * static_cast<int>(i)}, lines[i]);
  }
  return img;
}

std::string q(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Tool, PrintsTheTextOfOneImageOneLinePerRegion) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("one.png"), page({"xx x"}));
  const ToolRun r = tool(q(dir.file("one.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "xx x\n");
  EXPECT_EQ(r.err, "");  // no progress bar when standard error is not a terminal
}

TEST(Tool, StartingAgainForLargePagesKeepsArgumentsAndStandardInput) {
  // Without GLIBC_TUNABLES the tool starts itself again with it set; a
  // caller's setting, even an empty one, is left alone. Either way the same
  // arguments and the same standard input are read.
  test_support::TempDir dir;
  cv::imwrite(dir.file("in.png"), page({"xx x"}));
  cv::imwrite(dir.file("file.png"), page({"xxx", "x x"}));
  const char* before = std::getenv("GLIBC_TUNABLES");
  const std::string saved = before ? before : "";
  std::vector<ToolRun> runs;
  for (const char* setting : {static_cast<const char*>(nullptr), "", "glibc.malloc.hugetlb=0"}) {
    if (setting) {
      setenv("GLIBC_TUNABLES", setting, 1);
    } else {
      unsetenv("GLIBC_TUNABLES");
    }
    runs.push_back(tool("- " + q(dir.file("file.png")), true, dir.file("in.png")));
  }
  if (before) {
    setenv("GLIBC_TUNABLES", saved.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
  for (const ToolRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("xx x\n"), std::string::npos) << r.out;  // standard input
    EXPECT_NE(r.out.find("x x\n"), std::string::npos) << r.out;   // the file
    EXPECT_EQ(r.out, runs.front().out);
  }
}

TEST(Tool, FolderStandsForItsImagesInNameOrder) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("b.png"), page({"xxx x"}));
  cv::imwrite(dir.file("a.jpg"), page({"xx x"}));
  cv::imwrite(dir.file("a.jpg-result.jpg"), page({"x"}));  // an output, not an input
  test_support::writeFile(dir.file("notes.txt"), "not an image");
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const ToolRun r = tool(std::string("--threads ") + threads + " " + q(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "==> " + dir.file("a.jpg") + " <==\nxx x\n\n==> " + dir.file("b.png") +
                         " <==\nxxx x\n");
  }
}

TEST(Tool, ProgressBarOnlyOnATerminalAndOnlyForSeveralImages) {
  test_support::TempDir dir;
  for (const char* name : {"a.png", "b.png", "c.png"}) cv::imwrite(dir.file(name), page({"xx x"}));

  const ToolRun many = toolOnTerminal(q(dir.path()));
  EXPECT_EQ(many.status, 0) << many.err;
  for (const char* part : {"] 1/3", "] 2/3", "] 3/3", " img/s ", " left "}) {
    EXPECT_NE(many.err.find(part), std::string::npos) << part << " in " << many.err;
  }
  // the bar is redrawn in place and wiped at the end: the terminal is left clean
  EXPECT_EQ(many.err.rfind("\r\033[K"), many.err.size() - 4) << many.err;
  EXPECT_EQ(many.err.find('\n'), std::string::npos) << many.err;
  EXPECT_EQ(many.out.find('\r'), std::string::npos);  // none of it reaches standard output
  EXPECT_NE(many.out.find("==> " + dir.file("c.png") + " <==\nxx x\n"), std::string::npos);

  const ToolRun one = toolOnTerminal(q(dir.file("a.png")));
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.out, "xx x\n");
}

TEST(Tool, UnreadableInputsAreReportedAndTheOthersStillProcessed) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("good.png"), page({"xx x"}));
  test_support::writeFile(dir.file("bad.png"), "not an image");
  const ToolRun r = tool(q(dir.file("missing.png")) + " " + q(dir.file("bad.png")) + " " +
                         q(dir.file("good.png")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "==> " + dir.file("good.png") + " <==\nxx x\n");
  EXPECT_EQ(r.err, "ardux-ocr: " + dir.file("missing.png") + ": no such file\nardux-ocr: " +
                       dir.file("bad.png") + ": cannot read image: " + dir.file("bad.png") +
                       ": not an image of a format read here (PNG, JPEG, TIFF, WebP, BMP, "
                       "PBM/PGM/PPM/PAM/PFM); the file starts with 6E 6F 74 20 61 6E 20 69 "
                       "(\"not an i\")\n");
}

TEST(Tool, JsonPrintsOneResultDocumentPerImage) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx x"}));
  cv::imwrite(dir.file("b.png"), page({"xx"}));
  const ToolRun r = tool("--json " + q(dir.file("a.png")) + " " + q(dir.file("b.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string first = r.out.substr(0, newline);
  EXPECT_EQ(first.rfind(R"({"language":"en","textAngle":0,"orientation":"Up","cost":)", 0), 0u);
  EXPECT_NE(first.find(R"("words":"eHggeA==")"), std::string::npos) << first;  // "xx x"
  EXPECT_NE(r.out.find(R"("words":"eHg=")", newline), std::string::npos);      // "xx"
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Tool, JsonNamesEachInputOnlyWhenThereAreSeveral) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx x"}));
  cv::imwrite(dir.file("b.png"), page({"xx"}));
  const ToolRun many = tool("--json " + q(dir.file("a.png")) + " " + q(dir.file("b.png")));
  EXPECT_EQ(many.status, 0) << many.err;
  const size_t newline = many.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string first = many.out.substr(0, newline), second = many.out.substr(newline + 1);
  EXPECT_NE(first.find(R"("words":"eHggeA==")"), std::string::npos) << first;  // "xx x"
  EXPECT_NE(first.find(R"(,"file":")" + dir.file("a.png") + "\"}"), std::string::npos) << first;
  EXPECT_NE(second.find(R"(,"file":")" + dir.file("b.png") + "\"}"), std::string::npos) << second;

  const ToolRun one = tool("--json " + q(dir.file("a.png")));
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.find("\"file\""), std::string::npos)
      << one.out;  // the library's document as is
}

TEST(Tool, ResultImageThatCannotBeWrittenFailsWithTheReasonButKeepsTheText) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx x"}));
  cv::imwrite(dir.file("b.png"), page({"xx"}));
  std::filesystem::create_directory(dir.file("a.png-result.jpg"));  // in the way of the image
  const ToolRun r = tool("--result-image " + q(dir.file("a.png")) + " " + q(dir.file("b.png")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "==> " + dir.file("a.png") + " <==\nxx x\n\n==> " + dir.file("b.png") + " <==\nxx\n");
  EXPECT_EQ(r.err, "ardux-ocr: " + dir.file("a.png") + ": cannot write image " +
                       dir.file("a.png-result.jpg") + ": Is a directory\n");
  EXPECT_TRUE(test_support::fileExists(dir.file("b.png-result.jpg")));
}

TEST(Tool, OrientationPrintsHowThePageIsTurned) {
  test_support::TempDir dir;
  cv::Mat marked(300, 400, CV_8UC3, cv::Scalar::all(255));
  marked(cv::Rect(280, 30, 80, 80)).setTo(cv::Scalar::all(0));  // fixture: top-right is "90"
  cv::imwrite(dir.file("marked.png"), marked);
  const ToolRun r = tool("--orientation " + q(dir.file("marked.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "90\n");
}

TEST(Tool, RotationAngleSwitchAndResultImageReachTheEngine) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("upside.png"), matRotateClockWise180(page({"xx x", "xxx x"})));
  EXPECT_EQ(tool("--no-angle " + q(dir.file("upside.png"))).out, "x xxx\nx xx\n");
  EXPECT_EQ(tool("--no-angle --rotate 180 " + q(dir.file("upside.png"))).out, "xx x\nxxx x\n");
  const ToolRun r = tool("--result-image " + q(dir.file("upside.png")));
  // The classifier turns the crops; the page then reads top to bottom as turned.
  EXPECT_EQ(r.out, "xx x\nxxx x\n");
  EXPECT_TRUE(test_support::fileExists(dir.file("upside.png-result.jpg")));
}

TEST(Tool, UsageErrorsExitWithTwo) {
  const char* cases[] = {"",
                         "--frobnicate x.png",
                         "--threads 0 x.png",
                         "--threads two x.png",
                         "--rotate 45 x.png",
                         "--max-pixels 0 x.png",
                         "--max-pixels lots x.png",
                         "--lang fr x.png",
                         "--lang ../zh x.png",
                         "--lang",
                         "--models",
                         "--json"};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const ToolRun r = tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Try 'ardux-ocr --help'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Tool, LanguagePackComesFromTheModelFolder) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page({"xx x"}));
  const std::string models = dir.file("models");
  std::filesystem::copy(fixture("models"), models, std::filesystem::copy_options::recursive);
  // No Chinese pack in the folder: a clear error, exit 1.
  const ToolRun missing =
      tool("--models " + q(models) + " --lang zh " + q(dir.file("page.png")), false);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("'zh' model pack is not installed"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find(models + "/zh/rec/rec_model"), std::string::npos) << missing.err;
  // The pack in LANG/ beside the shared models is the one read; the document names the language.
  std::filesystem::create_directories(models + "/zh/rec");
  std::filesystem::copy_file(models + "/rec/rec_model", models + "/zh/rec/rec_model");
  std::filesystem::copy_file(models + "/keys.txt", models + "/zh/keys.txt");
  const ToolRun zh =
      tool("--models " + q(models) + " --lang zh --json " + q(dir.file("page.png")), false);
  EXPECT_EQ(zh.status, 0) << zh.err;
  EXPECT_EQ(zh.out.rfind(R"({"language":"zh",)", 0), 0u) << zh.out;
  EXPECT_EQ(tool("--models " + q(models) + " --lang zh " + q(dir.file("page.png")), false).out,
            tool("--models " + q(models) + " " + q(dir.file("page.png")), false).out);
  // Tesseract's codes choose the same packs, with -l or --lang.
  const struct {
    const char* option;
    const char* language;
  } codes[] = {{"-l fra", "en"},     {"--lang=deu", "en"},     {"-leng", "en"},
               {"-l chi_sim", "zh"}, {"-l eng+chi_sim", "zh"}, {"--lang eng+deu", "en"}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.option);
    const ToolRun r = tool(
        "--models " + q(models) + " " + c.option + " --json " + q(dir.file("page.png")), false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string(R"({"language":")") + c.language + "\",", 0), 0u) << r.out;
  }
}

TEST(Tool, ListLangsNamesTheInstalledPacksAndTheirCodes) {
  test_support::TempDir dir;
  const std::string models = dir.file("models");
  std::filesystem::copy(fixture("models"), models, std::filesystem::copy_options::recursive);
  const ToolRun latin = tool("--models " + q(models) + " --list-langs", false);
  EXPECT_EQ(latin.status, 0) << latin.err;
  EXPECT_EQ(latin.out.rfind("en: Latin script", 0), 0u) << latin.out;
  for (const char* code : {" eng ", " fra ", " deu ", " spa "}) {
    EXPECT_NE(latin.out.find(code), std::string::npos) << code << "\n" << latin.out;
  }
  EXPECT_EQ(latin.out.find("zh:"), std::string::npos) << "not installed:\n" << latin.out;
  std::filesystem::create_directories(models + "/zh/rec");
  std::filesystem::copy_file(models + "/rec/rec_model", models + "/zh/rec/rec_model");
  std::filesystem::copy_file(models + "/keys.txt", models + "/zh/keys.txt");
  const ToolRun both = tool("--list-langs --models " + q(models), false);
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find("\nzh: Simplified Chinese"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find(" chi_sim\n"), std::string::npos) << both.out;
  // A folder without a pack says so.
  const ToolRun none = tool("--list-langs --models " + q(dir.file("nothing")), false);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no language pack is installed in " + dir.file("nothing")),
            std::string::npos)
      << none.err;
  // An unknown code is a usage error naming the known ones.
  const ToolRun unknown = tool("-l xyz " + q(dir.file("page.png")), false);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown language 'xyz' (known: en "), std::string::npos)
      << unknown.err;
}

TEST(Tool, HelpVersionAndMissingModels) {
  const ToolRun help = tool("--help", false);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);
  // Every option the tool takes is in its help, each at the start of a line.
  for (const char* option :
       {"--format FORMAT", "--json", "-o FILE", "--orientation", "--result-image", "--models DIR",
        "-l, --lang LANG", "--list-langs", "--threads N", "--pages LIST", "--rotate ANGLE",
        "--auto-rotate", "--max-pixels N", "--no-angle", "--quiet", "--serve ADDR:PORT",
        "-h, --help", "--version"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  const ToolRun version = tool("--version", false);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ardux-ocr " ARDUX_VERSION "\n");

  test_support::TempDir dir;
  cv::imwrite(dir.file("one.png"), page({"xx"}));
  const ToolRun r = tool("--models " + q(dir.path()) + " " + q(dir.file("one.png")), false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ardux-ocr: cannot load the models from " + dir.path(), 0), 0u) << r.err;
}

TEST(Tool, RefusesACharacterListThatIsMissingOrBelongsToAnotherModel) {
  // The fixture recogniser reads one character ("x") besides the blank and the space.
  struct Case {
    const char* name;
    const char* keys;  // nullptr: no keys.txt at all
    std::string reason;
  } cases[] = {
      {"missing", nullptr, "MODELS/keys.txt: no such file"},
      {"empty", "",
       "MODELS/keys.txt lists 0 characters but the recogniser MODELS/rec/rec_model reads 1: "},
      {"longer", "x\ny\nz\n",
       "MODELS/keys.txt lists 3 characters but the recogniser MODELS/rec/rec_model reads 1: "},
  };
  test_support::TempDir dir;
  cv::imwrite(dir.file("one.png"), page({"xx"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string models = dir.file(c.name);
    std::filesystem::copy(fixture("models"), models, std::filesystem::copy_options::recursive);
    if (c.keys) {
      test_support::writeFile(models + "/keys.txt", c.keys);
    } else {
      std::filesystem::remove(models + "/keys.txt");
    }
    const ToolRun r = tool("--models " + q(models) + " " + q(dir.file("one.png")), false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // nothing blank passed off as the page's text
    std::string reason = c.reason;
    for (size_t at; (at = reason.find("MODELS")) != std::string::npos;)
      reason.replace(at, 6, models);
    EXPECT_EQ(r.err.rfind("ardux-ocr: cannot load the models from " + models + ": " + reason, 0),
              0u)
        << r.err;
  }
}

TEST(Tool, ReadsTheShippedSampleWithOurOwnModels) {
  // samples/hello.png was rendered from samples/hello.txt by samples/make_samples.py.
  const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models";
  const ToolRun r =
      tool("--models " + q(models) + " " + q(std::string(ARDUX_SOURCE_DIR) + "/samples/hello.png"),
           false);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* line : {"The quick brown fox jumps over the lazy dog.\n",
                           "Every line is found, read and split into words.\n",
                           "Invoice 2026-12-15: 3 items, total 41.50 EUR\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nread:\n" << r.out;
  }
}

namespace {

// A PDF with one page per image, each image embedded as a JPEG (grey for a
// one-channel image) and drawn at dpi on a page as large as the image, or
// with cover below 1 on a page 1/cover times as wide and high (so the image
// covers cover² of it); rotate is each page's /Rotate. With locked, the file
// claims to be encrypted with a user password nobody knows.
std::string pdfOf(const std::vector<cv::Mat>& images, bool locked = false, double dpi = 300.0,
                  double cover = 1.0, int rotate = 0) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const int count = static_cast<int>(images.size());
  std::string kids;
  for (int i = 0; i < count; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  for (int i = 0; i < count; ++i) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", images[i], jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
    const std::string w = std::to_string(images[i].cols), h = std::to_string(images[i].rows);
    const std::string pw = std::to_string(images[i].cols * 72.0 / dpi);
    const std::string ph = std::to_string(images[i].rows * 72.0 / dpi);
    const std::string draw = "q " + pw + " 0 0 " + ph + " 0 0 cm /Im0 Do Q";
    const std::string mw = std::to_string(images[i].cols * 72.0 / dpi / cover);
    const std::string mh = std::to_string(images[i].rows * 72.0 / dpi / cover);
    object("<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(rotate) + " /MediaBox [0 0 " +
           mw + " " + mh + "] /Resources << /XObject << /Im0 " + std::to_string(4 + 3 * i) +
           " 0 R >> >> /Contents " + std::to_string(5 + 3 * i) + " 0 R >>");
    object("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
           (images[i].channels() == 1 ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
           " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
           " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) + "\nendstream");
    object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
  }
  const std::string id = "<0123456789abcdef0123456789abcdef>";
  if (locked) {
    object("<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'a') + "> /U <" +
           std::string(64, 'b') + "> >>");
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /ID [" + id +
         id + "]" + (locked ? " /Encrypt " + std::to_string(offsets.size()) + " 0 R" : "") +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// page() with its white background made transparent (stored as black).
cv::Mat transparentPage(const std::vector<std::string>& lines) {
  const cv::Mat bgr = page(lines);
  cv::Mat out(bgr.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      if (p != cv::Vec3b(255, 255, 255)) out.at<cv::Vec4b>(y, x) = {p[0], p[1], p[2], 255};
    }
  }
  return out;
}

}  // namespace

TEST(Tool, PagesComeInFromTiffsPdfsStandardInputAndTransparentImages) {
  test_support::TempDir dir;
  const auto f = [&](const char* name) { return dir.file(name); };
  cv::imwritemulti(f("three.tif"),
                   std::vector<cv::Mat>{page({"xx x"}), page({"xxx"}), page({"x x"})});
  test_support::writeFile(f("two.pdf"), pdfOf({page({"xx x"}), page({"xxx x", "xx x"})}));
  test_support::writeFile(f("locked.pdf"), pdfOf({page({"xx x"})}, true));
  test_support::writeFile(f("broken.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog >>\n");
  test_support::writeFile(f("empty"), "");
  cv::imwrite(f("alpha.png"), transparentPage({"xxx x", "xx x"}));
  // A bilevel scan as fax machines and archives keep it: CCITT Group 4, and
  // the same bits in a grey PNG.
  cv::imwrite(f("scan.png"), page({"xxx x", "xx x"}));
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" +
                         f("scan.png") + "').convert('1'); im.save('" + f("g4.tif") +
                         "', compression='group4'); im.save('" + f("g4.pdf") +
                         "', resolution=300); im.convert('L').save('" + f("bilevel.png") + "')\"")
                            .c_str()),
            0);
  // Two columns whose lines sit at the same heights, under a title across both.
  cv::Mat columns(420, 900, CV_8UC3, cv::Scalar::all(255));
  test_support::drawBlockLine(columns, {40, 30}, "xxxxxxxxxxxxxxxxxxxxx x");
  test_support::drawBlockLine(columns, {40, 130}, "xxxxxxxx x");
  test_support::drawBlockLine(columns, {40, 230}, "xxxxxxx x");
  test_support::drawBlockLine(columns, {500, 130}, "xxxxxx x");
  test_support::drawBlockLine(columns, {500, 230}, "xxxxx x");
  cv::imwrite(f("columns.png"), columns);
  const std::string pdfFailure = ": cannot read the PDF (damaged, or protected by a password): ";

  struct Case {
    std::string args, input;
    int status;
    std::string out;  // exact
    std::string err;  // what it must hold ("" for nothing at all)
  } cases[] = {
      {q(f("three.tif")), "", 0, "xx x\n\fxxx\n\fx x\n\f", ""},
      {q(f("two.pdf")), "", 0, "xx x\n\fxxx x\nxx x\n\f", ""},
      {"-", f("alpha.png"), 0, "xxx x\nxx x\n", ""},
      {"-", f("two.pdf"), 0, "xx x\n\fxxx x\nxx x\n\f", ""},
      {q(f("alpha.png")), "", 0, "xxx x\nxx x\n", ""},
      {q(f("columns.png")), "", 0,
       "xxxxxxxxxxxxxxxxxxxxx x\nxxxxxxxx x\nxxxxxxx x\nxxxxxx x\nxxxxx x\n", ""},
      {q(f("locked.pdf")), "", 1, "", "ardux-ocr: " + f("locked.pdf") + pdfFailure},
      {q(f("broken.pdf")), "", 1, "", "ardux-ocr: " + f("broken.pdf") + pdfFailure},
      {"-", f("empty"), 1, "", "ardux-ocr: -: standard input is empty\n"},
      {"--max-pixels 95999 " + q(f("alpha.png")), "", 1, "",
       "ardux-ocr: " + f("alpha.png") +
           ": page of 400x240 pixels is above the limit of 95999 pixels (see --max-pixels)\n"},
      {"--max-pixels 96000 " + q(f("alpha.png")), "", 0, "xxx x\nxx x\n", ""},
      // A PDF page is refused before it is drawn.
      {"--max-pixels 59999 " + q(f("two.pdf")), "", 1, "",
       "ardux-ocr: " + f("two.pdf") +
           ": page of 400x150 pixels is above the limit of 59999 pixels (see --max-pixels)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + (c.input.empty() ? "" : " < " + c.input));
    const ToolRun r = tool(c.args, true, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  // The scan in Group 4 reads as the same bits do from a PNG, in a TIFF and
  // in a PDF.
  const ToolRun fax = tool(q(f("g4.tif"))), png = tool(q(f("bilevel.png")));
  EXPECT_EQ(fax.status, 0) << fax.err;
  EXPECT_EQ(fax.err, "");
  EXPECT_NE(fax.out, "");
  EXPECT_EQ(fax.out, png.out);
  const ToolRun faxPdf = tool(q(f("g4.pdf")));
  EXPECT_EQ(faxPdf.status, 0) << faxPdf.err;
  EXPECT_EQ(faxPdf.err, "");
  EXPECT_EQ(faxPdf.out, png.out + "\f");
}

TEST(Tool, PdfPageThatIsOneImageIsRasterisedAtTheImagesResolution) {
  test_support::TempDir dir;
  const cv::Mat image = page({"xxx x", "xx x"});  // 400x240
  const struct Case {
    const char* name;
    double dpi, cover;
    int width, height;  // of the page as read
  } cases[] = {
      {"image at 300 dpi", 300, 1, 400, 240},
      {"image at 150 dpi: its own size, not 300 dpi", 150, 1, 400, 240},
      {"image at 1200 dpi: 600 at most", 1200, 1, 200, 120},
      {"image at 30 dpi: 72 at least", 30, 1, 960, 576},
      {"image on a quarter of the page: 300 dpi", 150, 0.5, 1600, 960},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeFile(dir.file("p.pdf"), pdfOf({image, image}, false, c.dpi, c.cover));
    const ToolRun r = tool("--format tsv " + q(dir.file("p.pdf")));
    EXPECT_EQ(r.status, 0) << r.err;
    // The page rows (level 1) give each page's size in pixels.
    const std::string size =
        "\t0\t0\t" + std::to_string(c.width) + "\t" + std::to_string(c.height) + "\t-1\t\n";
    EXPECT_NE(r.out.find("\n1\t1\t0\t0\t0\t0" + size), std::string::npos) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("\n1\t2\t0\t0\t0\t0" + size), std::string::npos);
  }
}

TEST(Tool, JsonGivesOneDocumentPerPageNamingFileAndPage) {
  test_support::TempDir dir;
  cv::imwritemulti(dir.file("two.tif"), std::vector<cv::Mat>{page({"xx x"}), page({"xx"})});
  const ToolRun r = tool("--json " + q(dir.file("two.tif")));
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string first = r.out.substr(0, newline), second = r.out.substr(newline + 1);
  EXPECT_EQ(first.rfind(R"({"language":"en","textAngle":0,"orientation":"Up","cost":)", 0), 0u);
  const std::string file = R"("file":")" + dir.file("two.tif") + R"(")";
  EXPECT_NE(first.find(R"("words":"eHggeA==")"), std::string::npos) << first;  // "xx x"
  EXPECT_NE(first.find(file + R"(,"page":1,"pages":2})"), std::string::npos) << first;
  EXPECT_NE(second.find(R"("words":"eHg=")"), std::string::npos) << second;  // "xx"
  EXPECT_NE(second.find(file + R"(,"page":2,"pages":2})"), std::string::npos) << second;
  EXPECT_EQ(r.out.find('\f'), std::string::npos);
}

TEST(Tool, AutoRotateReadsATurnedPageAsItsUprightPage) {
  // The orientation fixture calls a page upright when its darkest quarter is
  // the top-left one.
  cv::Mat upright(600, 600, CV_8UC3, cv::Scalar::all(255));
  upright(cv::Rect(120, 100, 140, 140)).setTo(cv::Scalar::all(0));
  test_support::drawBlockLine(upright, {80, 380}, "xxx x");
  test_support::drawBlockLine(upright, {80, 460}, "xx x");
  test_support::TempDir dir;
  cv::imwrite(dir.file("upright.png"), upright);
  cv::imwrite(dir.file("turned.png"), matRotateClockWise90(upright.clone()));
  const ToolRun expected = tool(q(dir.file("upright.png")));
  ASSERT_NE(expected.out.find("xxx x\nxx x\n"), std::string::npos) << expected.out;
  const ToolRun turned = tool("--auto-rotate " + q(dir.file("turned.png")));
  EXPECT_EQ(turned.status, 0) << turned.err;
  EXPECT_EQ(turned.out, expected.out);
  // (Without it the block fixtures read this page right too: the reading
  // order follows the turned lines. The orientation model is what it needs.)
  const std::string models = dir.file("models");
  std::filesystem::copy(fixture("models"), models, std::filesystem::copy_options::recursive);
  std::filesystem::remove(models + "/ori/ori_model");
  const ToolRun noModel =
      tool("--models " + q(models) + " --auto-rotate " + q(dir.file("turned.png")), false);
  EXPECT_EQ(noModel.status, 1);
  EXPECT_NE(noModel.err.find("cannot load the models from " + models), std::string::npos)
      << noModel.err;
  EXPECT_EQ(tool("--models " + q(models) + " " + q(dir.file("turned.png")), false).out,
            expected.out);
}

TEST(Tool, DocumentFormatsHoldEveryPageThatWasReadInOneFile) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx x"}));
  cv::imwrite(dir.file("b.png"), page({"x", "xxx"}));
  test_support::writeFile(dir.file("bad.png"), "not an image");
  const std::string inputs =
      q(dir.file("a.png")) + " " + q(dir.file("bad.png")) + " " + q(dir.file("b.png"));

  const ToolRun tsv = tool("--format tsv -o " + q(dir.file("out.tsv")) + " " + inputs);
  EXPECT_EQ(tsv.status, 1);  // one input could not be read; the others are in the file
  EXPECT_EQ(tsv.out, "");
  EXPECT_EQ(tsv.err.rfind("ardux-ocr: " + dir.file("bad.png") + ": cannot read image: " +
                              dir.file("bad.png") + ": not an image of a format read here",
                          0),
            0u)
      << tsv.err;
  const std::string rows = test_support::readFile(dir.file("out.tsv"));
  std::string words;
  for (size_t at = rows.find("\n5\t"); at != std::string::npos; at = rows.find("\n5\t", at + 1)) {
    const size_t end = rows.find('\n', at + 1);
    const std::string row = rows.substr(at + 1, end - at - 1);
    words +=
        "p" + row.substr(2, row.find('\t', 2) - 2) + ":" + row.substr(row.rfind('\t') + 1) + " ";
  }
  // The words of each page in the order its text reads.
  std::string expected;
  for (const std::string page : {"1", "2"}) {
    std::istringstream text(tool(q(dir.file(page == "1" ? "a.png" : "b.png"))).out);
    for (std::string w; text >> w;) expected += "p" + page + ":" + w + " ";
  }
  EXPECT_EQ(expected.size(), std::string("p1:xx p1:x p2:x p2:xxx ").size()) << expected;
  EXPECT_EQ(words, expected) << rows;

  const ToolRun hocr = tool("--format hocr " + inputs);
  EXPECT_NE(hocr.out.find("ppageno 0"), std::string::npos);
  EXPECT_NE(hocr.out.find("ppageno 1"), std::string::npos);
  EXPECT_EQ(hocr.out.find("ppageno 2"), std::string::npos);

  // --json is --format json; -o takes any format.
  const ToolRun json =
      tool("--format json -o " + q(dir.file("out.json")) + " " + q(dir.file("a.png")));
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(test_support::readFile(dir.file("out.json")).rfind("{\"language\":\"en\"", 0), 0u);

  const ToolRun pdf = tool("--format pdf " + q(dir.file("a.png")));
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(pdf.out.rfind("%PDF-1.5\n", 0), 0u);

  const ToolRun unwritable =
      tool("--format alto -o " + q(dir.file("no/such/folder/x.xml")) + " " + q(dir.file("a.png")));
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err.rfind("ardux-ocr: " + dir.file("no/such/folder/x.xml") + ": ", 0), 0u)
      << unwritable.err;
}

TEST(Tool, OutputFileAppearsOnlyWhenAnInputWasRead) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx x"}));
  test_support::writeFile(dir.file("bad.png"), "not an image");
  test_support::writeFile(dir.file("kept.txt"), "what was there");
  auto entries = [&]() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();
  for (const char* format : {"txt", "json", "tsv", "pdf"}) {
    SCOPED_TRACE(format);
    // Nothing read: no file made, none replaced, no temporary file left.
    for (const char* target : {"new.out", "kept.txt"}) {
      const ToolRun r = tool(std::string("--format ") + format + " -o " + q(dir.file(target)) +
                             " " + q(dir.file("bad.png")));
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cannot read image"), std::string::npos) << r.err;
    }
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(test_support::readFile(dir.file("kept.txt")), "what was there");
  }
  // One input read of two: the file holds it (exit 1 for the other).
  const ToolRun some = tool("-o " + q(dir.file("kept.txt")) + " " + q(dir.file("bad.png")) + " " +
                            q(dir.file("a.png")));
  EXPECT_EQ(some.status, 1);
  EXPECT_NE(test_support::readFile(dir.file("kept.txt")).find("xx x"), std::string::npos);
  EXPECT_EQ(entries(), before);
  // A device is written in place.
  EXPECT_EQ(tool("-o /dev/null " + q(dir.file("a.png"))).status, 0);
}

TEST(Tool, FormatUsageErrorsAndNoPdfOnATerminal) {
  for (const char* args : {"--format docx x.png", "--format", "-o"}) {
    SCOPED_TRACE(args);
    const ToolRun r = tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Try 'ardux-ocr --help'"), std::string::npos) << r.err;
  }
  // Standard output on a terminal: a PDF would garble it.
  test_support::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx"}));
  const std::string command = std::string("exec '" ARDUX_TOOL "' --models '") + fixture("models") +
                              "' --format pdf '" + dir.file("a.png") + "'";
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) shown.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int raw = 0;
  waitpid(child, &raw, 0);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_NE(shown.find("a PDF does not go to a terminal"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("%PDF"), std::string::npos);
}

TEST(Tool, HostileFilesEndInExitOneNeverAWaitOrAWriteThroughALink) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("page.png"), page({"xx x"}));
  // A FIFO in place of the recogniser: refused at once.
  const std::string models = dir.file("models");
  std::filesystem::copy(fixture("models"), models, std::filesystem::copy_options::recursive);
  std::filesystem::remove(models + "/rec/rec_model");
  ASSERT_EQ(mkfifo((models + "/rec/rec_model").c_str(), 0600), 0);
  const ToolRun fifo = tool("--models " + q(models) + " " + q(dir.file("page.png")), false);
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "ardux-ocr: cannot load the models from " + models + ": model " + models +
                          "/rec/rec_model: not a regular file\n");

  // A link planted at the result name is replaced; its target stays untouched.
  test_support::writeFile(dir.file("victim"), "keep me");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("page.png-result.jpg"));
  const ToolRun linked = tool("--result-image " + q(dir.file("page.png")));
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, "xx x\n");
  EXPECT_EQ(test_support::readFile(dir.file("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("page.png-result.jpg")));

  // A result image that cannot be written fails that input.
  cv::imwrite(dir.file("other.png"), page({"xx"}));
  std::filesystem::create_directory(dir.file("other.png-result.jpg"));
  const ToolRun blocked = tool("--result-image " + q(dir.file("other.png")));
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err.rfind("ardux-ocr: " + dir.file("other.png") + ": cannot write image " +
                                  dir.file("other.png-result.jpg") + ": ",
                              0),
            0u)
      << blocked.err;

  // Forged sizes and cut files: one line each, the others still read.
  const std::string sig("\x89PNG\r\n\x1A\n", 8);
  test_support::writeFile(dir.file("huge.png"),
                          sig + std::string("\0\0\0\x0DIHDR\0\0\x75\x30\0\0\x75\x30", 16));
  const ToolRun huge = tool(q(dir.file("huge.png")) + " " + q(dir.file("page.png")));
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.out, "==> " + dir.file("page.png") + " <==\nxx x\n");
  EXPECT_EQ(huge.err, "ardux-ocr: " + dir.file("huge.png") +
                          ": cannot read image: " + dir.file("huge.png") +
                          ": the image of 30000x30000 (900000000 pixels) is above the limit of "
                          "100000000 pixels\n");

  // The library's pixel limit (from the environment here) is checked against
  // the header before anything decodes; the option lowers the bound of a
  // decoded page, or raises both and lets the file on to its decoder.
  const struct {
    const char* environment;
    std::string args;
    std::string err;
  } limits[] = {
      {"59999", q(dir.file("page.png")),
       "the image of 400x150 (60000 pixels) is above the limit of 59999 pixels"},
      {"", "--max-pixels 50000 " + q(dir.file("page.png")),
       "page of 400x150 pixels is above the limit of 50000 pixels (see --max-pixels)"},
      {"95999", "--max-pixels 1000000000 " + q(dir.file("huge.png")),
       "cannot read image: " + dir.file("huge.png") + ": the PNG data is cut short\n"},
  };
  for (const auto& c : limits) {
    SCOPED_TRACE(c.args);
    if (*c.environment) setenv("ARDUX_MAX_IMAGE_PIXELS", c.environment, 1);
    const ToolRun r = tool(c.args);
    unsetenv("ARDUX_MAX_IMAGE_PIXELS");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// Options as getopt_long reads them: every value in both forms, unique
// prefixes, clustered short options; -o NAME.EXT implies the format unless
// --format (or --json, --orientation) says; the usage messages and exit codes.
TEST(Tool, OptionsTakeTheirValuesInEveryFormAndTheOutputNameSaysTheFormat) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx x"}));
  const std::string a = q(dir.file("a.png"));
  struct Case {
    std::string args;
    int status;
    std::string output;  // the file -o names, "" for standard output
    std::string starts;  // how the output begins
    std::string err;     // what standard error holds ("" for nothing)
  } cases[] = {
      {"--format=json " + a, 0, "", "{\"language\":\"en\"", ""},
      {"--format json " + a, 0, "", "{\"language\":\"en\"", ""},
      {"--form=tsv " + a, 0, "", "level\tpage_num", ""},
      {"--threads=1 --lang=en --max-pixels=1000000 " + a, 0, "", "xx x\n", ""},
      {"--no-angle --rotate=180 " + a, 0, "", "x xx\n", ""},
      {"-o" + q(dir.file("x.out")) + " " + a, 0, "x.out", "xx x\n", ""},
      {"-o " + q(dir.file("x.pdf")) + " " + a, 0, "x.pdf", "%PDF-1.5", ""},
      {"-o " + q(dir.file("x.JSON")) + " " + a, 0, "x.JSON", "{\"language\"", ""},
      {"-o " + q(dir.file("x.hocr")) + " " + a, 0, "x.hocr", "<?xml", ""},
      {"-o " + q(dir.file("x.xml")) + " " + a, 0, "x.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<alto", ""},
      {"-o " + q(dir.file("x.tsv")) + " " + a, 0, "x.tsv", "level\t", ""},
      {"-o " + q(dir.file("y.txt")) + " " + a, 0, "y.txt", "xx x\n", ""},
      {"--format txt -o " + q(dir.file("t.pdf")) + " " + a, 0, "t.pdf", "xx x\n", ""},
      {"-o " + q(dir.file("j.pdf")) + " --json " + a, 0, "j.pdf", "{\"language\"", ""},
      {a + " --format=hocr", 0, "", "<?xml", ""},
      {"-- " + a, 0, "", "xx x\n", ""},
      {"--frobnicate=1 " + a, 2, "", "", "ardux-ocr: unknown option '--frobnicate=1'\n"},
      {"-x " + a, 2, "", "", "ardux-ocr: unknown option '-x'\n"},
      {"--json=yes " + a, 2, "", "", "ardux-ocr: unknown option '--json=yes'\n"},
      {a + " --format", 2, "", "", "ardux-ocr: option --format needs a value\n"},
      {a + " -o", 2, "", "", "ardux-ocr: option -o needs a value\n"},
      {"--format=docx " + a, 2, "", "",
       "ardux-ocr: invalid value for --format: 'docx' (txt, json, hocr, alto, tsv or pdf)\n"},
      {"--threads=0 " + a, 2, "", "", "ardux-ocr: invalid value for --threads: '0'\n"},
      {"--json", 2, "", "", "ardux-ocr: no image given\n"},
  };
  const std::string tryHelp = "Try 'ardux-ocr --help' for more information.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string got = c.output.empty() ? r.out : test_support::readFile(dir.file(c.output));
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts);
    EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + (c.status == 2 ? tryHelp : "")) << r.err;
  }
}

// The pages of an input read before one that fails are written, in every
// format, and the tool exits 1 naming the page that failed.
TEST(Tool, PagesReadBeforeAFailingPageAreWritten) {
  test_support::TempDir dir;
  // Page 1 is 400x150 pixels, page 2 400x330: --max-pixels 100000 refuses page 2.
  cv::imwritemulti(dir.file("two.tif"),
                   std::vector<cv::Mat>{page({"xx x"}), page({"xxx", "xx x", "x"})});
  const std::string args = "--max-pixels 100000 " + q(dir.file("two.tif"));
  struct Case {
    std::string format;
    std::string holds;  // what the output holds of page 1
  } cases[] = {
      {"txt", "xx x\n\f"}, {"tsv", "\n1\t1\t0"}, {"hocr", "id=\"page_1\""}, {"pdf", "%%EOF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = dir.file("out." + c.format);
    const ToolRun r = tool("--format " + c.format + " -o " + q(out) + " " + args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page of 400x330 pixels is above the limit"), std::string::npos) << r.err;
    const std::string written = test_support::readFile(out);
    EXPECT_NE(written.find(c.holds), std::string::npos) << written;
    EXPECT_EQ(written.find("page_2"), std::string::npos);
  }
  EXPECT_EQ(tool(args).out, "xx x\n\f");
}

// A file that cannot be read says why: empty, of another format (named by its
// first bytes), or cut short.
TEST(Tool, AnUnreadableFileSaysWhy) {
  test_support::TempDir dir;
  cv::imwrite(dir.file("whole.png"), page({"xx"}));
  const std::string png = test_support::readFile(dir.file("whole.png"));
  test_support::writeFile(dir.file("empty.png"), "");
  test_support::writeFile(dir.file("text.png"), "hello, world\n");
  test_support::writeFile(dir.file("anim.gif"), std::string("GIF89a\x01\0\x01\0\0\0\0;", 13));
  test_support::writeFile(dir.file("cut.png"), png.substr(0, png.size() / 2));
  const std::string formats = "(PNG, JPEG, TIFF, WebP, BMP, PBM/PGM/PPM/PAM/PFM)";
  const std::pair<const char*, std::string> cases[] = {
      {"empty.png", "the file is empty"},
      {"text.png", "not an image of a format read here " + formats +
                       "; the file starts with 68 65 6C 6C 6F 2C 20 77 (\"hello, w\")"},
      {"anim.gif", "a GIF image, not a format read here " + formats +
                       "; the file starts with 47 49 46 38 39 61 01 00"},
      {"cut.png", "the PNG data is cut short"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    const ToolRun r = tool(q(dir.file(name)));
    EXPECT_EQ(r.status, 1);
    const std::string file = dir.file(name);
    EXPECT_EQ(r.err, "ardux-ocr: " + file + ": cannot read image: " + file + ": " + reason + "\n");
  }
}

namespace {

// The standard output of a shell command.
std::string output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Page 1's MediaBox width and height in points, as pdfinfo reads them.
cv::Size2d mediaBox(const std::string& pdf) {
  const std::string info = output("pdfinfo -box -f 1 -l 1 " + q(pdf));
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const size_t at = info.find("MediaBox:");
  if (at == std::string::npos ||
      std::sscanf(info.c_str() + at, "MediaBox: %lf %lf %lf %lf", &x0, &y0, &x1, &y1) != 4) {
    return {};
  }
  return {x1 - x0, y1 - y0};
}

// The first image of a PDF as pdfimages -list gives it: "gray 8 jpeg".
std::string firstImage(const std::string& pdf) {
  std::istringstream lines(output("pdfimages -list " + q(pdf)));
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(lines, line);  // two lines of heading
  std::istringstream fields(line);
  std::string skip, colour, components, bits, encoding;
  for (int i = 0; i < 5; ++i) fields >> skip;
  fields >> colour >> components >> bits >> encoding;
  return colour + " " + bits + " " + encoding;
}

}  // namespace

// A searchable PDF keeps the geometry of what it was made from: each page
// as large as the input's page (an image by the resolution its file states,
// read from the data whether named or on standard input; a PDF page by its
// MediaBox and /Rotate, whatever it was rasterised at), and the scan
// embedded as it came: a JPEG as its JPEG, grey as grey, black and white
// as 1 bit.
TEST(Tool, SearchablePdfKeepsThePageSizeAndTheScanAsItCame) {
  test_support::TempDir dir;
  cv::Mat colour = page({"xx x"});  // 400x150
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::rectangle(colour, cv::Rect(360, 110, 30, 30), cv::Scalar(40, 40, 220), cv::FILLED);
  cv::imwrite(dir.file("base.png"), colour);
  struct Kind {
    const char* name;  // of the image file made from base.png
    const char* pil;   // how PIL makes it
    const char* embedded;
    const char* save = "";  // more of PIL's options
  };
  const Kind kinds[] = {
      {"grey.png", "im.convert('L')", "gray 8 image"},
      {"colour.png", "im.convert('RGB')", "rgb 8 image"},
      {"bilevel.png", "im.convert('1')", "gray 1 image"},
      {"bilevel.tif", "im.convert('1')", "gray 1 image", ", compression='group4'"},
      {"grey.jpg", "im.convert('L')", "gray 8 jpeg"},
      {"colour.jpg", "im.convert('RGB')", "rgb 8 jpeg"},
  };
  auto pil = [&](const std::string& make) {
    return std::system(("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" +
                        dir.file("base.png") + "'); " + make + "\"")
                           .c_str());
  };
  for (const double dpi : {150.0, 200.0, 1200.0}) {
    const std::string at = std::to_string(static_cast<int>(dpi));
    // A bilevel scan in a PDF as scanners make it: CCITT Group 4, 1 bit a pixel.
    ASSERT_EQ(
        pil("im.convert('1').save('" + dir.file(at + "bilevel.pdf") + "', resolution=" + at + ")"),
        0);
    if (dpi > 600) continue;
    for (const Kind& k : kinds) {
      const std::string file = dir.file(at + k.name);
      ASSERT_EQ(pil(std::string(k.pil) + ".save('" + file + "', dpi=(" + at + ", " + at + ")" +
                    k.save + ")"),
                0);
    }
    for (const cv::Mat& image : {grey, colour}) {
      for (const int rotate : {0, 90}) {
        const std::string name =
            at + (image.channels() == 1 ? "grey" : "colour") + std::to_string(rotate) + ".pdf";
        test_support::writeFile(dir.file(name), pdfOf({image}, false, dpi, 1.0, rotate));
      }
    }
    test_support::writeFile(dir.file(at + "quarter.pdf"), pdfOf({colour}, false, dpi, 0.5));
  }
  struct Case {
    std::string input;
    bool onStandardInput;
    double width, height;  // points
    std::string embedded;
  };
  std::vector<Case> cases;
  for (const double dpi : {150.0, 200.0}) {
    const std::string at = std::to_string(static_cast<int>(dpi));
    const double w = 400 * 72.0 / dpi, h = 150 * 72.0 / dpi;
    for (const Kind& k : kinds) {
      // A PNG states whole pixels per metre: 150 dpi is stored as 5906.
      const bool png = std::string(k.name).find(".png") != std::string::npos;
      const double stated = png ? std::round(dpi / 0.0254) * 0.0254 : dpi;
      for (const bool piped : {false, true}) {
        cases.push_back({at + k.name, piped, 400 * 72.0 / stated, 150 * 72.0 / stated, k.embedded});
      }
    }
    for (const bool piped : {false, true}) {
      cases.push_back({at + "grey0.pdf", piped, w, h, "gray 8 jpeg"});
      cases.push_back({at + "colour0.pdf", piped, w, h, "rgb 8 jpeg"});
      // Turned by the page: the page as shown, its pixels drawn turned.
      cases.push_back({at + "grey90.pdf", piped, h, w, "gray 8 image"});
      cases.push_back({at + "colour90.pdf", piped, h, w, "rgb 8 image"});
      // A 1-bit scan goes in as its own bits, not the grey of its drawing.
      cases.push_back({at + "bilevel.pdf", piped, w, h, "gray 1 image"});
    }
    // Drawn at 300 dpi, not the image's: the page's own size all the same.
    cases.push_back({at + "quarter.pdf", false, 2 * w, 2 * h, "rgb 8 image"});
  }
  // A 1-bit image of 1200 dpi drawn at 600: made smaller, its drawing goes in.
  cases.push_back({"1200bilevel.pdf", false, 400 * 72.0 / 1200, 150 * 72.0 / 1200, "gray 8 image"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.onStandardInput ? " on standard input" : ""));
    const std::string out = dir.file("out.pdf");
    const ToolRun r = c.onStandardInput ? tool("-o " + q(out) + " -", true, dir.file(c.input))
                                        : tool("-o " + q(out) + " " + q(dir.file(c.input)));
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Size2d box = mediaBox(out);
    EXPECT_NEAR(box.width, c.width, 0.01);
    EXPECT_NEAR(box.height, c.height, 0.01);
    EXPECT_EQ(firstImage(out), c.embedded);
  }
}

// --pages picks pages of each document in page order; the pages of a
// document read on several threads come out in page order all the same.
TEST(Tool, PagesPicksPagesAndThreadsKeepTheirOrder) {
  test_support::TempDir dir;
  const std::vector<cv::Mat> pages = {page({"x"}), page({"xx"}), page({"xxx"}), page({"xxxx"}),
                                      page({"xxxxx"})};
  cv::imwritemulti(dir.file("five.tif"), pages);
  test_support::writeFile(dir.file("five.pdf"), pdfOf(pages));
  struct Case {
    std::string args;
    std::string out;
  } cases[] = {
      {"", "x\n\fxx\n\fxxx\n\fxxxx\n\fxxxxx\n\f"},
      {"--threads 3", "x\n\fxx\n\fxxx\n\fxxxx\n\fxxxxx\n\f"},
      {"--pages 2", "xx\n\f"},
      {"--pages 4-", "xxxx\n\fxxxxx\n\f"},
      {"--threads 2 --pages=5,1-2", "x\n\fxx\n\fxxxxx\n\f"},
      {"--pages 3-9", "xxx\n\fxxxx\n\fxxxxx\n\f"},
  };
  for (const char* input : {"five.tif", "five.pdf"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(input) + " " + c.args);
      const ToolRun r = tool(c.args + " " + q(dir.file(input)));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }
  // The page numbers are the document's own.
  const ToolRun json = tool("--json --pages 4 " + q(dir.file("five.pdf")));
  EXPECT_NE(json.out.find("\"page\":4"), std::string::npos) << json.out;

  // A selection with none of a document's pages fails that input only.
  cv::imwrite(dir.file("one.png"), page({"xx x"}));
  const ToolRun none = tool("--pages 6- " + q(dir.file("five.pdf")) + " " + q(dir.file("one.png")));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find(dir.file("five.pdf") + ": none of the pages asked for is here (it has 5 "
                                                 "pages)"),
            std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find(dir.file("one.png") + ": none of the pages"), std::string::npos);

  const struct Bad {
    const char* value;
    const char* why;
  } bad[] = {
      {"''", "'' has an empty part"},
      {"1,", "'1,' has an empty part"},
      {"1,,3", "'' is not a page or a range of pages (3-7)"},
      {"x", "'x' is not a page or a range of pages (3-7)"},
      {"-3", "'-3' is not a page or a range of pages (3-7)"},
      {"2-x", "'2-x' is not a page or a range of pages (3-7)"},
      {"0-2", "pages are counted from 1: '0-2'"},
      {"7-3", "the range '7-3' runs backwards"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.value);
    const ToolRun r = tool(std::string("--pages ") + b.value + " " + q(dir.file("five.pdf")));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("ardux-ocr: invalid value for --pages: ") + b.why + "\n"),
              std::string::npos)
        << r.err;
  }
}

// A document of several pages shows its pages done, the pages per second and
// the time left on a terminal, and nothing with --quiet or when standard
// error is not a terminal.
TEST(Tool, ProgressOfADocumentOnlyOnATerminalAndNotWithQuiet) {
  test_support::TempDir dir;
  test_support::writeFile(dir.file("three.pdf"),
                          pdfOf({page({"xx x"}), page({"xxx"}), page({"x x"})}));
  const std::string text = "xx x\n\fxxx\n\fx x\n\f";

  const ToolRun shown = toolOnTerminal("--threads 2 " + q(dir.file("three.pdf")));
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, text);
  for (const char* part :
       {"three.pdf: 1/3 pages  ", "three.pdf: 3/3 pages  ", " pages/s  ", " left "}) {
    EXPECT_NE(shown.err.find(part), std::string::npos) << part << " in " << shown.err;
  }
  EXPECT_EQ(shown.err.find('\n'), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.rfind("\r\033[K"), shown.err.size() - 4) << shown.err;

  const ToolRun quiet = toolOnTerminal("--quiet " + q(dir.file("three.pdf")));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, text);

  const ToolRun piped = tool(q(dir.file("three.pdf")));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, text);
}
