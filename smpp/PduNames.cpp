// Readable names for command ids and command status values, for logs and refusals.
#include <cstdio>
#include <string>

#include "smpp/Pdu.h"

namespace tavro::smpp {
namespace {

// Turns command ids and status values into text by scanning two constant tables. A hit gives the
// protocol name, and a miss falls through to a hexadecimal form, so an unlisted value from the
// peer still shows up in the text. Response names are derived from the request's entry. No state
// is kept between calls.
struct StatusName {
  std::uint32_t value;
  const char* name;
  const char* text;
};

// Searched from the top by value, so gaps are fine and the order does not matter while no value
// appears twice; with a duplicate the first entry would win. The list is wider than the status
// constants in Pdu.h: 0x11 is named here only.
constexpr StatusName kStatuses[] = {
    {0x00, "ESME_ROK", "no error"},
    {0x01, "ESME_RINVMSGLEN", "message length is invalid"},
    {0x02, "ESME_RINVCMDLEN", "command length is invalid"},
    {0x03, "ESME_RINVCMDID", "invalid command id"},
    {0x04, "ESME_RINVBNDSTS", "incorrect bind status for the command"},
    {0x05, "ESME_RALYBND", "already bound"},
    {0x06, "ESME_RINVPRTFLG", "invalid priority flag"},
    {0x07, "ESME_RINVREGDLVFLG", "invalid registered delivery flag"},
    {0x08, "ESME_RSYSERR", "system error"},
    {0x0A, "ESME_RINVSRCADR", "invalid source address"},
    {0x0B, "ESME_RINVDSTADR", "invalid destination address"},
    {0x0C, "ESME_RINVMSGID", "message id is invalid"},
    {0x0D, "ESME_RBINDFAIL", "bind failed"},
    {0x0E, "ESME_RINVPASWD", "invalid password"},
    {0x0F, "ESME_RINVSYSID", "invalid system id"},
    {0x11, "ESME_RCANCELFAIL", "cancel_sm failed"},
    {0x13, "ESME_RREPLACEFAIL", "replace_sm failed"},
    {0x14, "ESME_RMSGQFUL", "message queue full"},
    {0x15, "ESME_RINVSERTYP", "invalid service type"},
    {0x33, "ESME_RINVNUMDESTS", "invalid number of destinations"},
    {0x34, "ESME_RINVDLNAME", "invalid distribution list name"},
    {0x40, "ESME_RINVDESTFLAG", "invalid destination flag"},
    {0x42, "ESME_RINVSUBREP", "invalid submit with replace request"},
    {0x43, "ESME_RINVESMCLASS", "invalid esm_class"},
    {0x44, "ESME_RCNTSUBDL", "cannot submit to a distribution list"},
    {0x45, "ESME_RSUBMITFAIL", "submit failed"},
    {0x48, "ESME_RINVSRCTON", "invalid source address TON"},
    {0x49, "ESME_RINVSRCNPI", "invalid source address NPI"},
    {0x50, "ESME_RINVDSTTON", "invalid destination address TON"},
    {0x51, "ESME_RINVDSTNPI", "invalid destination address NPI"},
    {0x53, "ESME_RINVSYSTYP", "invalid system type"},
    {0x54, "ESME_RINVREPFLAG", "invalid replace_if_present flag"},
    {0x55, "ESME_RINVNUMMSGS", "invalid number of messages"},
    {0x58, "ESME_RTHROTTLED", "throttling error"},
    {0x61, "ESME_RINVSCHED", "invalid scheduled delivery time"},
    {0x62, "ESME_RINVEXPIRY", "invalid validity period"},
    {0x63, "ESME_RINVDFTMSGID", "predefined message invalid or not found"},
    {0x64, "ESME_RX_T_APPN", "receiver temporary application error"},
    {0x65, "ESME_RX_P_APPN", "receiver permanent application error"},
    {0x66, "ESME_RX_R_APPN", "receiver rejected the message"},
    {0x67, "ESME_RQUERYFAIL", "query_sm failed"},
    {0xC0, "ESME_RINVOPTPARSTREAM", "error in the optional parameters"},
    {0xC1, "ESME_ROPTPARNOTALLWD", "optional parameter not allowed"},
    {0xC2, "ESME_RINVPARLEN", "invalid parameter length"},
    {0xC3, "ESME_RMISSINGOPTPARAM", "expected optional parameter missing"},
    {0xC4, "ESME_RINVOPTPARAMVAL", "invalid optional parameter value"},
    {0xFE, "ESME_RDELIVERYFAILURE", "delivery failure"},
    {0xFF, "ESME_RUNKNOWNERR", "unknown error"},
    {0x104, "ESME_RINVDCS", "invalid data coding scheme"},
};

struct CommandEntry {
  std::uint32_t id;
  const char* name;
};

// Ids are listed without the response bit, since CommandName adds "_resp" itself; generic_nack is
// the exception, as its own id has that bit set.
constexpr CommandEntry kCommands[] = {
    {0x80000000, "generic_nack"},     {0x00000001, "bind_receiver"},
    {0x00000002, "bind_transmitter"}, {0x00000003, "query_sm"},
    {0x00000004, "submit_sm"},        {0x00000005, "deliver_sm"},
    {0x00000006, "unbind"},           {0x00000007, "replace_sm"},
    {0x00000008, "cancel_sm"},        {0x00000009, "bind_transceiver"},
    {0x0000000B, "outbind"},          {0x00000015, "enquire_link"},
    {0x00000021, "submit_multi"},     {0x00000102, "alert_notification"},
    {0x00000103, "data_sm"},
};

std::string Hex(std::uint32_t value, int width) {
  char buf[16];
  // The width is a minimum with zero padding, not a cut: at width 2, 8 gives "0x08" and 0x104
  // gives "0x104". A 32-bit value needs at most eight digits, so at the widths used here buf has
  // to hold no more than 11 characters, NUL included.
  std::snprintf(buf, sizeof buf, "0x%0*X", width, static_cast<unsigned>(value));
  return buf;
}

}  // namespace

std::string StatusText(std::uint32_t commandStatus) {
  for (const auto& s : kStatuses) {
    // The name becomes a std::string first because + cannot join two C strings.
    if (s.value == commandStatus) return std::string(s.name) + " (" + Hex(commandStatus, 2) + "): " + s.text;
  }
  // SMPP sets this range aside for the SMSC's own errors, so no common name exists; 0x410 reads
  // "status 0x410: error specific to the SMSC".
  if (commandStatus >= 0x400 && commandStatus <= 0x4FF) {
    return "status " + Hex(commandStatus, 2) + ": error specific to the SMSC";
  }
  return "status " + Hex(commandStatus, 2) + ": unknown error";
}

std::string CommandName(std::uint32_t commandId) {
  for (const auto& c : kCommands) {
    if (c.id == commandId) return c.name;
  }
  // Clearing the top bit of a response leads to its request: 0x80000004 becomes 0x00000004,
  // "submit_sm", and the result is "submit_sm_resp".
  if (commandId != cmd::GenericNack && (commandId & cmd::RespBit) != 0) {
    for (const auto& c : kCommands) {
      if (c.id == (commandId & ~cmd::RespBit)) return std::string(c.name) + "_resp";
    }
  }
  // The full id is shown with its response bit kept, so 0x80000099 reads "command 0x80000099".
  return "command " + Hex(commandId, 8);
}

}  // namespace tavro::smpp
