#include "catalogue/services.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <QScopeGuard>

#include "build_config.h"
#include "catalogue/cache_manager.h"
#include "catalogue/catalogue_wire.h"
#include "catalogue/offline_copies.h"
#include "common/background_work.h"
#include "common/diagnostics.h"
#include "net/http_client.h"

namespace {

// Room for some 150,000 cards, far more than any catalogue shows; a bigger answer, or a small one
// that unfolds to more, is a failed answer.
constexpr qint64 CATALOGUE_MAX_BODY_BYTES = 32 * 1024 * 1024;

QString &base_url_storage()
{
    static QString *const url = new QString(QStringLiteral(TOOLBOX_API_BASE_URL));
    return *url;
}

// Whether a failed request failed for want of the host (no connection, a time-out, an answer
// that broke off, a 5xx status) rather than by the host's own word. Only such a failure lets
// the last good copy stand in.
bool for_want_of_host(const net::HttpResponse &response)
{
    if (!response.ok())
        return response.failure == net::HttpFailure::Timeout || response.failure == net::HttpFailure::Connection
            || response.timed_out || response.closed_early;
    return response.status >= 500 && response.status <= 599;
}

net::HttpResponse ask_host(const QString &action)
{
    net::HttpOptions options;
    options.connect_timeout_ms = DataService::WAIT_TIMEOUT_MS;
    options.read_timeout_ms = DataService::WAIT_TIMEOUT_MS;
    options.total_timeout_ms = DataService::TOTAL_TIMEOUT_MS;
    options.max_body_bytes = CATALOGUE_MAX_BODY_BYTES;
    return net::HttpClient::get(DataService::api_base_url() + QStringLiteral("?action=") + action, options);
}

// One operation: its cache entry, its action on the wire, and how its value is read, stored and
// kept as a copy. Everything it captures lives as long as the process.
template <typename T>
struct Entry {
    QString cache_key;
    QString action;
    std::function<std::optional<T>()> read_cache;
    std::function<catalogue_wire::Answer<T>(const QByteArray &body, const QByteArray &content_type)> read_body;
    std::function<void(const T &)> store;
    std::function<QByteArray(const T &)> write_copy;
    T fallback;
    const char *diagnostic_prefix;
};

// Where an operation's value came from.
enum class Source {
    Cache,     // the process cache (which may hold a copy put there earlier)
    Host,      // a good answer, now cached and kept as a copy
    Copy,      // the host could not be reached; the last good copy, now cached
    Fallback,  // the fixed fallback value: the host refused, or could not be reached and no copy
               // stood in
};

template <typename T>
struct Fetched {
    T value;
    Source source;
    bool host_unreachable = false;
};

// The copies that stand in for the host in the process cache, by cache key, with the time each
// was saved, and how to ask the host for the entry afresh. Never destroyed.
struct CopiesInUse {
    std::mutex mutex;
    std::map<QString, QDateTime> saved_at;             // guarded by mutex
    std::map<QString, std::function<bool()>> refetch;  // guarded by mutex; true once replaced

