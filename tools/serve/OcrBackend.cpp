/*
 * Turns uploaded images and PDFs into recognised text, documents or PNG pages, using a fixed pool
 * of engine slots. recognise() and pageImage() both run inside answered(), which makes a failed
 * reply of whatever they throw. Each checks its options, takes a Lease on a slot, opens the bytes
 * as an Upload and then reads the pages asked for. The free slots are a list guarded by mutex_,
 * and freed_ wakes a request waiting for one. A leased slot belongs to a single request, so its
 * engines are used without a lock.
 */
#include "OcrBackend.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "../PageSource.h"
#include "ardux/DocumentWriter.h"
#include "ardux/Engine.h"
#include "ardux/ImageCodec.h"
#include "ardux/ImageFileInfo.h"
#include "ardux/ImageHeader.h"
#include "ardux/ModelPack.h"
#include "ardux/OcrLite.h"
#include "ardux/OcrUtils.h"
#include "ardux/PageImage.h"

namespace fs = std::filesystem;

namespace serve {

namespace {

// A request that cannot be answered, with the reason for the client.
struct RequestError : std::runtime_error {
  RequestError(Failure f, const std::string& message) : std::runtime_error(message), failure(f) {}
  Failure failure;
};

const char* const kFormats[] = {"json", "txt", "hocr", "alto", "tsv", "pdf"};

// pages is the number of pages answered, not the number in the upload: one page picked from a
// ten-page PDF is still application/json. A format not named here falls through to PDF, so callers
// check it against kFormats first.
std::string contentTypeOf(const std::string& format, size_t pages) {
  if (format == "json") return pages > 1 ? "application/x-ndjson" : "application/json";
  if (format == "txt") return "text/plain; charset=utf-8";
  if (format == "hocr") return "text/html; charset=utf-8";
  if (format == "alto") return "application/xml; charset=utf-8";
  if (format == "tsv") return "text/tab-separated-values; charset=utf-8";
  return "application/pdf";
}

// What a decoding or reading error means for the client: the library says
// "above the limit" for a page with too many pixels, whichever check found it.
Failure failureOf(const std::string& reason) {
  if (reason.find("above the limit") != std::string::npos) return Failure::PageTooLarge;
  // A missing pdftoppm is a matter of the server's installation, so the client's file is not
  // blamed for it.
  if (reason.find("needs pdftoppm") != std::string::npos) return Failure::Internal;
  return Failure::Unreadable;
}

// The search resumes after the inserted text, so a replacement that contains from cannot loop
// forever. An empty from would match everywhere and is returned early.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A folder of our own, removed with everything in it when the object goes
// (also when the constructor of the object holding it throws).
struct ScratchFolder {
  std::string path;
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    if (path.empty()) return;
    // The error_code overload reports a failed removal through ec instead of throwing a
    // filesystem_error out of a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The pages of an upload. Images are decoded from memory; a PDF is written
// to a private scratch folder (named by us, removed with the object) for
// pdftoppm, as the tool does with standard input.
class Upload {
 public:
  // Keeps a reference to bytes, not a copy, so the caller's string must outlive the Upload.
  Upload(const std::string& bytes, int64_t maxPixels) : bytes_(bytes), maxPixels_(maxPixels) {
    if (bytes.empty()) throw RequestError(Failure::Unreadable, "the request has no image");
    if (bytes.compare(0, 5, "%PDF-") == 0) {
      openPdf();
      return;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const ImageHeaderSize declared = readImageHeaderSize(data, bytes.size());
    // The size declared in the header is checked before any pixels are decoded, so an oversized
    // image is refused without the memory for it being spent. When the header gives no size,
    // page() still checks the decoded one.
    if (declared.known && declared.width * declared.height > maxPixels_) {
      throw RequestError(Failure::PageTooLarge, tooLarge(declared.width, declared.height));
    }
    try {
      count_ = imagePageCount(data, bytes.size());
    } catch (const std::exception& e) {
      throw RequestError(failureOf(e.what()), std::string("cannot read image: ") + e.what());
    }
    document_ = count_ > 1;
  }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  size_t count() const { return count_; }
  bool isDocument() const { return document_; }

  // Page i (from 0) as 8-bit BGR on white, with its resolution: a PDF
  // page's keeps the page's size, an image's is what its data says (300 dpi
  // when it says nothing), as the tool reads them.
  SourcePage page(size_t i) const {
    try {
      SourcePage page;
      if (source_) {
        page = source_->page(i);
      } else {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
        page.pixels = flattenOnWhite(decodeImage(data, bytes_.size(), i));
        const ImageFileInfo info = readImageFileInfo(data, bytes_.size());
        if (info.dpiX > 0 && info.dpiY > 0) page.dpiX = info.dpiX, page.dpiY = info.dpiY;
      }
      const cv::Mat& image = page.pixels;
      if (static_cast<int64_t>(image.cols) * image.rows > maxPixels_) {
        throw RequestError(Failure::PageTooLarge, tooLarge(image.cols, image.rows));
      }
      return page;
    } catch (const RequestError&) {
      throw;
    } catch (const std::exception& e) {
      // Puts "the upload" in place of the scratch file's path, so the client does not see a server
      // path it never named.
      const std::string reason = replaceAll(e.what(), scratch_.path + "/upload.pdf", "the upload");
      const std::string where = count_ > 1 ? " (page " + std::to_string(i + 1) + ")" : "";
      throw RequestError(failureOf(reason),
                         source_ ? reason : "cannot read image" + where + ": " + reason);
    }
  }

 private:
  std::string tooLarge(int64_t w, int64_t h) const {
    return "page of " + std::to_string(w) + "x" + std::to_string(h) +
           " pixels is above the limit of " + std::to_string(maxPixels_) + " pixels";
  }

  void openPdf() {
    // mkdtemp replaces the six X's in place, so it needs a writable string, which afterwards holds
    // the real folder name.
    std::string pattern = (fs::temp_directory_path() / "ardux-serve-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw RequestError(Failure::Internal, "cannot create a temporary folder");
    }
    // Set as soon as the folder exists: if a later step throws, the already built scratch_ member
    // is still destroyed and removes the folder.
    scratch_.path = pattern;
    const std::string file = scratch_.path + "/upload.pdf";
    {
      // The inner block closes the stream, which flushes the file to disk before PageSource opens
      // it.
      std::ofstream out(file, std::ios::binary);
      out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
      if (!out) throw RequestError(Failure::Internal, "cannot store the PDF for pdftoppm");
    }
    try {
      source_ = std::make_unique<PageSource>(file, maxPixels_);
    } catch (const std::exception& e) {
      const std::string reason = replaceAll(e.what(), file, "the upload");
      throw RequestError(failureOf(reason), reason);
    }
    count_ = source_->pageCount();
    // A PDF counts as a document even with one page, whereas an image needs several. This decides
    // on form feeds in text and page fields in JSON.
    document_ = true;
  }

  const std::string& bytes_;
  int64_t maxPixels_;
  ScratchFolder scratch_;               // before source_: goes after it
  std::unique_ptr<PageSource> source_;  // a PDF's pages, rasterised in scratch_
  size_t count_ = 0;
  bool document_ = false;
};

// The pages (from 0) that a selection such as "1,3-5" names, in page order;
// every page for "".
std::vector<size_t> selectPages(const std::string& spec, size_t count) {
  // The set sorts the pages and drops duplicates: "3,1-2,2" gives 0, 1, 2.
  std::set<size_t> chosen;
  if (spec.empty()) {
    for (size_t i = 0; i < count; ++i) chosen.insert(i);
  }
  size_t start = 0;
  // start may equal the size, so that a trailing comma yields one last empty item, which number()
  // refuses: "1," is an error, not page 1. After the final item start is size + 1 and the loop
  // ends.
  while (!spec.empty() && start <= spec.size()) {
    const size_t comma = std::min(spec.find(',', start), spec.size());
    const std::string item = spec.substr(start, comma - start);
    const size_t dash = item.find('-');
    auto number = [&](const std::string& s) -> size_t {
      // The checks run left to right, so stoul sees only one to nine digits and can neither throw
      // nor overflow. "1-2-3" fails here too, because its second part "2-3" holds a dash.
      if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(s) == 0) {
        throw RequestError(Failure::BadOption,
                           "invalid pages '" + spec + "' (page numbers from 1, as in 1,3-5)");
      }
      return std::stoul(s);
    };
    const size_t first = number(item.substr(0, dash));
    const size_t last = dash == std::string::npos ? first : number(item.substr(dash + 1));
    if (last < first) {
      throw RequestError(Failure::BadOption, "invalid pages '" + spec + "': " + item + " is empty");
    }
    // Must come before the insertion loop: "1-999999999" would otherwise fill the set with numbers
    // of pages that do not exist. As first is at most last, this bounds both.
    if (last > count) {
      throw RequestError(Failure::BadOption, "pages '" + spec + "': the document has " +
                                                 std::to_string(count) + " page" +
                                                 (count == 1 ? "" : "s"));
    }
    for (size_t p = first; p <= last; ++p) chosen.insert(p - 1);
    start = comma + 1;
  }
  return {chosen.begin(), chosen.end()};
}

// The page as the engine reads it when it is turned by rotate (clockwise).
cv::Mat turned(const cv::Mat& page, const std::string& rotate) {
  // "90" goes to the helper with 270 in its name and "270" to the one with 90, so the two must not
  // be swapped to match their names. Any other value returns the page as it is, sharing its
  // pixels.
  if (rotate == "90") return matRotateClockWise270(page);
  if (rotate == "180") return matRotateClockWise180(page);
  if (rotate == "270") return matRotateClockWise90(page);
  return page;
}

// Compares whole strings, so "090" or "+90" is refused. recognise() relies on this when it passes
// the text to atoi.
void checkRotate(const std::string& rotate) {
  if (rotate != "0" && rotate != "90" && rotate != "180" && rotate != "270") {
    throw RequestError(Failure::BadOption, "invalid rotate '" + rotate + "' (0, 90, 180 or 270)");
  }
}

OcrReply failed(const RequestError& e) {
  OcrReply reply;
  reply.failure = e.failure;
  reply.error = e.what();
  return reply;
}

OcrReply failed(Failure failure, const std::string& message) {
  return failed(RequestError(failure, message));
}

// What answer() gives, or the failure that what it throws stands for.
template <typename Answer>
OcrReply answered(Answer&& answer) {
  // The handlers go from the most specific to the most general, so a RequestError keeps its own
  // failure and anything unforeseen becomes Internal. Unwinding has already given back the lease
  // and removed the scratch folder by the time a handler runs.
  try {
    return answer();
  } catch (const RequestError& e) {
    return failed(e);
  } catch (const std::exception& e) {
    return failed(Failure::Internal, e.what());
  } catch (...) {
    return failed(Failure::Internal, "unknown failure");
  }
}

}  // namespace

struct OcrBackend::Slot {
  std::map<std::string, std::unique_ptr<ardux::Engine>>
      engines;  // by language, loaded on first use
};

// An engine slot held for one request, given back when it goes.
class OcrBackend::Lease {
 public:
  explicit Lease(OcrBackend& backend) : backend_(backend), slot_(backend.acquire()) {
    // Throwing from the constructor means the destructor does not run, so a null slot is never put
    // in the free list.
    if (!slot_) {
      throw RequestError(Failure::Busy, "no engine became free in time: try again later");
    }
  }
  ~Lease() { backend_.release(slot_); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Slot& slot() { return *slot_; }

 private:
  OcrBackend& backend_;
  Slot* slot_;
};

OcrBackend::OcrBackend(const BackendConfig& config) : config_(config) {
  config_.defaultLang = packForLanguage(config.defaultLang);  // a pack, whatever code came
  for (const std::string& lang : modelPackLanguages()) {
    const ModelPack pack = modelPack(config_.models, lang);
    bool present = true;
    for (const std::string* file : {&pack.det, &pack.cls, &pack.rec, &pack.keys}) {
      present = present && fs::is_regular_file(*file);
    }
    // A language with a missing model file is left out, except the default: it stays listed, so
    // that loading it below reports the problem at start-up.
    if (!present && lang != config_.defaultLang) continue;
    // The default goes to the front whatever its place in the pack list: a, b, c with b as default
    // becomes b, a, c.
    if (lang == config_.defaultLang) {
      languages_.insert(languages_.begin(), lang);
    } else {
      languages_.push_back(lang);
    }
  }
  // Each slot loads the default language before it is offered as free, so requests in that
  // language do not wait for a load. No lock is needed, as no request can hold the object yet.
  for (int i = 0; i < config_.engines; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    engineFor(*slots_.back(), config_.defaultLang);  // throws when the models cannot be loaded
    free_.push_back(slots_.back().get());
  }
}

// Defined here because destroying the slots needs the complete Slot type, which only this file
// has.
OcrBackend::~OcrBackend() = default;

std::vector<std::string> OcrBackend::languages() const { return languages_; }

int OcrBackend::busyEngines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots are added only in the constructor, so whatever is not free is leased: 4 slots with 1
  // free means 3 busy.
  return static_cast<int>(slots_.size() - free_.size());
}

int OcrBackend::waitingRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

// Waits up to queueWait for a slot and returns null when none came. The wait lets go of mutex_, so
// release() can add a slot and waitingRequests() can read the count meanwhile. Testing free_ in
// the predicate covers spurious wake-ups and a slot that is free at once.
OcrBackend::Slot* OcrBackend::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  const bool got = freed_.wait_for(lock, config_.queueWait, [this] { return !free_.empty(); });
  --waiting_;
  if (!got) return nullptr;
  // The slot given back last is taken first.
  Slot* slot = free_.back();
  free_.pop_back();
  return slot;
}

void OcrBackend::release(Slot* slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(slot);
  }
  // One slot came back, so one waiter is woken, and after the lock is dropped, so it need not
  // block on mutex_ straight away.
  freed_.notify_one();
}

