#include "catalogue/services.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <QScopeGuard>

#include "build_config.h"
#include "catalogue/cache_manager.h"
#include "catalogue/catalogue_wire.h"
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

// The shared shape of every operation: cache first, then one GET whose 200 body `read_body` turns
// into the value, stored on success. A non-200 status or a refusing `success` ends in the
// fallback silently; a network failure or a malformed body also earns the diagnostic line. No
// failure, not even running out of memory, reaches the caller.
template <typename T, typename ReadCache, typename ReadBody, typename Store>
T cached_fetch(ReadCache read_cache, const QString &action, ReadBody read_body, Store store, const T &fallback,
               const char *diagnostic_prefix) noexcept
{
    auto report = [&](const QString &error) {
        try {
            diag::line(QString::fromUtf8(diagnostic_prefix) + error.simplified());
        } catch (...) {
            // Nothing left to report with; the fallback is all there is.
        }
        return fallback;
    };
    try {
        if (std::optional<T> cached = read_cache())
            return *cached;
        net::HttpOptions options;
        options.connect_timeout_ms = DataService::WAIT_TIMEOUT_MS;
        options.read_timeout_ms = DataService::WAIT_TIMEOUT_MS;
        options.total_timeout_ms = DataService::TOTAL_TIMEOUT_MS;
        options.max_body_bytes = CATALOGUE_MAX_BODY_BYTES;
        const net::HttpResponse response =
            net::HttpClient::get(DataService::api_base_url() + QStringLiteral("?action=") + action, options);
        if (!response.ok())
            return report(response.error_text);
        if (response.status != 200)
            return fallback;
        const catalogue_wire::Answer<T> answer = read_body(response.body, response.header("Content-Type"));
        switch (answer.outcome) {
        case catalogue_wire::Outcome::Parsed:
            store(answer.value);
            return answer.value;
        case catalogue_wire::Outcome::Refused:
            return fallback;
        case catalogue_wire::Outcome::Malformed:
            break;
        }
        return report(answer.error);
    } catch (const std::exception &error) {
        return report(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return report(QStringLiteral("未知错误"));
    }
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

NavItemList DataService::get_nav_items()
{
    CacheManager &cache = cache_manager();
    return shared_fetch(CacheManager::KEY_NAV_ITEMS, NavItemList{}, [&] {
        return cached_fetch<NavItemList>(
            [&] { return cache.get_nav_items(); }, QStringLiteral("nav_items"), catalogue_wire::read_nav_items,
            [&](const NavItemList &items) { cache.set_nav_items(items); }, NavItemList{},
            "获取远程导航项失败: ");
    });
}

ToolCardList DataService::get_remote_tool_cards(const QString &nav_text)
{
    CacheManager &cache = cache_manager();
    return shared_fetch(CacheManager::tool_data_key(nav_text), ToolCardList{}, [&] {
        return cached_fetch<ToolCardList>(
            [&] { return cache.get_tool_data(nav_text); }, QStringLiteral("tool_data"),
            [&](const QByteArray &body, const QByteArray &content_type) {
                return catalogue_wire::read_tool_cards(body, content_type, nav_text);
            },
            [&](const ToolCardList &cards) { cache.set_tool_data(nav_text, cards); }, ToolCardList{},
            "获取远程工具卡片数据失败: ");
    });
}

QString DataService::get_remote_notice()
{
    CacheManager &cache = cache_manager();
    return shared_fetch(CacheManager::KEY_NOTICE, NOTICE_FALLBACK, [&] {
        return cached_fetch<QString>(
            [&] { return cache.get_notice(); }, QStringLiteral("notice_content"),
            [](const QByteArray &body, const QByteArray &content_type) {
                return catalogue_wire::read_text(body, content_type, QStringLiteral("content"));
            },
            [&](const QString &text) { cache.set_notice(text); }, NOTICE_FALLBACK, "获取远程公告内容失败: ");
    });
}

QString DataService::get_poster_image_url()
{
    CacheManager &cache = cache_manager();
    return shared_fetch(CacheManager::KEY_POSTER_URL, QString(), [&] {
        return cached_fetch<QString>(
            [&] { return cache.get_poster_url(); }, QStringLiteral("poster_image"),
            [](const QByteArray &body, const QByteArray &content_type) {
                return catalogue_wire::read_text(body, content_type, QStringLiteral("url"));
            },
            [&](const QString &url) { cache.set_poster_url(url); }, QString(), "获取远程海报图片URL失败: ");
    });
}

QString DataService::get_contact_url()
{
    CacheManager &cache = cache_manager();
    return shared_fetch(CacheManager::KEY_CONTACT_URL, QString(), [&] {
        return cached_fetch<QString>(
            [&] { return cache.get_contact_url(); }, QStringLiteral("contact_url"),
            [](const QByteArray &body, const QByteArray &content_type) {
                return catalogue_wire::read_text(body, content_type, QStringLiteral("url"));
            },
            [&](const QString &url) { cache.set_contact_url(url); }, QString(), "获取远程联系客服链接失败: ");
    });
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
