#include "PageSource.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "ardux/ImageCodec.h"
#include "ardux/ImageFile.h"
#include "ardux/ImageFileInfo.h"
#include "ardux/InputLimits.h"
#include "ardux/PageImage.h"

extern char** environ;

namespace fs = std::filesystem;
using PdfPage = PageSource::PdfPage;

namespace {

// What the first bytes of a file are, for a message: up to eight in hex and,
// when they are printable, as text: 68 65 6C 6C 6F ("hello").
std::string firstBytes(const std::string& bytes) {
  const size_t n = std::min<size_t>(bytes.size(), 8);
  std::string hex, text;
  bool printable = true;
  char digits[4];
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", c);
    hex += digits;
    printable = printable && c >= 0x20 && c < 0x7F;
    text += static_cast<char>(c);
  }
  return printable ? hex + " (\"" + text + "\")" : hex;
}

// Why the library gave no reason for the image file at path: it is empty, of
// a format not read here (named by its first bytes, and by name for GIF), or
// what the format's decoder finds (cut short, a variant it does not read).
// "" when no reason is found.
std::string unreadableReason(const std::string& path) {
  std::string bytes;
  try {
    bytes = readRegularFile(path, kMaxImageFileBytes, "");
  } catch (const std::exception&) {
    return "";
  }
  if (bytes.empty()) return "the file is empty";
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  try {
    imagePageCount(data, bytes.size());  // throws for a format not read
    decodeImage(data, bytes.size());
  } catch (const std::invalid_argument& e) {
    std::string reason = e.what();
    const std::string generic = "not an image of";  // "... a format read here (PNG, ...)"
    if (reason.rfind(generic, 0) != 0) return reason;
    if (bytes.compare(0, 4, "GIF8") == 0)
      reason = "a GIF image, not" + reason.substr(generic.size());
    return reason + "; the file starts with " + firstBytes(bytes);
  }
  return "";
}

constexpr int kPdfDpi = 300;       // a page drawn from text and vector art
constexpr int kMinImageDpi = 72;   // a page that is one scanned image: its own
constexpr int kMaxImageDpi = 600;  // resolution within these bounds

std::string makeTemporaryFolder(const std::string& pattern) {
  std::string name = pattern;
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  return name;
}

std::string makeScratch() {
  return makeTemporaryFolder((fs::temp_directory_path() / "ardux-ocr-XXXXXX").string());
}

bool startsWith(const std::string& file, const char* magic) {
  std::ifstream in(file, std::ios::binary);
  std::string head(std::char_traits<char>::length(magic), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in && head == magic;
}

// The first line of a text file, or "".
std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether two images of one size show the same: their means over 8x8 cells
// differ by less than 8 of 255 on average. A renderer's own decoding and
// smoothing stay well below (about 2), a page turned or mirrored, or drawn
// over, well above (20 and more).
bool sameAtAGlance(const cv::Mat& a, const cv::Mat& b) {
  const cv::Size cells(std::max(1, a.cols / 8), std::max(1, a.rows / 8));
  cv::Mat small, other;
  cv::resize(a, small, cells, 0, 0, cv::INTER_AREA);
  cv::resize(b, other, cells, 0, 0, cv::INTER_AREA);
  return cv::norm(small, other, cv::NORM_L1) <
         8.0 * static_cast<double>(small.total()) * small.channels();
}

std::string readWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const kNeedsPoppler = "reading a PDF needs pdftoppm (Debian package poppler-utils)";

// Runs a poppler program with args (no shell), standard output to out and
// standard error to errors; returns its exit status, 127 when it could not
// be started, -1 when it died of a signal.
int runProgram(std::vector<std::string> args, const std::string& out, const std::string& errors) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 127;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Throws the reason pdftoppm gives for not drawing page 1 of pdf.
[[noreturn]] void throwPdfFailure(const std::string& pdf, const std::string& folder) {
  const std::string errors = folder + "/pdftoppm.err";
  const int status =
      runProgram({"pdftoppm", "-f", "1", "-l", "1", "-r", "1", "-png", pdf, folder + "/probe"},
                 "/dev/null", errors);
  if (status == 127) throw std::runtime_error(kNeedsPoppler);
  const std::string reason = firstLine(errors);
  if (status == 0 && reason.empty()) throw std::runtime_error("the PDF has no pages");
  throw std::runtime_error("cannot read the PDF (damaged, or protected by a password)" +
                           (reason.empty() ? std::string() : ": " + reason));
}

}  // namespace

