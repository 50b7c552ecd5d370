#include "ardux/PdfWriter.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "DocumentWriters.h"
#include "FormatSupport.h"
#include "GlyphlessFont.h"
#include "ardux/ImageCodec.h"
#include "ardux/ImageFileInfo.h"
#include "ardux/PageImage.h"

using ardux_format::decimal2;

namespace {

std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("cannot compress PDF stream");
  }
  out.resize(size);
  return out;
}

// Code points of UTF-8 text; a byte that starts no valid sequence reads as
// U+FFFD, a control character as a space.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80           ? 0
                      : (b >> 5) == 0x6  ? 1
                      : (b >> 4) == 0xE  ? 2
                      : (b >> 3) == 0x1E ? 3
                                         : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      ok = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(c < 0x20 || c == 0x7F ? U' ' : c);  // a tab or line break is a space here
      i += extra + 1;
    }
  }
  return out;
}

bool isIdeographic(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

std::string hex4(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int k = 3; k >= 0; --k, v >>= 4) s[k] = kDigits[v & 0xF];
  return s;
}

// Each character's two-byte code (CID) is its own code point when it lies in
// the Basic Multilingual Plane, so every page's text means the same in any
// document (a page's text layer can be laid over another document's page
// with the first page's font, as OCRmyPDF does). A character beyond that
// plane gets a code of the surrogate block, which no character uses, in the
// order they come. The ToUnicode map turns the codes back into the characters.
class CharacterCodes {
 public:
  std::string hex(const std::vector<char32_t>& chars) {
    std::string out = "<";
    for (const char32_t c : chars) out += hex4(code(c));
    return out + ">";
  }
  unsigned code(char32_t c) {
    if (c < 0x10000 && !isSurrogate(c)) return static_cast<unsigned>(c);
    auto it = codes_.find(c);
    if (it != codes_.end()) return it->second;
    if (order_.size() >= kSurrogates) return 0;  // out of codes: .notdef, no text
    order_.push_back(c);
    return codes_[c] = static_cast<unsigned>(kFirstSurrogate + order_.size() - 1);
  }
  std::string toUnicode() const {
    std::string m =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Every code of the plane for itself, 256 codes a range (a range keeps
    // its first byte), at most 100 ranges a section.
    std::vector<std::string> ranges;
    for (unsigned high = 0; high < 0x100; ++high) {
      const unsigned first = high << 8;
      if (isSurrogate(first)) continue;
      ranges.push_back("<" + hex4(first) + "> <" + hex4(first + 0xFF) + "> <" + hex4(first) +
                       ">\n");
    }
    for (size_t start = 0; start < ranges.size(); start += 100) {
      const size_t end = std::min(ranges.size(), start + 100);
      m += std::to_string(end - start) + " beginbfrange\n";
      for (size_t i = start; i < end; ++i) m += ranges[i];
      m += "endbfrange\n";
    }
    for (size_t start = 0; start < order_.size(); start += 100) {
      const size_t end = std::min(order_.size(), start + 100);
      m += std::to_string(end - start) + " beginbfchar\n";
      for (size_t i = start; i < end; ++i) {
        m += "<" + hex4(static_cast<unsigned>(kFirstSurrogate + i)) + "> <" + utf16(order_[i]) +
             ">\n";
      }
      m += "endbfchar\n";
    }
    return m + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  }

 private:
  static constexpr char32_t kFirstSurrogate = 0xD800;
  static constexpr size_t kSurrogates = 0x800;
  static bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
  static std::string utf16(char32_t c) {
    if (c < 0x10000) return hex4(c);
    c -= 0x10000;
    return hex4(0xD800 + (c >> 10)) + hex4(0xDC00 + (c & 0x3FF));
  }
  std::map<char32_t, unsigned> codes_;  // of the characters beyond the plane
  std::vector<char32_t> order_;
};

// Objects handed to the sink as they are written, their offsets kept for the
// cross-reference table.
class PdfFile {
 public:
  explicit PdfFile(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void header() { put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"); }
  int reserve() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size());
  }
  void object(int number, const std::string& body) {
    offsets_[number - 1] = written_;
    put(std::to_string(number) + " 0 obj\n" + body + "\nendobj\n");
  }
  // dict is the stream dictionary's entries without /Length.
  void stream(int number, const std::string& dict, const std::string& data) {
    offsets_[number - 1] = written_;
    put(std::to_string(number) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) +
        " >>\nstream\n");
    put(data);
    put("\nendstream\nendobj\n");
  }
  void finish(int catalog, int info) {
    const size_t xref = written_;
    std::string out = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (const size_t at : offsets_) {
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
      out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
           std::to_string(catalog) + " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    put(out);
  }

 private:
  void put(const std::string& bytes) {
    sink_(bytes);
    written_ += bytes.size();
  }
  std::function<void(const std::string&)> sink_;
  size_t written_ = 0;
  std::vector<size_t> offsets_;
};

struct ImageStream {
  std::string dict;
  std::string data;
};

std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file + ": cannot be read");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string imageDict(const cv::Size& size, const char* colours, int bits, const char* filter) {
  return std::string("/Type /XObject /Subtype /Image /Width ") + std::to_string(size.width) +
         " /Height " + std::to_string(size.height) + " /ColorSpace /" + colours +
         " /BitsPerComponent " + std::to_string(bits) + " /Filter /" + filter;
}

