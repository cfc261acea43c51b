// The receipt store in an SQLite file: the default, one file per user, which keeps what
// receipts still await across restarts. WAL mode, so that readers never wait for the writer
// and a commit costs no sync of the whole file; the file is created readable by its user only.
#pragma once

#include <memory>
#include <string>

#include "driver/store/ReceiptStore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavro::driver::store {

class SqliteReceiptStore final : public ReceiptStore {
 public:
  explicit SqliteReceiptStore(std::string path);
  ~SqliteReceiptStore() override;
  SqliteReceiptStore(const SqliteReceiptStore&) = delete;
  SqliteReceiptStore& operator=(const SqliteReceiptStore&) = delete;

  std::string Describe() const override;
  bool Open() override;
  const std::string& Error() const override { return error_; }
  bool Write(std::span<const StoreOp> ops) override;
  bool Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) override;
  bool Claim(const StoredMessage& message, const std::string& from, const std::string& to) override;
  bool Sweep(std::int64_t now) override;

 private:
  void Close();
  bool Exec(const char* sql);
  bool Fail(const std::string& doing);
  bool MigrateKeyOrder();
  // The recipient column in files written before it, and the store's recipient key.
  bool PrepareRecipients();
  bool Step(sqlite3_stmt* statement, const char* doing);
  bool WriteOne(const StoreOp& op);

  std::string path_;
  std::string error_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* claim_ = nullptr;
  sqlite3_stmt* sweep_ = nullptr;
};

// The default file: $XDG_STATE_HOME/tavroclient/receipts.sqlite, or ~/.local/state/... when
// XDG_STATE_HOME is unset or not absolute. Empty when neither it nor HOME is known.
std::string DefaultReceiptFile();

}  // namespace tavro::driver::store
