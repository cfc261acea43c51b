// web_component_peer: a TTavroSMSServer on the real driver, steered through its standard input,
// for the browser test: it is the program whose messages the inbox shows and that receives what
// the page sends as a phone.
//
//   web_component_peer --port SMPP_PORT
//
// Reads one JSON object a line: {"send": {"to": "+4930111222", "text": "..."}} or {"quit": true}.
// Writes one JSON object a line for each event of the component: {"event": "connected"},
// {"event": "created", "smsid": "..."}, {"event": "accepted" | "transmitted" | "delivered" |
// "undeliverable" | "rejected", "smsid": "..."}, {"event": "error", "code": N, "message": "..."},
// {"event": "received", "from": "...", "to": "...", "text": "..."}, {"event": "disconnected"}.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "component/TavroSMSServer.h"
#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"

namespace {

using nlohmann::json;

void Emit(const json& event) { std::cout << event.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl; }

void OnSmsEvent(tavro::TSMSSendEvent& event, const char* name) {
  event = [name](tavro::AnsiString smsid) { Emit({{"event", name}, {"smsid", smsid}}); };
}

// Handles one line of input; false when the peer is to end.
bool Handle(tavro::TTavroSMSServer& sms, const std::string& line) {
  json command;
  try {
    command = json::parse(line);
  } catch (const json::parse_error& e) {
    Emit({{"event", "bad-input"}, {"message", e.what()}});
    return true;
  }
  if (command.contains("quit")) return false;
  if (command.contains("send")) {
    const auto& send = command["send"];
    tavro::AnsiString smsid;
    sms.SendSMS(tavro::Utf8ToWide(send.value("to", "")), tavro::Utf8ToWide(send.value("text", "")), smsid);
    Emit({{"event", "created"}, {"smsid", smsid}});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--port") port = std::stoi(argv[i + 1]);
  if (port <= 0) {
    std::cerr << "usage: web_component_peer --port SMPP_PORT\n";
    return 2;
  }

  tavro::TTavroSMSServer sms;
  sms.ServerIP = "127.0.0.1";
  sms.ServerPort = port;
  sms.AutoReconnectIfLinkDown = true;
  sms.OnServerConnected = [] { Emit({{"event", "connected"}}); };
  sms.OnServerDisconnected = [] { Emit({{"event", "disconnected"}}); };
  sms.OnError = [](std::int32_t code, tavro::AnsiString message) {
    Emit({{"event", "error"}, {"code", code}, {"message", message}});
  };
  OnSmsEvent(sms.OnSMSAccepted, "accepted");
  OnSmsEvent(sms.OnSMSRejected, "rejected");
  OnSmsEvent(sms.OnSMSTransmitted, "transmitted");
  OnSmsEvent(sms.OnSMSDelivered, "delivered");
  OnSmsEvent(sms.OnSMSUndeliverable, "undeliverable");
  sms.OnSMSReceived = [](tavro::WideString from, tavro::WideString to, tavro::WideString text, tavro::WideString,
                         tavro::WideString) {
    Emit({{"event", "received"},
          {"from", tavro::WideToUtf8(from)},
          {"to", tavro::WideToUtf8(to)},
          {"text", tavro::WideToUtf8(text)}});
  };
  sms.SetActive(true);

  std::string buffered;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {tavro::MessageQueueFd(), POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0) continue;
    if (fds[1].revents & POLLIN) tavro::ProcessMessages();
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char chunk[4096];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) break;
      buffered.append(chunk, static_cast<std::size_t>(n));
      bool go = true;
      for (std::size_t nl; go && (nl = buffered.find('\n')) != std::string::npos;) {
        const std::string line = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        if (!line.empty()) go = Handle(sms, line);
      }
      if (!go) break;
    }
  }
  sms.SetActive(false);
  tavro::ProcessMessagesUntil([&] { return sms.ConnectionState() == "offline"; }, std::chrono::seconds(2));
  return 0;
}
