// Envelope texts as the component writes them, for feeding the driver.
#pragma once

#include <utility>

#include "envelope/unEnvelope.h"

namespace tavro::test {

// Each setter returns the object itself, so a test starts from the defaults and chains only what
// it changes, as in EnvelopeFields().Text("Hi").Id("7").
struct EnvelopeFields {
  AnsiString recipient = "+15550001";
  AnsiString message = "Hello";
  AnsiString type = "SMS:TEXT";
  AnsiString originator = "+15550002";
  AnsiString id;  // empty: the envelope's own

  EnvelopeFields& To(AnsiString v) {
    recipient = std::move(v);
    return *this;
  }
  EnvelopeFields& Text(AnsiString v) {
    message = std::move(v);
    return *this;
  }
  EnvelopeFields& Type(AnsiString v) {
    type = std::move(v);
    return *this;
  }
  EnvelopeFields& From(AnsiString v) {
    originator = std::move(v);
    return *this;
  }
  EnvelopeFields& Id(AnsiString v) {
    id = std::move(v);
    return *this;
  }
};

inline AnsiString EnvelopeText(const EnvelopeFields& f) {
  TEnvelope e("admin");
  // Id and CallbackId are set together, so both carry the test's id; with an empty id both stay as
  // the constructor left them.
  if (!f.id.empty()) {
    e.Id = f.id;
    e.CallbackId = f.id;
  }
  e.Recepient = f.recipient;
  e.Originator = f.originator;
  e.SetMessageType(f.type);
  e.Message = f.message;
  // Subject repeats the message text.
  e.Subject = f.message;
  return e.ToXML();
}

}  // namespace tavro::test
