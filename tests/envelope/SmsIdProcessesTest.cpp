// SMS IDs across processes and restarts: programs of one user on one host that construct
// envelopes at once, one after the other, or killed halfway, never get an ID twice. Each test
// keeps its sequence in a folder of its own (XDG_STATE_HOME), set before its process draws the
// first ID.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

constexpr std::uint32_t kIdLimit = 9999999;  // SMS IDs are 0 to 9999998

class SmsIdProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-sms-ids-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    state_ = pattern;
    ASSERT_EQ(::setenv("XDG_STATE_HOME", state_.c_str(), 1), 0);
  }
  void TearDown() override { std::filesystem::remove_all(state_); }

  // A child that constructs count envelopes and writes each Id's number to a pipe; the parent
  // reads from the returned descriptor.
  static pid_t Spawn(int count, int& readEnd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      for (int i = 0; i < count; ++i) {
        const AnsiString id = TEnvelope("child").Id;
        std::uint32_t value = kIdLimit;
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
        if (error != std::errc() || end != id.data() + id.size() || (id.size() > 1 && id[0] == '0')) value = kIdLimit;
        if (::write(fds[1], &value, sizeof value) != sizeof value) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    readEnd = fds[0];
    return pid;
  }

  // Reads up to limit numbers (all when limit is negative) from a child.
  static std::vector<std::uint32_t> Collect(int fd, int limit = -1) {
    std::vector<std::uint32_t> values;
    std::uint32_t value = 0;
    while (limit < 0 || static_cast<int>(values.size()) < limit) {
      std::size_t got = 0;
      while (got < sizeof value) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&value) + got, sizeof value - got);
        if (n <= 0) return values;
        got += static_cast<std::size_t>(n);
      }
      values.push_back(value);
    }
    return values;
  }

  // Adds the numbers to seen, failing on one out of range or met before.
  static void ExpectNew(const std::vector<std::uint32_t>& values, std::unordered_set<std::uint32_t>& seen,
                        std::size_t& repeats) {
    for (const std::uint32_t v : values) {
      ASSERT_LT(v, kIdLimit) << "an Id out of range or not canonical decimal";
      if (!seen.insert(v).second) ++repeats;
    }
  }

  std::string state_;
};

TEST_F(SmsIdProcesses, ProcessesDrawingAtOnceNeverShareAnId) {
  // The parent draws first, so that its children are forked with some of its state.
  std::unordered_set<std::uint32_t> seen;
  std::size_t repeats = 0;
  seen.insert(static_cast<std::uint32_t>(std::stoul(TEnvelope("parent").Id)));

  constexpr int kChildren = 8;
  constexpr int kEach = 20000;
  std::vector<pid_t> pids;
  std::vector<int> fds;
  for (int c = 0; c < kChildren; ++c) {
    int fd = -1;
    const pid_t pid = Spawn(kEach, fd);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    fds.push_back(fd);
  }
  for (int i = 0; i < kEach; ++i) {
    if (!seen.insert(static_cast<std::uint32_t>(std::stoul(TEnvelope("parent").Id))).second) ++repeats;
  }
  for (int c = 0; c < kChildren; ++c) {
    const std::vector<std::uint32_t> values = Collect(fds[static_cast<std::size_t>(c)]);
    ::close(fds[static_cast<std::size_t>(c)]);
    int status = 0;
    ASSERT_EQ(::waitpid(pids[static_cast<std::size_t>(c)], &status, 0), pids[static_cast<std::size_t>(c)]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c << " failed";
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kEach));
    ExpectNew(values, seen, repeats);
  }
  EXPECT_EQ(repeats, 0u) << "of " << (kChildren + 1) * kEach + 1 << " Ids";
}

TEST_F(SmsIdProcesses, RestartsAndKilledRunsNeverReuseAnId) {
  // A program run again and again, every other run killed with SIGKILL halfway.
  constexpr int kRuns = 20;
  constexpr int kEach = 5000;
  std::unordered_set<std::uint32_t> seen;
  std::size_t repeats = 0;
  for (int run = 0; run < kRuns; ++run) {
    int fd = -1;
    const pid_t pid = Spawn(kEach, fd);
    ASSERT_GT(pid, 0);
    const bool kill = run % 2 == 1;
    const std::vector<std::uint32_t> values = Collect(fd, kill ? kEach / 2 : -1);
    if (kill) ::kill(pid, SIGKILL);
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!kill) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << " failed";
      ASSERT_EQ(values.size(), static_cast<std::size_t>(kEach));
    }
    ExpectNew(values, seen, repeats);
  }
  EXPECT_EQ(repeats, 0u) << "of " << seen.size() + repeats << " Ids";
}

}  // namespace
}  // namespace tavro
