// The receipt store in an SQLite file: the default, one file per user, which keeps what
// receipts still await across restarts. WAL mode, so that readers never wait for the writer
// and a commit costs no sync of the whole file; the file is created readable by its user only.
// Checkpoints run beside the store's thread (SqliteCheckpointer), which keeps the WAL under a
// limit. A write that finds the disk full copies the WAL into the file, cuts it off and tries
// once more, since the WAL may be what fills it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/store/ReceiptStore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavro::driver::store {

class SqliteCheckpointer;

struct SqliteOptions {
  // NORMAL: a commit survives the process being killed, only a power loss may lose the last
  // ones. FULL: each commit is synced to the disk before it counts, and survives a power loss.
  enum class Sync { Normal, Full } sync = Sync::Normal;
  std::uint64_t walLimit = 64ull << 20;  // bytes the WAL does not pass while this store writes
};

class SqliteReceiptStore final : public ReceiptStore {
 public:
  explicit SqliteReceiptStore(std::string path, SqliteOptions options = {});
  ~SqliteReceiptStore() override;
  SqliteReceiptStore(const SqliteReceiptStore&) = delete;
  SqliteReceiptStore& operator=(const SqliteReceiptStore&) = delete;

  std::string Describe() const override;
  bool Open() override;
  const std::string& Error() const override { return error_; }
  bool Write(std::span<const StoreOp> ops) override;
  bool Deliver(std::span<const InboxPut> puts) override;
  std::unique_ptr<InboxSource> OpenInboxSource() const override;
  bool Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) override;
  bool Sweep(std::int64_t now) override;
  bool SweepInboxes(std::int64_t now) override;
  bool ExpiredReports(const std::string& link, std::uint64_t& count) override;

 private:
  void Close();
  bool Exec(const char* sql);
  bool SwitchToWal();
  bool Fail(const std::string& doing);
  bool MigrateKeyOrder();
  // The recipient column in files written before it, and the store's recipient key.
  bool PrepareRecipients();
  bool Step(sqlite3_stmt* statement, const char* doing);
  bool WriteOne(const StoreOp& op);
  bool WriteAll(std::span<const StoreOp> ops);
  // Copies the WAL into the file and cuts it to nothing, giving its room back to the disk.
  bool ReclaimWal();
  static int OnCommit(void* self, sqlite3* db, const char* name, int frames);

  std::string path_;
  SqliteOptions options_;
  std::string error_;
  bool full_ = false;  // the last failure was a full disk
  sqlite3* db_ = nullptr;
  std::unique_ptr<SqliteCheckpointer> checkpointer_;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* sweep_ = nullptr;
  sqlite3_stmt* deliver_ = nullptr;
  sqlite3_stmt* ack_ = nullptr;
  sqlite3_stmt* expiredByLink_ = nullptr;
  sqlite3_stmt* dropExpired_ = nullptr;
  sqlite3_stmt* countExpired_ = nullptr;
  sqlite3_stmt* readExpired_ = nullptr;
};

// The default file: $XDG_STATE_HOME/tavroclient/receipts.sqlite, or ~/.local/state/... when
// XDG_STATE_HOME is unset or not absolute. Empty when neither it nor HOME is known.
std::string DefaultReceiptFile();

}  // namespace tavro::driver::store
