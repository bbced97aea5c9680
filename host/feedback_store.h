#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace host {

struct FeedbackRow {
    std::int64_t id = 0;
    std::string created_at;  // UTC, ISO 8601
    std::string contact;
    std::string content;
};

// The feedback table in one SQLite file. The host's request threads share one connection,
// so every call holds the store's mutex; all statements are prepared with bound values.
class FeedbackStore {
public:
    enum class Mode { ReadWrite, ReadOnly };

    FeedbackStore() = default;
    ~FeedbackStore();
    FeedbackStore(const FeedbackStore &) = delete;
    FeedbackStore &operator=(const FeedbackStore &) = delete;

    // Opens (and in ReadWrite mode creates) the database. ":memory:" serves tests and fuzzing.
    bool open(const std::string &path, Mode mode, std::string &error);

    // Stores one entry and gives its id.
    bool add(const std::string &contact, const std::string &content, std::int64_t &id, std::string &error);

    bool list(std::vector<FeedbackRow> &rows, std::string &error);

private:
    std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
};

}  // namespace host
