// The page's live updates: Server-Sent Events to each open page. Bounded: at most maxClients
// streams, each with at most maxBuffered bytes not yet sent; a stream that falls that far behind
// is ended, and the page reconnects and reloads what it shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::engine::web {

class LiveFeed {
 public:
  class Stream;

  LiveFeed(std::size_t maxClients, std::size_t maxBuffered) : maxClients_(maxClients), maxBuffered_(maxBuffered) {}

  // A new stream, or nullptr when maxClients are open already or the feed is closed.
  std::shared_ptr<Stream> Open();
  void Leave(const std::shared_ptr<Stream>& stream);
  // Sends "event: NAME" with data (one line of JSON) to every stream.
  void Publish(std::string_view name, std::string_view data);
  // Ends every stream; Open() fails from now on.
  void Close();
  std::size_t Clients() const;

  class Stream {
   public:
    // What to send next: waits up to timeout and gives an empty text when nothing came;
    // nullopt when the stream must end (the feed closed, or the stream fell too far behind).
    std::optional<std::string> Next(std::chrono::milliseconds timeout);

   private:
    friend class LiveFeed;
    explicit Stream(LiveFeed& feed) : feed_(feed) {}
    LiveFeed& feed_;
    std::string pending_;
    bool ended_ = false;
  };

 private:
  const std::size_t maxClients_;
  const std::size_t maxBuffered_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
};

}  // namespace tavro::engine::web
