// Links configured by the links file, through the component against tavro-engine: both bind
// modes, and a file with a mistake.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EndToEndFixture.h"

namespace tavro {
namespace {

TEST_F(EndToEnd, TransmitterAndReceiverBindTogetherAndWorkLikeATransceiver) {
  Engine();
  LinksFile("[[link]]\nserver = \"127.0.0.1\"\nbind = \"transmitter+receiver\"\n");
  Component(engine_->Port());
  Connect();
  EXPECT_TRUE(engine_->WaitForLine("bind_transmitter as \"admin\": ok", 2s));
  EXPECT_TRUE(engine_->WaitForLine("bind_receiver as \"admin\": ok", 2s));
  EXPECT_EQ(log_, (std::vector<std::string>{"connecting", "connected"}));

  // Submits go on the transmitter; receipts and the echo come on the receiver and find their
  // message all the same.
  const std::string id = Send(u"+15550100", u"two sessions");
  ASSERT_TRUE(PumpFor("delivered " + id)) << Log();
  EXPECT_LT(IndexOf("accepted " + id), IndexOf("transmitted " + id));
  const std::string echo = Send(kEcho, u"back again");
  ASSERT_TRUE(PumpFor("received")) << Log();
  EXPECT_EQ(received_.at(0).text, u"back again");
  EXPECT_EQ(CountPrefix("error"), 0u) << Log();

  sms_->SetActive(false);
  ASSERT_TRUE(PumpFor("disconnected")) << Log();
  EXPECT_TRUE(engine_->WaitForLines("unbind", 2, 2s)) << "both sessions unbind";
}

TEST_F(EndToEnd, TheProtocolLogOfATransmitterAndReceiverNamesTheSessionOfEachLine) {
  Engine();
  const std::string file =
      LinksFile("[[link]]\nbind = \"transmitter+receiver\"\nlog = \"pdu\"\nlog_file = \"pair.log\"\n");
  const std::string logFile = (std::filesystem::path(file).parent_path() / "pair.log").string();
  Component(engine_->Port());
  Connect();
  sms_->SetActive(false);
  ASSERT_TRUE(PumpFor("disconnected")) << Log();
  std::ifstream in(logFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string link = "127.0.0.1:" + std::to_string(engine_->Port()) + " admin ";
  EXPECT_NE(text.find(link + "transmitter: sent bind_transmitter"), std::string::npos) << text;
  EXPECT_NE(text.find(link + "receiver: sent bind_receiver"), std::string::npos) << text;
  EXPECT_NE(text.find(link + "transmitter: sent unbind"), std::string::npos) << text;
  EXPECT_NE(text.find(link + "receiver: sent unbind"), std::string::npos) << text;
  EXPECT_NE(text.find(link + "transmitter+receiver: connecting as transmitter+receiver"), std::string::npos) << text;
}

TEST_F(EndToEnd, ALostSessionOfATransmitterAndReceiverIsALostLinkAndBothComeBack) {
  Engine();
  LinksFile("[[link]]\nbind = \"transmitter+receiver\"\n");
  Component(engine_->Port());
  sms_->AutoReconnectIfLinkDown = true;
  Connect();
  engine_->Kill();
  ASSERT_TRUE(PumpFor("disconnected")) << Log();
  EXPECT_EQ(CountPrefix("error 202 The link to the message engine was lost"), 1u) << Log();
  engine_->Start();
  ASSERT_TRUE(PumpFor("connected", 2)) << Log();
  EXPECT_TRUE(engine_->WaitForLine("bind_receiver as \"admin\": ok", 2s));
  const std::string id = Send(u"+15550100", u"after the loss");
  ASSERT_TRUE(PumpFor("delivered " + id)) << Log();
}

TEST_F(EndToEnd, ALinksFileWithAMistakeStopsTheConnectAndSaysWhere) {
  Engine();
  const std::string file = LinksFile("[[link]]\nserver = \"127.0.0.1\"\nwindwo = 8\n");
  Component(engine_->Port());
  sms_->AutoReconnectIfLinkDown = true;  // even so: no retry until the next "connect"
  sms_->SetActive(true);
  ASSERT_TRUE(PumpFor("could not connect")) << Log();
  EXPECT_EQ(log_, (std::vector<std::string>{"connecting",
                                            "error 500 The links file " + file +
                                                ", line 3: unknown key 'windwo'; correct the file and connect again",
                                            "could not connect"}));
  // (That no attempt follows later is shown on a clock the test moves, in LinkSettingsTest.)

  // Corrected, the next "connect" reads it again, and it is the one connection the engine saw.
  LinksFile("[[link]]\nserver = \"127.0.0.1\"\nwindow = 8\n");
  sms_->SetActive(false);
  sms_->SetActive(true);
  ASSERT_TRUE(PumpFor("connected")) << Log();
  ASSERT_TRUE(engine_->WaitForLine("bind_transceiver as \"admin\": ok", 2s));
  const std::vector<std::string> lines = engine_->Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("connected from") != std::string::npos; }),
            1)
      << "the driver connected before it was told to again";
}

}  // namespace
}  // namespace tavro
