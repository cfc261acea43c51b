/*
 * Builds the report in one walk over the endings, which counts the verdicts and adds a line at
 * once for a message that was tried and not delivered. Messages that were not sent are only
 * remembered, then summed up in one line after the walk, and the table of counts closes the text.
 */
#include "cli/BulkReport.h"

#include <array>

#include "platform/AnsiCodePage.h"

namespace tavro::cli {

namespace {

// Sets the order of the printed counts. Its size is also that of the array indexed by verdict
// value, so a new verdict must be added here too.
constexpr std::array kVerdicts{Verdict::Delivered, Verdict::Undeliverable, Verdict::Refused,  Verdict::NotTaken,
                               Verdict::LinkLost,  Verdict::NoReport,      Verdict::NoAnswer, Verdict::NotSent};

std::string CountLine(const std::string& label, std::size_t count) {
  std::string line = label + ":";
  // Pads to 15 columns but leaves at least one blank: "messages:" has 9 characters and gets 6
  // blanks, "undeliverable:" has 14 and gets 1.
  line.resize(std::max<std::size_t>(line.size() + 1, 15), ' ');
  return line + std::to_string(count) + "\n";
}

}  // namespace

std::string BulkReport(const std::vector<BulkEnding>& endings) {
  std::string text;
  std::array<std::size_t, kVerdicts.size()> counts{};
  const BulkEnding* firstNotSent = nullptr;
  std::size_t notSent = 0;
  for (const BulkEnding& e : endings) {
    ++counts[static_cast<std::size_t>(e.ending.verdict)];
    if (e.ending.verdict == Verdict::Delivered) continue;
    if (e.ending.verdict == Verdict::NotSent) {
      if (firstNotSent == nullptr) firstNotSent = &e;
      ++notSent;
      continue;
    }
    text += "line " + std::to_string(e.message->line) + " (" + e.message->number + ", SMS ID " +
            WideToUtf8(AnsiToWide(e.smsid)) + "): " + e.ending.reason + "\n";
  }
  if (notSent == 1) {
    text += "line " + std::to_string(firstNotSent->message->line) + " (" + firstNotSent->message->number +
            "): " + firstNotSent->ending.reason + "\n";
  } else if (notSent > 1) {
    // The range takes the unsent messages to be the tail of the list. Their count is given apart,
    // because skipped lines may lie between the two line numbers.
    text += "lines " + std::to_string(firstNotSent->message->line) + " to " +
            std::to_string(endings.back().message->line) + " (" + std::to_string(notSent) +
            " messages): were not sent: the run stopped before them\n";
  }
  text += CountLine("messages", endings.size());
  for (Verdict verdict : kVerdicts) text += CountLine(Label(verdict), counts[static_cast<std::size_t>(verdict)]);
  return text;
}

}  // namespace tavro::cli
