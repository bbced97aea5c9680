#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "feedback_store.h"

struct pg_conn;

namespace host {

// The feedback table in a PostgreSQL database, which several hosts can share: ids come from the
// database's own sequence, so two hosts never hand out the same one. The request threads share
// one connection, so every call holds the store's mutex; a connection that broke is opened again
// on the next call.
class PostgresFeedbackStore : public FeedbackStore {
public:
    PostgresFeedbackStore() = default;
    ~PostgresFeedbackStore() override;
    PostgresFeedbackStore(const PostgresFeedbackStore &) = delete;
    PostgresFeedbackStore &operator=(const PostgresFeedbackStore &) = delete;

    // `url` is postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?PARAMETERS].
    bool open(const std::string &url, Mode mode, std::string &error);

    Added add(const std::string &contact, const std::string &content, Deadline deadline, std::int64_t &id,
        std::string &error) override;
    bool list(std::vector<FeedbackRow> &rows, std::string &error) override;

    // The URL as it may be shown: every form of its password replaced by "***".
    static std::string shown_url(const std::string &url);

private:
    enum class Step { Done, NotSent, Late, Failed };

    bool connected(std::string &error);
    // The connection, opened again when it broke or the server closed it since the last call.
    Step ready(Deadline deadline, std::string &error);
    // Sends one command and reads all its results by `until`; the first rows, when asked for.
    Step run(const char *sql, const std::vector<const char *> &values, Deadline until, std::string &error,
        std::int64_t *first_value = nullptr);
    // Gives the connection up at once: the server rolls back what it had not committed.
    void drop();
    bool create_table(std::string &error);
    // A failure of the database, described without the password.
    std::string failure(const std::string &what) const;

    // One call at a time; a post waiting behind others gives up at its deadline.
    StoreTurn m_turn;
    pg_conn *m_conn = nullptr;  // guarded by m_turn
    bool m_broken = false;      // guarded by m_turn; the connection must be opened again
    std::string m_shown;        // the URL without its password; set by open()
    std::vector<std::string> m_secrets;  // every form of the password; never shown
};

}  // namespace host
