// What a program that uses this project as a library does: one component, connected to
// tavro-engine, sends a message to the echo number and waits for its delivery report and for the
// echo. Built by each of the consumer projects beside this file.
//
//   echo_check HOST PORT     exits with 0 when both arrived, 1 with a reason on stderr when not
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "component/TavroSMSServer.h"
#include "platform/Messages.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  using namespace std::chrono_literals;
  const tavro::WideString text = u"Hello from a program that uses Tavro";

  tavro::TTavroSMSServer sms;
  sms.ServerIP = argv[1];
  sms.ServerPort = std::atoi(argv[2]);
  tavro::AnsiString delivered;
  bool echoed = false;
  sms.OnError = [](std::int32_t code, tavro::AnsiString message) {
    std::fprintf(stderr, "error %d: %s\n", static_cast<int>(code), message.c_str());
  };
  sms.OnSMSDelivered = [&](tavro::AnsiString smsid) { delivered = smsid; };
  sms.OnSMSReceived = [&](tavro::WideString, tavro::WideString, tavro::WideString messagedata, tavro::WideString,
                          tavro::WideString) { echoed = echoed || messagedata == text; };

  sms.SetActive(true);
  if (!tavro::ProcessMessagesUntil([&] { return sms.ConnectionState() == "online"; }, 10s)) {
    std::fprintf(stderr, "no connection to %s:%s (state %s)\n", argv[1], argv[2], sms.ConnectionState().c_str());
    return 1;
  }
  tavro::AnsiString smsid;
  sms.SendSMS(u"+19995550101", text, smsid);
  const bool done = tavro::ProcessMessagesUntil([&] { return delivered == smsid && echoed; }, 20s);
  sms.SetActive(false);
  if (!done) {
    std::fprintf(stderr, "SMS %s: %s\n", smsid.c_str(),
                 delivered != smsid ? "no delivery report within 20 s" : "no echo within 20 s");
    return 1;
  }
  std::printf("SMS %s delivered and echoed\n", smsid.c_str());
  return 0;
}
