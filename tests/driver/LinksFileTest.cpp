// The links file: where it is found, which table applies to a login, and how every mistake in
// it is reported with the file, the line and the key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "driver/LinksFile.h"

namespace tavro::driver {
namespace {

namespace fs = std::filesystem;

// Small TOML files are written into a fresh temporary folder and given to FindLinksFile,
// ReadLinksFile or LoadLinkSettings. A read comes back as a LinksFileResult holding either
// settings, with a config and the source it came from, or an error text. Tests follow that split:
// they check the settings before looking inside them, or search the error for the path, the line
// and the wording. LoadLinkSettings joins the steps: it searches for the file, reads it, then lays
// the overrides on top. Every test makes its own folder, which its destructor removes, so no file
// passes from one test to the next.
class TempDir {
 public:
  // mkdtemp replaces the six X in the buffer it is given, so the pattern has to be a writable
  // std::string and not a literal. The result points into that same buffer and is copied into
  // path_ before the pattern goes out of scope.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "links-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // The overload with an error_code reports a failed removal instead of throwing. An exception
  // that left a destructor would end the whole test program.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }
  // The name may contain folders, as "conf/links.toml" does; they are made first because ofstream
  // does not create them. Writing the same name again replaces the old text, which the table of
  // mistakes relies on.
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned to a reader.
    std::ofstream(file) << text;
    return file.string();
  }

