// The accounts an engine accepts binds for.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavro::engine {

struct Account {
  std::string systemId;
  std::string password;
  std::string phone;  // as clients write it ("+4912345"); empty when the account has none
};

// A bad accounts file; what() names the file and the line, never a password.
class AccountsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A number without its leading "+": "+4912" and "4912" name the same phone.
std::string_view NumberKey(std::string_view number);

class Accounts {
 public:
  // The single account "admin" with the built-in default password and no phone number.
  static Accounts Default();
  // One account a line: system id, password, optional phone number, separated by blanks.
  // A field starting with '#' begins a comment; blank lines are skipped.
  static Accounts Parse(std::istream& in, const std::string& sourceName);
  static Accounts Load(const std::string& path);

  enum class Check { Ok, UnknownSystemId, WrongPassword };
  Check Authenticate(std::string_view systemId, std::string_view password) const;

  std::size_t Size() const { return accounts_.size(); }
  const Account& At(std::size_t index) const { return accounts_[index]; }
  std::optional<std::size_t> IndexOf(std::string_view systemId) const;
  // The account whose phone number this is, with or without its leading "+".
  std::optional<std::size_t> IndexOfPhone(std::string_view phone) const;

 private:
  void Add(Account account);
  std::vector<Account> accounts_;
  std::unordered_map<std::string, std::size_t> bySystemId_;
  std::unordered_map<std::string, std::size_t> byPhone_;
};

}  // namespace tavro::engine
