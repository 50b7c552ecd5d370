/*
 * Runs the built command-line tool as a child process and checks its exit status, standard output
 * and standard error. One helper captures both streams without a terminal, the other gives the
 * tool a pseudo-terminal so that the progress bar can appear. Tests draw small pages into a
 * temporary directory, pass the paths through a shell and compare the output. The statuses
 * expected are 0 for success, 1 when an input or the models fail, and 2 for wrong usage.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "TestSupport.h"
#include "ardux/OcrUtils.h"

using testsupport::fixture;

namespace {

// status stays -1 when the tool did not exit by itself, for example when a signal ended it, so it
// cannot be mistaken for an exit code.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool with the fixture models (unless args name others).
ToolRun tool(const std::string& args, bool withModels = true) {
  testsupport::TempDir scratch;
  // args is pasted in as shell text, so callers quote their paths with q. Standard error goes to a
  // file because popen's pipe carries just standard output, and /dev/null gives any read of
  // standard input an immediate end of file.
  const std::string command = std::string("'" ARDUX_TOOL "' ") +
                              (withModels ? "--models '" + fixture("models") + "' " : "") + args +
                              " 2>'" + scratch.file("err") + "' </dev/null";
  ToolRun r;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  // pclose waits for the command to end, so the error file is complete when it is read below.
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = testsupport::readFile(scratch.file("err"));
  return r;
}

// Runs the tool with standard error (and input) on a pseudo-terminal, as in an
// interactive shell; standard output goes to a file. Returns what the terminal showed.
ToolRun toolOnTerminal(const std::string& args) {
  testsupport::TempDir scratch;
  const std::string out = scratch.file("out");
  // exec replaces the shell with the tool, so waitpid later reports on the tool itself.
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
    // execl returns only on failure. _exit then ends the forked copy of the test program without
    // running its exit handlers or flushing stdio buffers inherited from the parent; 127 is the
    // shell's usual status for a command not found.
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    // The terminal is drained before waitpid: its buffer is finite, and a tool blocked on a full
    // one would never exit.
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
  r.out = testsupport::readFile(out);
  return r;
}

cv::Mat page(const std::vector<std::string>& lines) {
  // Each line takes 90 pixels of height. Two lines give a page 240 high, drawn at y 30 and 120.
  cv::Mat img(60 + 90 * static_cast<int>(lines.size()), 400, CV_8UC3, cv::Scalar::all(255));
  for (size_t i = 0; i < lines.size(); ++i) {
    testsupport::drawBlockLine(img, {30, 30 + 90 * static_cast<int>(i)}, lines[i]);
  }
  return img;
}

// Quotes a path for the shell; s must not contain a single quote itself.
std::string q(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Tool, PrintsTheTextOfOneImageOneLinePerRegion) {
  testsupport::TempDir dir;
  cv::imwrite(dir.file("one.png"), page({"xx x"}));
  const ToolRun r = tool(q(dir.file("one.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  // A single image is printed without the "==>" heading that several inputs get.
  EXPECT_EQ(r.out, "xx x\n");
  EXPECT_EQ(r.err, "");  // no progress bar when standard error is not a terminal
}

TEST(Tool, FolderStandsForItsImagesInNameOrder) {
  testsupport::TempDir dir;
  // b.png is written before a.jpg, so creation order cannot pass for name order.
  cv::imwrite(dir.file("b.png"), page({"xxx x"}));
  cv::imwrite(dir.file("a.jpg"), page({"xx x"}));
  cv::imwrite(dir.file("a.jpg-result.jpg"), page({"x"}));  // an output, not an input
  testsupport::writeFile(dir.file("notes.txt"), "not an image");
  // With two threads b.png may be finished first, yet the output must keep the same order.
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const ToolRun r = tool(std::string("--threads ") + threads + " " + q(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    // A blank line separates one image's text from the next heading, and none follows the last.
    EXPECT_EQ(r.out, "==> " + dir.file("a.jpg") + " <==\nxx x\n\n==> " + dir.file("b.png") +
                         " <==\nxxx x\n");
  }
}

TEST(Tool, ProgressBarOnlyOnATerminalAndOnlyForSeveralImages) {
  testsupport::TempDir dir;
  for (const char* name : {"a.png", "b.png", "c.png"}) cv::imwrite(dir.file(name), page({"xx x"}));

  const ToolRun many = toolOnTerminal(q(dir.path()));
  EXPECT_EQ(many.status, 0) << many.err;
  // Fragments are searched for because the speed and the time left differ from run to run.
  for (const char* part : {"] 1/3", "] 2/3", "] 3/3", " img/s ", " left "}) {
    EXPECT_NE(many.err.find(part), std::string::npos) << part << " in " << many.err;
  }
  // the bar is redrawn in place and wiped at the end: the terminal is left clean
  EXPECT_EQ(many.err.rfind("\r\033[K"), many.err.size() - 4) << many.err;
  EXPECT_EQ(many.err.find('\n'), std::string::npos) << many.err;
  EXPECT_EQ(many.out.find('\r'), std::string::npos);  // none of it reaches standard output
  EXPECT_NE(many.out.find("==> " + dir.file("c.png") + " <==\nxx x\n"), std::string::npos);

  // The same terminal with one image must show nothing at all.
  const ToolRun one = toolOnTerminal(q(dir.file("a.png")));
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.out, "xx x\n");
}

TEST(Tool, UnreadableInputsAreReportedAndTheOthersStillProcessed) {
  testsupport::TempDir dir;
  cv::imwrite(dir.file("good.png"), page({"xx x"}));
  testsupport::writeFile(dir.file("bad.png"), "not an image");
  const ToolRun r = tool(q(dir.file("missing.png")) + " " + q(dir.file("bad.png")) + " " +
                         q(dir.file("good.png")));
  // One failed input is enough for status 1, even though good.png was read.
  EXPECT_EQ(r.status, 1);
  // The heading is still there although one image succeeded: it depends on how many inputs were
  // given, not on how many could be read.
  EXPECT_EQ(r.out, "==> " + dir.file("good.png") + " <==\nxx x\n");
  EXPECT_EQ(r.err, "ardux-ocr: " + dir.file("missing.png") + ": no such file\nardux-ocr: " +
                       dir.file("bad.png") + ": cannot read image: " + dir.file("bad.png") + "\n");
}

TEST(Tool, JsonPrintsOneResultDocumentPerImage) {
  testsupport::TempDir dir;
  cv::imwrite(dir.file("a.png"), page({"xx x"}));
  cv::imwrite(dir.file("b.png"), page({"xx"}));
  const ToolRun r = tool("--json " + q(dir.file("a.png")) + " " + q(dir.file("b.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  // Each document takes one line, so the first newline ends the first document and the search for
  // the second starts there.
  const size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string first = r.out.substr(0, newline);
  // rfind with position 0 matches only at the start, which makes this a prefix test. It stops at
  // "cost" because the value after it varies.
  EXPECT_EQ(first.rfind(R"({"language":"en","textAngle":0,"orientation":"Up","cost":)", 0), 0u);
  EXPECT_NE(first.find(R"("words":"eHggeA==")"), std::string::npos) << first;  // "xx x"
  EXPECT_NE(r.out.find(R"("words":"eHg=")", newline), std::string::npos);      // "xx"
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Tool, OrientationPrintsHowThePageIsTurned) {
  testsupport::TempDir dir;
  cv::Mat marked(300, 400, CV_8UC3, cv::Scalar::all(255));
  // The square's centre is at (320, 70) on a 400x300 page, inside the top-right quarter.
  marked(cv::Rect(280, 30, 80, 80)).setTo(cv::Scalar::all(0));  // fixture: top-right is "90"
  cv::imwrite(dir.file("marked.png"), marked);
  const ToolRun r = tool("--orientation " + q(dir.file("marked.png")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "90\n");
}

TEST(Tool, RotationAngleSwitchAndResultImageReachTheEngine) {
  testsupport::TempDir dir;
  cv::imwrite(dir.file("upside.png"), matRotateClockWise180(page({"xx x", "xxx x"})));
  // Turning the page by 180 degrees reverses both the line order and each line: "xx x" above "xxx
  // x" becomes "x xxx" above "x xx". Without the classifier the text is read just like that.
  EXPECT_EQ(tool("--no-angle " + q(dir.file("upside.png"))).out, "x xxx\nx xx\n");
  // Turning the whole page back restores the order of the lines as well as their characters.
  EXPECT_EQ(tool("--no-angle --rotate 180 " + q(dir.file("upside.png"))).out, "xx x\nxxx x\n");
  const ToolRun r = tool("--result-image " + q(dir.file("upside.png")));
  EXPECT_EQ(r.out, "xxx x\nxx x\n");  // the classifier turns the crops, not the page
  EXPECT_TRUE(testsupport::fileExists(dir.file("upside.png-result.jpg")));
}

TEST(Tool, UsageErrorsExitWithTwo) {
  // In turn: no input, an unknown option, a thread count of zero, one that is not a number, a
  // refused angle, an option without its value, and an option without an image.
  const char* cases[] = {"",
                         "--frobnicate x.png",
                         "--threads 0 x.png",
                         "--threads two x.png",
                         "--rotate 45 x.png",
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

TEST(Tool, HelpVersionAndMissingModels) {
  // No models are named here, so help and version must work without them.
  const ToolRun help = tool("--help", false);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);
  const ToolRun version = tool("--version", false);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ardux-ocr " ARDUX_VERSION "\n");

  testsupport::TempDir dir;
  cv::imwrite(dir.file("one.png"), page({"xx"}));
  // The directory exists but holds just the image, so loading fails and the message must name the
  // directory.
  const ToolRun r = tool("--models " + q(dir.path()) + " " + q(dir.file("one.png")), false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ardux-ocr: cannot load the models from " + dir.path(), 0), 0u) << r.err;
}

TEST(Tool, RefusesACharacterListThatIsMissingOrBelongsToAnotherModel) {
  // The fixture recogniser reads one character ("x") besides the blank and the space.
  struct Case {
    const char* name;
    const char* keys;  // nullptr: no keys.txt at all
    // MODELS stands for the path of the case's own copy, known only once the temporary directory
    // exists.
    std::string reason;
  } cases[] = {
      {"missing", nullptr, "character list MODELS/keys.txt: No such file or directory"},
      {"empty", "", "MODELS/keys.txt lists 0 characters but the recogniser reads 1: "},
      {"longer", "x\ny\nz\n", "MODELS/keys.txt lists 3 characters but the recogniser reads 1: "},
  };
  testsupport::TempDir dir;
  cv::imwrite(dir.file("one.png"), page({"xx"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string models = dir.file(c.name);
    // Each case changes its own copy, which leaves the shared fixture intact for other tests.
    std::filesystem::copy(fixture("models"), models, std::filesystem::copy_options::recursive);
    if (c.keys) {
      testsupport::writeFile(models + "/keys.txt", c.keys);
    } else {
      std::filesystem::remove(models + "/keys.txt");
    }
    const ToolRun r = tool("--models " + q(models) + " " + q(dir.file("one.png")), false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // nothing blank passed off as the page's text
    std::string reason = c.reason;
    // The 6 is the length of "MODELS". The placeholder must occur in every reason, since replace
    // throws when find returns npos.
    reason.replace(reason.find("MODELS"), 6, models);
    // Only the start is compared, as the message goes on after "reads 1: ".
    EXPECT_EQ(r.err.rfind("ardux-ocr: cannot load the models from " + models + ": " + reason, 0),
              0u)
        << r.err;
  }
}

TEST(Tool, ReadsTheShippedSampleWithOurOwnModels) {
  // samples/hello.png was rendered from samples/hello.txt by samples/make_samples.py.
  const std::string models = std::string(ARDUX_SOURCE_DIR) + "/models";
  // The last argument is false so that the fixture models are not passed as well.
  const ToolRun r =
      tool("--models " + q(models) + " " + q(std::string(ARDUX_SOURCE_DIR) + "/samples/hello.png"),
           false);
  EXPECT_EQ(r.status, 0) << r.err;
  // Three lines are looked for anywhere in the output; their order and the rest of the sample are
  // not checked here.
  for (const char* line : {"The quick brown fox jumps over the lazy dog.\n",
                           "Every line is found, read and split into words.\n",
                           "Invoice 2026-12-15: 3 items, total 41.50 EUR\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nread:\n" << r.out;
  }
}

TEST(Tool, HostileFilesEndInExitOneNeverAWaitOrAWriteThroughALink) {
  testsupport::TempDir dir;
  cv::imwrite(dir.file("page.png"), page({"xx x"}));
  // A FIFO in place of the recogniser: refused at once.
  const std::string models = dir.file("models");
  std::filesystem::copy(fixture("models"), models, std::filesystem::copy_options::recursive);
  std::filesystem::remove(models + "/rec/rec_model");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // tool that simply opened the model would hang this test.
  ASSERT_EQ(mkfifo((models + "/rec/rec_model").c_str(), 0600), 0);
  const ToolRun fifo = tool("--models " + q(models) + " " + q(dir.file("page.png")), false);
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "ardux-ocr: cannot load the models from " + models + ": model " + models +
                          "/rec/rec_model: not a regular file\n");

  // A link planted at the result name is replaced; its target stays untouched.
  testsupport::writeFile(dir.file("victim"), "keep me");
  // Writing through the link would overwrite victim, so both the victim's content and the link's
  // disappearance are checked below.
  std::filesystem::create_symlink(dir.file("victim"), dir.file("page.png-result.jpg"));
  const ToolRun linked = tool("--result-image " + q(dir.file("page.png")));
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, "xx x\n");
  EXPECT_EQ(testsupport::readFile(dir.file("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("page.png-result.jpg")));

  // A result image that cannot be written fails that input.
  cv::imwrite(dir.file("other.png"), page({"xx"}));
  // A directory at the result name makes the write fail even for root, which removing write
  // permission would not.
  std::filesystem::create_directory(dir.file("other.png-result.jpg"));
  const ToolRun blocked = tool("--result-image " + q(dir.file("other.png")));
  EXPECT_EQ(blocked.status, 1);
  // The system's reason follows the last colon, so only the text before it is compared.
  EXPECT_EQ(blocked.err.rfind("ardux-ocr: " + dir.file("other.png") + ": cannot write image " +
                                  dir.file("other.png-result.jpg") + ": ",
                              0),
            0u)
      << blocked.err;

  // Forged sizes and cut files: one line each, the others still read.
  const std::string sig("\x89PNG\r\n\x1A\n", 8);
  // The file is 24 bytes: the signature and the start of a header with no pixel data. 0x7530 is
  // 30000, and 30000 x 30000 gives the 900000000 pixels in the message. The explicit length 16 is
  // needed because the literal contains zero bytes, where a string built from a plain pointer
  // would end.
  testsupport::writeFile(dir.file("huge.png"),
                         sig + std::string("\0\0\0\x0DIHDR\0\0\x75\x30\0\0\x75\x30", 16));
  const ToolRun huge = tool(q(dir.file("huge.png")) + " " + q(dir.file("page.png")));
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.out, "==> " + dir.file("page.png") + " <==\nxx x\n");
  EXPECT_EQ(huge.err, "ardux-ocr: " + dir.file("huge.png") +
                          ": cannot read image: " + dir.file("huge.png") +
                          ": the image of 30000x30000 (900000000 pixels) is above the limit of "
                          "100000000 pixels\n");
}
