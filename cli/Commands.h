// The three commands of tavro-sms, each on a connected-to-be Client.
#pragma once

#include <istream>
#include <ostream>

#include "cli/Client.h"
#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"

namespace tavro::cli {

// Each prints the event lines on out and what went wrong on err, and returns the exit status.
int RunSend(const Options& options, Client& client, std::ostream& err);
int RunListen(const Options& options, Client& client, std::ostream& err);
// messages: the file's text; out takes the event lines and the summary, err the progress (a bar
// when terminal) and what went wrong.
int RunBulk(const Options& options, Client& client, std::istream& messages, std::ostream& out, std::ostream& err,
            bool terminal);

}  // namespace tavro::cli
