// The progress of "tavro-sms bulk": a bar on a terminal, plain lines elsewhere.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace tavro::cli {

// How the messages of a run have ended so far, in the categories of the run's summary (the
// report's "not sent" is total - sent).
struct BulkCounts {
  int total = 0;  // messages in the file
  int sent = 0;
  int accepted = 0;
  int delivered = 0;
  int undeliverable = 0;
  int refused = 0;
  int notTaken = 0;
  int linkLost = 0;
  int noReport = 0;  // only at the end: accepted, and no report came
  int noAnswer = 0;

  // Messages with a last word.
  int Finished() const { return delivered + undeliverable + refused + notTaken + linkLost + noReport + noAnswer; }
  int NoAnswer() const { return sent - Finished(); }
  bool operator==(const BulkCounts&) const = default;
};

// "[#######             ]  35/100  accepted 40  delivered 35  not taken 2", the bar barWidth
// characters wide and filled by the share of finished messages; of the other categories only
// those that happened, so that the line fits a terminal.
std::string ProgressBar(const BulkCounts& counts, int barWidth);
// "progress: 35/100 finished, sent 40, accepted 40, delivered 35, undeliverable 0, refused 0,
// not taken 0, link lost 0, no report 0, no answer 0"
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
