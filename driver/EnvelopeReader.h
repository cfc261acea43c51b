// Reads the "envelope" command's text with the component's own rules and turns it into a
// message for the wire, or a refusal in words a user can act on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "driver/OutgoingMessage.h"
#include "platform/Strings.h"
#include "smpp/Text.h"

namespace tavro::driver {

struct Refusal {
  std::string text;
};

// How a link wants its texts: its alphabet and Latin-1 choice, and the form of long ones.
struct TextSettings {
  smpp::TextChoice choice;
  smpp::LongMessages longMessages = smpp::LongMessages::Udh;
};

// The fields are read as FromXML reads them; the escaped ones (Owner, CallbackId, Originator,
// Recepient, Subject, History, Operator, Message) are unescaped. "SMS:TEXT:UCS2" text is the
// "_UCS2_" hex form; any other type is plain text in the process's ANSI code page.
// reference numbers the parts of a long message.
std::variant<OutgoingMessage, Refusal> ReadEnvelope(const AnsiString& text, std::uint16_t reference,
                                                    const TextSettings& settings = {});

}  // namespace tavro::driver