std::vector<PageRange> parsePageRanges(const std::string& text) {
  std::vector<PageRange> ranges;
  auto number = [&](const std::string& part, const std::string& digits) {
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw std::invalid_argument("'" + part + "' is not a page or a range of pages (3-7)");
    }
    const size_t n = std::stoul(digits);
    if (n < 1) throw std::invalid_argument("pages are counted from 1: '" + part + "'");
    return n;
  };
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const size_t dash = part.find('-');
    PageRange r;
    if (dash == std::string::npos) {
      r.first = r.last = number(part, part);
    } else {
      r.first = number(part, part.substr(0, dash));
      const std::string to = part.substr(dash + 1);
      r.last = to.empty() ? static_cast<size_t>(-1) : number(part, to);
      if (r.last < r.first) throw std::invalid_argument("the range '" + part + "' runs backwards");
    }
    ranges.push_back(r);
  }
  if (ranges.empty() || text.back() == ',') {
    throw std::invalid_argument("'" + text + "' has an empty part");
  }
  return ranges;
}

namespace {

// Each page's size as shown (its MediaBox, turned by its /Rotate) and the
// resolution it is rasterised at: a page that is one embedded image covering
// most of it gets that image's own resolution (bounded), every other page
// kPdfDpi, and is drawn grey when its image is grey. Asks pdfinfo for the
// boxes and pdfimages for the images; throws pdftoppm's reason when pdfinfo
// cannot read the file.
std::vector<PdfPage> describePdf(const std::string& pdf, const std::string& folder) {
  const std::string out = folder + "/list.txt", errors = folder + "/list.err";
  const int status =
      runProgram({"pdfinfo", "-box", "-f", "1", "-l", "2147483647", pdf}, out, errors);
  if (status == 127) throw std::runtime_error(kNeedsPoppler);
  std::vector<PdfPage> pages;
  std::vector<int> rotation;
  if (status == 0) {
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      int page = 0, rot = 0;
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      if (std::sscanf(line.c_str(), "Page %d MediaBox: %lf %lf %lf %lf", &page, &x0, &y0, &x1,
                      &y1) == 5 &&
          page == static_cast<int>(pages.size()) + 1) {
        PdfPage p;
        p.dpi = kPdfDpi;
        p.width = std::abs(x1 - x0);
        p.height = std::abs(y1 - y0);
        pages.push_back(p);
      } else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rot) == 2 &&
                 page == static_cast<int>(rotation.size()) + 1) {
        rotation.push_back(rot);
      }
    }
  }
  if (pages.empty()) throwPdfFailure(pdf, folder);
  for (size_t i = 0; i < pages.size() && i < rotation.size(); ++i) {
    if (((rotation[i] % 180) + 180) % 180 == 90) std::swap(pages[i].width, pages[i].height);
  }
  if (runProgram({"pdfimages", "-list", pdf}, out, errors) != 0) return pages;
  std::vector<int> images(pages.size(), 0);
  std::vector<bool> masked(pages.size(), false), jpeg(pages.size(), false);
  std::vector<bool> grey(pages.size(), false), oneBit(pages.size(), false);
  std::vector<double> covered(pages.size(), 0.0);
  std::vector<int> dpi(pages.size(), kPdfDpi);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    std::istringstream fields(line);
    int page = 0, num = 0, width = 0, height = 0;
    std::string type, colour, comp, bpc, enc, skip;
    double xppi = 0, yppi = 0;
    if (!(fields >> page >> num >> type >> width >> height)) continue;
    fields >> colour >> comp >> bpc >> enc;
    for (int k = 0; k < 3; ++k) fields >> skip;
    if (!(fields >> xppi >> yppi) || page < 1 || page > static_cast<int>(pages.size())) continue;
    const size_t i = static_cast<size_t>(page - 1);
    if (type == "smask" || type == "mask") {  // part of the image before it
      masked[i] = true;
      continue;
    }
    ++images[i];
    jpeg[i] = enc == "jpeg";
    // An ICC-based colour space of one component is grey too; a stencil
    // mask ("stencil", colour "-") is drawn in whatever colour fills it.
    grey[i] = type == "image" && (colour == "gray" || (colour == "icc" && comp == "1"));
    oneBit[i] = grey[i] && bpc == "1";
    if (xppi > 0 && yppi > 0) {
      covered[i] = width / xppi * (height / yppi);
      dpi[i] = static_cast<int>(
          std::lround(std::clamp(std::max(xppi, yppi), static_cast<double>(kMinImageDpi),
                                 static_cast<double>(kMaxImageDpi))));
    }
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const double area = pages[i].width / 72.0 * pages[i].height / 72.0;
    if (images[i] != 1 || covered[i] < 0.75 * area) continue;
    pages[i].dpi = dpi[i];
    pages[i].oneJpeg = jpeg[i] && !masked[i];
    pages[i].oneBilevel = oneBit[i] && !masked[i];
    pages[i].grey = grey[i];
  }
  return pages;
}

}  // namespace

