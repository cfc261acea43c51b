#include "cli/Outcome.h"

#include <string_view>

#include "cli/TerminalText.h"
#include "platform/AnsiCodePage.h"

namespace tavro::cli {

namespace {

std::string Shown(const AnsiString& text) { return WideToUtf8(TerminalText(AnsiToWide(text))); }

// The driver's "the message engine refused it: ESME_..." as "it refused it: ESME_...".
std::string AfterTheEngine(const AnsiString& reason) {
  constexpr std::string_view kEngine = "the message engine ";
  return reason.rfind(kEngine, 0) == 0 ? "it " + Shown(reason.substr(kEngine.size())) : Shown(reason);
}

}  // namespace

Ending EndingOf(const MessageOutcome& m, bool linkLost) {
  if (m.delivered) return {Verdict::Delivered, "was delivered"};
  if (m.undeliverable) return {Verdict::Undeliverable, "could not be delivered, as its delivery report says"};
  switch (m.rejection) {
    case Rejection::Refused:
      return {Verdict::Refused, "was refused before it was sent: " + Shown(m.refusal)};
    case Rejection::NotTaken:
      // Without the driver's reason it may as well have been a submit left unanswered.
      if (m.failure.empty()) {
        return {Verdict::NotTaken, "was not taken by the message engine: it refused it or did not answer in time"};
      }
      return {Verdict::NotTaken, "was not taken by the message engine: " + AfterTheEngine(m.failure)};
    case Rejection::NoAnswer:
      return {Verdict::NoAnswer, "had " + Shown(m.failure) + "; it may have been sent"};
    case Rejection::LinkLost:
      return {Verdict::LinkLost, "had no answer before the connection was lost; it may have been sent"};
    case Rejection::GaveUp:
      // Still waiting in the driver's queue when the run ended.
      if (m.failure.rfind("disconnected before it was sent", 0) == 0) {
        return {Verdict::NoAnswer, "was not sent before the run ended: it was still waiting for its turn"};
      }
      return {Verdict::NoAnswer, "had no answer from the message engine in time; it may have been sent"};
    case Rejection::None:
      break;
  }
  if (m.accepted) {
    return {Verdict::NoReport, linkLost ? "was accepted by the message engine, but the connection was lost before "
                                          "its delivery report came"
                                        : "was accepted by the message engine, but no delivery report came in time"};
  }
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