// The caller must have the slot to itself, through a Lease or in the constructor, because the map
// is changed without a lock. If loading throws, nothing is stored and the next request for that
// language tries again.
ardux::Engine& OcrBackend::engineFor(Slot& slot, const std::string& lang) {
  auto found = slot.engines.find(lang);
  if (found != slot.engines.end()) return *found->second;
  ardux::EngineOptions options = ardux::defaultEngineOptions();
  options.modelsDir = config_.models;
  options.language = lang;
  options.intraThreads = config_.intraThreads;
  // The orientation model is loaded when it is there; each request says
  // whether it is used.
  options.autoRotate = fs::is_regular_file(config_.models + "/ori/ori_model");
  auto engine = std::make_unique<ardux::Engine>(options);
  engine->pipeline().autoRotate = false;
  return *slot.engines.emplace(lang, std::move(engine)).first->second;
}

OcrReply OcrBackend::recognise(const std::string& bytes, const OcrOptions& options) {
  return answered([&] {
    const std::string& format = options.format;
    if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats)) {
      throw RequestError(Failure::BadOption,
                         "invalid format '" + format + "' (json, txt, hocr, alto, tsv or pdf)");
    }
    checkRotate(options.rotate);
    // A pack or Tesseract's codes, as the tool and the bindings take them.
    std::string lang = config_.defaultLang;
    if (!options.lang.empty()) {
      try {
        lang = packForLanguage(options.lang);
      } catch (const std::invalid_argument&) {
        lang.clear();  // refused below, named as it was asked for
      }
    }
    if (std::find(languages_.begin(), languages_.end(), lang) == languages_.end()) {
      std::string known;
      for (const auto& l : languages_) known += (known.empty() ? "" : ", ") + l;
      throw RequestError(Failure::BadOption, "invalid lang '" + options.lang +
                                                 "' (the models here read: " + known + ")");
    }
    const bool canTurn = fs::is_regular_file(config_.models + "/ori/ori_model");
    if (options.autoRotate && !canTurn) {
      throw RequestError(Failure::BadOption,
                         "auto_rotate needs the orientation model (ori/ori_model)");
    }

    // Option errors that need no look at the upload are thrown before this, so they take no
    // engine. Decoding happens under the lease, so at most as many uploads are open at once as
    // there are slots. The Upload is declared later and so destroyed first: its scratch folder
    // goes before the slot is free again.
    Lease lease(*this);
    const Upload upload(bytes, config_.maxPixels);
    const std::vector<size_t> chosen = selectPages(options.pages, upload.count());
    ardux::Engine& engine = engineFor(lease.slot(), lang);
    // Set on each request, whether on or off, because the engine outlives the request and would
    // keep the previous one's choice.
    engine.pipeline().autoRotate = options.autoRotate;
    ardux::ReadOptions read = ardux::defaultReadOptions();
    read.rotation = std::atoi(options.rotate.c_str());

    OcrReply reply;
    const bool document = format != "json" && format != "txt";
    std::vector<PageResult> records;
    // Also true for a one-page PDF, whose JSON therefore carries file, page and pages, while a
    // single image's does not.
    const bool paged = upload.isDocument() || upload.count() > 1;
    for (size_t index : chosen) {
      const SourcePage original = upload.page(index);
      // Started after the page is decoded, so engineSeconds covers reading and building the page's
      // output, but neither rasterising nor the final writeDocument().
      const auto start = std::chrono::steady_clock::now();
      const ardux::Page page = [&] {
        try {
          return engine.read(original.pixels, read);
        } catch (const std::invalid_argument& e) {
          throw RequestError(failureOf(e.what()), e.what());
        }
      }();
      if (document) {
        // Records are numbered by their place in the output: pages "3,5" become 1 and 2 here,
        // while the JSON below keeps 3 and 5.
        records.push_back(page.record("-", static_cast<int>(records.size() + 1)));
        records.back().image = original.pixels;  // no file of its own to embed
        records.back().dpiX = original.dpiX;
        records.back().dpiY = original.dpiY;
      } else if (format == "txt") {
        reply.body += page.text();
        // The form feed ends each page, the last one included, so a reader can split the text by
        // it.
        if (upload.isDocument()) reply.body += '\f';
      } else {
        rapidjson::Document doc = page.document();  // the lines in reading order
        auto& allocator = doc.GetAllocator();
        if (paged) {
          doc.AddMember("file", "-", allocator);
          doc.AddMember("page", static_cast<uint64_t>(index + 1), allocator);
          doc.AddMember("pages", static_cast<uint64_t>(upload.count()), allocator);
        }
        reply.body += page.json(doc) + "\n";
      }
      reply.engineSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++reply.pages;
      reply.pageTurns.push_back(page.result().pageTurn);
    }
    // These formats hold all pages in one file, so they are written once, after the loop; until
    // then each record keeps its page's pixels in memory.
    if (document) reply.body = ardux::writeDocument(ardux::documentFormat(format), records);
    reply.contentType = contentTypeOf(format, reply.pages);
    return reply;
  });
}

// No engine reads the page, but a slot is leased all the same, so previews count against the same
// limit as recognition and can be refused as Busy.
OcrReply OcrBackend::pageImage(const std::string& bytes, int page, const std::string& rotate) {
  return answered([&] {
    checkRotate(rotate);
    // Checked before the casts to size_t below, where a negative number would turn into a huge
    // one.
    if (page < 1) throw RequestError(Failure::BadOption, "invalid page (pages count from 1)");
    Lease lease(*this);
    const Upload upload(bytes, config_.maxPixels);
    if (static_cast<size_t>(page) > upload.count()) {
      throw RequestError(Failure::BadOption, "page " + std::to_string(page) +
                                                 ": the document has " +
                                                 std::to_string(upload.count()) + " page(s)");
    }
    const std::vector<unsigned char> png =
        encodeImage(turned(upload.page(static_cast<size_t>(page - 1)).pixels, rotate), ".png");
    OcrReply reply;
    reply.contentType = "image/png";
    reply.body.assign(png.begin(), png.end());
    return reply;
  });
}

}  // namespace serve