PageSource::PageSource(const std::string& input, int64_t maxPixels,
                       const std::vector<PageRange>& ranges)
    : input_(input), file_(input), maxPixels_(maxPixels) {
  try {
    if (input == "-") {
      scratch_ = makeScratch();
      file_ = scratch_ + "/stdin";
      std::ofstream out(file_, std::ios::binary);
      out << std::cin.rdbuf();  // fails when nothing came: told apart below
      out.close();
      if (fs::file_size(file_) == 0) throw std::runtime_error("standard input is empty");
      if (!out) throw std::runtime_error("cannot store standard input in " + scratch_);
    } else if (!fs::is_regular_file(input)) {
      throw std::runtime_error("no such file");
    }
    if (startsWith(file_, "%PDF-")) {
      if (scratch_.empty()) scratch_ = makeScratch();
      pdf_ = describePdf(file_, scratch_);
      count_ = pdf_.size();
      document_ = true;
    } else {
      // Sized from its header against the pixel limit before anything decodes it.
      try {
        count_ = readImageFilePageCount(file_);
      } catch (const std::invalid_argument& e) {
        // Standard input is named "-", not by the file that holds it.
        std::string reason = e.what();
        if (reason == "cannot read image: " + file_) {
          const std::string why = unreadableReason(file_);
          if (!why.empty()) reason += ": " + why;
        }
        if (input == "-" && reason.rfind("cannot read image: " + file_, 0) == 0) {
          reason = "cannot read image: -" + reason.substr(19 + file_.size());
        }
        throw std::runtime_error(reason);
      }
      document_ = count_ > 1;
      const ImageFileInfo info = readImageFileInfo(file_);
      if (info.dpiX > 0 && info.dpiY > 0) dpiX_ = info.dpiX, dpiY_ = info.dpiY;
    }
    for (size_t i = 0; i < count_; ++i) {
      const bool picked =
          ranges.empty() || std::any_of(ranges.begin(), ranges.end(), [&](const PageRange& r) {
            return i + 1 >= r.first && i + 1 <= r.last;
          });
      if (picked) pages_.push_back(i);
    }
    if (pages_.empty()) {
      throw std::runtime_error("none of the pages asked for is here (it has " +
                               std::to_string(count_) + (count_ == 1 ? " page)" : " pages)"));
    }
  } catch (...) {
    if (!scratch_.empty()) {
      std::error_code ec;
      fs::remove_all(scratch_, ec);
    }
    throw;
  }
}

PageSource::~PageSource() {
  if (scratch_.empty()) return;
  std::error_code ec;
  fs::remove_all(scratch_, ec);
}

