// Numbers that the programs of one user on one host draw from one walk of a keyed permutation
// (IdPermutation), kept in a state file: a number comes again only after every other number
// of the range has been drawn, across restarts and across processes drawing at once.
//
// The file holds the permutation's key and the next position of the walk. A process takes
// positions in blocks: under an exclusive flock it reads the position, writes it moved on by
// the block and syncs the file before it hands out the first number of the block. So a process
// that is killed loses at most the rest of its block, and nothing is ever drawn twice. Blocks
// start small (a short-lived program wastes little) and double while a process draws fast,
// up to 65,536 positions, so that the file is locked at most a few times a second even at
// hundreds of thousands of numbers a second.
//
// A forked child takes blocks of its own (the parent's are not inherited). When the file cannot
// be used (no HOME, a read-only home, a folder that is not one, a failing write), the numbers
// come from a permutation of this process alone with a random key, as they did before the walk
// was shared: none of those repeats another of them, but other processes and earlier runs (and,
// when the file fails halfway, this process's earlier blocks) may have drawn them. stderr says
// so once, with the reason; the file is not tried again.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/IdPermutation.h"

namespace tavro {

class SharedIdSequence {
 public:
  // path: the state file (made with mode 0600, its missing folders with 0700). bound: the
  // numbers are 0..bound-1. what: the numbers' name in the message about the fallback, e.g.
  // "SMS IDs".
  SharedIdSequence(std::string path, std::uint32_t bound, std::string what);
  ~SharedIdSequence();
  SharedIdSequence(const SharedIdSequence&) = delete;
  SharedIdSequence& operator=(const SharedIdSequence&) = delete;

  // Thread-safe. Blocks for the file's lock and sync at the start of each block.
  std::uint32_t Next();

  // False once the file could not be used and the numbers come from this process alone.
  bool Shared() const;

  // The state file for name: $XDG_STATE_HOME/tavroclient/name, or ~/.local/state/tavroclient/name
  // when XDG_STATE_HOME is unset or not absolute; empty when neither it nor HOME is known.
  static std::string StateFile(std::string_view name);

 private:
  friend struct SharedIdSequenceFork;

  bool TakeBlock();
  bool OpenFile(std::string& why);
  void FallBack(const std::string& why);
  void AfterFork();

  const std::string path_;
  const std::string what_;
  mutable std::mutex mutex_;
  IdPermutation walk_;
  int fd_ = -1;
  bool shared_ = true;
  std::uint64_t next_ = 0;  // the block's next position
  std::uint64_t end_ = 0;   // one past its last
  std::uint64_t blockSize_;
  std::int64_t blockTakenMs_ = 0;  // steady clock, when the block was taken
};

}  // namespace tavro
