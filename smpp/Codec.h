// Bytes to PDUs and back. The decoder is incremental: feed it what the socket gave, take whole
// PDUs out. It never allocates more than its limit, whatever a peer claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "smpp/Pdu.h"

namespace tavro::smpp {

inline constexpr std::uint32_t kHeaderSize = 16;
// Large enough for a submit_sm with a 64 KiB message_payload.
inline constexpr std::uint32_t kDefaultMaxPduSize = 70 * 1024;

// Appends the encoded PDU to out. Fields longer than their SMPP maximum are cut to fit;
// short_message longer than 254 octets is cut (callers split long text first).
void Encode(const Pdu& pdu, std::string& out);
std::string Encode(const Pdu& pdu);
// Appends what Encode(MakeResponse(request, status)) writes for a request with this command id
// and sequence number, without making the PDU: for a submit_sm, deliver_sm or data_sm, the
// header and an empty message_id; for any other request, through MakeResponse.
void AppendSmResp(std::string& out, std::uint32_t requestCommandId, std::uint32_t status, std::uint32_t sequence);

enum class DecodeStatus {
  NeedMore,   // no whole PDU buffered yet
  Ok,         // pdu holds the next PDU
  BadBody,    // a whole PDU whose body is malformed: header fields are valid, the stream goes on;
              // answer with generic_nack / a response carrying error.command_status
  BadLength,  // command_length below 16 or above the limit: the stream cannot be trusted
};

struct DecodeError {
  std::uint32_t command_id = 0;
  std::uint32_t sequence_number = 0;
  std::uint32_t command_status = 0;  // the status to answer with (ESME_RINVCMDLEN, ESME_RINVMSGLEN, ...)
  std::string what;                  // for logs: "submit_sm: source_addr longer than 21 octets"
};

class Decoder {
 public:
  explicit Decoder(std::uint32_t maxPduSize = kDefaultMaxPduSize);

  // Buffers bytes as they arrive.
  void Feed(const char* data, std::size_t size);
  void Feed(std::string_view data) { Feed(data.data(), data.size()); }
  // Like Feed without the copy: the PDUs are decoded where they lie in data, which must stay
  // unchanged until Keep(). Keep copies what has not been taken (an incomplete PDU, unless the
  // caller stopped taking early), so one read buffer can serve many decoders.
  void FeedInPlace(std::string_view data);
  void Keep();

  // Takes the next PDU out of the buffer. After BadLength every further call returns BadLength.
  DecodeStatus Next(Pdu& pdu, DecodeError& error);

  std::size_t Buffered() const;

 private:
  // Moves bytes fed in place into buffer_ until the PDU it begins is whole there.
  void TopUp();

  std::string buffer_;
  std::size_t start_ = 0;
  std::string_view view_;  // fed in place, not taken yet
  std::uint32_t max_;
  bool broken_ = false;
  // A reused Pdu alternates between responses and messages on a busy link: the message body
  // waits here meanwhile, so its strings keep their capacity.
  ShortMessage spare_;
};

// Decodes exactly one PDU held whole in bytes (for tests and fuzzing).
DecodeStatus DecodeOne(std::string_view bytes, Pdu& pdu, DecodeError& error);

}  // namespace tavro::smpp
