#include "sqlite_feedback_store.h"

#include <sqlite3.h>

#include <algorithm>

namespace host {

namespace {

// Finalises a prepared statement on every path out of a call.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_rc == SQLITE_OK && m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
};

std::string column_text(sqlite3_stmt *stmt, int column)
{
    const auto *text = sqlite3_column_text(stmt, column);
    const int bytes = sqlite3_column_bytes(stmt, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(bytes));
}

constexpr const char *kSchema = "CREATE TABLE IF NOT EXISTS feedback ("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),"
                                " contact TEXT NOT NULL,"
                                " content TEXT NOT NULL)";

// How long a statement waits for another process (list-feedback) that holds the file.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

SqliteFeedbackStore::~SqliteFeedbackStore()
{
    if (m_db != nullptr)
        sqlite3_close(m_db);
}

bool SqliteFeedbackStore::open(const std::string &path, Mode mode, std::string &error)
{
    const StoreTurn::Hold turn(m_turn);
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        error = path + ": " + (m_db != nullptr ? sqlite3_errmsg(m_db) : "cannot open the database");
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // A second process (list-feedback while the host runs) may hold the file briefly.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (mode == Mode::ReadWrite) {
        char *message = nullptr;
        if (sqlite3_exec(m_db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
            error = path + ": " + (message != nullptr ? message : "cannot create the feedback table");
            sqlite3_free(message);
            sqlite3_close(m_db);
            m_db = nullptr;
            return false;
        }
    }
    return true;
}

FeedbackStore::Added SqliteFeedbackStore::add(const std::string &contact, const std::string &content,
    Deadline deadline, std::int64_t &id, std::string &error)
{
    const StoreTurn::Hold turn(m_turn, deadline);
    if (!turn.held()) {
        error = "the post waited past its deadline for the store";
        return Added::Late;
    }
    if (m_db == nullptr) {
        error = "the feedback database is not open";
        return Added::Failed;
    }
    // A locked file is waited for only as long as the post may still be answered; an insert that
    // gives up is rolled back, so a post refused for lateness is never stored.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        error = "the post waited past its deadline for the store";
        return Added::Late;
    }
    sqlite3_busy_timeout(m_db, static_cast<int>(std::min<long long>(left.count(), kBusyTimeoutMs)));
    Statement insert(m_db, "INSERT INTO feedback (contact, content) VALUES (?1, ?2)");
    if (!insert.ok()) {
        error = sqlite3_errmsg(m_db);
        return Added::Failed;
    }
    sqlite3_bind_text(insert.get(), 1, contact.data(), static_cast<int>(contact.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(insert.get());
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(m_db);
        return rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? Added::Late : Added::Failed;
    }
    id = sqlite3_last_insert_rowid(m_db);
    return Added::Stored;
}

bool SqliteFeedbackStore::list(std::vector<FeedbackRow> &rows, std::string &error)
{
    const StoreTurn::Hold turn(m_turn);
    rows.clear();
    if (m_db != nullptr)
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (m_db == nullptr) {
        error = "the feedback database is not open";
        return false;
    }
    Statement select(m_db, "SELECT id, created_at, contact, content FROM feedback ORDER BY id");
    if (!select.ok()) {
        error = sqlite3_errmsg(m_db);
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
        error = sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}

}  // namespace host
