#include "driver/LinksFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "driver/EnvironmentNames.h"

namespace tavro::driver {
namespace {

// A file of exactly 1,048,576 bytes is still accepted; one byte more is refused.
constexpr std::size_t kMaxFileSize = 1 << 20;

// An unset variable and an empty one both give an empty string, so the search treats them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The whole file, or nullopt with the reason in words.
std::optional<std::string> ReadAll(const std::string& path, std::string& why) {
  // Non-blocking, so that a FIFO (or a device) cannot keep "connect" waiting in open(); it is
  // refused below as not a regular file. Reads of a regular file do not care.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    why = "it is larger than 1 MiB";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) {
        ::close(fd);
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxFileSize) {
        why = "it is larger than 1 MiB";
        break;
      }
    }
  }
  ::close(fd);
  return std::nullopt;
}

// Compares ASCII letters without case, independent of the locale, and looks nothing up:
// "SMSC.example.net" equals "smsc.example.net", but a name never equals its IP address.
bool SameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct TableProblem {
  std::uint32_t line;
  std::string text;
};

// One [[link]] table: its selectors, and its keys applied over base.
struct LinkTable {
  std::optional<std::string> server;
  std::optional<std::int64_t> port;
  std::optional<std::string> user;
  Config config;
  std::uint32_t line = 0;
};

std::uint32_t LineOf(const toml::source_region& region) { return region.begin.line; }

// One key of a table (a key of ConfigKeys()), its value checked and set in out.
std::optional<TableProblem> ReadKey(const std::string& name, const toml::node& node, std::uint32_t line,
                                    const std::filesystem::path& folder, LinkTable& out) {
  const ConfigKey* k = FindConfigKey(name);
  if (k == nullptr) {
    if (name == "password" || name == "user_password") {
      return TableProblem{line,
                          "unknown key '" + name +
                              "': the password is not kept in this file, it comes from the program (UserPassword)"};
    }
    return TableProblem{line, "unknown key '" + name + "'"};
  }
  ConfigValue value;
  bool typed = false;
  const auto* integer = node.as_integer();
  const bool whole = integer != nullptr && integer->get() >= 0;
  switch (k->kind) {
    case ValueKind::Number:
      if (whole) {
        value = static_cast<std::uint64_t>(integer->get());
        typed = true;
      }
      break;
    case ValueKind::Flag:
      if (const auto* b = node.as_boolean()) {
        value = b->get();
        typed = true;
      }
      break;
    case ValueKind::Text:
      if (const auto* s = node.as_string()) {
        value = s->get();
        typed = true;
      }
      break;
    case ValueKind::Path:
      if (const auto* s = node.as_string()) {
        std::filesystem::path p(s->get());
        if (!p.empty() && p.is_relative()) p = folder / p;
        value = p.string();
        typed = true;
      }
      break;
    case ValueKind::NumberOrText:
      if (whole) {
        value = static_cast<std::uint64_t>(integer->get());
        typed = true;
      } else if (const auto* s = node.as_string()) {
        value = s->get();
        typed = true;
      }
      break;
  }
  // A value of another type gets the same words as one out of range: SetConfigValue refuses
  // whatever is not of the key's kind.
  if (!typed) {
    const bool wantsText = k->kind == ValueKind::Text || k->kind == ValueKind::Path;
    value = wantsText ? ConfigValue(std::uint64_t{0}) : ConfigValue(std::string());
    if (k->kind == ValueKind::NumberOrText) value = false;
  }
  std::string problem = SetConfigValue(out.config, *k, value);
  if (!problem.empty()) return TableProblem{line, std::move(problem)};
  return std::nullopt;
}

std::optional<TableProblem> ReadTable(const toml::table& table, const std::filesystem::path& folder, LinkTable& out) {
  std::uint32_t conflictLine = out.line;  // of the last key that a conflict between keys names
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    const std::uint32_t line = LineOf(key.source());
    if (name == "server" || name == "user") {
      const auto* s = node.as_string();
      if (s == nullptr || s->get().empty()) return TableProblem{line, name + " must be a text that is not empty"};
      (name == "server" ? out.server : out.user) = s->get();
      continue;
    }
    if (name == "port") {
      const auto* i = node.as_integer();
      if (i == nullptr || i->get() < 1 || i->get() > 65535)
        return TableProblem{line, "port must be a whole number from 1 to 65535"};
      out.port = i->get();
      continue;
    }
    if (name == "long_messages" || name == "interface_version") conflictLine = std::max(conflictLine, line);
    // message_id_base = { receipt_id_text = "decimal" }, or message_id_base.receipt_id_text = ...
    if (const toml::table* sub = node.as_table(); sub != nullptr && name == "message_id_base") {
      for (const auto& [subKey, subNode] : *sub) {
        const std::string full = name + "." + std::string(subKey.str());
        if (auto problem = ReadKey(full, subNode, LineOf(subKey.source()), folder, out)) return problem;
      }
      continue;
    }
    if (auto problem = ReadKey(name, node, line, folder, out)) return problem;
  }
  if (!out.server && (out.port || out.user)) {
    return TableProblem{out.line, "a table with port or user needs a server as well"};
  }
  if (std::string conflict = ConflictOf(out.config); !conflict.empty()) {
    return TableProblem{conflictLine, std::move(conflict)};
  }
  return std::nullopt;
}

