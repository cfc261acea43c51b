// A first-in first-out queue in one block that is used again and again: pushing and popping
// allocate nothing once it has grown to the size the load needs (std::deque takes and frees a
// block every few dozen elements as it moves).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tavro::driver {

template <typename T>
class RingQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T& front() { return slots_[head_]; }
  T& back() { return (*this)[size_ - 1]; }
  // The i-th element from the front.
  T& operator[](std::size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }

  void push_back(T value) {
    if (size_ == slots_.size()) Grow();
    (*this)[size_] = std::move(value);
    ++size_;
  }
  void pop_front() {
    slots_[head_] = T{};
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
  }
  void clear() {
    while (!empty()) pop_front();
    head_ = 0;
  }
  // Lets a block go that a burst made large, once the queue is empty again.
  void ShrinkIfEmptyAndAbove(std::size_t slots) {
    if (size_ == 0 && slots_.size() > slots) {
      std::vector<T>().swap(slots_);
      head_ = 0;
    }
  }

 private:
  void Grow() {
    std::vector<T> grown(slots_.empty() ? 16 : slots_.size() * 2);  // a power of two
    for (std::size_t i = 0; i < size_; ++i) grown[i] = std::move((*this)[i]);
    slots_.swap(grown);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tavro::driver
