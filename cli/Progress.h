// The progress of "tavro-sms bulk": a bar on a terminal, plain lines elsewhere.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace tavro::cli {

struct BulkCounts {
  int total = 0;  // messages in the file
  int sent = 0;
  int accepted = 0;
  int rejected = 0;
  int delivered = 0;
  int undeliverable = 0;

  // Messages with a last word: refused, delivered or undeliverable.
  int Finished() const { return rejected + delivered + undeliverable; }
  int NoAnswer() const { return sent - Finished(); }
  bool operator==(const BulkCounts&) const = default;
};

// "[#######             ]  35/100  accepted 40  rejected 0  delivered 35  undeliverable 0",
// the bar barWidth characters wide and filled by the share of finished messages.
std::string ProgressBar(const BulkCounts& counts, int barWidth);
// "progress: 35/100 finished, sent 40, accepted 40, rejected 0, delivered 35, undeliverable 0"
std::string ProgressLine(const BulkCounts& counts);

// The progress goes to its own stream (the standard error), the lines printed meanwhile to theirs
// (the standard output); on a terminal both usually show in one window.
class ProgressDisplay {
 public:
  // terminal: the progress stream is one; the bar is redrawn in place. Otherwise a plain progress
  // line is printed at most every interval.
  ProgressDisplay(std::ostream& lines, std::ostream& progress, bool terminal,
                  std::chrono::milliseconds interval = std::chrono::seconds(1));

  void Update(const BulkCounts& counts);
  // A line of its own on the lines' stream, shown above the bar.
  void PrintLine(const std::string& line);
  // The last state, and the end of the bar's line.
  void Finish(const BulkCounts& counts);

 private:
  void Draw();

  std::ostream& lines_;
  std::ostream& progress_;
  bool terminal_;
  std::chrono::milliseconds interval_;
  BulkCounts shown_;  // on the bar
  bool drawn_ = false;
  std::optional<BulkCounts> printed_;  // in the last plain line
  std::chrono::steady_clock::time_point lastPlain_{};
};

}  // namespace tavro::cli
