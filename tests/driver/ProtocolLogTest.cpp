// The protocol log: levels, nothing formatted below the chosen one, a private file, and PDU
// lines that show what matters, hide the password and cannot be forged by the peer.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/ProtocolLog.h"
#include "smpp/Text.h"

namespace tavro::driver {
namespace {

namespace fs = std::filesystem;

// Log lines are written through a ProtocolLog into a file in a temporary folder, then read back
// and compared. The file is read while the log is still open, so a line has to be in the file once
// the logging call returns. The wording of PDU lines is checked without a file, by calling
// ProtocolLog::Describe on PDUs built in the test. Failures to open and to write are told apart:
// the first gives no log and an error text, the second goes to a handler while the log stays in
// use.
struct LogFile {
  // Only the folder is made here; the path is a name without a file. Opening the log creates the
  // file, so the permissions checked later are those the log chose.
  LogFile() {
    std::string pattern = (fs::temp_directory_path() / "protocol-log-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    path = (dir / "link.log").string();
  }
  ~LogFile() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // The file is opened anew on each call, so a test can compare its state between two log calls.
  std::vector<std::string> Lines() const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path dir;
  std::string path;
};

// The two texts passed to Open, the link and the session, appear in front of the message on each
// line.
std::shared_ptr<ProtocolLog> OpenAt(LogLevel level, const std::string& file) {
  Config config;
  config.log = level;
  config.log_file = file;
  std::string error;
  auto log = ProtocolLog::Open(config, "smsc.example.net:3550 acme", "transceiver", error);
  EXPECT_TRUE(log) << error;
  return log;
}

TEST(ProtocolLog, WritesItsLevelAndAboveAndFormatsNothingBelow) {
  LogFile file;
  auto log = OpenAt(LogLevel::Info, file.path);
  int made = 0;
  // At takes a callable that makes the text, not the text itself. This one counts its calls, so
  // the counter shows whether a text was made for a line that is not written.
  auto text = [&made](const char* t) {
    return [&made, t] {
      ++made;
      return std::string(t);
    };
  };
  log->At(LogLevel::Warning, text("a warning"));
  log->At(LogLevel::Info, text("an event"));
  log->At(LogLevel::Debug, text("a detail"));
  // At level info a PDU leaves no line, which the count of two lines below confirms.
  log->Pdu(true, smpp::MakeEnquireLink(5));
  EXPECT_EQ(made, 2);  // the debug text was never made

  const auto lines = file.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // "2025-03-14T09:26:53.589Z warning smsc.example.net:3550 acme transceiver: a warning"
  EXPECT_EQ(lines[0].size(), 24 + std::string(" warning smsc.example.net:3550 acme transceiver: a warning").size())
      << lines[0];
  // The timestamp takes 24 characters, indexes 0 to 23: a date of ten, then T at index 10, the
  // time with milliseconds, and Z at index 23.
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][23], 'Z');
  EXPECT_NE(lines[0].find(" warning smsc.example.net:3550 acme transceiver: a warning"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" info smsc.example.net:3550 acme transceiver: an event"), std::string::npos) << lines[1];

