// The report at the end of "tavro-sms bulk": a line for every message that was not delivered,
// saying why, then how many messages ended each way.
#pragma once

#include <string>
#include <vector>

#include "cli/BulkFile.h"
#include "cli/Outcome.h"

namespace tavro::cli {

struct BulkEnding {
  const BulkMessage* message;  // the file's line
  AnsiString smsid;            // empty when it was not sent
  Ending ending;
};

// "line 4 (+15551234, SMS ID 1234567): could not be delivered, as its delivery report says".
// The messages not sent are the end of the file, in one line. Then one count a line, every
// verdict always listed, so that a script can read them:
// "messages:      3\ndelivered:     2\nundeliverable: 1\n...".
std::string BulkReport(const std::vector<BulkEnding>& endings);

}  // namespace tavro::cli
