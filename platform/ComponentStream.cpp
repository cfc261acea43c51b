// The window description reader: checks a whole description against the registered classes and
// the form's methods first, then creates the objects and applies their settings.
#include "platform/ComponentStream.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/AnsiCodePage.h"

namespace tavro {

namespace {

// Guards Registry(). It is not recursive, and the functions that use the map take it themselves,
// so none of them may be called with it held.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Being a function's static, the map is built on first use, so a registration made during static
// initialization finds it ready. std::less<> lets find() take a string_view without building a
// key.
std::map<AnsiString, std::shared_ptr<const TComponentClass>, std::less<>>& Registry() {
  static std::map<AnsiString, std::shared_ptr<const TComponentClass>, std::less<>> registry;
  return registry;
}

// For the unknown-class message: the names in the map's sorted order, joined with ", ".
std::string RegisteredClassNames() {
  std::lock_guard lock(RegistryMutex());
  std::string names;
  for (const auto& [name, cls] : Registry()) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names.empty() ? "none" : names;
}

// ---- One line of a description as tokens ----

struct Token {
  // An Integer's text keeps its sign and has no range check yet; ReadValue does that, since it
  // knows the property.
  enum Type { Identifier, Integer, String, Colon, Equals } type;
  std::string text;  // a string's text is its value: quotes removed, '' turned into '
};

bool IsIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }

// Component names are told apart ignoring ASCII case, as TComponent::FindComponent does.
bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // With both ends given, std::equal refuses texts of different length instead of reading past the
  // shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string Describe(const Token& token) {
  switch (token.type) {
    case Token::Identifier:
    case Token::Integer:
      return Quote(token.text);
    case Token::String:
      return "the string " + Quote(token.text);
    case Token::Colon:
      return "':'";
    case Token::Equals:
      return "'='";
  }
  return "?";
}

std::vector<Token> Tokenize(std::string_view line, int lineNumber) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      break;  // a comment runs to the end of the line
    } else if (c == ':') {
      tokens.push_back({Token::Colon, ":"});
      ++i;
    } else if (c == '=') {
      tokens.push_back({Token::Equals, "="});
      ++i;
    } else if (IsIdentifierStart(c)) {
      const std::size_t start = i;
      while (i < line.size() && IsIdentifierChar(line[i])) ++i;
      tokens.push_back({Token::Identifier, std::string(line.substr(start, i - start))});
    } else if (IsDigit(c) || ((c == '-' || c == '+') && i + 1 < line.size() && IsDigit(line[i + 1]))) {
      const std::size_t start = i;
      ++i;
      while (i < line.size() && IsDigit(line[i])) ++i;
      if (i < line.size() && IsIdentifierChar(line[i])) {
        throw EReadError(lineNumber, "a number may hold only the digits 0 to 9, after an optional sign: " +
                                         Quote(line.substr(start, i + 1 - start)) + "...");
      }
      tokens.push_back({Token::Integer, std::string(line.substr(start, i - start))});
    } else if (c == '\'') {
      std::string value;
      ++i;
      for (;;) {
        if (i >= line.size()) {
          throw EReadError(lineNumber,
                           "the string is not closed: a string ends with ' on the same line (write '' for a ' "
                           "inside it)");
        }
        if (line[i] == '\'') {
          if (i + 1 < line.size() && line[i + 1] == '\'') {
            value += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += line[i++];
      }
      tokens.push_back({Token::String, std::move(value)});
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      throw EReadError(lineNumber,
                       "unexpected character outside a string (only strings in '...' may hold "
                       "characters other than letters, digits, '_', ':', '=' and '//' comments)");
    } else {
      throw EReadError(lineNumber, "unexpected character " + Quote(std::string(1, c)));
    }
  }
  return tokens;
}

// ---- The parsed description ----

struct StoredValue {
  // An index instead of a pointer: it finds duplicates in Property and gives the order of the
  // setters in ReadComponents.
  std::size_t index;  // into the class's published properties
  int line;
  TPropertyValue value;
};

// One checked object, not yet created. It shares ownership of its class, so the indexes in values
// stay right even if the class is registered anew before creation.
struct ObjectDescription {
  AnsiString name;
  int line = 0;
  std::shared_ptr<const TComponentClass> cls;
  std::vector<StoredValue> values;
};

// Converts unit by unit because WideToAnsi would quietly put '?' for what the code page lacks,
// while here such text must be refused. Malformed UTF-8 is caught the same way: Utf8ToWide turns
// it into U+FFFD, which has no byte.
AnsiString ToAnsi(const std::string& utf8, int line, const AnsiString& property) {
  const WideString wide = Utf8ToWide(utf8);
  AnsiString ansi;
  ansi.reserve(wide.size());
  for (char16_t unit : wide) {
    const std::optional<unsigned char> byte = WideCharToAnsi(unit);
    if (!byte) {
      throw EReadError(line, "the value of " + property + " holds a character that the ANSI code page (" +
                                 std::string(AnsiCodePageName(GetAnsiCodePage())) +
                                 ") cannot hold, or text that is not UTF-8");
    }
    ansi += static_cast<char>(*byte);
  }
  return ansi;
}

