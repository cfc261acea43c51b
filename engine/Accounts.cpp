/*
 * Reads accounts from text into a vector and finds them by system id or phone number through two
 * maps that hold positions in that vector. Load checks the path and passes the opened stream to
 * Parse, which validates a line completely before Add stores it; the first bad line throws, so no
 * partial set is returned. Authenticate looks the account up with IndexOf and then compares the
 * passwords.
 */
#include "engine/Accounts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tavro/DefaultPassword.h"

namespace tavro::engine {
namespace {

// SMPP's field sizes without the terminating NUL.
constexpr std::size_t kMaxSystemId = 15;
constexpr std::size_t kMaxPassword = 8;
constexpr std::size_t kMaxPhone = 21;

bool IsPhone(const std::string& text) {
  // Steps over one leading '+'. Empty text and a lone "+" then have no digits left and are
  // refused; the length limit counts the '+'.
  std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
  if (i == text.size() || text.size() > kMaxPhone) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Compares without stopping at the first difference, so timing says nothing about the password.
bool SameSecret(std::string_view a, std::string_view b) {
  // Starts from the difference in length: the loop walks only a's characters, so without this a
  // longer b that begins with a would match.
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
  return diff == 0;
}

}  // namespace

// The result points into the caller's text and is valid only as long as that is. Just one '+'
// goes: "++49" becomes "+49".
std::string_view NumberKey(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  return number;
}

Accounts Accounts::Default() {
  Accounts accounts;
  accounts.Add({"admin", kDefaultPassword, ""});
  return accounts;
}

void Accounts::Add(Account account) {
  // The position the account gets from push_back below. The maps are filled first because the move
  // empties the account. emplace keeps an existing entry, so Parse rules out duplicates before
  // calling.
  const std::size_t index = accounts_.size();
  bySystemId_.emplace(account.systemId, index);
  if (!account.phone.empty()) byPhone_.emplace(NumberKey(account.phone), index);
  accounts_.push_back(std::move(account));
}

Accounts Accounts::Parse(std::istream& in, const std::string& sourceName) {
  Accounts accounts;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    auto fail = [&](const std::string& what) {
      throw AccountsError(sourceName + ", line " + std::to_string(number) + ": " + what);
    };
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string field; fields >> field;) {
      // Only a '#' at the start of a field counts: "bob pa#s" keeps its password, while "bob pass
      // #x" ends after two fields.
      if (field[0] == '#') break;
      parts.push_back(std::move(field));
    }
    if (parts.empty()) continue;
    if (parts.size() < 2 || parts.size() > 3) fail("expected 'SYSTEM-ID PASSWORD [PHONE]'");
    Account account{parts[0], parts[1], parts.size() == 3 ? parts[2] : ""};
    if (account.systemId.size() > kMaxSystemId) fail("system id longer than 15 characters");
    if (account.password.size() > kMaxPassword) fail("password longer than 8 characters");
    if (parts.size() == 3 && !IsPhone(account.phone)) fail("phone number must be digits with an optional leading '+'");
    if (accounts.IndexOf(account.systemId)) fail("system id '" + account.systemId + "' is already defined");
    // Compared through NumberKey, so "+4912" and "4912" on two lines clash.
    if (!account.phone.empty() && accounts.IndexOfPhone(account.phone))
      fail("phone number " + account.phone + " already belongs to another account");
    accounts.Add(std::move(account));
  }
  // getline ends the loop on a read error as well as at the end of input. Tested before the size,
  // so that a failed read is not reported as an empty file.
  if (in.bad()) throw AccountsError(sourceName + ": cannot be read");
  if (accounts.Size() == 0) throw AccountsError(sourceName + ": holds no account");
  return accounts;
}

Accounts Accounts::Load(const std::string& path) {
  // A folder opens like a file and then cannot be read.
  if (std::error_code ec; std::filesystem::is_directory(path, ec))
    throw AccountsError("accounts file " + path + " is a folder; name the file that holds the accounts");
  std::ifstream in(path);
  if (!in) throw AccountsError("accounts file " + path + ": cannot be opened: " + std::strerror(errno));
  return Parse(in, "accounts file " + path);
}

Accounts::Check Accounts::Authenticate(std::string_view systemId, std::string_view password) const {
  const auto index = IndexOf(systemId);
  if (!index) return Check::UnknownSystemId;
  return SameSecret(accounts_[*index].password, password) ? Check::Ok : Check::WrongPassword;
}

std::optional<std::size_t> Accounts::IndexOf(std::string_view systemId) const {
  const auto it = bySystemId_.find(std::string(systemId));
  return it == bySystemId_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::size_t> Accounts::IndexOfPhone(std::string_view phone) const {
  // Asked for every submit's source and destination: cheap when no account has a number.
  if (byPhone_.empty() || NumberKey(phone).empty()) return std::nullopt;
  const auto it = byPhone_.find(std::string(NumberKey(phone)));
  return it == byPhone_.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace tavro::engine
