#include "Measure.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavro::bench {
namespace {

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

struct CpuTimes {
  double user = 0;
  double system = 0;
};

// utime and stime of one process or thread, fields 14 and 15 of /proc/PID/stat, in seconds.
CpuTimes ProcCpuTimes(const std::string& pid) {
  // The argument may also be a path below /proc: ThreadCpuSeconds passes "self/task/" and a thread
  // ID.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // The command name (field 2) may hold blanks: count fields after its closing parenthesis.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  // Skips the parenthesis and the blank after it. In "42 (my app) S 1", the first word read is
  // "S", which is field 3, so the count starts at 3.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 s.
  const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return CpuTimes{static_cast<double>(utime) / ticks, static_cast<double>(stime) / ticks};
}

double ProcCpuSeconds(const std::string& pid) {
  const CpuTimes times = ProcCpuTimes(pid);
  return times.user + times.system;
}

}  // namespace

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Sums over the children present now. One that has exited and been reaped drops out, so a
// difference is meaningful only while the same children live through both readings.
double ChildrenCpuSeconds() {
  // Children of every thread of this process: the engine may have been started by any of them.
  double total = 0;
  // With an error code, a directory that cannot be opened gives an empty loop rather than an
  // exception.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    std::string pid;
    while (children >> pid) total += ProcCpuSeconds(pid);
  }
  return total;
}

std::map<int, ThreadCpu> ThreadCpuSeconds() {
  std::map<int, ThreadCpu> threads;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string tid = task.path().filename().string();
    std::ifstream comm(task.path() / "comm");
    ThreadCpu thread;
    std::getline(comm, thread.name);
    const CpuTimes times = ProcCpuTimes("self/task/" + tid);
    thread.seconds = times.user + times.system;
    thread.systemSeconds = times.system;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      const auto value = [&line] { return std::stoull(line.substr(line.find(':') + 1)); };
      if (line.starts_with("voluntary_ctxt_switches:")) thread.voluntarySwitches = value();
      if (line.starts_with("nonvoluntary_ctxt_switches:")) thread.involuntarySwitches = value();
    }
    threads[std::stoi(tid)] = thread;
  }
  return threads;
}

std::string ThreadUsage(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                        double wallSeconds) {
  std::string text;
  // Walks the later snapshot: a thread started in between counts from zero, and one that has ended
  // is not listed.
  for (const auto& [tid, thread] : after) {
    const auto earlier = before.find(tid);
    const double used = thread.seconds - (earlier == before.end() ? 0.0 : earlier->second.seconds);
    const double system = thread.systemSeconds - (earlier == before.end() ? 0.0 : earlier->second.systemSeconds);
    // Leaves out idle threads and also keeps the division by used below from dividing by zero.
    if (used <= 0) continue;
    char line[192];
    // On Linux the main thread's ID equals the process ID.
    const std::string name = tid == ::getpid() ? std::string("main") : thread.name + "#" + std::to_string(tid);
    std::snprintf(line, sizeof line, "%s%s %.2f s (%.0f%% of the time, %.0f%% of it in the kernel)",
                  text.empty() ? "" : ", ", name.c_str(), used, wallSeconds > 0 ? 100.0 * used / wallSeconds : 0.0,
                  100.0 * system / used);
    text += line;
  }
  return text;
}

Switches ProcessSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return Switches{static_cast<std::uint64_t>(usage.ru_nvcsw), static_cast<std::uint64_t>(usage.ru_nivcsw)};
}

std::string ThreadSwitches(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                           std::size_t count) {
  std::string text;
  for (const auto& [tid, thread] : after) {
    const auto earlier = before.find(tid);
    const bool seen = earlier != before.end();
    const std::uint64_t voluntary = thread.voluntarySwitches - (seen ? earlier->second.voluntarySwitches : 0);
    const std::uint64_t involuntary = thread.involuntarySwitches - (seen ? earlier->second.involuntarySwitches : 0);
    if (voluntary + involuntary == 0) continue;
    char line[192];
    const std::string name = tid == ::getpid() ? std::string("main") : thread.name + "#" + std::to_string(tid);
    if (count > 0) {
      std::snprintf(line, sizeof line, "%s%s %.3f + %.3f", text.empty() ? "" : ", ", name.c_str(),
                    static_cast<double>(voluntary) / static_cast<double>(count),
                    static_cast<double>(involuntary) / static_cast<double>(count));
    } else {
      std::snprintf(line, sizeof line, "%s%s %llu + %llu", text.empty() ? "" : ", ", name.c_str(),
                    static_cast<unsigned long long>(voluntary), static_cast<unsigned long long>(involuntary));
    }
    text += line;
  }
  return text;
}

std::size_t PeakRssBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

std::size_t RaiseFileLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < limit.rlim_max) {
    // A process may raise its soft limit up to the hard one without privileges. The limit is then
    // read again, so the value returned is the one in force.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

Spread Percentiles(std::vector<double>& samples) {
  Spread spread;
  if (samples.empty()) return spread;
  std::sort(samples.begin(), samples.end());
  const auto rank = [&](double q) {
    // Nearest rank, so the result is a real sample: with 50 samples, p50 is the 25th (index 24),
    // and p99 gives ceil(49.5) = 50, the largest.
    const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
    return samples[std::min(samples.size() - 1, index == 0 ? 0 : index - 1)];
  };
  spread.p50 = rank(0.50);
  spread.p99 = rank(0.99);
  spread.p999 = rank(0.999);
  spread.max = samples.back();
  return spread;
}

// Takes a copy, so sorting leaves the caller's figures in run order. An even count averages the
// middle two: 1, 2, 4, 10 gives 3.
Range MinMedianMax(std::vector<double> figures) {
  if (figures.empty()) return {};
  std::sort(figures.begin(), figures.end());
  const std::size_t n = figures.size();
  const double median = n % 2 == 1 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
  return Range{figures.front(), median, figures.back()};
}

std::string Mebibytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace tavro::bench
