/*
 * Waits for reports addressed to a set of owners by polling a SQLite file on a connection of its
 * own. Open prepares the query and the version check, and Read repeats them until rows come, time
 * runs out or Interrupt is called. Progress lives in the caller's cursors, so rows are read here
 * but not deleted. The connection is for one thread at a time; Interrupt shares only stopped_ with
 * it, under mutex_.
 */
#include "driver/store/SqliteInbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

namespace tavro::driver::store {
namespace {

// How often the file is looked at for reports while none comes: a look costs a read of the
// shared memory of the WAL, not of the file.
constexpr std::chrono::milliseconds kPoll{20};

std::string Column(sqlite3_stmt* s, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, index))) : std::string();
}

}  // namespace

SqliteInboxSource::SqliteInboxSource(std::string path) : path_(std::move(path)) {}

SqliteInboxSource::~SqliteInboxSource() { Close(); }

// The statements go first, because sqlite3_close refuses a connection that still has some. seen_
// is reset as data_version values compare only within one connection.
void SqliteInboxSource::Close() {
  sqlite3_finalize(select_);
  sqlite3_finalize(version_);
  select_ = version_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
  seen_ = -1;
}

// Takes the message before Close, which frees the connection that holds it. After a failure, Read
// needs a new Open.
bool SqliteInboxSource::Fail(const std::string& doing) {
  error_ = doing + " " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  Close();
  return false;
}

// Can be called again to reconnect, but does not clear stopped_: an interrupted source stays so.
bool SqliteInboxSource::Open() {
  Close();
  error_.clear();
  // The store's own connection makes the file and its tables; this one only reads.
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    return Fail("cannot open");
  }
  sqlite3_busy_timeout(db_, 5000);
  if (sqlite3_prepare_v3(db_, "SELECT id, report FROM inbox WHERE owner = ?1 AND id > ?2 ORDER BY id LIMIT ?3", -1,
                         SQLITE_PREPARE_PERSISTENT, &select_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &version_, nullptr) != SQLITE_OK) {
    return Fail("cannot read the inboxes of");
  }
  return true;
}

void SqliteInboxSource::Interrupt() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool SqliteInboxSource::DataVersion(long long& version) {
  // The reset ends the read, so that no snapshot stays open between polls.
  const int rc = sqlite3_step(version_);
  if (rc == SQLITE_ROW) version = sqlite3_column_int64(version_, 0);
  sqlite3_reset(version_);
  return rc == SQLITE_ROW;
}

bool SqliteInboxSource::Select(std::span<InboxCursor> cursors, std::size_t max, std::vector<InboxEntry>& out) {
  // Shares max among the cursors: 100 over 3 gives 33 each. Each gets at least one row, so 5
  // cursors with a max of 2 may return 5.
  const auto each =
      static_cast<sqlite3_int64>(std::max<std::size_t>(1, max / std::max<std::size_t>(1, cursors.size())));
  for (InboxCursor& cursor : cursors) {
    sqlite3_int64 after = 0;
    if (!cursor.after.empty()) std::from_chars(cursor.after.data(), cursor.after.data() + cursor.after.size(), after);
    sqlite3_bind_text(select_, 1, cursor.owner.c_str(), static_cast<int>(cursor.owner.size()), SQLITE_STATIC);
    sqlite3_bind_int64(select_, 2, after);
    sqlite3_bind_int64(select_, 3, each);
    int rc;
    while ((rc = sqlite3_step(select_)) == SQLITE_ROW) {
      const sqlite3_int64 id = sqlite3_column_int64(select_, 0);
      cursor.after = std::to_string(id);
      out.push_back(InboxEntry{cursor.owner, cursor.after, Column(select_, 1)});
    }
    sqlite3_reset(select_);
    if (rc != SQLITE_DONE) return Fail("cannot read the inboxes of");
    // Without this, Read would take the cursor for a new one and query the table at every poll.
    if (cursor.after.empty()) cursor.after.push_back('0');  // read: nothing there yet
  }
  return true;
}

// True with an empty out means the time ran out or Interrupt was called; false is an error.
bool SqliteInboxSource::Read(std::span<InboxCursor> cursors, std::size_t max, std::chrono::milliseconds wait,
                             std::vector<InboxEntry>& out) {
  out.clear();
  error_.clear();
  if (db_ == nullptr) return Fail("cannot read the inboxes of");
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return true;
    }
    long long version = 0;
    if (!DataVersion(version)) return Fail("cannot read the inboxes of");
    // A cursor that starts reads the table whatever the version says.
    const bool fresh =
        std::any_of(cursors.begin(), cursors.end(), [](const InboxCursor& c) { return c.after.empty(); });
    if (version != seen_ || fresh) {
      // The version was read before the rows, so a commit in between costs one more look but loses
      // no report.
      seen_ = version;
      if (!Select(cursors, max, out)) return false;
      if (!out.empty()) {
        // There may be more than were read: the next call looks again whatever the version.
        seen_ = -1;
        return true;
      }
    }
    // Tested after the look, so a wait of zero still reads once.
    if (std::chrono::steady_clock::now() >= until) return true;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kPoll, [this] { return stopped_; });
  }
}

}  // namespace tavro::driver::store
