#pragma once

#include <mutex>

#include "feedback_store.h"

struct sqlite3;

namespace host {

// The feedback table in one SQLite file, the embedded default. The request threads share one
// connection, so every call holds the store's mutex.
class SqliteFeedbackStore : public FeedbackStore {
public:
    SqliteFeedbackStore() = default;
    ~SqliteFeedbackStore() override;
    SqliteFeedbackStore(const SqliteFeedbackStore &) = delete;
    SqliteFeedbackStore &operator=(const SqliteFeedbackStore &) = delete;

    bool open(const std::string &path, Mode mode, std::string &error);

    Added add(const std::string &contact, const std::string &content, Deadline deadline, std::int64_t &id,
        std::string &error) override;
    bool list(std::vector<FeedbackRow> &rows, std::string &error) override;

private:
    // One call at a time; a post waiting behind others gives up at its deadline.
    StoreTurn m_turn;
    sqlite3 *m_db = nullptr;  // guarded by m_turn
};

}  // namespace host
