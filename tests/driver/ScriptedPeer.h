// A scripted SMSC for session tests: a loopback listener on a free port that a test drives
// step by step with the smpp codec. Every read waits at most its timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smpp/Codec.h"
#include "smpp/Pdu.h"

namespace tavro::test {

class ScriptedPeer {
 public:
  using Millis = std::chrono::milliseconds;

  ScriptedPeer();  // listens on 127.0.0.1, port chosen by the system
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Takes the next connection (closing the current one).
  bool Accept(Millis timeout = Millis(5000));
  // Accept, read bind_transceiver, answer it with status and system_id.
  bool AcceptAndBind(std::uint32_t status = smpp::status::ROK, const std::string& systemId = "TESTSMSC",
                     Millis timeout = Millis(5000));

  // The next PDU from the client; nullopt on timeout, close or undecodable bytes.
  std::optional<smpp::Pdu> Read(Millis timeout = Millis(5000));
  // Reads until a PDU of that command comes, answering enquire_link on the way.
  std::optional<smpp::Pdu> ReadCommand(std::uint32_t commandId, Millis timeout = Millis(5000));

  // Sends an enquire_link and reads until the client answers it. The client handles what it
  // reads in order, so what it sent before that answer is all it was going to send for what
  // came before: those PDUs, or nullopt when no answer came (the client's own enquire_links
  // are answered on the way, and left out).
  std::optional<std::vector<smpp::Pdu>> Marker(Millis timeout = Millis(5000));

  void Send(const smpp::Pdu& pdu);
  void SendRaw(const std::string& bytes);
  void CloseConnection();
  // Closes with a reset (SO_LINGER 0): what the peer sent before still reaches the client, but
  // its next write fails at once.
  void ResetConnection();
  // True once the client has closed its side (bytes before that are discarded).
  bool WaitForClose(Millis timeout = Millis(5000));

  // Moves the connection taken last (and what was read from it) to other, whose own listener
  // stays unused, so that this peer can take a second client of the same address.
  void HandOver(ScriptedPeer& other);

  // The last bind the client sent.
  const smpp::Bind& LastBind() const { return lastBind_; }

 private:
  bool Fill(Millis timeout);

  int listener_ = -1;
  int conn_ = -1;
  std::uint16_t port_ = 0;
  smpp::Decoder decoder_;
  smpp::Bind lastBind_;
  std::uint32_t lastMarker_ = 0x7fff0000;  // sequence numbers apart from the test's own
};

}  // namespace tavro::test
