// The SQLite store on a filesystem that fills up: writes fail saying so, and once room is made
// the store works again by itself, in the process that saw the failure and in a new one. The
// filesystem is a small tmpfs the test mounts (skipped where mounting is not allowed).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "StoredMessages.h"
#include "TempDir.h"
#include "driver/store/SqliteReceiptStore.h"

namespace tavro::driver::store {
namespace {

// A tmpfs of that size on a folder of its own, unmounted at the end.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tavro-test", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Fills at most that much of the room left with a file of its own; false when nothing could
  // be written.
  bool Fill(std::size_t most = SIZE_MAX) {
    std::FILE* f = std::fopen((dir_ / "filler").c_str(), "w");
    if (f == nullptr) return false;
    const std::string block(4096, 'x');
    std::size_t written = 0;
    while (written < most && std::fwrite(block.data(), 1, block.size(), f) == block.size()) written += block.size();
    const bool flushed = std::fclose(f) == 0;
    return written > 0 && (flushed || most == SIZE_MAX);
  }
  void MakeRoom() { std::filesystem::remove(dir_ / "filler"); }

 private:
  test::TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// Writes batches until one fails; the error of the failure.
std::string WriteUntilFull(SqliteReceiptStore& store) {
  for (int batch = 0; batch < 10'000; ++batch) {
    if (!store.Write(Puts("fill" + std::to_string(batch) + "-", 50))) return store.Error();
  }
  return "the disk never filled up";
}

std::size_t Count(SqliteReceiptStore& store, const std::string& id) {
  std::vector<Found> found;
  EXPECT_TRUE(store.Find("link", std::vector<std::string>{id}, found)) << store.Error();
  return found.size();
}

#define MOUNT_OR_SKIP(fs) \
  if (!(fs).Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << (fs).Why() << "): test skipped"

TEST(FullDisk, AStoreWorksAgainOnceThereIsRoomInItsProcessAndInANewOne) {
  // The WAL fills the disk: another file takes half of it, the store's writes the rest.
  SmallFilesystem fs(2 * 1024 * 1024);
  MOUNT_OR_SKIP(fs);
  const std::string path = fs / "receipts.sqlite";
  {
    SqliteReceiptStore store(path);
    ASSERT_TRUE(store.Open()) << store.Error();
    ASSERT_TRUE(store.Write(Puts("kept", 20))) << store.Error();
    ASSERT_TRUE(fs.Fill(1024 * 1024));
    const std::string error = WriteUntilFull(store);
    EXPECT_NE(error.find("disk is full"), std::string::npos) << error;
    EXPECT_NE(error.find("make room"), std::string::npos) << error;

    // Room is made; the store's thread tries again (Open), and the store keeps working for
    // many times the disk's size of writes, not just until the WAL has eaten the room again.
    fs.MakeRoom();
    ASSERT_TRUE(store.Open()) << store.Error();
    EXPECT_EQ(Churn(store, "after", 300), "");
    EXPECT_EQ(Count(store, "kept-id-0"), 1u);

    // Full again (if it is not yet), and the store closed as the process ends.
    fs.Fill(1024 * 1024);
    EXPECT_NE(WriteUntilFull(store).find("disk is full"), std::string::npos);
  }
  fs.MakeRoom();
  // A new process on the file left behind.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SqliteReceiptStore store(path);
    std::string error = store.Open() ? Churn(store, "next", 300) : store.Error();
    std::vector<Found> found;
    if (error.empty() && !store.Find("link", std::vector<std::string>{"kept-id-1"}, found)) error = store.Error();
    if (error.empty() && found.size() != 1) error = "the entry written before is gone";
    if (!error.empty()) std::fprintf(stderr, "the new process: %s\n", error.c_str());
    _exit(error.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new process could not use the store";
}

}  // namespace
}  // namespace tavro::driver::store