// Turns a token into the value type that the property's kind calls for, or throws. It runs while
// parsing, so a wrong value is reported before any object exists. True and False must be written
// in exactly that case.
TPropertyValue ReadValue(const TPublishedProperty& property, const Token& token, int line,
                         const TMethodTable& methods) {
  switch (property.Kind) {
    case TPropertyKind::Bool:
      if (token.type == Token::Identifier && token.text == "True") return true;
      if (token.type == Token::Identifier && token.text == "False") return false;
      throw EReadError(line, property.Name + " expects True or False, found " + Describe(token));
    case TPropertyKind::Int: {
      if (token.type != Token::Integer) {
        throw EReadError(line, property.Name + " expects an integer, found " + Describe(token));
      }
      std::int64_t value = 0;
      // std::from_chars takes a leading '-' but not '+', so the plus is stepped over: "+5" is read
      // as "5".
      const char* first = token.text.data() + (token.text[0] == '+' ? 1 : 0);
      const char* last = token.text.data() + token.text.size();
      const auto [end, error] = std::from_chars(first, last, value);
      // Parsing into 64 bits lets 2147483648 be read and then refused by the limits; a number too
      // long even for 64 bits comes back as an error from from_chars.
      if (error != std::errc() || end != last || value < std::numeric_limits<std::int32_t>::min() ||
          value > std::numeric_limits<std::int32_t>::max()) {
        throw EReadError(line, token.text + " is out of range for " + property.Name + ", a 32-bit signed integer");
      }
      return static_cast<std::int32_t>(value);
    }
    case TPropertyKind::String:
      if (token.type != Token::String) {
        throw EReadError(line, property.Name + " expects a string in single quotes, found " + Describe(token));
      }
      return ToAnsi(token.text, line, property.Name);
    case TPropertyKind::Event: {
      if (token.type != Token::Identifier) {
        throw EReadError(line, property.Name + " expects the name of a method of the form, found " + Describe(token));
      }
      const TMethod* method = methods.Find(token.text);
      if (method == nullptr) {
        throw EReadError(line, "the form has no method named " + token.text + " for " + property.Name);
      }
      // The types must be identical; a method whose parameters would merely convert is refused
      // too.
      if (std::type_index(method->type()) != property.EventType) {
        throw EReadError(line, "method " + token.text + " does not fit " + property.Name +
                                   ": its parameter list is not the one the event passes");
      }
      return *method;
    }
  }
  // The switch has no default, so a Kind outside its four cases ends here.
  throw EReadError(line, "property " + property.Name + " has a kind that cannot be read");
}

class DescriptionParser {
 public:
  DescriptionParser(const TComponent* owner, const TMethodTable& methods) : owner_(owner), methods_(methods) {}

  std::vector<ObjectDescription> Parse(std::string_view text) {
    // Left in place, the mark would be refused by Tokenize as characters outside a string.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
    int lineNumber = 0;
    while (!text.empty()) {
      ++lineNumber;
      const std::size_t newline = text.find('\n');
      std::string_view line = text.substr(0, newline);
      // A last line without a newline is still read, and a newline at the very end does not add an
      // empty line.
      text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ParseLine(Tokenize(line, lineNumber), lineNumber);
    }
    // Only here can a missing 'end' at the end of the text show; the error names the last line and
    // also where the object was opened.
    if (current_) {
      throw EReadError(lineNumber == 0 ? 1 : lineNumber,
                       "object " + current_->name + " (line " + std::to_string(current_->line) +
                           ") is not closed: 'end' expected before the end of the description");
    }
    // A member is not moved implicitly on return. The move empties objects_, so a parser serves
    // for one Parse call.
    return std::move(objects_);
  }

 private:
  void ParseLine(const std::vector<Token>& tokens, int line) {
    if (tokens.empty()) return;
    const Token& first = tokens[0];
    if (first.type == Token::Identifier && first.text == "object") {
      BeginObject(tokens, line);
    } else if (first.type == Token::Identifier && first.text == "end") {
      if (!current_) throw EReadError(line, "'end' without an object to close");
      if (tokens.size() > 1) throw EReadError(line, "unexpected " + Describe(tokens[1]) + " after 'end'");
      objects_.push_back(std::move(*current_));
      current_.reset();
    } else if (first.type == Token::Identifier && tokens.size() > 1 && tokens[1].type == Token::Equals) {
      if (!current_) {
        throw EReadError(line, "property " + first.text + " outside an object: it belongs between 'object' and 'end'");
      }
      Property(tokens, line);
    } else {
      throw EReadError(
          line, std::string("expected 'object NAME: CLASS', 'PROPERTY = VALUE' or 'end', found ") + Describe(first));
    }
  }

