// Loading a form's components from its window description: which components the form owns,
// their stored settings and the form methods their events are bound to.
//
// The description is a small text (documented in docs/window-description.md):
//
//   object TavroSMSServer1: TTavroSMSServer
//     Active = False
//     ServerIP = '127.0.0.1'
//     OnError = TavroSMSServer1Error
//   end
//
// A class makes itself loadable by registering a factory and its published properties; a form
// hands the loader a table of its methods, by name. Nothing in a description can run code: a
// value is a boolean, an integer, a string, or the name of a method the form registered.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "platform/Component.h"
#include "platform/Strings.h"

namespace tavro {

enum class TPropertyKind { Bool, Int, String, Event };

// A form method bound to an event: a std::function of the event's own type, type-erased.
using TMethod = std::any;

// Holds the alternative of the property's kind: bool, int32, an ANSI string, or a TMethod.
using TPropertyValue = std::variant<bool, std::int32_t, AnsiString, TMethod>;

struct TPublishedProperty {
  AnsiString Name;
  TPropertyKind Kind = TPropertyKind::Int;
  // For events: the std::function type a bound method must have.
  std::type_index EventType = typeid(void);
  // Stores a value of the property's kind in the component (the class's setter, if it has one).
  std::function<void(TComponent&, const TPropertyValue&)> Set;
};

struct TComponentClass {
  AnsiString Name;  // as a description names it, e.g. "TTavroSMSServer"
  // Constructs a component owned by owner (which frees it), or by the caller when owner is null.
  std::function<TComponent*(TComponent* owner)> Create;
  // In published order, which is the order in which loading applies them.
  std::vector<TPublishedProperty> Properties;
};

// Makes a class loadable. Registering a name again replaces the earlier entry. Thread-safe.
void RegisterComponentClass(TComponentClass cls);
// The registered class of that exact name, or nullptr. Thread-safe.
std::shared_ptr<const TComponentClass> FindComponentClass(std::string_view name);

// The methods of a form that a description may bind to events, by name.
class TMethodTable {
 public:
  // Event is the event's std::function type, e.g. Add<TNotificationEvent>("FormX", [this] {...}).
  template <class Event>
  void Add(AnsiString name, Event handler) {
    methods_.insert_or_assign(std::move(name), TMethod(std::move(handler)));
  }
  const TMethod* Find(std::string_view name) const;

 private:
  std::map<AnsiString, TMethod, std::less<>> methods_;
};

// A description that cannot be loaded: what was wrong, on which line (counted from 1).
class EReadError : public std::runtime_error {
 public:
  EReadError(int line, const std::string& message);
  int Line() const { return line_; }
  // The message without the "line N: " in front.
  const std::string& Reason() const { return reason_; }

 private:
  int line_;
  std::string reason_;
};

// Reads a description (UTF-8) and creates its objects in the order written, each owned by owner,
// with Name set and its stored properties applied in the class's published order, whatever the
// order in the text. String values are converted to the ANSI code page. The whole description
// is checked before anything is created, so a bad one throws EReadError and creates nothing.
// If a constructor throws, the objects this call created are destroyed and the exception passes
// on. Returns the created objects in the order written.
std::vector<TComponent*> ReadComponents(std::string_view description, TComponent* owner, const TMethodTable& methods);

// ---- Describing published properties ----

template <class C>
TPublishedProperty PublishedBool(AnsiString name, bool C::*field) {
  return {std::move(name), TPropertyKind::Bool, typeid(void),
          [field](TComponent& c, const TPropertyValue& v) { static_cast<C&>(c).*field = std::get<bool>(v); }};
}

template <class C>
TPublishedProperty PublishedBool(AnsiString name, void (C::*setter)(bool)) {
  return {std::move(name), TPropertyKind::Bool, typeid(void),
          [setter](TComponent& c, const TPropertyValue& v) { (static_cast<C&>(c).*setter)(std::get<bool>(v)); }};
}

template <class C>
TPublishedProperty PublishedInt(AnsiString name, std::int32_t C::*field) {
  return {std::move(name), TPropertyKind::Int, typeid(void),
          [field](TComponent& c, const TPropertyValue& v) { static_cast<C&>(c).*field = std::get<std::int32_t>(v); }};
}

template <class C>
TPublishedProperty PublishedString(AnsiString name, AnsiString C::*field) {
  return {std::move(name), TPropertyKind::String, typeid(void),
          [field](TComponent& c, const TPropertyValue& v) { static_cast<C&>(c).*field = std::get<AnsiString>(v); }};
}

template <class C, class Event>
TPublishedProperty PublishedEvent(AnsiString name, Event C::*field) {
  return {std::move(name), TPropertyKind::Event, typeid(Event), [field](TComponent& c, const TPropertyValue& v) {
            static_cast<C&>(c).*field = std::any_cast<const Event&>(std::get<TMethod>(v));
          }};
}

}  // namespace tavro
