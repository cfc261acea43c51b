#include "cli/Progress.h"

#include <algorithm>

namespace tavro::cli {

namespace {

// The categories after "accepted", in the order of the run's summary.
struct Category {
  const char* label;
  int BulkCounts::*count;
};
constexpr Category kCategories[] = {
    {"delivered", &BulkCounts::delivered}, {"undeliverable", &BulkCounts::undeliverable},
    {"refused", &BulkCounts::refused},     {"not taken", &BulkCounts::notTaken},
    {"link lost", &BulkCounts::linkLost},  {"no report", &BulkCounts::noReport},
    {"no answer", &BulkCounts::noAnswer},
};

}  // namespace

std::string ProgressBar(const BulkCounts& counts, int barWidth) {
  const int width = std::max(barWidth, 1);
  const int filled = counts.total == 0 ? width : std::clamp(counts.Finished() * width / counts.total, 0, width);
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), ' ') + "] ";
  const std::string total = std::to_string(counts.total);
  std::string done = std::to_string(counts.Finished());
  if (done.size() < total.size()) done.insert(0, total.size() - done.size(), ' ');
  std::string line = bar + done + "/" + total + "  accepted " + std::to_string(counts.accepted);
  for (const Category& c : kCategories) {
    const int n = counts.*c.count;
    if (n > 0 || c.count == &BulkCounts::delivered) line += std::string("  ") + c.label + " " + std::to_string(n);
  }
  return line;
}

std::string ProgressLine(const BulkCounts& counts) {
  std::string line = "progress: " + std::to_string(counts.Finished()) + "/" + std::to_string(counts.total) +
                     " finished, sent " + std::to_string(counts.sent) + ", accepted " + std::to_string(counts.accepted);
  for (const Category& c : kCategories) line += std::string(", ") + c.label + " " + std::to_string(counts.*c.count);
  return line;
}

ProgressDisplay::ProgressDisplay(std::ostream& lines, std::ostream& progress, bool terminal,
                                 std::chrono::milliseconds interval)
    : lines_(lines), progress_(progress), terminal_(terminal), interval_(interval) {}

void ProgressDisplay::Update(const BulkCounts& counts) {
  if (terminal_) {
    if (drawn_ && counts == shown_) return;
    shown_ = counts;
    Draw();
    return;
  }
  if (printed_ && counts == *printed_) return;
  const auto now = std::chrono::steady_clock::now();
  // Counts skipped here are not recorded as printed, so a later Update or Finish still shows them.
  if (printed_ && now - lastPlain_ < interval_) return;
  lastPlain_ = now;
  printed_ = counts;
  progress_ << ProgressLine(counts) << '\n' << std::flush;
}

void ProgressDisplay::PrintLine(const std::string& line) {
  const bool bar = terminal_ && drawn_;
  // Returns to the first column and erases the line. The flush must come before the line is
  // written, since the two streams may share one terminal.
  if (bar) progress_ << "\r\033[K" << std::flush;
  lines_ << line << '\n' << std::flush;
  if (bar) Draw();
}

void ProgressDisplay::Finish(const BulkCounts& counts) {
  if (terminal_) {
    shown_ = counts;
    Draw();
    progress_ << '\n' << std::flush;
  } else if (!printed_ || !(*printed_ == counts)) {
    printed_ = counts;
    progress_ << ProgressLine(counts) << '\n' << std::flush;
  }
  // Keeps a later PrintLine from drawing the bar again.
  drawn_ = false;
}

void ProgressDisplay::Draw() {
  progress_ << "\r\033[K" << ProgressBar(shown_, 30) << std::flush;
  drawn_ = true;
}

}  // namespace tavro::cli