std::string Where(const std::string& path, std::uint32_t line) {
  return "The links file " + path + ", line " + std::to_string(line) + ": ";
}

constexpr const char* kFix = "; correct the file and connect again";

}  // namespace

LinksFileSearch LinksFileSearch::FromEnvironment() {
  LinksFileSearch s;
  s.named = ReadEnvironment(kLinksFileVariable).value;
  s.xdgConfigHome = Env("XDG_CONFIG_HOME");
  s.home = Env("HOME");
  return s;
}

std::optional<std::string> FindLinksFile(const LinksFileSearch& search) {
  if (!search.named.empty()) return search.named;
  std::string user;
  // A relative XDG_CONFIG_HOME is to be ignored, as the XDG base directory rules say.
  if (!search.xdgConfigHome.empty() && search.xdgConfigHome.front() == '/') {
    user = search.xdgConfigHome + "/tavroclient/links.toml";
  } else if (!search.home.empty()) {
    user = search.home + "/.config/tavroclient/links.toml";
  }
  // With an absolute XDG_CONFIG_HOME, HOME is not tried: if the file is missing there, the search
  // goes straight to systemFile.
  if (!user.empty() && IsFile(user)) return user;
  if (!search.systemFile.empty() && IsFile(search.systemFile)) return search.systemFile;
  return std::nullopt;
}

LinksFileResult ReadLinksFile(const std::string& path, const Login& login, const Config& base) {
  LinksFileResult result;
  std::string why;
  const std::optional<std::string> text = ReadAll(path, why);
  if (!text) {
    result.error = "The links file " + path + " cannot be read (" + why + ")" + kFix;
    return result;
  }

  toml::table root;
  try {
    root = toml::parse(*text, path);
  } catch (const toml::parse_error& e) {
    result.error = Where(path, LineOf(e.source())) + std::string(e.description()) + kFix;
    return result;
  }

  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::optional<LinkTable> chosen;
  std::optional<LinkTable> fallback;
  for (const auto& [key, node] : root) {
    const std::uint32_t line = LineOf(key.source());
    if (key.str() != "link") {
      result.error =
          Where(path, line) + "unknown key '" + std::string(key.str()) + "': settings belong in [[link]] tables" + kFix;
      return result;
    }
    const toml::array* links = node.as_array();
    if (links == nullptr || !links->is_array_of_tables()) {
      result.error = Where(path, line) + "link must be written as [[link]] tables" + kFix;
      return result;
    }
    for (const toml::node& element : *links) {
      const toml::table& table = *element.as_table();
      LinkTable parsed;
      parsed.config = base;
      parsed.line = LineOf(table.source());
      if (auto problem = ReadTable(table, folder, parsed)) {
        result.error = Where(path, problem->line) + problem->text + kFix;
        return result;
      }
      if (parsed.server) {
        const bool fits = SameHost(*parsed.server, login.server) && (!parsed.port || *parsed.port == login.port) &&
                          (!parsed.user || *parsed.user == login.user);
        if (fits && !chosen) chosen = std::move(parsed);
      } else if (!fallback) {
        fallback = std::move(parsed);
      }
    }
  }

  LinkSettings settings;
  settings.config = base;
  if (!chosen) chosen = std::move(fallback);
  if (chosen) {
    settings.config = std::move(chosen->config);
    settings.source = path + ", line " + std::to_string(chosen->line);
  }
  result.settings = std::move(settings);
  return result;
}

LinksFileResult LoadLinkSettings(const Login& login, const LinksFileSearch& search, std::string_view overrides) {
  LinksFileResult result;
  if (const std::optional<std::string> path = FindLinksFile(search)) {
    result = ReadLinksFile(*path, login, Config{});
  } else {
    result.settings = LinkSettings{};
  }
  if (result.settings && !overrides.empty()) {
    std::vector<std::string> reported;
    ApplyConfigOverrides(overrides, result.settings->config, reported);
    if (std::string conflict = ConflictOf(result.settings->config); !conflict.empty()) {
      result.settings.reset();
      result.error =
          "TAVROCLIENT_SETTINGS and the links file together: " + conflict + "; correct them and connect again";
    }
  }
  return result;
}

}  // namespace tavro::driver
