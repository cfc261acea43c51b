/*
 * Fans each published event out to the open streams as text, which each stream's reader later
 * collects with Next. One mutex guards the list, the buffers and the ended flags, and one
 * condition variable serves all readers. An ended stream stays in the list, and still counts
 * towards maxClients_, until Leave removes it.
 */
#include "engine/web/LiveFeed.h"

#include <algorithm>

namespace tavro::engine::web {

std::shared_ptr<LiveFeed::Stream> LiveFeed::Open() {
  std::lock_guard lock(mutex_);
  if (closed_ || streams_.size() >= maxClients_) return nullptr;
  std::shared_ptr<Stream> stream(new Stream(*this));
  // Tells EventSource how soon to reconnect after the stream ends.
  stream->pending_ = "retry: 1000\n\n";
  streams_.push_back(stream);
  return stream;
}

void LiveFeed::Leave(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mutex_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void LiveFeed::Publish(std::string_view name, std::string_view data) {
  std::string event;
  event.reserve(name.size() + data.size() + 16);
  event.append("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
  std::lock_guard lock(mutex_);
  for (const auto& stream : streams_) {
    if (stream->ended_) continue;
    // Counts unsent text only: with a bound of 100 and 90 bytes pending, an 11-byte event ends the
    // stream and discards the 90.
    if (stream->pending_.size() + event.size() > maxBuffered_) {
      stream->ended_ = true;
      stream->pending_.clear();
      continue;
    }
    stream->pending_ += event;
  }
  changed_.notify_all();
}

void LiveFeed::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& stream : streams_) stream->ended_ = true;
  changed_.notify_all();
}

std::size_t LiveFeed::Clients() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::optional<std::string> LiveFeed::Stream::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(feed_.mutex_);
  // Publish wakes all readers, so each checks its own stream again before it goes on.
  feed_.changed_.wait_for(lock, timeout, [&] { return ended_ || !pending_.empty(); });
  if (ended_) return std::nullopt;
  std::string out;
  out.swap(pending_);
  return out;
}

}  // namespace tavro::engine::web
