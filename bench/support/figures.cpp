/*
 * Runs the registered Google Benchmark cases with a reporter that prints each finished run through
 * figure() and keeps its seconds in one map shared by the process. secondsPerIteration() reads
 * that map, so it has answers only after runAndReport().
 */
#include "figures.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace brimlock::bench {
namespace {

// The transparent std::less<> lets find() take a string_view without building a string.
std::map<std::string, double, std::less<>>& measured() {
  static std::map<std::string, double, std::less<>> m;
  return m;
}

// Prints "name: value unit" for each finished run instead of the usual table.
class FigureReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // A skipped run leaves no entry, so secondsPerIteration() gives -1 for it.
      if (run.skipped) continue;
      const std::string name = run.benchmark_name();
      // The multiplier is units per second: 250 ns / 1e9 gives 2.5e-7 s.
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      measured()[name] = seconds;
      figure(name + " time", seconds * 1e9, "ns");
      for (const auto& [counter, value] : run.counters) {
        std::string unit = "";
        if (value.flags & benchmark::Counter::kIsRate) unit = "/s";
        figure(name + " " + counter, value.value, unit);
      }
    }
  }
};

}  // namespace

void figure(std::string_view name, double value, std::string_view unit) {
  if (unit.empty()) {
    // A string_view need not end in a null, so the precision bounds the read.
    std::printf("%.*s: %.6g\n", static_cast<int>(name.size()), name.data(), value);
  } else {
    std::printf("%.*s: %.6g %.*s\n", static_cast<int>(name.size()), name.data(), value, static_cast<int>(unit.size()),
                unit.data());
  }
  std::fflush(stdout);
}

int runAndReport(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

double secondsPerIteration(std::string_view benchmarkName) {
  auto it = measured().find(benchmarkName);
  return it == measured().end() ? -1.0 : it->second;
}

}  // namespace brimlock::bench
