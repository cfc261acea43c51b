// What became of one message in the end: one verdict, its reason in words, its exit status.
#pragma once

#include <string>

#include "cli/Client.h"

namespace tavro::cli {

enum class Verdict {
  Delivered,
  Undeliverable,
  Refused,   // by the driver, before it was sent
  NotTaken,  // by the message engine: refused, or not answered in time
  LinkLost,  // no answer before the link was lost; it may have been sent
  NoReport,  // accepted by the message engine, no delivery report
  NoAnswer,  // no answer in time; it may have been sent
  NotSent,   // never handed to the driver
};

struct Ending {
  Verdict verdict;
  // UTF-8, to follow "the message": "could not be delivered, as its delivery report says".
  std::string reason;
};

// For a message handed to the driver, once Client::Disconnect() has collected the driver's last
// word on it. linkLost: the link was lost during the run.
Ending EndingOf(const MessageOutcome& outcome, bool linkLost);
Ending NotSentEnding();

// The summary's name of the verdict: "delivered", "link lost", ...
const char* Label(Verdict verdict);

// Undeliverable, refused or not taken: a final "no" (exit status 1), not a missing answer.
bool NotDelivered(Verdict verdict);

}  // namespace tavro::cli
