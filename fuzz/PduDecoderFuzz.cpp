// The PDU decoder on bytes from a peer. The first octet picks how the bytes are cut into reads
// (and sometimes a small size limit); the rest is the stream. Properties: the cut changes
// nothing, a reused Pdu decodes like a fresh one, and whatever decodes Ok re-encodes to bytes
// that decode to the same PDU.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "smpp/Codec.h"

namespace {

using namespace tavro::smpp;

struct Result {
  DecodeStatus status;
  Pdu pdu;
  DecodeError error;
};

bool Same(const Result& a, const Result& b) {
  // A bad command_length is refused as soon as it arrives, so the header fields behind it are
  // known only when the same read brought them.
  const bool headerKnown = a.status != DecodeStatus::BadLength;
  return a.status == b.status && a.pdu == b.pdu && a.error.command_status == b.error.command_status &&
         a.error.what == b.error.what &&
         (!headerKnown ||
          (a.error.command_id == b.error.command_id && a.error.sequence_number == b.error.sequence_number));
}

// chunkSeed 0: one read of everything; otherwise reads of pseudo-random sizes.
std::vector<Result> DecodeStream(std::string_view bytes, std::uint32_t maxPdu, std::uint8_t chunkSeed, bool reuse) {
  Decoder decoder(maxPdu);
  std::vector<Result> out;
  Pdu reused;
  std::uint32_t rng = 0x9E3779B9u * (chunkSeed + 1u);
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t n = bytes.size() - pos;
    if (chunkSeed != 0) {
      rng ^= rng << 13;
      rng ^= rng >> 17;
      rng ^= rng << 5;
      n = std::min<std::size_t>(n, 1 + rng % (chunkSeed % 64 + 1));
    }
    decoder.Feed(bytes.data() + pos, n);
    pos += n;
    FUZZ_CHECK(decoder.Buffered() <= pos);
    for (;;) {
      Pdu fresh;
      Pdu& pdu = reuse ? reused : fresh;
      DecodeError error;
      const DecodeStatus status = decoder.Next(pdu, error);
      if (status == DecodeStatus::NeedMore) break;
      Result r{status, status == DecodeStatus::Ok ? pdu : Pdu{}, status == DecodeStatus::Ok ? DecodeError{} : error};
      if (status == DecodeStatus::BadLength) {
        // Broken for good: the same answer again, whatever comes next.
        decoder.Feed(bytes.data(), std::min<std::size_t>(bytes.size(), 32));
        DecodeError again;
        FUZZ_CHECK(decoder.Next(pdu, again) == DecodeStatus::BadLength);
        FUZZ_CHECK(again.what == error.what);
        out.push_back(std::move(r));
        return out;
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::uint32_t maxPdu = (control & 0x80) ? 16u + 2u * (control & 0x7F) : kDefaultMaxPduSize;
  const std::uint8_t chunkSeed = control & 0x7F;

  const auto whole = DecodeStream(stream, maxPdu, 0, false);
  const auto chunked = DecodeStream(stream, maxPdu, chunkSeed, true);
  FUZZ_CHECK(whole.size() == chunked.size());
  for (std::size_t i = 0; i < whole.size(); ++i) FUZZ_CHECK(Same(whole[i], chunked[i]));

  for (const auto& r : whole) {
    if (r.status != DecodeStatus::Ok) {
      FUZZ_CHECK(!r.error.what.empty());
      FUZZ_CHECK(r.status != DecodeStatus::BadBody || r.error.command_status != 0);
      continue;
    }
    const std::string encoded = Encode(r.pdu);
    Pdu back;
    DecodeError error;
    FUZZ_CHECK(DecodeOne(encoded, back, error) == DecodeStatus::Ok);
    FUZZ_CHECK(back == r.pdu);
    FUZZ_CHECK(Encode(back) == encoded);
  }
  return 0;
}
