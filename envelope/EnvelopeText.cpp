#include "envelope/EnvelopeText.h"

#include <array>
#include <charconv>
#include <cstring>
#include <span>

namespace tavro {

namespace {

// The five characters XmlEscape replaces.
constexpr std::array<char, 5> kSpecials = {'&', '>', '<', '\'', '"'};

// The escape of one of the five special characters; empty for every other character.
constexpr std::string_view Replacement(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '>':
      return "&gt;";
    case '<':
      return "&lt;";
    case '\'':
      return "&apos;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

// The extra length each byte takes when escaped: 0 for every byte but the five specials.
constexpr std::array<std::uint8_t, 256> kEscapeGrowth = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : kSpecials) {
    t[static_cast<unsigned char>(c)] = static_cast<std::uint8_t>(Replacement(c).size() - 1);
  }
  return t;
}();

// The escaped length of a text, so a writer can make room once.
std::size_t EscapedSize(std::string_view text) {
  std::size_t size = text.size();
  for (const char c : text) size += kEscapeGrowth[static_cast<unsigned char>(c)];
  return size;
}

// Writes the escaped text at out, which has room for EscapedSize(text) characters.
void WriteEscaped(char* out, std::string_view text) {
  for (const char c : text) {
    if (kEscapeGrowth[static_cast<unsigned char>(c)] == 0) {
      *out++ = c;
    } else {
      const std::string_view r = Replacement(c);
      std::memcpy(out, r.data(), r.size());
      out += r.size();
    }
  }
}

// The decimal text of a number, for as long as the pieces that point into it.
class Decimal {
 public:
  explicit Decimal(std::int64_t value)
      : size_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_)) {}
  std::string_view View() const { return {digits_, size_}; }

 private:
  char digits_[24];
  std::size_t size_;
};

struct Piece {
  std::string_view text;
  bool escaped;
};

constexpr std::string_view kAfterMessage = "</Message></Envelope>";

// The whole text in pieces, the tags joined where nothing stands between them.
constexpr std::size_t kPieces = 27;
constexpr std::size_t kPiecesUpToMessage = kPieces - 2;  // all but the Message content and what follows it

std::array<Piece, kPieces> PiecesOf(const EnvelopeElements& e, std::string_view creationDate,
                                    std::string_view retryCount) {
  return {{
      {"<Envelope><Filename></Filename><MessageType>", false},
      {e.MessageType, false},
      {"</MessageType><Owner>", false},
      {e.Owner, true},
      {"</Owner><Id>", false},
      {e.Id, false},
      {"</Id><CallbackId>", false},
      {e.CallbackId, true},
      {"</CallbackId><CreationDate>", false},
      {creationDate, false},
      {"</CreationDate><Originator>", false},
      {e.Originator, true},
      {"</Originator><Recepient>", false},
      {e.Recepient, true},
      {"</Recepient><Subject>", false},
      {e.Subject, true},
      {"</Subject><RetryCount>", false},
      {retryCount, false},
      {"</RetryCount><History>", false},
      {e.History, true},
      {"</History><Status>", false},
      {e.Status, false},
      {"</Status><Operator>", false},
      {e.Operator, true},
      {"</Operator><Message>", false},
      {e.Message, true},
      {kAfterMessage, false},
  }};
}

// The pieces are measured once, then copied into exactly the room they take.
void AppendPieces(AnsiString& out, std::span<const Piece> pieces) {
  std::array<std::size_t, kPieces> sizes;
  std::size_t total = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    sizes[i] = pieces[i].escaped ? EscapedSize(pieces[i].text) : pieces[i].text.size();
    total += sizes[i];
  }
  const std::size_t start = out.size();
  out.resize(start + total);
  char* at = out.data() + start;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view text = pieces[i].text;
    if (sizes[i] == text.size()) {
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
    } else {
      WriteEscaped(at, text);
    }
    at += sizes[i];
  }
}

}  // namespace

void AppendEnvelopeText(AnsiString& out, const EnvelopeElements& elements) {
  const Decimal creationDate(elements.CreationDate), retryCount(elements.RetryCount);
  AppendPieces(out, PiecesOf(elements, creationDate.View(), retryCount.View()));
}

void AppendEnvelopeTextUpToMessage(AnsiString& out, const EnvelopeElements& elements) {
  const Decimal creationDate(elements.CreationDate), retryCount(elements.RetryCount);
  const std::array<Piece, kPieces> pieces = PiecesOf(elements, creationDate.View(), retryCount.View());
  AppendPieces(out, std::span(pieces).first<kPiecesUpToMessage>());
}

void AppendEnvelopeTextAfterMessage(AnsiString& out) { out.append(kAfterMessage); }

AnsiString XmlEscape(AnsiString text) {
  const std::size_t size = EscapedSize(text);
  if (size == text.size()) return text;
  AnsiString out(size, '\0');
  WriteEscaped(out.data(), text);
  return out;
}

void AppendXmlEscaped(AnsiString& out, std::string_view text) {
  const std::size_t size = EscapedSize(text);
  if (size == text.size()) {
    out.append(text);
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + size);
  WriteEscaped(out.data() + start, text);
}

AnsiString XmlUnescape(std::string_view text) {
  AnsiString out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = amp;
    bool matched = false;
    for (const char c : kSpecials) {
      const std::string_view entity = Replacement(c);
      if (text.substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

}  // namespace tavro
