#include "feedback_store.h"

#include <sqlite3.h>

namespace host {

namespace {

// Finalises a prepared statement on every path out of a call.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  const int bytes = sqlite3_column_bytes(stmt, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS feedback ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),"
    " contact TEXT NOT NULL,"
    " content TEXT NOT NULL)";

}  // namespace

FeedbackStore::~FeedbackStore() {
  if (db_ != nullptr) sqlite3_close(db_);
}

bool FeedbackStore::open(const std::string& path, Mode mode, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open the database");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // A second process (list-feedback while the host runs) may hold the file briefly.
  sqlite3_busy_timeout(db_, 5000);
  if (mode == Mode::ReadWrite) {
    char* message = nullptr;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
      error = path + ": " + (message != nullptr ? message : "cannot create the feedback table");
      sqlite3_free(message);
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
  }
  return true;
}

bool FeedbackStore::add(const std::string& contact, const std::string& content, std::int64_t& id, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ == nullptr) {
    error = "the feedback database is not open";
    return false;
  }
  Statement insert(db_, "INSERT INTO feedback (contact, content) VALUES (?1, ?2)");
  if (!insert.ok()) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_bind_text(insert.get(), 1, contact.data(), static_cast<int>(contact.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.get(), 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  id = sqlite3_last_insert_rowid(db_);
  return true;
}

bool FeedbackStore::list(std::vector<FeedbackRow>& rows, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows.clear();
  if (db_ == nullptr) {
    error = "the feedback database is not open";
    return false;
  }
  Statement select(db_, "SELECT id, created_at, contact, content FROM feedback ORDER BY id");
  if (!select.ok()) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    FeedbackRow row;
    row.id = sqlite3_column_int64(select.get(), 0);
    row.created_at = column_text(select.get(), 1);
    row.contact = column_text(select.get(), 2);
    row.content = column_text(select.get(), 3);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

}  // namespace host
