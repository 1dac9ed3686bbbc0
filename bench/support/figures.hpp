#pragma once
// How every benchmark reports: one "name: value unit" line per figure on
// standard output, so scripts and people read the same text.
//
// figure() prints a figure a benchmark computed itself (a ratio, a
// percentile). runAndReport() runs the registered Google Benchmark cases and
// prints, for each, its time per iteration and each of its counters.

#include <string_view>

namespace brimlock::bench {

void figure(std::string_view name, double value, std::string_view unit);

// Runs the registered benchmarks (argc/argv as for benchmark::Initialize) and
// prints their figures. Returns the process exit status.
int runAndReport(int argc, char** argv);

// Measured seconds per iteration of a registered benchmark after
// runAndReport(), or a negative value if it did not run. Lets a benchmark
// print a ratio between two of its cases.
double secondsPerIteration(std::string_view benchmarkName);

}  // namespace brimlock::bench
