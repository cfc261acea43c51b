/*
 * Formats the counts of a bulk run and shows them as a bar redrawn in place or as plain lines.
 * Update skips unchanged counts, PrintLine lifts the bar out of the way of other output, and
 * Finish writes the last state and closes the display.
 */
#include "cli/Progress.h"

#include <algorithm>

namespace tavro::cli {

namespace {

std::string Counts(const BulkCounts& c, const char* separator) {
  return std::string("accepted ") + std::to_string(c.accepted) + separator + "rejected " + std::to_string(c.rejected) +
         separator + "delivered " + std::to_string(c.delivered) + separator + "undeliverable " +
         std::to_string(c.undeliverable);
}

}  // namespace

std::string ProgressBar(const BulkCounts& counts, int barWidth) {
  const int width = std::max(barWidth, 1);
  // Multiplies before dividing, as whole numbers would otherwise round to 0: 35 of 100 at width 30
  // gives 1050 / 100 = 10. An empty total shows a full bar and avoids a division by zero.
  const int filled = counts.total == 0 ? width : std::clamp(counts.Finished() * width / counts.total, 0, width);
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), ' ') + "] ";
  const std::string total = std::to_string(counts.total);
  std::string done = std::to_string(counts.Finished());
  // Pads to the width of the total, " 35/100", so the text after it does not shift as the number
  // grows.
  if (done.size() < total.size()) done.insert(0, total.size() - done.size(), ' ');
  return bar + done + "/" + total + "  " + Counts(counts, "  ");
}

std::string ProgressLine(const BulkCounts& counts) {
  return "progress: " + std::to_string(counts.Finished()) + "/" + std::to_string(counts.total) + " finished, sent " +
         std::to_string(counts.sent) + ", " + Counts(counts, ", ");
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
