// The tool's pages as the unit of work: handed to worker threads in input and
// page order, their outcomes given back to the output in that order.
#ifndef ARDUX_TOOL_PAGE_SCHEDULER_H
#define ARDUX_TOOL_PAGE_SCHEDULER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PageSource.h"
#include "ardux/PageResult.h"

// What became of one page (or of opening an input, when that failed).
struct PageOutcome {
  std::string text;                  // what goes to standard output
  std::optional<PageResult> record;  // a page of a document format
  std::string error;                 // why the page (or its input) could not be read
  std::string imageError;            // why the result image could not be written
};

// Hands out the pages of every input, in input order and page order, to the
// workers, and gives what they make to the output in that order as soon as
// all before it is done. Inputs are opened as their first page is needed and
// closed when their last is read; at most kWindow pages per worker are out
// at once (read, or waiting for the pages before them), so memory stays
// bounded by the workers, not by the length of a document.
class Scheduler {
 public:
  static constexpr size_t kWindow = 2;

  struct Job {
    size_t input = 0, page = 0, seq = 0;
    const PageSource* source = nullptr;  // null when the input could not be opened
  };
  // Called in order, one at a time, outside the lock.
  using Emit =
      std::function<void(size_t input, size_t page, size_t pagesOfInput, PageOutcome& outcome)>;

  // Pages of files, each read by PageSource with maxPixels and ranges.
  Scheduler(const std::vector<std::string>& files, int64_t maxPixels, std::vector<PageRange> ranges,
            Emit emit)
      : maxPixels_(maxPixels),
        ranges_(std::move(ranges)),
        emit_(std::move(emit)),
        inputs_(files.size()) {
    for (size_t i = 0; i < files.size(); ++i) inputs_[i].file = files[i];
  }

  void setWorkers(size_t workers) { window_ = kWindow * workers; }

  // Opens every input now and returns how many pages they hold together (an
  // input that cannot be opened counts one).
  size_t openAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t total = 0;
    for (Input& in : inputs_) {
      open(in);
      total += std::max<size_t>(in.pages, 1);
    }
    return total;
  }

  // The next page to read; false when none is left.
  bool take(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return nextSeq_ - flushed_ < window_; });
    for (; current_ < inputs_.size(); ++current_) {
      Input& in = inputs_[current_];
      open(in);
      if (!in.source) {
        if (in.taken > 0) continue;  // its failure is handed out already
        ++in.taken;
      } else if (in.failed || in.taken == in.pages) {
        continue;
      } else {
        ++in.taken;
      }
      job = {current_, in.taken - 1, nextSeq_++, in.source.get()};
      slots_.emplace_back();
      return true;
    }
    return false;
  }

  // Why input could not be opened, or "" (for a job without a source).
  std::string openError(size_t input) const { return inputs_[input].openError; }

  // The outcome of job; writes what is ready when no other thread is writing.
  void done(const Job& job, PageOutcome outcome) {
    std::unique_lock<std::mutex> lock(mutex_);
    Input& in = inputs_[job.input];
    if (!outcome.error.empty()) in.failed = true;
    if (++in.finished == in.taken && (in.failed || in.taken == in.pages)) in.source.reset();
    Slot& slot = slots_[job.seq - flushed_];
    slot.job = job;
    slot.outcome = std::move(outcome);
    slot.done = true;
    if (writing_) return;
    writing_ = true;
    for (;;) {
      std::vector<Slot> ready;
      while (!slots_.empty() && slots_.front().done) {
        ready.push_back(std::move(slots_.front()));
        slots_.pop_front();
        ++flushed_;
      }
      if (ready.empty()) break;
      room_.notify_all();
      lock.unlock();
      for (Slot& s : ready) {
        emit_(s.job.input, s.job.page, inputs_[s.job.input].pages, s.outcome);
      }
      lock.lock();
    }
    writing_ = false;
  }

 private:
  struct Input {
    std::string file;
    std::unique_ptr<PageSource> source;  // while its pages are read
    std::string openError;
    bool opened = false;
    bool failed = false;  // a page failed (or opening it): no more of its pages are taken
    size_t pages = 0;     // pages given (0 when it cannot be opened)
    size_t taken = 0, finished = 0;
  };
  struct Slot {
    Job job;
    PageOutcome outcome;
    bool done = false;
  };

  // Opens in unless it was opened; a failure is kept as the outcome of its
  // one page.
  void open(Input& in) {
    if (in.opened) return;
    in.opened = true;
    try {
      in.source = std::make_unique<PageSource>(in.file, maxPixels_, ranges_);
      in.pages = in.source->pageCount();
    } catch (const std::exception& e) {
      in.openError = e.what();
      in.failed = true;
    }
  }

  int64_t maxPixels_;
  std::vector<PageRange> ranges_;
  Emit emit_;
  std::vector<Input> inputs_;
  std::deque<Slot> slots_;  // from sequence number flushed_ on
  size_t current_ = 0;      // the input whose pages are handed out now
  size_t nextSeq_ = 0, flushed_ = 0;
  size_t window_ = kWindow;
  bool writing_ = false;
  std::mutex mutex_;
  std::condition_variable room_;
};

#endif  // ARDUX_TOOL_PAGE_SCHEDULER_H
