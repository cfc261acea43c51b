// What the inbox's threads share: the store under its lock, the queue from the engine, the way
// into the engine, the live feed, the access rules and the places for lists being written.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/Clock.h"
#include "engine/Engine.h"
#include "engine/web/Access.h"
#include "engine/web/Connections.h"
#include "engine/web/EngineLink.h"
#include "engine/web/EventQueue.h"
#include "engine/web/FailedTokens.h"
#include "engine/web/ListPage.h"
#include "engine/web/LiveFeed.h"
#include "engine/web/MessageStore.h"

namespace tavro::engine::web {

struct InboxLimits {
  std::size_t maxMessages = 10000;
  std::size_t maxStoredBytes = 64 * 1024 * 1024;
  std::size_t maxQueuedEvents = 100000;
  std::size_t maxQueuedBytes = 32 * 1024 * 1024;
  std::size_t maxBody = 64 * 1024;
  std::size_t maxLiveClients = 8;
  std::size_t maxLiveBuffered = 4 * 1024 * 1024;
  std::size_t maxEngineCalls = 32;
  std::chrono::milliseconds engineTimeout{2000};
  std::size_t maxLists = 4;  // GET /api/messages answers being written at once
  // How long the answer to a wrong token is held back, doubling for each further one from the
  // same address (the engine gives it its --bind-fail-delay).
  std::chrono::milliseconds tokenFailDelay{500};
  ConnectionLimits connections;
};

struct InboxState {
  InboxState(asio::io_context& io, Engine& engine, const InboxLimits& limits, std::optional<std::string> token,
             Clock& clock)
      : limits(limits),
        engine(engine),
        store(limits.maxMessages, limits.maxStoredBytes),
        queue(limits.maxQueuedEvents, limits.maxQueuedBytes),
        link(io, limits.maxEngineCalls, limits.engineTimeout, clock),
        feed(limits.maxLiveClients, limits.maxLiveBuffered),
        access(std::move(token)),
        failedTokens(clock, limits.tokenFailDelay),
        lists(limits.maxLists) {}

  const InboxLimits limits;
  // Only through link, on the engine's thread; but for its accounts, which never change.
  Engine& engine;
  std::mutex storeMutex;
  MessageStore store;
  EventQueue queue;
  EngineLink link;
  LiveFeed feed;
  Access access;
  FailedTokens failedTokens;
  ListSlots lists;
  std::atomic<std::uint16_t> nextReference{1};  // of the concatenated messages sent as a phone
};

}  // namespace tavro::engine::web
