// A hash table from message id hashes to small values, with open addressing and linear probing:
// one flat array, no node per key, equal keys allowed. The ids themselves stay with their
// owners; a lookup's predicate tells a true match from a mere hash collision.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tavro::driver {

inline std::uint64_t IdHash(std::string_view id) {
  const std::uint64_t h = std::hash<std::string_view>{}(id);
  return h == 0 ? 1 : h;  // 0 marks an empty slot
}

template <typename Value>
class IdIndex {
 public:
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return slots_.size(); }

  void Insert(std::uint64_t hash, Value value) {
    if ((size_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? kMinCapacity : slots_.size() * 2);
    Place(Slot{hash, value});
    ++size_;
  }

  // Calls f(value) for each entry under hash; entries of one hash in the order they came.
  template <typename F>
  void ForEach(std::uint64_t hash, F&& f) const {
    if (size_ == 0) return;
    for (std::size_t i = hash & mask_; slots_[i].hash != 0; i = (i + 1) & mask_) {
      if (slots_[i].hash == hash) f(slots_[i].value);
    }
  }

  // Removes the entry under hash with that value; false when there is none.
  bool Erase(std::uint64_t hash, const Value& value) {
    if (size_ == 0) return false;
    std::size_t i = hash & mask_;
    for (; slots_[i].hash != 0; i = (i + 1) & mask_) {
      if (slots_[i].hash == hash && slots_[i].value == value) break;
    }
    if (slots_[i].hash == 0) return false;
    // Backward shift: later entries of the run move up into the gap where their probe allows,
    // so that no lookup stops early at it and no tombstones pile up.
    for (std::size_t j = (i + 1) & mask_; slots_[j].hash != 0; j = (j + 1) & mask_) {
      const std::size_t home = slots_[j].hash & mask_;
      const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (homeBetween) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --size_;
    return true;
  }

  // Gives memory back after the table emptied out, say after a burst.
  void ShrinkIfSparse() {
    if (slots_.size() > kMinCapacity && size_ * 8 < slots_.size()) {
      std::size_t capacity = kMinCapacity;
      while (capacity < size_ * 4) capacity *= 2;
      Rehash(capacity);
    }
  }

 private:
  static constexpr std::size_t kMinCapacity = 64;
  struct Slot {
    std::uint64_t hash = 0;
    Value value{};
  };

  void Place(Slot slot) {
    std::size_t i = slot.hash & mask_;
    while (slots_[i].hash != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }

  void Rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    // Runs are kept in order when the old table is walked from the start of a run.
    std::size_t start = 0;
    while (start < old.size() && old[start].hash != 0) ++start;
    for (std::size_t n = 0; n < old.size(); ++n) {
      const Slot& s = old[(start + n) % old.size()];
      if (s.hash != 0) Place(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tavro::driver