  struct stat st {};
  ASSERT_EQ(::stat(file.path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Off: nothing at all, not even the text.
  auto off = OpenAt(LogLevel::Off, file.path);
  off->At(LogLevel::Warning, text("never"));
  off->Pdu(false, smpp::MakeEnquireLink(6));
  EXPECT_EQ(made, 2);
  // Still two lines: opening the same file a second time has not emptied it either.
  EXPECT_EQ(file.Lines().size(), 2u);

  // Warn is written whatever the level (here to the file, since the link logs there).
  log->Warn("certificate checks are off");
  EXPECT_NE(file.Lines().back().find(" warning smsc.example.net:3550 acme transceiver: certificate checks are off"),
            std::string::npos);

  // The sessions of a pair share the file, each line naming its own.
  log->ForSession("receiver")->At(LogLevel::Info, [] { return std::string("unbinding"); });
  log->ForSession("transmitter")->At(LogLevel::Info, [] { return std::string("unbinding"); });
  const auto pair = file.Lines();
  // Two lines from the start, one from Warn and one from each of the two sessions.
  ASSERT_EQ(pair.size(), 5u);
  EXPECT_NE(pair[3].find(" info smsc.example.net:3550 acme receiver: unbinding"), std::string::npos) << pair[3];
  EXPECT_NE(pair[4].find(" info smsc.example.net:3550 acme transmitter: unbinding"), std::string::npos) << pair[4];
}

// On Linux /dev/full can be opened for writing, but writes to it fail with "no space left". Open
// therefore succeeds and the trouble first shows with a line.
TEST(ProtocolLog, ALogFileThatCannotBeWrittenIsToldOnceAndTheLinkGoesOn) {
  std::vector<std::string> told;
  auto log = OpenAt(LogLevel::Info, "/dev/full");
  ASSERT_TRUE(log);
  // The handler is set on the first log but also covers the one made by ForSession. Both lines
  // fail, and a single message is told.
  log->OnTrouble([&](const std::string& text) { told.push_back(text); });
  log->At(LogLevel::Info, [] { return std::string("an event"); });
  log->ForSession("receiver")->At(LogLevel::Warning, [] { return std::string("another"); });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "The log file /dev/full cannot be written (No space left on device); the link goes on, and its log lines "
            "are lost until the file can be written again");
}

TEST(ProtocolLog, PduLinesShowTheFieldsThatMatterAndNeverThePassword) {
  smpp::Bind bind;
  bind.system_id = "acme";
  bind.password = "s3cr3t";
  bind.system_type = "VMA";
  bind.address_range = "^49";
  // The first argument is the direction: true gives "sent", false gives "received". The password's
  // six characters become three stars, so not even its length shows.
  const std::string bindLine = ProtocolLog::Describe(true, smpp::MakeBind(smpp::cmd::BindTransmitter, 1, bind));
  EXPECT_EQ(bindLine,
            "sent bind_transmitter seq=1 status=0 system_id=\"acme\" password=*** system_type=\"VMA\" version=0x34 "
            "address_range=\"^49\"");

  // Type of number 1 is international and puts a plus before 4911. Type 5 is alphanumeric, so
  // TAVRO stands as it is.
  smpp::ShortMessage sm;
  sm.source_addr_ton = 1;
  sm.source_addr_npi = 1;
  sm.source_addr = "4911";
  sm.destination_addr = "TAVRO";
  sm.dest_addr_ton = 5;
  sm.registered_delivery = 0x11;
  // The quoted text stops after 40 characters, counted as characters and not as bytes: the part
  // shown has three letters that take two bytes each in UTF-8. The dots stand outside the quotes,
  // so they cannot be mistaken for message text.
  const auto encoded = smpp::EncodeText(u"Grüße aus Köln, eine Nachricht mit mehr als vierzig Zeichen");
  sm.data_coding = encoded.data_coding;
  sm.short_message = encoded.octets;
  smpp::Pdu submit{smpp::cmd::SubmitSm, 0, 7, sm};
  // The coding and the length come from the encoder's result, so the test does not depend on which
  // coding it picks.
  EXPECT_EQ(ProtocolLog::Describe(true, submit),
            "sent submit_sm seq=7 status=0 src=\"+4911\" dst=\"TAVRO\" esm=0x00 rd=0x11 dc=" +
                std::to_string(encoded.data_coding) + " len=" + std::to_string(encoded.octets.size()) +
                " text=\"Grüße aus Köln, eine Nachricht mit mehr \"...");

  // What the peer sends cannot start a line of its own or close the quotes.
  smpp::ShortMessage hostile;
  hostile.data_coding = smpp::coding::Latin1;
  // The quote, the newline and the control character must come out as \", \x0a and \x01.
  hostile.short_message = "ok\"\n2025 info fake: line\x01";
  const std::string line = ProtocolLog::Describe(false, smpp::Pdu{smpp::cmd::DeliverSm, 0, 9, hostile});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find(R"(text="ok\"\x0a2025 info fake: line\x01")"), std::string::npos) << line;

  // A known error status is shown by its name and not as a number.
  const std::string resp = ProtocolLog::Describe(false, smpp::MakeSubmitResp(7, smpp::status::RTHROTTLED, ""));
  EXPECT_NE(resp.find("received submit_sm_resp seq=7 status=ESME_RTHROTTLED"), std::string::npos) << resp;
}

// An unusable path gives no log object, and the error names the file and the system's reason.
TEST(ProtocolLog, ALogFileThatCannotBeOpenedIsRefusedInWords) {
  Config config;
  config.log = LogLevel::Info;
  config.log_file = "/nonexistent-dir/link.log";
  std::string error;
  EXPECT_FALSE(ProtocolLog::Open(config, "x:1 y", "transceiver", error));
  EXPECT_NE(error.find("/nonexistent-dir/link.log cannot be opened for writing (No such file or directory)"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace tavro::driver
