// What a program that uses this project as a library does: one component, connected to
// tavro-engine, sends a message to the echo number and waits for its delivery report and for the
// echo. Built by each of the consumer projects beside this file; with ECHO_CHECK_QT, as a Qt
// program whose events come through Qt's event loop and the package's TavroMessagePump.
//
//   echo_check HOST PORT     exits with 0 when both arrived, 1 with a reason on stderr when not
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "component/TavroSMSServer.h"
#include "platform/Messages.h"

#ifdef ECHO_CHECK_QT
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "qtloop/TavroMessagePump.h"

// Runs Qt's event loop until done() holds or the time is up; only the pump dispatches the
// component's messages.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QEventLoop loop;
  QTimer check;
  check.callOnTimeout([&] {
    if (done() || deadline.hasExpired()) loop.quit();
  });
  check.start(10);
  loop.exec();
  return done();
}
#else
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout) {
  return tavro::ProcessMessagesUntil(done, timeout);
}
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  using namespace std::chrono_literals;
#ifdef ECHO_CHECK_QT
  QCoreApplication application(argc, argv);
  tavro::TavroMessagePump pump;  // before the component, on its thread
#endif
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
  if (!WaitUntil([&] { return sms.ConnectionState() == "online"; }, 10s)) {
    std::fprintf(stderr, "no connection to %s:%s (state %s)\n", argv[1], argv[2], sms.ConnectionState().c_str());
    return 1;
  }
  tavro::AnsiString smsid;
  sms.SendSMS(u"+19995550101", text, smsid);
  const bool done = WaitUntil([&] { return delivered == smsid && echoed; }, 20s);
  sms.SetActive(false);
  if (!done) {
    std::fprintf(stderr, "SMS %s: %s\n", smsid.c_str(),
                 delivered != smsid ? "no delivery report within 20 s" : "no echo within 20 s");
    return 1;
  }
#ifdef ECHO_CHECK_QT
  if (pump.Dispatched() == 0) {
    std::fprintf(stderr, "the events did not come through TavroMessagePump\n");
    return 1;
  }
#endif
  std::printf("SMS %s delivered and echoed\n", smsid.c_str());
  return 0;
}