 private:
  fs::path path_;
};

// The password is the fixed word "secret", so that a test can search an error text for it.
Login At(std::string server, std::int32_t port, std::string user = "admin") {
  return Login{std::move(server), port, std::move(user), "secret"};
}

// Three files exist, one for each place that is searched, and each row takes places away to show
// which comes next. The expected value is the path that is found, or nullopt when no place has a
// file.
TEST(LinksFileSearch, NamedFileThenXdgThenHomeThenSystem) {
  TempDir dir;
  const std::string xdgFile = dir.Write("xdg/tavroclient/links.toml", "");
  const std::string homeFile = dir.Write("home/.config/tavroclient/links.toml", "");
  const std::string systemFile = dir.Write("etc/links.toml", "");
  const std::string xdg = (dir.Path() / "xdg").string();
  const std::string home = (dir.Path() / "home").string();
  // This folder is not created, so a search pointed at it finds no file.
  const std::string nowhere = (dir.Path() / "nowhere").string();

  // The initializers fill the search in the order named file, XDG_CONFIG_HOME, home, system file.
  const struct {
    LinksFileSearch search;
    std::optional<std::string> expected;
  } cases[] = {
      // A named file is the one even when it is missing: reading it reports that.
      {{"/no/such/links.toml", xdg, home, systemFile}, "/no/such/links.toml"},
      {{"", xdg, home, systemFile}, xdgFile},
      {{"", "relative/dir", home, systemFile}, homeFile},  // a relative XDG_CONFIG_HOME is ignored
      {{"", "", home, systemFile}, homeFile},
      {{"", nowhere, home, systemFile}, systemFile},  // XDG set: ~/.config is not looked at
      {{"", "", nowhere, systemFile}, systemFile},
      {{"", "", nowhere, nowhere + "/links.toml"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindLinksFile(c.search), c.expected) << c.search.named << " | " << c.search.xdgConfigHome;
  }
}

// The window value tells which table was applied. The table without a server stands first in the
// file, which shows that it does not win by its place: tables that name a fitting server are
// preferred. The last table has no server either, and its 99 must not turn up, since the first
// such table is the default.
TEST(LinksFile, FirstFittingTableAppliesElseTheDefaultElseNothing) {
  TempDir dir;
  const std::string file = dir.Write("links.toml", R"(# links
[[link]]
window = 7

[[link]]
server = "SMSC.example.net"
port = 3550
user = "acme"
window = 11

[[link]]
server = "smsc.example.net"
port = 3550
window = 12

[[link]]
server = "smsc.example.net"
window = 13

[[link]]
window = 99
)");
  const struct {
    Login login;
    std::size_t window;
    int line;  // of the table that applied
  } cases[] = {
      {At("smsc.example.net", 3550, "acme"), 11, 5},    // host names match in any case
      {At("smsc.example.net", 3550, "other"), 12, 11},  // user given: must fit
      {At("smsc.example.net", 2775, "acme"), 13, 16},   // no port: any port
      {At("127.0.0.1", 9334), 7, 2},                    // the first table without server
  };
  for (const auto& c : cases) {
    const LinksFileResult r = ReadLinksFile(file, c.login, Config{});
    // An ASSERT and not an EXPECT, because the next lines look into the settings; it leaves the
    // test here and shows the error text.
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->config.window, c.window) << c.login.server << ":" << c.login.port << " " << c.login.user;
    // The source names the line of the [[link]] header, not the line of the key that was read.
    EXPECT_EQ(r.settings->source, file + ", line " + std::to_string(c.line));
  }

  // Without a default table, a link that fits none keeps what it had.
  const std::string only = dir.Write("only.toml", "[[link]]\nserver = \"a.example\"\nwindow = 5\n");
  Config base;
  // 33 differs from the file's 5, so the result shows whether the caller's base came through
  // untouched.
  base.window = 33;
  const LinksFileResult none = ReadLinksFile(only, At("b.example", 1), base);
  // A login that fits no table is no error: there are settings, but with an empty source.
  ASSERT_TRUE(none.settings) << none.error;
  EXPECT_EQ(none.settings->config.window, 33u);
  EXPECT_TRUE(none.settings->source.empty());
}

// The file lies in the subfolder conf, so a relative name resolved against the file's folder gives
// another path than one resolved against the temporary folder or the working directory.
TEST(LinksFile, EveryKindOfValueReachesItsSettingAndFileNamesAreTakenFromTheFilesFolder) {
  TempDir dir;
  // The table names no port or user, so the server alone decides that it applies. The two
  // message_id_base lines are TOML dotted keys and form one nested table.
  const std::string file = dir.Write("conf/links.toml", R"([[link]]
server = "127.0.0.1"
tls = true
tls_verify = false
tls_ca_file = "certs/ca.pem"
tls_client_cert = "/abs/client.pem"
tls_server_name = "smsc.example.net"
bind = "transmitter+receiver"
system_type = "VMA"
address_range = "^4930"
throughput = 40
registered_delivery = "none"
log = "debug"
log_file = "link.log"
response_timeout_ms = 2500
default_alphabet = "latin1"
latin1 = false
long_messages = "payload"
source_ton = 5
source_npi = "auto"
dest_ton = 1
dest_npi = 1
service_type = "WAP"
validity_period = "000002000000000R"
priority = 2
protocol_id = 64
message_id_base.receipt_id_text = "decimal"
message_id_base.receipt_id_tlv = "hex"
interface_version = 0x34
)");
  const LinksFileResult r = ReadLinksFile(file, At("127.0.0.1", 9334), Config{});
  ASSERT_TRUE(r.settings) << r.error;
  const Config& c = r.settings->config;
  EXPECT_TRUE(c.tls);
  EXPECT_FALSE(c.tls_verify);
  // The relative name is joined to the conf folder, while the absolute name in the next check
  // stays as written.
  EXPECT_EQ(c.tls_ca_file, (dir.Path() / "conf" / "certs/ca.pem").string());
  EXPECT_EQ(c.tls_client_cert, "/abs/client.pem");
  EXPECT_EQ(c.tls_server_name, "smsc.example.net");
  EXPECT_EQ(c.bind, BindMode::TransmitterReceiver);
  EXPECT_EQ(c.system_type, "VMA");
  EXPECT_EQ(c.address_range, "^4930");
  EXPECT_EQ(c.throughput, 40u);
  EXPECT_EQ(c.registered_delivery, ReceiptRequest::None);
  EXPECT_EQ(c.log, LogLevel::Debug);
  EXPECT_EQ(c.log_file, (dir.Path() / "conf" / "link.log").string());
  // The key carries its unit in its name, and the plain number 2500 becomes a duration in
  // milliseconds.
  EXPECT_EQ(c.response_timeout, Millis(2500));
  EXPECT_EQ(c.window, Config{}.window);  // not written: the default
  EXPECT_EQ(c.default_alphabet, smpp::DefaultAlphabet::Latin1);
  EXPECT_FALSE(c.latin1);
  EXPECT_EQ(c.long_messages, smpp::LongMessages::Payload);
  // The optional keeps a stated number apart from no statement at all.
  EXPECT_EQ(c.source_ton, std::optional<std::uint8_t>(5));
  // "auto" is stored as nullopt, which leaves the choice to the code that builds the submit.
  EXPECT_EQ(c.source_npi, std::nullopt);
  EXPECT_EQ(c.dest_ton, std::optional<std::uint8_t>(1));
  EXPECT_EQ(c.service_type, "WAP");
  EXPECT_EQ(c.validity_period, "000002000000000R");
  EXPECT_EQ(c.priority, 2);
  EXPECT_EQ(c.protocol_id, 64);
  EXPECT_EQ(c.receipt_id_text, smpp::MessageIdBase::Decimal);
  EXPECT_EQ(c.receipt_id_tlv, smpp::MessageIdBase::Hex);
  EXPECT_EQ(c.interface_version, 0x34);
}

// Each row is a whole file, the line that must be blamed and a piece of the message. A wrong value
// is blamed on the line of its key, even when a later line follows, as with port 70000. A table
// that has a port but no server has no such key, so its header line is named.
TEST(LinksFile, MistakesNameTheFileTheLineAndTheKey) {
  TempDir dir;
  const struct {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"[[link]]\nserver = \"a\"\nwindwo = 8\n", 3, "unknown key 'windwo'"},
      {"[[link]]\npassword = \"secret\"\n", 2, "the password is not kept in this file"},
      {"[[link]]\nwindow = \"64\"\n", 2, "window must be a whole number from 1 to 100000"},
      {"[[link]]\nwindow = 0\n", 2, "window must be a whole number from 1 to 100000"},
      {"[[link]]\nwindow = -4\n", 2, "window must be a whole number from 1 to 100000"},
      {"[[link]]\nwindow = 6.5\n", 2, "window must be a whole number"},
      {"[[link]]\ntls = \"yes\"\n", 2, "tls must be true or false"},
      {"[[link]]\nbind = \"transciever\"\n", 2, "bind must be \"transceiver\" or \"transmitter+receiver\""},
      {"[[link]]\nregistered_delivery = 1\n", 2, "registered_delivery must be \"all\", \"final\" or \"none\""},
      {"[[link]]\nlog = \"trace\"\n", 2, "log must be \"warning\", \"info\", \"debug\" or \"pdu\""},
      {"[[link]]\nsystem_type = \"thirteen-char\"\n", 2, "system_type must be a text of at most 12 characters"},
      {"[[link]]\naddress_range = \"a\\u0000b\"\n", 2, "address_range must be a text"},
      {"[[link]]\nport = 70000\nserver = \"a\"\n", 2, "port must be a whole number from 1 to 65535"},
      {"[[link]]\nport = 2775\n", 1, "needs a server"},
      {"[[link]]\nserver = \"\"\n", 2, "server must be a text that is not empty"},
      {"window = 8\n", 1, "unknown key 'window': settings belong in [[link]] tables"},
      {"[link]\nwindow = 8\n", 1, "[[link]] tables"},
      {"[[link]]\nwindow = 8\nwindow = 9\n", 3, ""},  // TOML: a key defined twice
      {"[[link]]\nserver = \"a\n", 2, ""},            // TOML: an unterminated string
      {"[[link]]\ndefault_alphabet = \"utf8\"\n", 2, "default_alphabet must be \"gsm\", \"gsm-packed\""},
      {"[[link]]\nlatin1 = \"no\"\n", 2, "latin1 must be true or false"},
      {"[[link]]\nlong_messages = \"split\"\n", 2, "long_messages must be \"udh\", \"udh16\", \"sar\" or \"payload\""},
      {"[[link]]\nsource_ton = 7\n", 2, "source_ton must be \"auto\" or a whole number from 0 to 6"},
      {"[[link]]\ndest_npi = \"e164\"\n", 2, "dest_npi must be \"auto\" or a whole number from 0 to 18"},
      {"[[link]]\ndest_ton = true\n", 2, "dest_ton must be \"auto\""},
      {"[[link]]\nservice_type = \"toolong\"\n", 2, "service_type must be a text of at most 5 characters"},
      {"[[link]]\nvalidity_period = 0\n", 2, "validity_period must be a number of seconds from 1"},
      {"[[link]]\nvalidity_period = \"2612201200000000+\"\n", 2, "a relative time in the SMPP time format"},
      {"[[link]]\npriority = 4\n", 2, "priority must be a whole number from 0 to 3"},
      {"[[link]]\nprotocol_id = 256\n", 2, "protocol_id must be a whole number from 0 to 255"},
      {"[[link]]\nmessage_id_base = { receipt_id_text = \"octal\" }\n", 2,
       "message_id_base.receipt_id_text must be \"auto\", \"hex\" or \"decimal\""},
      {"[[link]]\nmessage_id_base.receipt_id_tln = \"hex\"\n", 2, "unknown key 'message_id_base.receipt_id_tln'"},
      {"[[link]]\nmessage_id_base = \"hex\"\n", 2, "unknown key 'message_id_base'"},
      {"[[link]]\ninterface_version = 0x50\n", 2, "interface_version must be 0x34 or 0x33"},
      {"[[link]]\nlong_messages = \"sar\"\ninterface_version = 0x33\n", 3,
       "long_messages \"sar\" needs optional parameters, which interface_version 0x33 does not send"},
      // A mistake in a table that does not apply to this link still stops it.
      {"[[link]]\nserver = \"other.example\"\nthroughput = 100001\n[[link]]\nwindow = 8\n", 3, "throughput"},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same file, so just one mistake is on disk at a time.
    const std::string file = dir.Write("bad.toml", c.text);
    const LinksFileResult r = ReadLinksFile(file, At("127.0.0.1", 9334), Config{});
    // A mistake yields no settings at all, not the part that could be read before it.
    EXPECT_FALSE(r.settings) << c.text;
    EXPECT_NE(r.error.find("The links file " + file + ", line " + std::to_string(c.line) + ": "), std::string::npos)
        << c.text << " -> " << r.error;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << c.text << " -> " << r.error;
    EXPECT_NE(r.error.find("correct the file and connect again"), std::string::npos) << r.error;
    // The word is both the password of the login and the value in the row with a password key, so
    // this covers both ways it could reach the text.
    EXPECT_EQ(r.error.find("secret"), std::string::npos) << r.error;  // values are never quoted
  }
}

