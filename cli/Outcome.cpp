/*
 * Reduces the record of one message to a verdict and a phrase that completes a sentence about it.
 * EndingOf tests the facts in order of weight: delivery reports, then rejections, then mere
 * acceptance, and silence last. The commands build their error texts and exit statuses on the
 * result.
 */
#include "cli/Outcome.h"

#include "cli/TerminalText.h"
#include "platform/AnsiCodePage.h"

namespace tavro::cli {

Ending EndingOf(const MessageOutcome& m, bool linkLost) {
  // Delivery is tested first, so it wins over a rejection recorded for the same message.
  if (m.delivered) return {Verdict::Delivered, "was delivered"};
  if (m.undeliverable) return {Verdict::Undeliverable, "could not be delivered, as its delivery report says"};
  switch (m.rejection) {
    case Rejection::Refused:
      // The text is widened first because TerminalText works on UTF-16 units; only then does it
      // become UTF-8.
      return {Verdict::Refused, "was refused before it was sent: " + WideToUtf8(TerminalText(AnsiToWide(m.refusal)))};
    case Rejection::NotTaken:
      // The component passes on no more than error 101, so which of the two it was is unknown.
      return {Verdict::NotTaken, "was not taken by the message engine: it refused it or did not answer in time"};
    case Rejection::LinkLost:
      return {Verdict::LinkLost, "had no answer before the connection was lost; it may have been sent"};
    case Rejection::GaveUp:
      return {Verdict::NoAnswer, "had no answer from the message engine in time; it may have been sent"};
    case Rejection::None:
      break;
  }
  if (m.accepted) {
    return {Verdict::NoReport, linkLost ? "was accepted by the message engine, but the connection was lost before "
                                          "its delivery report came"
                                        : "was accepted by the message engine, but no delivery report came in time"};
  }
  // Neither accepted nor rejected. A lost link is not mentioned here, so RunSend adds it to the
  // message itself.
  return {Verdict::NoAnswer, "had no answer from the message engine in time; it may have been sent"};
}

Ending NotSentEnding() { return {Verdict::NotSent, "was not sent: the run stopped before it"}; }

const char* Label(Verdict verdict) {
  switch (verdict) {
    case Verdict::Delivered:
      return "delivered";
    case Verdict::Undeliverable:
      return "undeliverable";
    case Verdict::Refused:
      return "refused";
    case Verdict::NotTaken:
      return "not taken";
    case Verdict::LinkLost:
      return "link lost";
    case Verdict::NoReport:
      return "no report";
    case Verdict::NoAnswer:
      return "no answer";
    case Verdict::NotSent:
      return "not sent";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

// Link lost, no report and no answer stay out because the message may have arrived; RunBulk counts
// them apart.
bool NotDelivered(Verdict verdict) {
  return verdict == Verdict::Undeliverable || verdict == Verdict::Refused || verdict == Verdict::NotTaken;
}

}  // namespace tavro::cli
