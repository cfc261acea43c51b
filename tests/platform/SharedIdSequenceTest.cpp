// IdPermutation and SharedIdSequence: a permutation of the range, one walk for every process
// and run that shares the state file, and the fallback when the file cannot be used. Every
// state file lives in a temporary folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/IdPermutation.h"
#include "platform/SharedIdSequence.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSmsIdBound = 9999999;

TEST(IdPermutation, GivesEveryNumberOfItsRangeOncePerRange) {
  for (const std::uint32_t bound : {2u, 3u, 10u, 1000u, 4096u, 4097u, 100003u}) {
    for (const std::uint64_t key : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xDEADBEEFCAFEF00D}}) {
      SCOPED_TRACE("bound " + std::to_string(bound) + ", key " + std::to_string(key));
      const IdPermutation walk(key, bound);
      std::vector<bool> seen(bound, false);
      for (std::uint64_t p = 0; p < bound; ++p) {
        const std::uint32_t n = walk.At(p);
        ASSERT_LT(n, bound);
        ASSERT_FALSE(seen[n]) << "position " << p << " repeats " << n;
        seen[n] = true;
        ASSERT_EQ(walk.At(p + bound), n);
      }
    }
  }
}

TEST(IdPermutation, KeysGiveDifferentOrders) {
  const IdPermutation a(1, kSmsIdBound), b(2, kSmsIdBound);
  int same = 0;
  for (std::uint64_t p = 0; p < 1000; ++p) same += a.At(p) == b.At(p) ? 1 : 0;
  EXPECT_LT(same, 3);
}

class SharedIdSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavro-ids-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Draws count numbers, failing on one out of range, and adds them to seen; returns how many
  // were there already.
  static std::size_t DrawInto(SharedIdSequence& ids, int count, std::uint32_t bound,
                              std::unordered_set<std::uint32_t>& seen) {
    std::size_t repeats = 0;
    for (int i = 0; i < count; ++i) {
      const std::uint32_t n = ids.Next();
      EXPECT_LT(n, bound);
      if (!seen.insert(n).second) ++repeats;
    }
    return repeats;
  }

  fs::path dir_;
};

TEST_F(SharedIdSequenceTest, RestartsGoOnWhereTheLastRunStopped) {
  const std::string path = (dir_ / "a" / "b" / "ids").string();  // two folders to make
  std::mt19937 random(7);
  std::unordered_set<std::uint32_t> seen;
  std::size_t repeats = 0;
  for (int run = 0; run < 30; ++run) {
    SharedIdSequence ids(path, kSmsIdBound, "test IDs");
    repeats += DrawInto(ids, 1 + static_cast<int>(random() % 3000), kSmsIdBound, seen);
    EXPECT_TRUE(ids.Shared());
  }
  EXPECT_EQ(repeats, 0u) << "of " << seen.size() + repeats;

  // The user's alone: the file 0600, the folders it made 0700.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(SharedIdSequenceTest, ANumberComesAgainOnlyAfterTheWholeRange) {
  // Large enough for the blocks to grow to their largest size on the way.
  constexpr std::uint32_t kBound = 100003;
  const std::string path = (dir_ / "ids").string();
  std::vector<std::uint32_t> drawn;
  {
    SharedIdSequence ids(path, kBound, "test IDs");
    for (std::uint32_t i = 0; i < 2 * kBound + 500; ++i) drawn.push_back(ids.Next());
  }
  std::unordered_set<std::uint32_t> first(drawn.begin(), drawn.begin() + kBound);
  EXPECT_EQ(first.size(), kBound);
  // One process draws its blocks one after the other: the walk then repeats itself exactly.
  for (std::size_t i = kBound; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], drawn[i - kBound]) << i;
}

