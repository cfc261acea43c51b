// What the component tests share: a log of the component's events, the driver calls formatted
// as text, and a fixture with one fresh component on the double.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/TavroSMSServer.h"
#include "platform/AnsiCodePage.h"
#include "tests/driver_double/DriverDouble.h"

namespace tavro {

// Every event of a component as one line, e.g. "Error(202,link lost)", "Accepted(5208734)",
// "Received(+1|+2|Hello|SMS:TEXT|op)" (wide texts in UTF-8), with the thread it ran on.
class EventLog {
 public:
  void Attach(TTavroSMSServer& c) {
    c.OnServerConnecting = [this] { Add("Connecting"); };
    c.OnServerConnected = [this] { Add("Connected"); };
    c.OnServerCouldNotConnect = [this] { Add("CouldNotConnect"); };
    c.OnServerDisconnected = [this] { Add("Disconnected"); };
    c.OnError = [this](std::int32_t code, AnsiString message) {
      Add("Error(" + std::to_string(code) + "," + message + ")");
    };
    c.OnSMSTransmitted = [this](AnsiString id) { Add("Transmitted(" + id + ")"); };
    c.OnSMSReceived = [this](WideString originator, WideString recepient, WideString messagedata,
                             WideString messagetype, WideString operator_) {
      Add("Received(" + WideToUtf8(originator) + "|" + WideToUtf8(recepient) + "|" + WideToUtf8(messagedata) + "|" +
          WideToUtf8(messagetype) + "|" + WideToUtf8(operator_) + ")");
    };
    c.OnSMSUndeliverable = [this](AnsiString id) { Add("Undeliverable(" + id + ")"); };
    c.OnSMSDelivered = [this](AnsiString id) { Add("Delivered(" + id + ")"); };
    c.OnSMSAccepted = [this](AnsiString id) { Add("Accepted(" + id + ")"); };
    c.OnSMSRejected = [this](AnsiString id) { Add("Rejected(" + id + ")"); };
  }

  void Add(std::string line) {
    lines.push_back(std::move(line));
    threads.push_back(std::this_thread::get_id());
  }
  void Clear() {
    lines.clear();
    threads.clear();
  }

  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
};

// A driver call as text: "setLogin(127.0.0.1,9334,admin,PASSWORD)", "connect", "disconnect",
// "envelope:<payload>"; a null payload of a command shows as nothing, a non-null one after ':'.
inline std::string FormatCall(const DriverCall& call) {
  switch (call.kind) {
    case DriverCall::Kind::CreateTransportDriver:
      return "create(" + std::to_string(call.instance) + ")";
    case DriverCall::Kind::SetLogin:
      return "setLogin(" + call.server + "," + std::to_string(call.port) + "," + call.user + "," + call.password + ")";
    case DriverCall::Kind::InfoReceivedStart:
      return call.payload ? call.command + ":" + *call.payload : call.command;
    case DriverCall::Kind::InfoReceivedEnd:
      return "end";
  }
  return "?";
}

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverDouble::Get().Reset();
    component = std::make_unique<TTavroSMSServer>();
    driver = DriverDouble::Get().DriverOf(component->InstanceNumber()).value();
    log.Attach(*component);
  }

  void TearDown() override {
    component.reset();
    ProcessMessages();
  }

  // The driver notifies on this thread, through the callback the component gave it.
  std::int32_t Notify(const char* command, const char* payload) {
    return DriverDouble::Get().Notify(component->InstanceNumber(), command, payload);
  }

  // The calls to this component's driver after the first `skip`, as text.
  std::vector<std::string> DriverCalls(std::size_t skip = 0) const {
    std::vector<std::string> result;
    const std::vector<DriverCall> calls = DriverDouble::Get().CallsFor(driver);
    for (std::size_t i = skip; i < calls.size(); ++i) result.push_back(FormatCall(calls[i]));
    return result;
  }
  std::size_t DriverCallCount() const { return DriverDouble::Get().CallsFor(driver).size(); }

  std::unique_ptr<TTavroSMSServer> component;
  TDriverHandle driver = 0;
  EventLog log;
};

}  // namespace tavro
