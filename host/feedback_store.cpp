#include "feedback_store.h"

#include "postgres_feedback_store.h"
#include "sqlite_feedback_store.h"

namespace host {

bool is_database_url(const std::string &location)
{
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<FeedbackStore> open_feedback_store(const std::string &location, FeedbackStore::Mode mode,
    std::string &error)
{
    if (is_database_url(location)) {
        auto store = std::make_unique<PostgresFeedbackStore>();
        if (!store->open(location, mode, error))
            return nullptr;
        return store;
    }
    auto store = std::make_unique<SqliteFeedbackStore>();
    if (!store->open(location, mode, error))
        return nullptr;
    return store;
}

}  // namespace host