// The pixels without loss: 1 bit per pixel for black-and-white pages, else 8
// or 16 bits per grey or RGB sample, compressed with Flate.
ImageStream losslessImage(cv::Mat mat) {
  if (mat.depth() != CV_8U && mat.depth() != CV_16U) {
    cv::Mat eight;
    cv::normalize(mat, eight, 0, 255, cv::NORM_MINMAX, CV_8U);
    mat = eight;
  }
  // A grey page stored as colour goes in as grey.
  if (mat.channels() == 3 && mat.depth() == CV_8U) {
    cv::Mat planes[3];
    cv::split(mat, planes);
    if (cv::countNonZero(planes[0] != planes[1]) == 0 &&
        cv::countNonZero(planes[1] != planes[2]) == 0) {
      mat = planes[0];
    }
  }
  // Into a new matrix: mat may share the caller's pixels, which stay BGR.
  if (mat.channels() == 4 || mat.channels() == 3) {
    cv::Mat rgb;
    cv::cvtColor(mat, rgb, mat.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    mat = rgb;
  } else if (mat.channels() != 1) {
    throw std::runtime_error("unsupported number of colour channels");
  }
  const bool grey = mat.channels() == 1;
  const char* colours = grey ? "DeviceGray" : "DeviceRGB";
  std::string raw;
  if (mat.depth() == CV_8U && grey && cv::countNonZero((mat != 0) & (mat != 255)) == 0) {
    const size_t rowBytes = (mat.cols + 7) / 8;
    raw.assign(rowBytes * mat.rows, '\0');
    for (int y = 0; y < mat.rows; ++y) {
      const uchar* row = mat.ptr<uchar>(y);
      for (int x = 0; x < mat.cols; ++x) {
        if (row[x]) raw[y * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
      }
    }
    return {imageDict(mat.size(), colours, 1, "FlateDecode"), deflate(raw)};
  }
  const size_t rowBytes = mat.cols * mat.elemSize();
  raw.reserve(rowBytes * mat.rows);
  for (int y = 0; y < mat.rows; ++y) {
    const char* row = mat.ptr<char>(y);
    if (mat.depth() == CV_8U) {
      raw.append(row, rowBytes);
    } else {  // PDF samples are big-endian
      for (size_t i = 0; i < rowBytes; i += 2) {
        raw += row[i + 1];
        raw += row[i];
      }
    }
  }
  return {imageDict(mat.size(), colours, mat.depth() == CV_8U ? 8 : 16, "FlateDecode"),
          deflate(raw)};
}

ImageStream pageImage(const PageResult& page) {
  if (!page.image.empty()) return losslessImage(page.image);
  const std::string bytes = page.encoded.empty() ? readFile(page.imageFile) : page.encoded;
  const std::string name =
      page.imageFile.empty() ? "page " + std::to_string(page.pageNumber) : page.imageFile;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const ImageFileInfo info = readImageFileInfo(data, bytes.size());
  // JPEG bytes as they are, unless the decoder turns the pixels (EXIF) or
  // the page was measured on another size.
  if (info.isJpeg && info.exifOrientation == 1 && info.width == page.size.width &&
      info.height == page.size.height &&
      (info.components == 1 || info.components == 3 || info.components == 4)) {
    const char* colours = info.components == 1   ? "DeviceGray"
                          : info.components == 3 ? "DeviceRGB"
                                                 : "DeviceCMYK";
    std::string dict = imageDict(page.size, colours, 8, "DCTDecode");
    if (info.components == 4 && info.adobeInverted) dict += " /Decode [1 0 1 0 1 0 1 0]";
    return {dict, bytes};
  }
  cv::Mat mat;
  try {
    mat = decodeImage(data, bytes.size());
  } catch (const std::invalid_argument&) {
    throw std::runtime_error(name + ": cannot decode the image");
  }
  // Transparency composited onto white, as the page was read.
  if (mat.channels() == 2 || mat.channels() == 4) mat = flattenOnWhite(mat);
  return losslessImage(mat);
}

// The invisible words of one page. sx, sy: points per pixel; height: page
// height in points (PDF's y axis points up).
std::string textLayer(const PageResult& page, double sx, double sy, double height,
                      CharacterCodes& codes) {
  const double advance =
      double(ardux_format::kGlyphlessAdvance) / ardux_format::kGlyphlessUnitsPerEm;
  const double ascent = double(ardux_format::kGlyphlessAscent) / ardux_format::kGlyphlessUnitsPerEm;
  std::string s = "BT\n3 Tr\n";
  auto put = [&](const std::vector<char32_t>& chars, double x, double width, double baseline,
                 double size) {
    const double scale = 100.0 * width / (chars.size() * advance * size);
    s += decimal2(scale) + " Tz 1 0 0 1 " + decimal2(x) + " " + decimal2(baseline) + " Tm " +
         codes.hex(chars) + " Tj\n";
  };
  for (const PageBlock& block : page.blocks) {
    for (const PageParagraph& paragraph : block.paragraphs) {
      for (const PageLine& line : paragraph.lines) {
        // One baseline for the whole line, where most of its words end, so
        // extractors see one line; each word's size brings its ascent to
        // the top of its own ink.
        std::vector<int> bottoms;
        for (const PageWord& w : line.words) bottoms.push_back(w.box.y + w.box.height);
        if (bottoms.empty()) continue;
        std::nth_element(bottoms.begin(), bottoms.begin() + bottoms.size() / 2, bottoms.end());
        int base = bottoms[bottoms.size() / 2];
        if (base <= line.box.y) base = line.box.y + line.box.height;
        const double lineSize = (base - line.box.y) * sy / ascent;
        const double baseline = height - base * sy;
        std::string font;
        for (size_t i = 0; i < line.words.size(); ++i) {
          const PageWord& word = line.words[i];
          const std::vector<char32_t> chars = codePoints(word.text);
          double size = (base - word.box.y) * sy / ascent;
          if (size < 0.3 * lineSize) size = lineSize;  // a word above the baseline: a dash, a quote
          if (chars.empty() || word.box.width <= 0 || size <= 0) continue;
          const std::string tf = "/F0 " + decimal2(size) + " Tf\n";
          if (tf != font) s += font = tf;
          const double x = word.box.x * sx, width = word.box.width * sx;
          put(chars, x, width, baseline, size);
          // A space over the gap to the next word, so extractors and viewers
          // that join glyphs by their codes see the words apart; none
          // between ideographs, which are written without spaces.
          if (i + 1 == line.words.size()) continue;
          const std::vector<char32_t> next = codePoints(line.words[i + 1].text);
          if (next.empty() || (isIdeographic(chars.back()) && isIdeographic(next.front())))
            continue;
          const double gapEnd = line.words[i + 1].box.x * sx;
          put({U' '}, x + width, std::max(gapEnd - x - width, 0.05 * size), baseline, size);
        }
      }
    }
  }
  return s + "ET\n";
}

// The text layer of a page whose text is turned: the words are laid out on
// the page turned upright, and a transformation turns that layout onto the
// page as it is, so every word runs along its ink.
std::string turnedTextLayer(const PageResult& page, double sx, double sy, CharacterCodes& codes) {
  const int turn = ((page.textTurn % 360) + 360) % 360;
  const double width = page.size.width * sx, height = page.size.height * sy;
  if (turn != 90 && turn != 180 && turn != 270) return textLayer(page, sx, sy, height, codes);
  PageResult upright;
  upright.size = turn == 180 ? page.size : cv::Size(page.size.height, page.size.width);
  const int back = 360 - turn;
  for (const PageBlock& b : page.blocks) {
    PageBlock block;
    block.box = turnBox(b.box, page.size, back);
    for (const PageParagraph& p : b.paragraphs) {
      PageParagraph paragraph;
      paragraph.box = turnBox(p.box, page.size, back);
      for (const PageLine& l : p.lines) {
        PageLine line;
        line.box = turnBox(l.box, page.size, back);
        for (const PageWord& w : l.words) {
          line.words.push_back({w.text, turnBox(w.box, page.size, back), w.score});
        }
        paragraph.lines.push_back(std::move(line));
      }
      block.paragraphs.push_back(std::move(paragraph));
    }
    upright.blocks.push_back(std::move(block));
  }
  // Points per pixel of the upright page, and the matrix from its points to
  // the page's.
  const double usx = turn == 180 ? sx : sy, usy = turn == 180 ? sy : sx;
  const std::string matrix = turn == 90    ? "0 -1 1 0 0 " + decimal2(height)
                             : turn == 180 ? "-1 0 0 -1 " + decimal2(width) + " " + decimal2(height)
                                           : "0 1 -1 0 " + decimal2(width) + " 0";
  return "q\n" + matrix + " cm\n" + textLayer(upright, usx, usy, upright.size.height * usy, codes) +
         "Q\n";
}

// Each page's image, contents and page object go out as the page comes; the
// page tree, the font (which needs every character used) and the
// cross-reference table at the end.
class PdfDocument : public ardux::DocumentWriter {
 public:
  explicit PdfDocument(Sink sink)
      : DocumentWriter(std::move(sink)), pdf_([this](const std::string& bytes) { emit(bytes); }) {}

  void begin(size_t) override {
    pdf_.header();
    catalog_ = pdf_.reserve(), tree_ = pdf_.reserve(), info_ = pdf_.reserve();
    font_ = pdf_.reserve(), cidFont_ = pdf_.reserve(), descriptor_ = pdf_.reserve();
    fontFile_ = pdf_.reserve(), toUnicode_ = pdf_.reserve(), cidToGid_ = pdf_.reserve();
  }

  void addPage(const PageResult& page) override {
    if (page.size.width <= 0 || page.size.height <= 0) {
      throw std::invalid_argument("page " + std::to_string(page.pageNumber) + " has no size");
    }
    if (!(page.dpiX > 0) || !(page.dpiY > 0)) {
      throw std::invalid_argument("page " + std::to_string(page.pageNumber) +
                                  ": resolution must be positive");
    }
    // Read before anything is written, so a page whose image fails leaves no trace.
    const ImageStream picture = pageImage(page);
    const int pageObject = pdf_.reserve(), contents = pdf_.reserve(), image = pdf_.reserve();
    const double sx = 72.0 / page.dpiX, sy = 72.0 / page.dpiY;
    const double width = page.size.width * sx, height = page.size.height * sy;
    pdf_.stream(image, picture.dict, picture.data);
    const std::string content = "q\n" + decimal2(width) + " 0 0 " + decimal2(height) +
                                " 0 0 cm\n/Im0 Do\nQ\n" + turnedTextLayer(page, sx, sy, codes_);
    pdf_.stream(contents, "/Filter /FlateDecode", deflate(content));
    pdf_.object(pageObject, "<< /Type /Page /Parent " + std::to_string(tree_) +
                                " 0 R /MediaBox [0 0 " + decimal2(width) + " " + decimal2(height) +
                                "] /Resources << /Font << /F0 " + std::to_string(font_) +
                                " 0 R >> /XObject << /Im0 " + std::to_string(image) +
                                " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    kids_ += std::to_string(pageObject) + " 0 R ";
    ++pages_;
  }

  void end() override {
    if (pages_ == 0) throw std::invalid_argument("a PDF needs at least one page");
    PdfFile& pdf = pdf_;
    const int catalog = catalog_, tree = tree_, info = info_, font = font_, cidFont = cidFont_;
    const int descriptor = descriptor_, fontFile = fontFile_, toUnicode = toUnicode_;
    const int cidToGid = cidToGid_;
    CharacterCodes& codes = codes_;
    pdf.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    pdf.object(tree,
               "<< /Type /Pages /Kids [ " + kids_ + "] /Count " + std::to_string(pages_) + " >>");
    pdf.object(info, "<< /Producer (ardux-ocr " ARDUX_VERSION ") >>");

    const std::string r = " 0 R";
    pdf.object(font,
               "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H"
               " /DescendantFonts [" +
                   std::to_string(cidFont) + r + "] /ToUnicode " + std::to_string(toUnicode) + r +
                   " >>");
    pdf.object(cidFont,
               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont"
               " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
               " /FontDescriptor " +
                   std::to_string(descriptor) + r + " /DW " +
                   std::to_string(ardux_format::kGlyphlessAdvance) + " /CIDToGIDMap " +
                   std::to_string(cidToGid) + r + " >>");
    const std::string asc = std::to_string(ardux_format::kGlyphlessAscent);
    const std::string desc = std::to_string(ardux_format::kGlyphlessDescent);
    pdf.object(descriptor,
               "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5"
               " /FontBBox [0 " +
                   desc + " " + std::to_string(ardux_format::kGlyphlessAdvance) + " " + asc +
                   "] /ItalicAngle 0 /Ascent " + asc + " /Descent " + desc + " /CapHeight " + asc +
                   " /StemV 80 /FontFile2 " + std::to_string(fontFile) + r + " >>");
    const std::string& fontBytes = ardux_format::glyphlessFont();
    pdf.stream(fontFile, "/Length1 " + std::to_string(fontBytes.size()) + " /Filter /FlateDecode",
               deflate(fontBytes));
    pdf.stream(toUnicode, "/Filter /FlateDecode", deflate(codes.toUnicode()));
    // Code 0 is .notdef; every other code draws the empty glyph 1.
    std::string gids(2 * 0x10000, '\0');
    for (size_t i = 1; i < 0x10000; ++i) gids[2 * i + 1] = 1;
    pdf.stream(cidToGid, "/Filter /FlateDecode", deflate(gids));
    pdf.finish(catalog, info);
  }

 private:
  PdfFile pdf_;
  int catalog_ = 0, tree_ = 0, info_ = 0, font_ = 0, cidFont_ = 0, descriptor_ = 0;
  int fontFile_ = 0, toUnicode_ = 0, cidToGid_ = 0;
  CharacterCodes codes_;
  std::string kids_;
  size_t pages_ = 0;
};

}  // namespace

namespace ardux {

std::unique_ptr<DocumentWriter> makePdfWriter(DocumentWriter::Sink sink) {
  return std::unique_ptr<DocumentWriter>(new PdfDocument(std::move(sink)));
}

}  // namespace ardux

std::string writePdf(const std::vector<PageResult>& pages) {
  return ardux::writeDocument(ardux::DocumentFormat::Pdf, pages);
}