// Three kinds of path are refused, each with its own reason in the error. The last case, a file
// with just a comment in it, must be accepted.
TEST(LinksFile, AFileThatCannotBeReadSaysWhy) {
  TempDir dir;
  const std::string missing = (dir.Path() / "missing.toml").string();
  LinksFileResult r = ReadLinksFile(missing, At("127.0.0.1", 9334), Config{});
  EXPECT_FALSE(r.settings);
  // The words in parentheses are the system's own text for ENOENT.
  EXPECT_NE(r.error.find("The links file " + missing + " cannot be read (No such file or directory)"),
            std::string::npos)
      << r.error;

  // On Linux a folder can be opened for reading, so a successful open does not prove that there is
  // a file to read; its type has to be looked at.
  r = ReadLinksFile(dir.Path().string(), At("127.0.0.1", 9334), Config{});
  EXPECT_FALSE(r.settings);
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;

  // 2 << 20 is 2,097,152 bytes, twice the limit. The text is one long TOML comment, so its size is
  // the one thing that can be refused.
  const std::string big = dir.Write("big.toml", std::string(2 << 20, '#'));
  r = ReadLinksFile(big, At("127.0.0.1", 9334), Config{});
  EXPECT_FALSE(r.settings);
  EXPECT_NE(r.error.find("larger than 1 MiB"), std::string::npos) << r.error;

  // An empty file is a file without links: the defaults apply.
  const std::string empty = dir.Write("empty.toml", "# nothing yet\n");
  r = ReadLinksFile(empty, At("127.0.0.1", 9334), Config{});
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_TRUE(r.settings->source.empty());
}

