#include "driver/Replies.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tavro::driver::reply {
namespace {

const char* const kFixed[] = {kAccepted,       kOk,          kNotConnected, kQueueFull, kInvalidHandle,
                              kUnknownCommand, kNoRecipient, kTooLong};

struct Tracked {
  std::mutex mutex;
  std::unordered_map<const char*, std::unique_ptr<char[]>> texts;
};

// Never destroyed: a host may give a reply back from its own static destructors.
Tracked& Table() {
  static Tracked* table = new Tracked;
  return *table;
}

}  // namespace

const char* Make(const std::string& text) {
  for (const char* fixed : kFixed) {
    if (text == fixed) return fixed;
  }
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  const char* p = copy.get();
  Tracked& t = Table();
  std::lock_guard lock(t.mutex);
  t.texts.emplace(p, std::move(copy));
  return p;
}

void Release(const char* reply) {
  if (reply == nullptr) return;
  for (const char* fixed : kFixed) {
    if (reply == fixed) return;
  }
  // Declared before the lock, so the text is freed only after the mutex has been unlocked.
  std::unique_ptr<char[]> released;
  Tracked& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.texts.find(reply);
  if (it == t.texts.end()) return;
  released = std::move(it->second);
  t.texts.erase(it);
}

std::size_t Outstanding() {
  Tracked& t = Table();
  std::lock_guard lock(t.mutex);
  return t.texts.size();
}

}  // namespace tavro::driver::reply
