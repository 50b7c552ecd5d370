// The service's counters, written in Prometheus' text format for GET /metrics.
#ifndef ARDUX_TOOL_SERVE_METRICS_H
#define ARDUX_TOOL_SERVE_METRICS_H

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace serve {

class Metrics {
 public:
  // One answered request: route is one of the service's paths (anything
  // else counts as "other", so a client cannot grow the table).
  void countRequest(const std::string& route, int status);
  // A recognised request of pages pages that took seconds of engine time.
  void countPages(size_t pages, double seconds);

  // Every metric, with the engines' gauges as the backend tells them now.
  std::string render(int engines, int busyEngines, int waitingRequests) const;

 private:
  static constexpr std::array<double, 9> kBuckets = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;  // (route, status) -> count
  uint64_t pages_ = 0;
  double pageSeconds_ = 0.0;
  std::array<uint64_t, kBuckets.size()> pageBuckets_{};  // pages at or below each bound
};

}  // namespace serve

#endif  // ARDUX_TOOL_SERVE_METRICS_H
