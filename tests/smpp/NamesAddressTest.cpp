// Names for logs, and numbers as the wire carries them.
#include <gtest/gtest.h>

#include "smpp/Pdu.h"

namespace tavro::smpp {
namespace {

TEST(Names, StatusTextNamesTheCodeAndSaysWhatItMeans) {
  // A known code shows its ESME name, others only the number. The hex is padded to two digits but
  // never cut, hence 0x09 beside 0x401. Codes from 0x400 to 0x4FF are set aside for the SMSC's own
  // errors, which is why 0x0401 reads differently from 0x09.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x00, "ESME_ROK (0x00): no error"},
      {0x58, "ESME_RTHROTTLED (0x58): throttling error"},
      {0x0E, "ESME_RINVPASWD (0x0E): invalid password"},
      {0xC0, "ESME_RINVOPTPARSTREAM (0xC0): error in the optional parameters"},
      {0x0401, "status 0x401: error specific to the SMSC"},
      {0x09, "status 0x09: unknown error"},
      {0x12345678, "status 0x12345678: unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(StatusText(code), text);
}

TEST(Names, CommandNameCoversRequestsResponsesAndStrangers) {
  // The top bit marks a response. An unknown id is printed with all eight digits and gets no
  // "_resp", as the bit already shows in 0x80012345.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {cmd::BindTransceiver, "bind_transceiver"},
      {cmd::BindTransceiverResp, "bind_transceiver_resp"},
      {cmd::SubmitSm, "submit_sm"},
      {cmd::SubmitSmResp, "submit_sm_resp"},
      {cmd::DeliverSmResp, "deliver_sm_resp"},
      {cmd::EnquireLinkResp, "enquire_link_resp"},
      {cmd::GenericNack, "generic_nack"},
      {0x00000103, "data_sm"},
      {0x00012345, "command 0x00012345"},
      {0x80012345, "command 0x80012345"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(CommandName(id), name);
}

struct AddressCase {
  const char* number;
  std::uint8_t ton;
  std::uint8_t npi;
  const char* digits;
  const char* back;  // FromWireAddress of what went out
};

TEST(Address, NumbersAndNamesGoOutAndComeBack) {
  // A plus with digits goes out as TON 1 without the plus and the punctuation; bare digits get TON
  // 0 and keep a leading zero. Anything with letters, or a lone plus, is a name: TON 5, NPI 0,
  // text unchanged.
  const AddressCase cases[] = {
      {"+4915112345678", 1, 1, "4915112345678", "+4915112345678"},
      {"015112345678", 0, 1, "015112345678", "015112345678"},
      {"+49 (151) 123-45.67", 1, 1, "491511234567", "+491511234567"},
      {"Shop", 5, 0, "Shop", "Shop"},
      {"My-Shop 24", 5, 0, "My-Shop 24", "My-Shop 24"},
      {"+", 5, 0, "+", "+"},
      {"+49abc", 5, 0, "+49abc", "+49abc"},
      {"", 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const Address a = ToWireAddress(c.number);
    EXPECT_EQ(a.ton, c.ton);
    EXPECT_EQ(a.npi, c.npi);
    EXPECT_EQ(a.digits, c.digits);
    // The way back restores the plus but not the punctuation, so it is checked against its own
    // column and not against the input.
    EXPECT_EQ(FromWireAddress(a.ton, a.npi, a.digits), c.back);
  }
}

TEST(Address, IncomingInternationalGetsItsPlusOnce) {
  // Only TON 1 adds a plus, and only to a non-empty number that lacks one; the national number
  // with TON 2 stays as it came.
  EXPECT_EQ(FromWireAddress(1, 1, "4912345"), "+4912345");
  EXPECT_EQ(FromWireAddress(1, 1, "+4912345"), "+4912345");
  EXPECT_EQ(FromWireAddress(1, 1, ""), "");
  EXPECT_EQ(FromWireAddress(2, 1, "0301234"), "0301234");
  EXPECT_EQ(FromWireAddress(5, 0, "Bank"), "Bank");
}

}  // namespace
}  // namespace tavro::smpp