SourcePage PageSource::pdfPage(size_t index, bool withEncoded) const {
  const PdfPage& geometry = pdf_.at(index);
  // Refused before it is drawn: a page of 200 inches at 300 dpi would be
  // gigabytes of pixels.
  const double side = geometry.dpi / 72.0;
  const double width = std::ceil(geometry.width * side - 1e-6);
  const double height = std::ceil(geometry.height * side - 1e-6);
  if (width * height > static_cast<double>(maxPixels_)) {
    throw std::runtime_error("page of " + std::to_string(static_cast<long long>(width)) + "x" +
                             std::to_string(static_cast<long long>(height)) +
                             " pixels is above the limit of " + std::to_string(maxPixels_) +
                             " pixels (see --max-pixels)");
  }
  // A folder of its own, so pages are drawn in parallel.
  const std::string folder = makeTemporaryFolder(scratch_ + "/page-XXXXXX");
  struct Remove {
    std::string folder;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } remove{folder};
  const std::string number = std::to_string(index + 1);
  // Netpbm, not PNG: compressing a page and reading it back cost ten times
  // the drawing.
  const std::string drawn = folder + (geometry.grey ? "/page.pgm" : "/page.ppm");
  std::vector<std::string> args = {
      "pdftoppm", "-r", std::to_string(geometry.dpi), "-f", number, "-l", number, "-singlefile"};
  if (geometry.grey) args.push_back("-gray");
  args.insert(args.end(), {file_, folder + "/page"});
  const int status = runProgram(args, "/dev/null", folder + "/err");
  if (status == 127) throw std::runtime_error(kNeedsPoppler);
  if (status != 0) {
    const std::string reason = firstLine(folder + "/err");
    throw std::runtime_error("cannot read the PDF (damaged, or protected by a password)" +
                             (reason.empty() ? std::string() : ": " + reason));
  }
  SourcePage page;
  try {
    // Decoded from memory: a page within the pixel limit may be larger as
    // Netpbm than the limit on image files.
    const std::string bytes = readWhole(drawn);
    if (bytes.empty()) throw std::invalid_argument("no page");
    page.pixels = flattenOnWhite(
        decodeImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("cannot read page " + number + " of the PDF");
  }
  // The page keeps its size whatever it was drawn at.
  page.dpiX = geometry.width > 0 ? page.pixels.cols * 72.0 / geometry.width : geometry.dpi;
  page.dpiY = geometry.height > 0 ? page.pixels.rows * 72.0 / geometry.height : geometry.dpi;
  if (withEncoded && (geometry.oneJpeg || geometry.oneBilevel) &&
      runProgram({"pdfimages", "-j", "-f", number, "-l", number, file_, folder + "/image"},
                 "/dev/null", folder + "/err") == 0) {
    // The scan's own JPEG, or its own bits (pdfimages writes a 1-bit image
    // as PBM), when the page shows it as it is (not turned, cut, made
    // smaller or drawn over): its pixels are the page's. A 1-bit scan then
    // goes into a searchable PDF as 1 bit, not as the grey of its drawing.
    // (pdftoppm's own black and white is no substitute: it dithers the
    // drawing's smoothed edges, differently from run to run.)
    std::string bytes =
        readWhole(folder + (geometry.oneJpeg ? "/image-000.jpg" : "/image-000.pbm"));
    try {
      const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
      const cv::Mat image =
          bytes.empty() ? cv::Mat() : flattenOnWhite(decodeImage(data, bytes.size()));
      if (!image.empty() && image.size() == page.pixels.size() &&
          sameAtAGlance(image, page.pixels)) {
        page.encoded = std::move(bytes);
      }
    } catch (const std::invalid_argument&) {
      // not an image this reads: the drawn pixels are embedded
    }
  }
  return page;
}

SourcePage PageSource::page(size_t i, bool withEncoded) const {
  const size_t index = pages_.at(i);
  SourcePage page;
  if (!pdf_.empty()) {
    page = pdfPage(index, withEncoded);
  } else if (count_ == 1) {
    page.pixels = readPageImage(file_);
    if (withEncoded) page.encoded = readWhole(file_);
  } else {
    try {
      page.pixels = flattenOnWhite(readImageFile(file_, index));
    } catch (const std::invalid_argument& e) {
      // The reason without the name of the file, which is given below.
      const std::string what = e.what();
      const std::string prefix = "cannot read image: " + file_ + ": ";
      throw std::runtime_error(
          "cannot read image: " + input_ + " (page " + std::to_string(index + 1) + ")" +
          (what.rfind(prefix, 0) == 0 ? ": " + what.substr(prefix.size()) : ""));
    }
  }
  if (pdf_.empty()) page.dpiX = dpiX_, page.dpiY = dpiY_;
  const cv::Mat& image = page.pixels;
  if (image.empty()) {
    throw std::runtime_error("cannot read image: " + input_ +
                             (count_ > 1 ? " (page " + std::to_string(index + 1) + ")" : ""));
  }
  const int64_t pixels = static_cast<int64_t>(image.cols) * image.rows;
  if (pixels > maxPixels_) {
    throw std::runtime_error("page of " + std::to_string(image.cols) + "x" +
                             std::to_string(image.rows) + " pixels is above the limit of " +
                             std::to_string(maxPixels_) + " pixels (see --max-pixels)");
  }
  return page;
}