// Opening a FIFO for reading normally blocks until some process opens it for writing. The read
// therefore runs on a second thread, so that a blocked reader shows up as a failed check and not
// as a hanging test.
TEST(LinksFile, AFifoIsRefusedAtOnceInsteadOfWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = (dir.Path() / "links.toml").string();
  // The mode lets the owner read, so a refusal cannot come from missing permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // launch::async forces a thread of its own. With a deferred task wait_for would return at once
  // without having run the read.
  auto read = std::async(std::launch::async, [&] { return ReadLinksFile(fifo, At("127.0.0.1", 9334), Config{}); });
  // Three seconds is an upper bound; wait_for returns as soon as the read is done.
  const bool returned = read.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!returned) {
    // Lets a reader that blocked in open() go, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK this open succeeds just when a reader is there and fails at once otherwise,
    // so it cannot block in turn. Closing the descriptor then gives the released reader an end of
    // file.
    if (writer >= 0) ::close(writer);
  }
  // get() waits for the thread without a time limit, so it has to come after the release above.
  const LinksFileResult r = read.get();
  EXPECT_TRUE(returned) << "reading a FIFO waited for a writer";
  EXPECT_FALSE(r.settings);
  EXPECT_NE(r.error.find("The links file " + fifo + " cannot be read (it is not a regular file)"), std::string::npos)
      << r.error;
}

