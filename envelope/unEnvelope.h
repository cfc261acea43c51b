// TEnvelope: the record in which one SMS travels between the component and the message engine,
// and its flat tagged text form.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "envelope/EnvelopeText.h"
#include "platform/Strings.h"

namespace tavro {

// The one failure of the envelope unit: RetryCount text that is not an integer.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TEnvelope {
 public:
  // Takes a new SMS ID (NextSmsId) as its Id; CallbackId starts equal to it.
  explicit TEnvelope(AnsiString owner);
  // An envelope about to be read with FromXML, which overwrites its Id: it draws none, so that
  // reading envelopes does not use up the process's distinct Ids. Id and CallbackId start
  // empty; every other field is as construction sets it.
  static TEnvelope ForReading(AnsiString owner);

  const AnsiString& MessageType() const { return messageType_; }
  // Stores value, or "GSMSMS" when value is empty.
  void SetMessageType(AnsiString value);

  AnsiString ToXML() const;
  // Overwrites twelve fields from an envelope text; throws EConvertError on a bad RetryCount
  // after the first eight fields have been written.
  void FromXML(const AnsiString& text);

  AnsiString Message;
  AnsiString Owner;
  AnsiString Id;
  AnsiString CallbackId;
  AnsiString Status;
  AnsiString Recepient;
  AnsiString Subject;
  AnsiString History;
  std::int32_t RetryCount;
  AnsiString Operator;
  std::int64_t CreationDate;
  AnsiString Originator;

 private:
  struct NoId {};
  TEnvelope(AnsiString owner, NoId);

  AnsiString messageType_;
};

// A field whose text would not come back intact from the envelope text: envelope texts cross
// the driver's interface NUL-terminated, so a NUL in any field ends the text there; and '<', '>'
// or '&' in an element written without escaping (MessageType, Id, Status) ends or forges
// elements.
struct UncarriedField {
  std::string_view element;  // the element's name, e.g. "Operator"
  char character;            // '\0', '<', '>' or '&'
};
// The first such field in the order of the envelope text, or nothing when every field travels.
std::optional<UncarriedField> FindUncarriedField(const TEnvelope& envelope);

AnsiString ExtractTagValue(AnsiString name, AnsiString text);
AnsiString DropLeft(AnsiString text, std::int32_t count);
AnsiString DropRight(AnsiString text, std::int32_t count);

// The RetryCount conversion: decimal with optional leading blanks and sign, or "$", "x", "0x"
// and up to eight hex digits read as a 32-bit pattern. Throws EConvertError.
std::int32_t StrToInt(const AnsiString& text);

// The next SMS ID, the Id of a new envelope: decimal text of 0..9999998 in a random-looking
// order, none issued again by the user's programs on this host until all 9,999,999 have been,
// across restarts and processes sending at once. The walk is kept in
// $XDG_STATE_HOME/tavroclient/sms-ids (platform/SharedIdSequence.h); when that file cannot be
// used, the IDs are distinct within the process only, and stderr says so once. Thread-safe.
AnsiString NextSmsId();

// An Id for an envelope that is not a message sent (the driver's reports and incoming
// messages): distinct within the process for 9,999,999 draws, and it uses up no SMS IDs.
// Thread-safe.
AnsiString NextEnvelopeId();

}  // namespace tavro
