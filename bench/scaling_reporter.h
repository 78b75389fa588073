// scaling_reporter.h - the peer reporter (peer_ratio.h) that also keeps each
// case's time per iteration by thread count, for scaling lines: a case's
// throughput on N threads against N times its own one-thread throughput
// (1.00 is linear). With UseRealTime a threaded run's time per iteration is
// its wall time over the iterations of all threads: one over throughput.
// Times are the median aggregate where there is one (repeated runs, as
// `make bench` makes them), else the median of the runs.
//
// Thread safety: the reporter runs on the benchmark library's main thread.
#ifndef QXUF_BENCH_SCALING_REPORTER_H
#define QXUF_BENCH_SCALING_REPORTER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "peer_ratio.h"

namespace qxuf_bench {

class ScalingReporter : public PeerRatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    PeerRatioReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      Times& times = cases_[run.run_name.function_name][run.threads];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") times.median = seconds;
      } else {
        times.runs.push_back(seconds);
      }
    }
  }

  // Seconds per iteration of the case `name` (the benchmark's name with its
  // captured arguments, without thread count) on `threads` threads; 0 when
  // it did not run.
  double secondsPerIteration(const std::string& name, int64_t threads) const {
    auto byThreads = cases_.find(name);
    if (byThreads == cases_.end()) return 0;
    auto times = byThreads->second.find(threads);
    return times == byThreads->second.end() ? 0 : times->second.time();
  }

  // One line per case run on several thread counts.
  void printScaling() const {
    int width = 26;
    for (const auto& [name, byThreads] : cases_) width = std::max(width, static_cast<int>(name.size()));
    std::printf("\nScaling (throughput on N threads / N x one-thread throughput; 1.00 is linear):\n");
    for (const auto& [name, byThreads] : cases_) {
      auto one = byThreads.find(1);
      if (byThreads.size() < 2 || one == byThreads.end() || one->second.time() <= 0) continue;
      std::printf("  %-*s", width, name.c_str());
      for (const auto& [threads, times] : byThreads) {
        if (times.time() <= 0) continue;
        std::printf("  %2lldT %8.2f M/s %.2f", static_cast<long long>(threads), 1e-6 / times.time(),
                    one->second.time() / (static_cast<double>(threads) * times.time()));
      }
      std::printf("\n");
    }
  }

 private:
  struct Times {
    double median = 0;
    std::vector<double> runs;
    double time() const {
      if (median > 0 || runs.empty()) return median;
      std::vector<double> sorted = runs;
      std::sort(sorted.begin(), sorted.end());
      const size_t n = sorted.size();
      return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
  };
  std::map<std::string, std::map<int64_t, Times>> cases_;
};

}  // namespace qxuf_bench

#endif
