#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct FeedbackRow {
    std::int64_t id = 0;
    std::string created_at;  // UTC, ISO 8601
    std::string contact;
    std::string content;
};

// Where accepted feedback is kept. The host's request threads share one store, so every
// implementation is safe to call from several threads at once, and passes texts to its database
// only as bound values.
class FeedbackStore {
public:
    enum class Mode { ReadWrite, ReadOnly };
    using Deadline = std::chrono::steady_clock::time_point;
    // Late: the deadline passed before the entry could be stored, and it is not stored (nor will
    // it be later). Failed: the database refused or broke; `error` says how, for the host's log.
    enum class Added { Stored, Late, Failed };

    virtual ~FeedbackStore() = default;

    // Stores one entry by `deadline` and gives its id.
    virtual Added add(const std::string &contact, const std::string &content, Deadline deadline, std::int64_t &id,
        std::string &error)
        = 0;
    // Every entry, oldest first.
    virtual bool list(std::vector<FeedbackRow> &rows, std::string &error) = 0;
};

// One caller at a time for a store's one connection; a caller waiting behind others gives up at
// its deadline. A flag under a mutex and a condition variable rather than std::timed_mutex, whose
// steady-clock wait ThreadSanitizer cannot follow.
class StoreTurn {
public:
    using Deadline = FeedbackStore::Deadline;

    // False when the deadline passed first.
    bool take(Deadline deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto free = [this] { return !m_taken; };
        if (deadline == Deadline::max())
            m_free.wait(lock, free);
        else if (!m_free.wait_until(lock, deadline, free))
            return false;
        m_taken = true;
        return true;
    }
    void give_back()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_taken = false;
        }
        m_free.notify_one();
    }

    // Holds the turn for a scope.
    class Hold {
    public:
        Hold(StoreTurn &turn, Deadline deadline = Deadline::max())
            : m_turn(turn)
            , m_held(turn.take(deadline))
        { }
        ~Hold()
        {
            if (m_held)
                m_turn.give_back();
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        bool held() const { return m_held; }

    private:
        StoreTurn &m_turn;
        bool m_held;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_taken = false;  // guarded by m_mutex
};

// True for a PostgreSQL connection URL (postgresql://... or postgres://...).
bool is_database_url(const std::string &location);

// Opens the store that `location` names: a PostgreSQL URL, or else an SQLite file (":memory:" keeps
// nothing). ReadWrite creates the feedback table when it is missing. On failure gives null and says
// why; a password in the location never appears in the reason.
std::unique_ptr<FeedbackStore> open_feedback_store(const std::string &location, FeedbackStore::Mode mode,
    std::string &error);

}  // namespace host
