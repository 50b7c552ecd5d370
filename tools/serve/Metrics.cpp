/*
 * Counts answered requests and recognised pages, and writes the totals as Prometheus text. The
 * counting methods and render() take the same mutex_, so threads may report while a scrape is
 * being written and the scrape sees no half-made update. The engine gauges are not stored here:
 * the caller passes their current values to render().
 */
#include "Metrics.h"

#include <cstdio>

namespace serve {

namespace {

const char* const kRoutes[] = {"/", "/healthz", "/metrics", "/v1/langs", "/v1/ocr", "/v1/page"};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// One metric of a single sample in Prometheus' text format.
void sample(std::string& out, const char* name, const char* help, const char* type,
            const std::string& value) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " " + type + "\n";
  out += std::string(name) + " " + value + "\n";
}

}  // namespace

void Metrics::countRequest(const std::string& route, int status) {
  std::string known = "other";
  for (const char* r : kRoutes) {
    if (route == r) known = r;
  }
  // rfind from position 0 matches only a prefix. Static files share the label of "/", so file
  // names add no entries to the table.
  if (route.rfind("/static/", 0) == 0) known = "/";
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_[{known, status}];
}

void Metrics::countPages(size_t pages, double seconds) {
  // Without pages there is no average to take: the division below would be by zero.
  if (pages == 0) return;
  const double perPage = seconds / static_cast<double>(pages);
  std::lock_guard<std::mutex> lock(mutex_);
  pages_ += pages;
  pageSeconds_ += seconds;
  // Buckets are cumulative, as Prometheus expects, and the request's average stands for each of
  // its pages. 4 pages in 6 s give 1.5 s each, so the buckets from 2.5 up to 60 each grow by 4.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (perPage <= kBuckets[i]) pageBuckets_[i] += pages;
  }
}

std::string Metrics::render(int engines, int busyEngines, int waitingRequests) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  out += "# HELP ardux_http_requests_total Requests answered, by route and status code.\n";
  out += "# TYPE ardux_http_requests_total counter\n";
  uint64_t errors = 0;
  for (const auto& [key, count] : requests_) {
    out += "ardux_http_requests_total{route=\"" + key.first + "\",code=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    if (key.second >= 400) errors += count;
  }
  sample(out, "ardux_http_errors_total", "Requests answered with a status of 400 or more.",
         "counter", std::to_string(errors));
  sample(out, "ardux_pages_total", "Pages recognised.", "counter", std::to_string(pages_));
  out += "# HELP ardux_page_seconds Engine time per recognised page.\n";
  out += "# TYPE ardux_page_seconds histogram\n";
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    out += "ardux_page_seconds_bucket{le=\"" + number(kBuckets[i]) + "\"} " +
           std::to_string(pageBuckets_[i]) + "\n";
  }
  // Pages slower than the last bound show up only here, so this bucket must equal the count below.
  out += "ardux_page_seconds_bucket{le=\"+Inf\"} " + std::to_string(pages_) + "\n";
  out += "ardux_page_seconds_sum " + number(pageSeconds_) + "\n";
  out += "ardux_page_seconds_count " + std::to_string(pages_) + "\n";
  sample(out, "ardux_queue_length", "Requests waiting for a free engine.", "gauge",
         std::to_string(waitingRequests));
  sample(out, "ardux_engines", "Engines loaded.", "gauge", std::to_string(engines));
  sample(out, "ardux_engines_busy", "Engines working on a request.", "gauge",
         std::to_string(busyEngines));
  return out;
}

}  // namespace serve