TEST_F(SharedIdSequenceTest, ProcessesDrawingAtOnceAndForkedChildrenShareOneWalk) {
  const std::string path = (dir_ / "ids").string();
  // The parent's sequence holds a block when it forks: the children must not hand it out too.
  SharedIdSequence inherited(path, kSmsIdBound, "test IDs");
  std::unordered_set<std::uint32_t> seen;
  std::size_t repeats = DrawInto(inherited, 1, kSmsIdBound, seen);

  constexpr int kChildren = 8;
  constexpr int kEach = 20000;
  struct Child {
    pid_t pid;
    int fd;
  };
  std::vector<Child> children;
  for (int c = 0; c < kChildren; ++c) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // Half of them go on with the sequence they inherited, half start one as a new program.
      std::unique_ptr<SharedIdSequence> own;
      if (c % 2 == 1) own = std::make_unique<SharedIdSequence>(path, kSmsIdBound, "test IDs");
      SharedIdSequence& ids = own ? *own : inherited;
      std::vector<std::uint32_t> values;
      for (int i = 0; i < kEach; ++i) values.push_back(ids.Next());
      const auto bytes = static_cast<ssize_t>(values.size() * sizeof values[0]);
      const char* data = reinterpret_cast<const char*>(values.data());
      for (ssize_t done = 0; done < bytes;) {
        const ssize_t n = ::write(fds[1], data + done, static_cast<std::size_t>(bytes - done));
        if (n <= 0) ::_exit(3);
        done += n;
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  repeats += DrawInto(inherited, kEach, kSmsIdBound, seen);
  for (const Child& child : children) {
    std::vector<std::uint32_t> values(kEach);
    const auto bytes = static_cast<ssize_t>(values.size() * sizeof values[0]);
    ssize_t done = 0;
    while (done < bytes) {
      const ssize_t n =
          ::read(child.fd, reinterpret_cast<char*>(values.data()) + done, static_cast<std::size_t>(bytes - done));
      if (n <= 0) break;
      done += n;
    }
    ::close(child.fd);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(done, bytes);
    for (const std::uint32_t v : values) {
      ASSERT_LT(v, kSmsIdBound);
      if (!seen.insert(v).second) ++repeats;
    }
  }
  EXPECT_EQ(repeats, 0u) << "of " << seen.size() + repeats;
}

TEST_F(SharedIdSequenceTest, AFileThatCannotBeUsedFallsBackToThisProcessAloneAndSaysSoOnce) {
  const fs::path aFile = dir_ / "file";
  std::ofstream(aFile) << "not a folder\n";
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* what;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"no HOME", "", "neither XDG_STATE_HOME nor HOME is set"},
      {"a folder under a file", (aFile / "tavroclient" / "ids").string(), "cannot make the folder"},
      {"a folder in the file's place", (dir_ / "folder").string(), "cannot open"},
      {"a device", "/dev/null", "is not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    std::unordered_set<std::uint32_t> seen;
    std::size_t repeats = 0;
    {
      SharedIdSequence ids(c.path, kSmsIdBound, "test IDs");
      repeats = DrawInto(ids, 50000, kSmsIdBound, seen);
      EXPECT_FALSE(ids.Shared());
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(repeats, 0u) << "still distinct within the process";
    EXPECT_NE(said.find("test IDs"), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_NE(said.find("XDG_STATE_HOME"), std::string::npos) << "what to do: " << said;
    EXPECT_EQ(said.find("tavrosms:"), said.rfind("tavrosms:")) << "once: " << said;
  }
}

TEST_F(SharedIdSequenceTest, AStateFileThatIsNotOneStartsANewWalkThere) {
  const fs::path path = dir_ / "ids";
  std::ofstream(path) << "tavro-ids v1 bound=0009999999 key=0000000000000001 next=12 sum=00000000\n";
  ::testing::internal::CaptureStderr();
  std::unordered_set<std::uint32_t> seen;
  {
    SharedIdSequence ids(path.string(), kSmsIdBound, "test IDs");
    EXPECT_EQ(DrawInto(ids, 100, kSmsIdBound, seen), 0u);
    EXPECT_TRUE(ids.Shared());
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(path.string() + " is not a state file of test IDs"), std::string::npos) << said;

  // Written anew: the next run reads it without a word and goes on.
  ::testing::internal::CaptureStderr();
  {
    SharedIdSequence ids(path.string(), kSmsIdBound, "test IDs");
    EXPECT_EQ(DrawInto(ids, 100, kSmsIdBound, seen), 0u);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(SharedIdSequenceStateFile, FollowsTheXdgStateFolderOrHome) {
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string state = savedState ? savedState : "", home = savedHome ? savedHome : "";
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(SharedIdSequence::StateFile("sms-ids"), "/x/state/tavroclient/sms-ids");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: to be ignored
  EXPECT_EQ(SharedIdSequence::StateFile("sms-ids"), "/home/u/.local/state/tavroclient/sms-ids");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(SharedIdSequence::StateFile("sms-ids"), "/home/u/.local/state/tavroclient/sms-ids");
  ::unsetenv("HOME");
  EXPECT_EQ(SharedIdSequence::StateFile("sms-ids"), "");
  if (savedState) ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace tavro
