// Message text to octets of a data coding and back.
#include "smpp/Text.h"

#include "smpp/Gsm0338.h"

namespace tavro::smpp {
namespace {

enum class Alphabet { Gsm, Octets, Ucs2 };

// data_coding values beyond the SMPP ones follow the GSM data coding scheme: the message class
// groups (0x10..0x1F, 0xF0..0xFF) and the message waiting groups still name the alphabet, and
// reading a UCS2 or GSM text as Latin-1 would garble it. 0 is whatever the link says it is.
Alphabet AlphabetOf(std::uint8_t dc, DefaultAlphabet alphabet) {
  if (dc == coding::SmscDefault) {
    return alphabet == DefaultAlphabet::Gsm || alphabet == DefaultAlphabet::GsmPacked ? Alphabet::Gsm
                                                                                      : Alphabet::Octets;
  }
  if (dc == coding::Ucs2) return Alphabet::Ucs2;
  if (dc >= 0x10 && dc <= 0x1F) {
    switch ((dc >> 2) & 0x03) {
      case 0:
        return Alphabet::Gsm;
      case 2:
        return Alphabet::Ucs2;
      default:
        return Alphabet::Octets;
    }
  }
  if (dc >= 0xC0 && dc <= 0xDF) return Alphabet::Gsm;
  if (dc >= 0xE0 && dc <= 0xEF) return Alphabet::Ucs2;
  if (dc >= 0xF0) return (dc & 0x04) ? Alphabet::Octets : Alphabet::Gsm;
  return Alphabet::Octets;
}

bool AllAtMost(std::u16string_view text, char16_t highest) {
  for (char16_t c : text) {
    if (c > highest) return false;
  }
  return true;
}

std::string ToUcs2(std::u16string_view text) {
  std::string out(text.size() * 2, '\0');
  char* p = out.data();
  for (char16_t c : text) {
    *p++ = static_cast<char>(c >> 8);
    *p++ = static_cast<char>(c & 0xFF);
  }
  return out;
}

}  // namespace

EncodedText EncodeText(std::u16string_view text, bool forceUcs2, TextChoice choice) {
  if (!forceUcs2) {
    switch (choice.alphabet) {
      case DefaultAlphabet::Gsm:
      case DefaultAlphabet::GsmPacked:
        if (auto septets = gsm::Encode(text)) {
          return EncodedText{coding::SmscDefault, std::move(*septets), true,
                             choice.alphabet == DefaultAlphabet::GsmPacked};
        }
        break;
      case DefaultAlphabet::Latin1:
        if (AllAtMost(text, 0xFF))
          return EncodedText{coding::SmscDefault, std::string(text.begin(), text.end()), false};
        break;
      case DefaultAlphabet::Ascii:
        if (AllAtMost(text, 0x7F))
          return EncodedText{coding::SmscDefault, std::string(text.begin(), text.end()), false};
        break;
    }
    if (choice.latin1 && AllAtMost(text, 0xFF)) {
      return EncodedText{coding::Latin1, std::string(text.begin(), text.end()), false};
    }
  }
  return EncodedText{coding::Ucs2, ToUcs2(text), false};
}

bool IsGsmCoding(std::uint8_t dataCoding, DefaultAlphabet alphabet) {
  return AlphabetOf(dataCoding, alphabet) == Alphabet::Gsm;
}

std::u16string DecodeText(std::uint8_t dataCoding, std::string_view octets, DefaultAlphabet alphabet) {
  std::u16string out;
  DecodeText(dataCoding, octets, out, alphabet);
  return out;
}

void DecodeText(std::uint8_t dataCoding, std::string_view octets, std::u16string& out, DefaultAlphabet alphabet) {
  const auto* u = reinterpret_cast<const unsigned char*>(octets.data());
  switch (AlphabetOf(dataCoding, alphabet)) {
    case Alphabet::Gsm:
      if (alphabet == DefaultAlphabet::GsmPacked) {
        gsm::Decode(gsm::Unpack(octets), out);
      } else {
        gsm::Decode(octets, out);
      }
      return;
    case Alphabet::Ucs2:
      out.resize(octets.size() / 2);
      for (char16_t& c : out) {
        c = static_cast<char16_t>((u[0] << 8) | u[1]);
        u += 2;
      }
      return;
    case Alphabet::Octets:
      break;
  }
  // IA5 is ASCII, a subset of Latin-1; any other octet coding is read as Latin-1 as well.
  out.resize(octets.size());
  for (char16_t& c : out) c = *u++;
}

}  // namespace tavro::smpp
