// The owners' inboxes in the SQLite file: a table of the reports that wait for their owner,
// which the processes of the host read, each for the owners it holds. A reader polls the file's
// data_version (which moves whenever another connection commits) and looks at the table only
// when it moved. Rows are numbered without reuse, so that a reader that has read up to a row
// never misses a later one; a row leaves once its owner raised its report.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "driver/store/InboxSource.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavro::driver::store {

// The tables and their index, in a store being opened.
inline constexpr const char* kSqliteInboxSchema =
    "CREATE TABLE IF NOT EXISTS inbox ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " owner TEXT NOT NULL,"      // the owner's name
    " link TEXT NOT NULL,"       // the message's link: counted under it if it expires unread
    " report TEXT NOT NULL,"     // InboxReportText
    " expires INTEGER NOT NULL"  // seconds since the epoch
    ");"
    "CREATE INDEX IF NOT EXISTS inbox_by_owner ON inbox (owner, id);"
    // Reports of each link that expired unread (their owner never came back), so far.
    "CREATE TABLE IF NOT EXISTS expired_reports (link TEXT PRIMARY KEY, count INTEGER NOT NULL) WITHOUT ROWID";

class SqliteInboxSource final : public InboxSource {
 public:
  explicit SqliteInboxSource(std::string path);
  ~SqliteInboxSource() override;

  bool Open() override;
  const std::string& Error() const override { return error_; }
  bool Read(std::span<InboxCursor> cursors, std::size_t max, std::chrono::milliseconds wait,
            std::vector<InboxEntry>& out) override;
  void Interrupt() override;

 private:
  void Close();
  bool Fail(const std::string& doing);
  // What the table holds for these cursors now.
  bool Select(std::span<InboxCursor> cursors, std::size_t max, std::vector<InboxEntry>& out);
  bool DataVersion(long long& version);

  std::string path_;
  std::string error_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* version_ = nullptr;
  long long seen_ = -1;  // the data_version of the last look at the table
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace tavro::driver::store
