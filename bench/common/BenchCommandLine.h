// What the benchmarks' command lines share: options listed as "OPTION...", the last of a repeated
// option wins, --help and --version, and one way to answer: help and version on stdout (exit 0),
// a bad argument on stderr with a pointer to --help (exit 2).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commandline/UnexpectedArguments.h"
#include "tavro/Version.h"

namespace tavro::bench {

// A benchmark's command line, before its options are added.
inline void PrepareCommandLine(CLI::App& app) {
  app.get_formatter()->label("OPTIONS", "OPTION...");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Parses argv once every option is added. An exit code when the program must end now.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  const std::string name = app.get_name();
  app.set_help_flag("--help,-h", "print this help and exit");
  app.set_version_flag("--version", name + " " + kVersion, "print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    // An unknown option is named without its value, which may be a secret typed by mistake.
    const std::string text =
        dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr
            ? commandline::UnexpectedArguments(std::vector<std::string>(argv + 1, argv + argc), app.remaining())
            : std::string(e.what());
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", name.c_str(), text.c_str(), name.c_str());
    return 2;
  }
  return std::nullopt;
}

}  // namespace tavro::bench
