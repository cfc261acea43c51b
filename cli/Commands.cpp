#include "cli/Commands.h"

#include "cli/BulkFile.h"
#include "cli/BulkReport.h"
#include "cli/Outcome.h"
#include "cli/Progress.h"
#include "platform/AnsiCodePage.h"

namespace tavro::cli {

namespace {

using Clock = Client::Clock;

std::string Seconds(const Options& options) { return std::to_string(options.timeout.count()) + " seconds"; }

// Connects, or says why not; returns 0 when connected, else the exit status.
int ConnectOrExplain(const Options& options, Client& client, std::ostream& err) {
  // The connection gets a full timeout counted from here, whatever deadline the caller keeps for
  // itself.
  switch (client.Connect(Clock::now() + options.timeout)) {
    case Client::ConnectResult::Connected:
      return kExitOk;
    case Client::ConnectResult::CouldNotConnect:
      // Without a reason from the client, the message falls back on a hint about what to check.
      if (!client.ConnectError().empty()) {
        err << "tavro-sms: could not connect to " << client.Address() << ": " << client.ConnectError() << "\n";
      } else {
        err << "tavro-sms: could not connect to " << client.Address()
            << ". Is tavro-engine (or your SMSC) running there? Check --server and --port.\n";
      }
      return kExitNoConnection;
    case Client::ConnectResult::TimedOut:
      err << "tavro-sms: no connection to " << client.Address() << " within " << Seconds(options)
          << "; check the address and port, or give a longer --timeout.\n";
      client.Disconnect();
      return kExitNoConnection;
    case Client::ConnectResult::Interrupted:
      client.Disconnect();
      return kExitInterrupted;
  }
  // Each listed result returns above; this gives the function a value for any other.
  return kExitNoConnection;
}

// Adds a message's ending to its category of the progress.
void Count(Verdict verdict, BulkCounts& counts) {
  switch (verdict) {
    case Verdict::Delivered:
      ++counts.delivered;
      break;
    case Verdict::Undeliverable:
      ++counts.undeliverable;
      break;
    case Verdict::Refused:
      ++counts.refused;
      break;
    case Verdict::NotTaken:
      ++counts.notTaken;
      break;
    case Verdict::LinkLost:
      ++counts.linkLost;
      break;
    case Verdict::NoReport:
      ++counts.noReport;
      break;
    case Verdict::NoAnswer:
      ++counts.noAnswer;
      break;
    case Verdict::NotSent:
      break;  // total - sent
  }
}

}  // namespace

int RunSend(const Options& options, Client& client, std::ostream& err) {
  const auto deadline = Clock::now() + options.timeout;
  if (const int status = ConnectOrExplain(options, client, err); status != kExitOk) return status;

  const WideString to = Utf8ToWide(options.to);
  if (options.waitReply) client.ExpectReplyFrom(to);
  const std::size_t index = client.Send(to, Utf8ToWide(options.text));
  client.RunUntil(
      [&] {
        const MessageOutcome& m = client.Outcome(index);
        return m.rejected || m.undeliverable || (m.delivered && (!options.waitReply || client.ReplyArrived())) ||
               client.LinkLost();
      },
      deadline);
  const bool interrupted = client.Interrupted();
  client.Disconnect();  // and the driver's last word on the message, if it was still to come

  const Ending ending = EndingOf(client.Outcome(index), client.LinkLost());
  const std::string message = "tavro-sms: the message to " + options.to + " " + ending.reason;
  switch (ending.verdict) {
    case Verdict::Delivered:
      if (!options.waitReply || client.ReplyArrived()) return kExitOk;
      if (interrupted) return kExitInterrupted;
      if (client.LinkLost()) {
        err << message << ", but the connection to " << client.Address() << " was lost before a reply came.\n";
        return kExitNoConnection;
      }
      err << message << ", but no reply came within " << Seconds(options) << ".\n";
      return kExitNoAnswer;
    case Verdict::Undeliverable:
    case Verdict::Refused:
    case Verdict::NotTaken:
      err << message << ".\n";
      return kExitNotDelivered;
    case Verdict::LinkLost:
      err << message << ".\n";
      return kExitNoConnection;
    case Verdict::NoReport:
    case Verdict::NoAnswer:
    case Verdict::NotSent:
      if (interrupted) return kExitInterrupted;
      // The driver's own verdict stands: a link that a silent engine then loses was not why.
      if (client.LinkLost() && client.Outcome(index).rejection != Rejection::NoAnswer) {
        err << message;
        // The reason for a missing report names the lost connection itself.
        if (ending.verdict != Verdict::NoReport) err << "; the connection to " << client.Address() << " was lost";
        err << ".\n";
        return kExitNoConnection;
      }
      if (client.Outcome(index).rejection == Rejection::NoAnswer) {
        // The driver's own wait for the answer ran out, not the program's.
        err << message << ". The links file's response_timeout_ms sets how long the driver waits for an answer.\n";
      } else {
        err << message << ". A longer --timeout (now " << Seconds(options) << ") waits longer.\n";
      }
      return kExitNoAnswer;
  }
  return kExitNoAnswer;
}

int RunListen(const Options& options, Client& client, std::ostream& err) {
  if (const int status = ConnectOrExplain(options, client, err); status != kExitOk) return status;
  // A listener is meant to stay: after a lost link the driver connects again by itself.
  client.Component().AutoReconnectIfLinkDown = true;
  // With a count of 0 the condition never holds and the deadline is never reached, so the wait
  // lasts until an interrupt. With 3 it ends once three messages are in. The test for a positive
  // count comes first, so a negative one is never cast to a huge unsigned number.
  client.RunUntil(
      [&] { return options.count > 0 && client.ReceivedCount() >= static_cast<std::size_t>(options.count); },
      Clock::time_point::max());
  client.Disconnect();
  // An interrupt is the normal way to end listening, so it gives 0 here and not 130.
  return kExitOk;
}

int RunBulk(const Options& options, Client& client, std::istream& messagesIn, std::ostream& out, std::ostream& err,
            bool terminal) {
  std::vector<BulkMessage> messages;
  try {
    messages = ReadBulkMessages(messagesIn);
  } catch (const BulkFileError& e) {
    err << "tavro-sms: " << options.file << ": " << e.what() << "\n";
    return kExitUsage;
  }
  if (messages.empty()) {
    err << "tavro-sms: " << options.file << " holds no messages.\n";
    return kExitUsage;
  }
  if (const int status = ConnectOrExplain(options, client, err); status != kExitOk) return status;

  ProgressDisplay display(out, err, terminal);
  client.PrintMessageEvents(false);
  client.PrintTo([&](const std::string& line) { display.PrintLine(line); });

  // A few messages in flight at a time, so the driver's queue is never flooded.
  constexpr std::size_t kInFlight = 16;
  auto counts = [&] {
    const MessageTally& t = client.Tally();
    BulkCounts c;
    c.total = static_cast<int>(messages.size());
    c.sent = static_cast<int>(client.Sent());
    c.accepted = t.accepted;
    c.delivered = t.delivered;
    c.undeliverable = t.undeliverable;
    c.refused = t.refused;
    c.notTaken = t.notTaken;
    c.linkLost = t.linkLost;
    c.noAnswer = t.noAnswer;
    return c;
  };
  auto inFlight = [&] {
    const MessageTally& t = client.Tally();
    const auto answered = static_cast<std::size_t>(t.accepted) + static_cast<std::size_t>(t.rejected);
    return client.Sent() > answered ? client.Sent() - answered : 0;
  };

  std::size_t next = 0;
  auto lastProgress = Clock::now();
  for (;;) {
    while (next < messages.size() && inFlight() < kInFlight && !client.LinkLost()) {
      client.Send(Utf8ToWide(messages[next].number), Utf8ToWide(messages[next].text));
      ++next;
    }
    const BulkCounts before = counts();
    display.Update(before);
    if (before.sent == before.total && before.NoAnswer() == 0) break;
    if (client.LinkLost() || client.Interrupted()) break;
    if (Clock::now() - lastProgress >= options.timeout) break;
    client.RunUntil([&] { return !(counts() == before); },
                    std::min(Clock::now() + std::chrono::milliseconds(250), lastProgress + options.timeout));
    if (!(counts() == before)) lastProgress = Clock::now();
  }
  const bool interrupted = client.Interrupted();
  client.Disconnect();  // and the driver's last word on every message it was given

  std::vector<BulkEnding> endings;
  endings.reserve(messages.size());
  std::size_t notDelivered = 0, unanswered = 0, lost = 0;
  // The last progress counts what the report below counts, message by message.
  BulkCounts last = counts();
  last.delivered = last.undeliverable = last.refused = last.notTaken = last.linkLost = last.noReport = last.noAnswer =
      0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const bool sent = i < client.Sent();
    const Ending ending = sent ? EndingOf(client.Outcome(i), client.LinkLost()) : NotSentEnding();
    if (NotDelivered(ending.verdict)) {
      ++notDelivered;
    } else if (ending.verdict == Verdict::LinkLost) {
      ++lost;
    } else if (ending.verdict != Verdict::Delivered && ending.verdict != Verdict::NotSent) {
      ++unanswered;
    }
    Count(ending.verdict, last);
    endings.push_back({&messages[i], sent ? client.Outcome(i).smsid : AnsiString(), ending});
  }
  display.Finish(last);
  out << BulkReport(endings) << std::flush;

  const std::size_t notSent = messages.size() - client.Sent();
  if (interrupted) return kExitInterrupted;
  if (client.LinkLost()) {
    err << "tavro-sms: the connection to " << client.Address() << " was lost: " << lost
        << " messages had no answer and may have been sent, " << notSent
        << " were not sent; the report above says what became of each message.\n";
    return kExitNoConnection;
  }
  if (notDelivered > 0) {
    err << "tavro-sms: " << notDelivered << " messages were not delivered; the report above says why.\n";
    return kExitNotDelivered;
  }
  if (unanswered + notSent > 0) {
    err << "tavro-sms: " << unanswered + notSent << " messages had no last answer within " << Seconds(options)
        << " of the last progress; the report above names them.\n";
    return kExitNoAnswer;
  }
  return kExitOk;
}

}  // namespace tavro::cli
