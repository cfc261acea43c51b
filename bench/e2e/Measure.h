// What the end-to-end and scale benchmarks measure besides time: CPU, memory, latency spread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavro::bench {

using Clock = std::chrono::steady_clock;

// CPU time (user + system) of this process, all threads, so far.
double ProcessCpuSeconds();
// CPU time of this process's live child processes (the engine), read from /proc.
double ChildrenCpuSeconds();
// CPU time of each thread of this process so far, by thread id, with the thread's name.
struct ThreadCpu {
  std::string name;
  double seconds = 0;        // user and system
  double systemSeconds = 0;  // of which in the kernel
  // Context switches so far: the thread gave up the CPU (waited), or was made to.
  std::uint64_t voluntarySwitches = 0;
  std::uint64_t involuntarySwitches = 0;
};
std::map<int, ThreadCpu> ThreadCpuSeconds();
// "main 1.20 s (80% of the time, 10% of it in the kernel), ...": what each thread used between two
// readings, against the wall time between them.
std::string ThreadUsage(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                        double wallSeconds);

// Context switches of this process, every thread, so far, the ended ones included (getrusage).
struct Switches {
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
};
Switches ProcessSwitches();
// "main 12 + 3, tavroclient-io 40000 + 10, ...": the voluntary and involuntary switches of each
// thread between two readings, per message when count is not 0.
std::string ThreadSwitches(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                           std::size_t count);

// The process's peak resident set size so far.
std::size_t PeakRssBytes();

// Raises the soft limit of open files to the hard limit; returns the new soft limit.
std::size_t RaiseFileLimit();

struct Spread {
  double p50 = 0;
  double p99 = 0;
  double p999 = 0;
  double max = 0;
};
// Percentiles of the samples (sorted in place), nearest rank.
Spread Percentiles(std::vector<double>& samples);

// The smallest, the median and the largest of several runs' figures.
struct Range {
  double min = 0;
  double median = 0;
  double max = 0;
};
Range MinMedianMax(std::vector<double> figures);

// "1.23 MiB"-style text.
std::string Mebibytes(std::size_t bytes);

}  // namespace tavro::bench
