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

    bool add(const std::string &contact, const std::string &content, std::int64_t &id, std::string &error) override;
    bool list(std::vector<FeedbackRow> &rows, std::string &error) override;

    // The URL as it may be shown: every form of its password replaced by "***".
    static std::string shown_url(const std::string &url);

private:
    bool connected(std::string &error);
    bool create_table(std::string &error);
    // A failure of the database, described without the password.
    std::string failure(const std::string &what) const;

    std::mutex m_mutex;
    pg_conn *m_conn = nullptr;  // guarded by m_mutex
    std::string m_shown;        // the URL without its password; set by open()
    std::vector<std::string> m_secrets;  // every form of the password; never shown
};

}  // namespace host
