// The links file: per-link settings in TOML, one [[link]] table per SMSC, chosen by the
// component's ServerIP, ServerPort and UserName when a link connects.
//
//   [[link]]
//   server = "smsc.example.net"
//   port = 3550
//   tls = true
//   throughput = 50
//
// Every key of ConfigKeys() may appear in a table, besides server, port and user, which only
// select it. A table with server applies when the server (any letter case), the port (when
// given) and the user (when given) fit; the first such table wins. Without a fitting one, the
// first table without server applies. Without a file, the defaults do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/Config.h"
#include "driver/SessionEvents.h"

namespace tavro::driver {

// Where to look for the file. FromEnvironment() reads TAVROCLIENT_LINKS_FILE (or its old name
// TAVROCLIENT_CONF), XDG_CONFIG_HOME and HOME; tests fill it in themselves.
struct LinksFileSearch {
  std::string named;          // TAVROCLIENT_LINKS_FILE
  std::string xdgConfigHome;  // used when absolute
  std::string home;
  std::string systemFile = "/etc/tavroclient/links.toml";
  static LinksFileSearch FromEnvironment();
};

// The file to read, or nullopt when there is none. A file named by TAVROCLIENT_LINKS_FILE is the one,
// whether it exists or not: reading it then says that it is missing.
std::optional<std::string> FindLinksFile(const LinksFileSearch& search);

struct LinkSettings {
  Config config;
  std::string source;  // "FILE, line N" of the table that applied; empty when none did
};

struct LinksFileResult {
  std::optional<LinkSettings> settings;
  std::string error;  // when settings is empty: the file, the line and the key, in words
};

// Reads the whole file, checks every table, and applies the one that fits the login to base.
// Any unreadable file, unknown key or bad value in any table is an error: nothing the user
// wrote is ever replaced by a default. Relative file names in the file (tls_ca_file, ...)
// are taken from the file's folder.
LinksFileResult ReadLinksFile(const std::string& path, const Login& login, const Config& base);

// The settings of a link that connects now: the defaults, the table of the links file that
// fits the login (when there is a file), then overrides ("key=value,...", TAVROCLIENT_SETTINGS
// for tests), whose mistakes were reported when the process read them and are skipped here.
LinksFileResult LoadLinkSettings(const Login& login, const LinksFileSearch& search, std::string_view overrides);

}  // namespace tavro::driver