// The window passes through three stages here: the default, then 8 from the file, then 3 from the
// override. The throughput of 5 has no override and stays. The unknown name "bogus" in the
// override text does not make the load fail.
TEST(LinksFile, OverridesComeLastAndAMissingFileMeansTheDefaults) {
  TempDir dir;
  const std::string file = dir.Write("links.toml", "[[link]]\nwindow = 8\nthroughput = 5\n");
  LinksFileSearch search;
  search.named = file;
  LinksFileResult r = LoadLinkSettings(At("127.0.0.1", 9334), search, "window=3,bogus=1");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->config.window, 3u);  // the override wins over the file
  EXPECT_EQ(r.settings->config.throughput, 5u);

  // No file is named, home has none and the system path is cleared, so a links file on the machine
  // that runs the test cannot slip in.
  LinksFileSearch none;
  none.home = (dir.Path() / "nowhere").string();
  none.systemFile.clear();
  r = LoadLinkSettings(At("127.0.0.1", 9334), none, "");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->config.window, Config{}.window);
  EXPECT_TRUE(r.settings->source.empty());

  // A file named outright must exist. Unlike a search that finds nothing, this is an error, and a
  // valid override does not make up for it.
  search.named = (dir.Path() / "missing.toml").string();
  r = LoadLinkSettings(At("127.0.0.1", 9334), search, "window=3");
  EXPECT_FALSE(r.settings);
  EXPECT_NE(r.error.find("cannot be read"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace tavro::driver
