// peer_ratio.h - the main of a benchmark that runs beside peers: the runs are
// reported as usual, and at the end each run of the library is set against
// its peer's run of the same arguments, as a ratio of their times per
// iteration (medians when the runs are repeated, as `make bench` does).
//
// A benchmark names its pairs with QXUF_BENCH_PEERS and ends with
// QXUF_BENCH_MAIN(): every run whose name begins with `ours` is compared with
// the run whose name is the same with `peer` in place of that beginning, or
// else with the run named `peer` alone (a peer that takes no arguments).
// `speed` pairs print peer time / our time (above 1: the library is faster);
// `time` pairs print our time / peer time (the library's cost in peer units).
//
// Thread safety: the reporter runs on the benchmark library's main thread.
#ifndef QXUF_BENCH_PEER_RATIO_H
#define QXUF_BENCH_PEER_RATIO_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qxuf_bench {

enum class RatioKind { kSpeed, kTime };

struct PeerPair {
  const char* ours;  // name prefix of the library's runs
  const char* peer;  // the same place in the peer's run names
  RatioKind kind;
};

// Reports runs to the console and keeps each run's real time per iteration
// (in seconds) under its name; repeated runs keep their median.
class PeerRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own console reporter does.
  PeerRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = seconds;
      } else {
        repeats_[name].push_back(seconds);
      }
    }
  }

  // Prints one line per run of the library that has a peer run.
  void printRatios(const std::vector<PeerPair>& pairs) const {
    struct Line {
      std::string ours, peer;
      bool speed;
      double ratio;
    };
    const std::map<std::string, double> times = timesPerIteration();
    std::vector<Line> lines;
    for (const PeerPair& pair : pairs) {
      const std::string ours = pair.ours;
      for (const auto& [name, time] : times) {
        if (name.compare(0, ours.size(), ours) != 0) continue;
        auto peer = times.find(pair.peer + name.substr(ours.size()));
        if (peer == times.end()) peer = times.find(pair.peer);  // a peer run without arguments serves all
        if (peer == times.end() || time <= 0 || peer->second <= 0) continue;
        const bool speed = pair.kind == RatioKind::kSpeed;
        lines.push_back({name, peer->first, speed, speed ? peer->second / time : time / peer->second});
      }
    }
    if (lines.empty()) return;
    size_t oursWidth = 0, peerWidth = 0;
    for (const Line& line : lines) {
      oursWidth = std::max(oursWidth, line.ours.size());
      peerWidth = std::max(peerWidth, line.peer.size());
    }
    std::printf("\nRatios to peers (real time per iteration, medians of repeated runs;\n"
                "speed = peer time / our time, time = our time / peer time):\n");
    for (const Line& line : lines)
      std::printf("  %-*s vs %-*s  %s %.2f\n", int(oursWidth), line.ours.c_str(), int(peerWidth), line.peer.c_str(),
                  line.speed ? "speed" : "time ", line.ratio);
  }

 private:
  // The median aggregate where there is one, else the median of the runs.
  std::map<std::string, double> timesPerIteration() const {
    std::map<std::string, double> times = medians_;
    for (auto [name, values] : repeats_) {
      if (times.count(name) != 0 || values.empty()) continue;
      std::sort(values.begin(), values.end());
      const size_t n = values.size();
      times[name] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    return times;
  }

  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> repeats_;
};

// Runs the registered benchmarks, then prints the ratios of `pairs`.
inline int runWithPeerRatios(int argc, char** argv, const std::vector<PeerPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeerRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qxuf_bench

// The pairs of this benchmark executable: QXUF_BENCH_PEERS({"BM_A_Qxuf", "BM_A_Peer", kSpeed}, ...).
#define QXUF_BENCH_PEERS(...) \
  static const std::vector<qxuf_bench::PeerPair> g_qxufBenchPeers = {__VA_ARGS__}
#define QXUF_BENCH_MAIN() \
  int main(int argc, char** argv) { return qxuf_bench::runWithPeerRatios(argc, argv, g_qxufBenchPeers); }

#endif