    static CopiesInUse &instance()
    {
        static CopiesInUse *const copies = new CopiesInUse;
        return *copies;
    }
};

// The copy of one entry is told apart by the address it came from as well.
QString copy_key(const QString &cache_key)
{
    return DataService::api_base_url() + QLatin1Char('\n') + cache_key;
}

template <typename T>
Fetched<T> fetch(const Entry<T> &entry, bool use_cache) noexcept;

template <typename T>
std::optional<T> from_copy(const Entry<T> &entry)
{
    const std::optional<offline_copies::Copy> copy = offline_copies::load(copy_key(entry.cache_key));
    if (!copy)
        return std::nullopt;
    const catalogue_wire::Answer<T> answer = entry.read_body(copy->payload, "application/json; charset=utf-8");
    if (answer.outcome != catalogue_wire::Outcome::Parsed)
        return std::nullopt;
    // Cached like an answer, so that later calls show it at once; the refresh replaces it.
    entry.store(answer.value);
    bool first = false;
    {
        CopiesInUse &copies = CopiesInUse::instance();
        std::lock_guard<std::mutex> lock(copies.mutex);
        first = copies.saved_at.empty();
        copies.saved_at[entry.cache_key] = copy->saved_at;
        copies.refetch[entry.cache_key] = [entry] {
            const Fetched<T> fresh = fetch(entry, false);
            if (fresh.source == Source::Host)
                return true;
            if (!fresh.host_unreachable) {
                // The host answered, and refused: its word stands, as the next call will hear.
                cache_manager().remove(entry.cache_key);
                DataService::forget_copy_in_use(entry.cache_key);
                return true;
            }
            return false;
        };
    }
    if (first)
        diag::line(QStringLiteral("无法连接服务器，显示 %1 保存的离线内容")
                       .arg(copy->saved_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    return answer.value;
}

// The shared shape of every operation: cache first (unless refreshing), then one GET whose 200
// body `read_body` turns into the value, stored and kept as a copy on success. A non-200 status
// or a refusing `success` ends in the fallback silently; a network failure or a malformed body
// also earns the diagnostic line. When the host cannot be reached the last good copy stands in
// for the fallback. No failure, not even running out of memory, reaches the caller.
template <typename T>
Fetched<T> fetch(const Entry<T> &entry, bool use_cache) noexcept
{
    const T &fallback = entry.fallback;
    auto report = [&](const QString &error) {
        try {
            diag::line(QString::fromUtf8(entry.diagnostic_prefix) + error.simplified());
        } catch (...) {
            // Nothing left to report with; the fallback is all there is.
        }
    };
    const auto unreachable = [&]() -> Fetched<T> {
        try {
            if (std::optional<T> copy = from_copy(entry))
                return {std::move(*copy), Source::Copy, true};
        } catch (...) {
            // No copy, then.
        }
        return {fallback, Source::Fallback, true};
    };
    try {
        if (use_cache) {
            if (std::optional<T> cached = entry.read_cache())
                return {std::move(*cached), Source::Cache};
        }
        const net::HttpResponse response = ask_host(entry.action);
        if (!response.ok()) {
            report(response.error_text);
            return for_want_of_host(response) ? unreachable() : Fetched<T>{fallback, Source::Fallback};
        }
        if (response.status != 200)
            return for_want_of_host(response) ? unreachable() : Fetched<T>{fallback, Source::Fallback};
        const catalogue_wire::Answer<T> answer = entry.read_body(response.body, response.header("Content-Type"));
        switch (answer.outcome) {
        case catalogue_wire::Outcome::Parsed:
            entry.store(answer.value);
            DataService::forget_copy_in_use(entry.cache_key);
            offline_copies::save(copy_key(entry.cache_key), entry.write_copy(answer.value));
            return {answer.value, Source::Host};
        case catalogue_wire::Outcome::Refused:
            return {fallback, Source::Fallback};
        case catalogue_wire::Outcome::Malformed:
            break;
        }
        report(answer.error);
    } catch (const std::exception &error) {
        report(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        report(QStringLiteral("未知错误"));
    }
    return {fallback, Source::Fallback};
}

template <typename T>
T cached_fetch(const Entry<T> &entry)
{
    return fetch(entry, true).value;
}

// The fetches of one result type that are on their way, keyed by the address asked and the cache
// entry they fill. Never destroyed: detached threads may use it while the process exits.
template <typename T>
struct Flights {
    struct Flight {
        std::mutex mutex;
        std::condition_variable landed;
        bool done = false;  // guarded by mutex
        T value{};          // guarded by mutex; the fetch's result once done
    };
    std::mutex mutex;
    std::map<QString, std::shared_ptr<Flight>> on_their_way;  // guarded by mutex

    static Flights &instance()
    {
        static Flights *const flights = new Flights;
        return *flights;
    }
};

// Runs `fetch` (one operation: cache first, then one request) unless the same entry is already
// being fetched from the same address; then it waits for that fetch and returns its value. A
// waiter shares the answer's outcome: the value, or the fallback after the one diagnostic line
// that the request wrote. The wait is bounded by the fetch's own time-outs.
template <typename T, typename Fetch>
T shared_fetch(const QString &cache_key, const T &fallback, Fetch fetch)
{
    using Flight = typename Flights<T>::Flight;
    Flights<T> &flights = Flights<T>::instance();
    const QString key = DataService::api_base_url() + QLatin1Char('\n') + cache_key;
    std::shared_ptr<Flight> flight;
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(flights.mutex);
        std::shared_ptr<Flight> &slot = flights.on_their_way[key];
        if (!slot) {
            slot = std::make_shared<Flight>();
            mine = true;
        }
        flight = slot;
    }
    if (!mine) {
        std::unique_lock<std::mutex> lock(flight->mutex);
        flight->landed.wait(lock, [&] { return flight->done; });
        return flight->value;
    }

    // However the fetch ends, its waiters are released, and a later call starts afresh: from the
    // cache after a success, with a request of its own after a failure.
    bool landed = false;
    const auto land = [&](const T &value) {
        {
            std::lock_guard<std::mutex> lock(flights.mutex);
            flights.on_their_way.erase(key);
        }
        {
            std::lock_guard<std::mutex> lock(flight->mutex);
            flight->value = value;
            flight->done = true;
        }
        flight->landed.notify_all();
        landed = true;
    };
    const auto land_on_exception = qScopeGuard([&] {
        if (!landed)
            land(fallback);
    });
    const T result = fetch();
    land(result);
    return result;
}

template <typename T>
bool request(QObject *receiver, const std::optional<T> &cached, std::function<T()> call, const T &fallback,
             std::function<void(const T &)> take)
{
    if (cached) {
        take(*cached);
        return true;
    }
    DataService::run_in_background<T>(receiver, std::move(call), fallback, std::move(take));
    return false;
}

}  // namespace

namespace catalogue_async {

void start_detached(std::function<void()> work)
{
    // Counted from before the thread exists, so main() never sees a gap in which it could run
    // the static destructors under a starting call.
    auto running = std::make_unique<background_work::Scope>();
    try {
        std::thread([work, running = std::move(running)] { work(); }).detach();
    } catch (const std::system_error &) {
        work();
    }
}

}  // namespace catalogue_async

QString DataService::api_base_url()
{
    return base_url_storage();
}

void DataService::set_api_base_url_for_testing(const QString &url)
{
    base_url_storage() = url;
}

namespace {

Entry<NavItemList> nav_items_entry()
{
    CacheManager &cache = cache_manager();
    return {CacheManager::KEY_NAV_ITEMS,
            QStringLiteral("nav_items"),
            [&cache] { return cache.get_nav_items(); },
            catalogue_wire::read_nav_items,
            [&cache](const NavItemList &items) { cache.set_nav_items(items); },
            catalogue_wire::write_nav_items,
            NavItemList{},
            "获取远程导航项失败: "};
}

Entry<ToolCardList> tool_cards_entry(const QString &nav_text)
{
    CacheManager &cache = cache_manager();
    return {CacheManager::tool_data_key(nav_text),
            QStringLiteral("tool_data"),
            [&cache, nav_text] { return cache.get_tool_data(nav_text); },
            [nav_text](const QByteArray &body, const QByteArray &content_type) {
                return catalogue_wire::read_tool_cards(body, content_type, nav_text);
            },
            [&cache, nav_text](const ToolCardList &cards) { cache.set_tool_data(nav_text, cards); },
            [nav_text](const ToolCardList &cards) { return catalogue_wire::write_tool_cards(cards, nav_text); },
            ToolCardList{},
            "获取远程工具卡片数据失败: "};
}

// The three operations whose value is one text member of the answer.
Entry<QString> text_entry(const QString &cache_key, const QString &action, const QString &field,
                          std::optional<QString> (CacheManager::*read)(), void (CacheManager::*write)(const QString &),
                          const QString &fallback, const char *diagnostic_prefix)
{
    CacheManager &cache = cache_manager();
    return {cache_key,
            action,
            [&cache, read] { return (cache.*read)(); },
            [field](const QByteArray &body, const QByteArray &content_type) {
                return catalogue_wire::read_text(body, content_type, field);
            },
            [&cache, write](const QString &text) { (cache.*write)(text); },
            [field](const QString &text) { return catalogue_wire::write_text(text, field); },
            fallback,
            diagnostic_prefix};
}

Entry<QString> notice_entry()
{
    return text_entry(CacheManager::KEY_NOTICE, QStringLiteral("notice_content"), QStringLiteral("content"),
                      &CacheManager::get_notice, &CacheManager::set_notice, DataService::NOTICE_FALLBACK,
                      "获取远程公告内容失败: ");
}

Entry<QString> poster_url_entry()
{
    return text_entry(CacheManager::KEY_POSTER_URL, QStringLiteral("poster_image"), QStringLiteral("url"),
                      &CacheManager::get_poster_url, &CacheManager::set_poster_url, QString(),
                      "获取远程海报图片URL失败: ");
}

Entry<QString> contact_url_entry()
{
    return text_entry(CacheManager::KEY_CONTACT_URL, QStringLiteral("contact_url"), QStringLiteral("url"),
                      &CacheManager::get_contact_url, &CacheManager::set_contact_url, QString(),
                      "获取远程联系客服链接失败: ");
}

template <typename T>
T run_operation(const Entry<T> &entry)
{
    return shared_fetch(entry.cache_key, entry.fallback, [&] { return cached_fetch(entry); });
}

}  // namespace

NavItemList DataService::get_nav_items()
{
    return run_operation(nav_items_entry());
}

ToolCardList DataService::get_remote_tool_cards(const QString &nav_text)
{
    return run_operation(tool_cards_entry(nav_text));
}

QString DataService::get_remote_notice()
{
    return run_operation(notice_entry());
}

QString DataService::get_poster_image_url()
{
    return run_operation(poster_url_entry());
}

QString DataService::get_contact_url()
{
    return run_operation(contact_url_entry());
}

std::optional<QDateTime> DataService::copy_in_use(const QString &cache_key)
{
    const std::map<QString, QDateTime> in_use = copies_in_use();
    const auto found = in_use.find(cache_key);
    return found == in_use.end() ? std::nullopt : std::optional<QDateTime>(found->second);
}

std::optional<QDateTime> DataService::oldest_copy_in_use()
{
    std::optional<QDateTime> oldest;
    for (const auto &entry : copies_in_use()) {
        if (!oldest || entry.second < *oldest)
            oldest = entry.second;
    }
    return oldest;
}

std::map<QString, QDateTime> DataService::copies_in_use()
{
    CopiesInUse &copies = CopiesInUse::instance();
    std::map<QString, QDateTime> in_use;
    {
        std::lock_guard<std::mutex> lock(copies.mutex);
        in_use = copies.saved_at;
    }
    // A copy the cache no longer holds (cleared, or lived out its lifetime) stands in for
    // nothing any more.
    for (auto it = in_use.begin(); it != in_use.end();) {
        if (cache_manager().get(it->first).isValid()) {
            ++it;
        } else {
            forget_copy_in_use(it->first);
            it = in_use.erase(it);
        }
    }
    return in_use;
}

void DataService::forget_copy_in_use(const QString &cache_key)
{
    CopiesInUse &copies = CopiesInUse::instance();
    std::lock_guard<std::mutex> lock(copies.mutex);
    copies.saved_at.erase(cache_key);
    copies.refetch.erase(cache_key);
}

bool DataService::refresh_copies()
{
    std::vector<std::function<bool()>> refetches;
    {
        CopiesInUse &copies = CopiesInUse::instance();
        std::lock_guard<std::mutex> lock(copies.mutex);
        for (const auto &entry : copies.refetch)
            refetches.push_back(entry.second);
    }
    if (refetches.empty())
        return false;
    // One quiet question first: while the host still cannot be reached, nothing is written.
    try {
        if (for_want_of_host(ask_host(QStringLiteral("nav_items"))))
            return false;
    } catch (...) {
        return false;
    }
    bool replaced = false;
    for (const std::function<bool()> &refetch : refetches)
        replaced = refetch() || replaced;
    if (replaced && copies_in_use().empty())
        diag::line(QStringLiteral("服务器已恢复，离线内容已更新"));
    return replaced;
}

void DataService::set_copies_folder(const QString &folder)
{
    offline_copies::set_folder(folder);
}

bool DataService::request_nav_items(QObject *receiver, std::function<void(const NavItemList &)> take)
{
    return request<NavItemList>(receiver, cache_manager().get_nav_items(), &DataService::get_nav_items,
                                NavItemList{}, std::move(take));
}

bool DataService::request_remote_tool_cards(QObject *receiver, const QString &nav_text,
                                            std::function<void(const ToolCardList &)> take)
{
    return request<ToolCardList>(
        receiver, cache_manager().get_tool_data(nav_text), [nav_text] { return get_remote_tool_cards(nav_text); },
        ToolCardList{}, std::move(take));
}

bool DataService::request_remote_notice(QObject *receiver, std::function<void(const QString &)> take)
{
    return request<QString>(receiver, cache_manager().get_notice(), &DataService::get_remote_notice, NOTICE_FALLBACK,
                            std::move(take));
}

bool DataService::request_poster_image_url(QObject *receiver, std::function<void(const QString &)> take)
{
    return request<QString>(receiver, cache_manager().get_poster_url(), &DataService::get_poster_image_url,
                            QString(), std::move(take));
}

bool DataService::request_contact_url(QObject *receiver, std::function<void(const QString &)> take)
{
    return request<QString>(receiver, cache_manager().get_contact_url(), &DataService::get_contact_url, QString(),
                            std::move(take));
}