  void BeginObject(const std::vector<Token>& tokens, int line) {
    if (current_) {
      throw EReadError(line, "objects do not nest: close object " + current_->name + " with 'end' first");
    }
    if (tokens.size() != 4 || tokens[1].type != Token::Identifier || tokens[2].type != Token::Colon ||
        tokens[3].type != Token::Identifier) {
      throw EReadError(line, "expected 'object NAME: CLASS'");
    }
    const AnsiString& name = tokens[1].text;
    const AnsiString& className = tokens[3].text;
    for (const ObjectDescription& earlier : objects_) {
      if (SameName(earlier.name, name)) {
        throw EReadError(
            line, "a second object named " + name + " (the first is on line " + std::to_string(earlier.line) + ")");
      }
    }
    if (owner_ != nullptr && owner_->FindComponent(name) != nullptr) {
      throw EReadError(line, "the form already has a component named " + name);
    }
    std::shared_ptr<const TComponentClass> cls = FindComponentClass(className);
    if (!cls) {
      throw EReadError(line, "unknown class " + className + " (registered: " + RegisteredClassNames() + ")");
    }
    current_ = ObjectDescription{name, line, std::move(cls), {}};
  }

  void Property(const std::vector<Token>& tokens, int line) {
    const AnsiString& name = tokens[0].text;
    const std::vector<TPublishedProperty>& properties = current_->cls->Properties;
    const auto found =
        std::find_if(properties.begin(), properties.end(), [&](const TPublishedProperty& p) { return p.Name == name; });
    if (found == properties.end()) {
      throw EReadError(line, current_->cls->Name + " has no published property " + name);
    }
    const auto index = static_cast<std::size_t>(found - properties.begin());
    for (const StoredValue& earlier : current_->values) {
      if (earlier.index == index) {
        throw EReadError(line, name + " is set twice (first on line " + std::to_string(earlier.line) + ")");
      }
    }
    if (tokens.size() < 3) throw EReadError(line, "a value is missing after '" + name + " ='");
    if (tokens.size() > 3) throw EReadError(line, "unexpected " + Describe(tokens[3]) + " after the value of " + name);
    current_->values.push_back({index, line, ReadValue(*found, tokens[2], line, methods_)});
  }

  const TComponent* owner_;
  const TMethodTable& methods_;
  std::vector<ObjectDescription> objects_;
  std::optional<ObjectDescription> current_;
};

}  // namespace

// A second registration under the same name replaces the first; descriptions already parsed keep
// the class they found.
void RegisterComponentClass(TComponentClass cls) {
  auto entry = std::make_shared<const TComponentClass>(std::move(cls));
  std::lock_guard lock(RegistryMutex());
  // std::move only casts here, so entry->Name is still readable as the key; the pointer itself is
  // taken inside the call.
  Registry().insert_or_assign(entry->Name, std::move(entry));
}

// Exact case; null when there is none. The shared pointer is copied under the lock, so the class
// outlives a later replacement.
std::shared_ptr<const TComponentClass> FindComponentClass(std::string_view name) {
  std::lock_guard lock(RegistryMutex());
  const auto found = Registry().find(name);
  return found == Registry().end() ? nullptr : found->second;
}

// The pointer leads into the table and must not be used after it is gone.
const TMethod* TMethodTable::Find(std::string_view name) const {
  const auto found = methods_.find(name);
  return found == methods_.end() ? nullptr : &found->second;
}

// what() carries the "line N: " prefix, while reason_ keeps the message alone.
EReadError::EReadError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line), reason_(message) {}

// Parse finishes or throws before the first Create, so errors in the text cost no rollback; only
// Create, the setters and the like can fail later. Returns the components in the order of the
// text; the vector does not own them.
std::vector<TComponent*> ReadComponents(std::string_view description, TComponent* owner, const TMethodTable& methods) {
  std::vector<ObjectDescription> objects = DescriptionParser(owner, methods).Parse(description);

  std::vector<TComponent*> created;
  try {
    for (ObjectDescription& object : objects) {
      TComponent* component = object.cls->Create(owner);
      // Recorded before the name and settings are applied, so that a setter that throws leaves
      // this component to the cleanup below.
      created.push_back(component);
      component->Name = object.name;
      // Published order, not the order of the text: a setter may rely on what comes before it.
      std::sort(object.values.begin(), object.values.end(),
                [](const StoredValue& a, const StoredValue& b) { return a.index < b.index; });
      // Property refused duplicates, so the indexes differ and the order is fixed: values written
      // with indexes 2, 0 are applied as 0, 2.
      for (const StoredValue& stored : object.values) {
        object.cls->Properties[stored.index].Set(*component, stored.value);
      }
    }
  } catch (...) {
    // Newest first, as an owner does it. ~TComponent takes each one off its owner's list, so the
    // owner will not delete it again and keeps the components it had before.
    for (auto it = created.rbegin(); it != created.rend(); ++it) delete *it;
    throw;
  }
  return created;
}

}  // namespace tavro
