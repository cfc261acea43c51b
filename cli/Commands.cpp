#include "cli/Commands.h"

#include "cli/BulkFile.h"
#include "cli/Progress.h"
#include "platform/AnsiCodePage.h"

namespace tavro::cli {

namespace {

using Clock = Client::Clock;

std::string Seconds(const Options& options) { return std::to_string(options.timeout.count()) + " seconds"; }

// Connects, or says why not; returns 0 when connected, else the exit status.
int ConnectOrExplain(const Options& options, Client& client, std::ostream& err) {
  switch (client.Connect(Clock::now() + options.timeout)) {
    case Client::ConnectResult::Connected:
      return kExitOk;
    case Client::ConnectResult::CouldNotConnect:
      err << "tavro-sms: could not connect to " << client.Address()
          << ". Is tavro-engine (or your SMSC) running there, and are --user and the password right?\n";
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
  return kExitNoConnection;
}

}  // namespace

int RunSend(const Options& options, Client& client, std::ostream& err) {
  const auto deadline = Clock::now() + options.timeout;
  if (const int status = ConnectOrExplain(options, client, err); status != kExitOk) return status;

  const WideString to = Utf8ToWide(options.to);
  if (options.waitReply) client.ExpectReplyFrom(to);
  const std::size_t index = client.Send(to, Utf8ToWide(options.text));
  auto replied = [&] { return client.ReplyArrived(); };
  client.RunUntil(
      [&] {
        const MessageOutcome& m = client.Outcome(index);
        return m.rejected || m.undeliverable || (m.delivered && (!options.waitReply || replied())) ||
               client.LinkLost();
      },
      deadline);

  const MessageOutcome& m = client.Outcome(index);
  int status = kExitOk;
  if (m.rejected) {
    err << "tavro-sms: the message was refused; the Error line above says why.\n";
    status = kExitNotDelivered;
  } else if (m.undeliverable) {
    err << "tavro-sms: the message could not be delivered to " << options.to << ".\n";
    status = kExitNotDelivered;
  } else if (m.delivered && options.waitReply && !replied()) {
    if (client.Interrupted()) {
      status = kExitInterrupted;
    } else {
      err << "tavro-sms: the message was delivered, but no reply came from " << options.to << " within "
          << Seconds(options) << ".\n";
      status = client.LinkLost() ? kExitNoConnection : kExitNoAnswer;
    }
  } else if (m.delivered) {
    status = kExitOk;
  } else if (client.LinkLost()) {
    err << "tavro-sms: the connection to " << client.Address()
        << " was lost before the message's delivery was reported.\n";
    status = kExitNoConnection;
  } else if (client.Interrupted()) {
    status = kExitInterrupted;
  } else if (m.accepted) {
    err << "tavro-sms: the message was accepted, but no delivery report came within " << Seconds(options)
        << "; give a longer --timeout to wait longer.\n";
    status = kExitNoAnswer;
  } else {
    err << "tavro-sms: the message engine did not answer within " << Seconds(options) << ".\n";
    status = kExitNoAnswer;
  }
  client.Disconnect();
  return status;
}

int RunListen(const Options& options, Client& client, std::ostream& err) {
  if (const int status = ConnectOrExplain(options, client, err); status != kExitOk) return status;
  // A listener is meant to stay: after a lost link the driver connects again by itself.
  client.Component().AutoReconnectIfLinkDown = true;
  client.RunUntil(
      [&] { return options.count > 0 && client.ReceivedCount() >= static_cast<std::size_t>(options.count); },
      Clock::time_point::max());
  client.Disconnect();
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
    return BulkCounts{static_cast<int>(messages.size()), static_cast<int>(client.Sent()), t.accepted, t.rejected,
                      t.delivered, t.undeliverable};
  };
  auto inFlight = [&] {
    const MessageTally& t = client.Tally();
    const auto answered = static_cast<std::size_t>(t.accepted + t.rejected);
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

  const BulkCounts final = counts();
  display.Finish(final);
  out << Summary(final) << std::flush;

  int status = kExitOk;
  if (client.Interrupted()) {
    status = kExitInterrupted;
  } else if (client.LinkLost()) {
    err << "tavro-sms: the connection to " << client.Address() << " was lost; " << (final.total - final.sent)
        << " messages were not sent.\n";
    status = kExitNoConnection;
  } else if (final.rejected > 0 || final.undeliverable > 0) {
    status = kExitNotDelivered;
  } else if (final.NoAnswer() > 0) {
    err << "tavro-sms: " << final.NoAnswer() << " messages had no last answer within " << Seconds(options)
        << " of the last progress.\n";
    status = kExitNoAnswer;
  }
  client.Disconnect();
  return status;
}

}  // namespace tavro::cli
