// tavro-engine: arguments, accounts, signals, and the I/O loop.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "engine/Options.h"
#include "engine/Tls.h"
#include "engine/web/Access.h"
#include "engine/web/WebInbox.h"

namespace {

int Run(int argc, char** argv) {
  using namespace tavro::engine;
  // A reader of our stdout that goes away must not kill the engine.
  std::signal(SIGPIPE, SIG_IGN);

  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.outcome) {
    case ParsedOptions::Outcome::Help:
    case ParsedOptions::Outcome::Version:
      std::cout << parsed.text;
      return 0;
    case ParsedOptions::Outcome::Error:
      std::cerr << "tavro-engine: " << parsed.text << "\nTry 'tavro-engine --help' for the options.\n";
      return 2;
    case ParsedOptions::Outcome::Run:
      break;
  }
  const Options& options = parsed.options;

  Accounts accounts = Accounts::Default();
  if (options.accountsFile) {
    try {
      accounts = Accounts::Load(*options.accountsFile);
    } catch (const AccountsError& e) {
      std::cerr << "tavro-engine: " << e.what() << "\n";
      return 2;
    }
  }

  asio::io_context io(1);
  std::unique_ptr<Engine> engine;
  try {
    engine = std::make_unique<Engine>(io, options, std::move(accounts), std::cout);
  } catch (const TlsError& e) {
    std::cerr << "tavro-engine: " << e.what() << "\n";
    return 2;
  } catch (const std::system_error& e) {
    std::cerr << "tavro-engine: cannot listen on " << options.listenAddress << ":" << options.listenPort << ": "
              << e.code().message()
              << " (taken by another program, another tavro-engine say, or not an address of this machine); "
                 "pick another with --listen ADDR:PORT\n";
    return 1;
  }

  std::unique_ptr<web::WebInbox> inbox;
  if (options.web.enabled) {
    try {
      web::InboxLimits limits;
      limits.tokenFailDelay = options.bindFailDelay;  // a wrong token is held back as a failed bind is
      inbox = std::make_unique<web::WebInbox>(io, *engine, options.web, limits);
    } catch (const web::TokenError& e) {
      std::cerr << "tavro-engine: " << e.what() << "\n";
      return 2;
    } catch (const web::WebError& e) {
      std::cerr << "tavro-engine: web inbox: " << e.what() << "\n";
      return 1;
    }
  }

  // Registered before the listening line, so a signal sent as soon as it appears is not lost.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int) {
    if (!ec) engine->Shutdown();
  });
  engine->Start();
  if (inbox) {
    inbox->Start();
    std::cout << "web inbox on " << inbox->Url() << std::endl;
  }
  io.run();
  // The inbox's threads may be waiting for the engine: they give up once it has stopped.
  if (inbox) inbox->Stop();
  engine->PrintSummary();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the engine does is meant to throw past its own handlers; should it, say so in words
  // and end with a status instead of aborting without a line.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tavro-engine: stopped by an unexpected error: " << e.what()
              << ". Please report it with the command line that led to it.\n";
  } catch (...) {
    std::cerr
        << "tavro-engine: stopped by an unexpected error. Please report it with the command line that led to it.\n";
  }
  return 1;
}
