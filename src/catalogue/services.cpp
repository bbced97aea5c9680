#include "catalogue/services.h"

#include <optional>

#include "build_config.h"
#include "catalogue/cache_manager.h"
#include "catalogue/catalogue_wire.h"
#include "common/diagnostics.h"
#include "net/http_client.h"

namespace {

constexpr int CATALOGUE_TIMEOUT_MS = 10000;
// However steadily an answer trickles in, the caller (often the GUI thread) gets its value or
// its fallback within a minute; a slow link of 512 kbit/s still brings a 3 MB catalogue in it.
constexpr int CATALOGUE_TOTAL_TIMEOUT_MS = 60000;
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
        options.connect_timeout_ms = CATALOGUE_TIMEOUT_MS;
        options.read_timeout_ms = CATALOGUE_TIMEOUT_MS;
        options.total_timeout_ms = CATALOGUE_TOTAL_TIMEOUT_MS;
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

}  // namespace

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
    return cached_fetch<NavItemList>(
        [&] { return cache.get_nav_items(); }, QStringLiteral("nav_items"), catalogue_wire::read_nav_items,
        [&](const NavItemList &items) { cache.set_nav_items(items); }, NavItemList{},
        "获取远程导航项失败: ");
}

ToolCardList DataService::get_remote_tool_cards(const QString &nav_text)
{
    CacheManager &cache = cache_manager();
    return cached_fetch<ToolCardList>(
        [&] { return cache.get_tool_data(nav_text); }, QStringLiteral("tool_data"),
        [&](const QByteArray &body, const QByteArray &content_type) {
            return catalogue_wire::read_tool_cards(body, content_type, nav_text);
        },
        [&](const ToolCardList &cards) { cache.set_tool_data(nav_text, cards); }, ToolCardList{},
        "获取远程工具卡片数据失败: ");
}

QString DataService::get_remote_notice()
{
    CacheManager &cache = cache_manager();
    return cached_fetch<QString>(
        [&] { return cache.get_notice(); }, QStringLiteral("notice_content"),
        [](const QByteArray &body, const QByteArray &content_type) {
            return catalogue_wire::read_text(body, content_type, QStringLiteral("content"));
        },
        [&](const QString &text) { cache.set_notice(text); }, NOTICE_FALLBACK, "获取远程公告内容失败: ");
}

QString DataService::get_poster_image_url()
{
    CacheManager &cache = cache_manager();
    return cached_fetch<QString>(
        [&] { return cache.get_poster_url(); }, QStringLiteral("poster_image"),
        [](const QByteArray &body, const QByteArray &content_type) {
            return catalogue_wire::read_text(body, content_type, QStringLiteral("url"));
        },
        [&](const QString &url) { cache.set_poster_url(url); }, QString(), "获取远程海报图片URL失败: ");
}

QString DataService::get_contact_url()
{
    CacheManager &cache = cache_manager();
    return cached_fetch<QString>(
        [&] { return cache.get_contact_url(); }, QStringLiteral("contact_url"),
        [](const QByteArray &body, const QByteArray &content_type) {
            return catalogue_wire::read_text(body, content_type, QStringLiteral("url"));
        },
        [&](const QString &url) { cache.set_contact_url(url); }, QString(), "获取远程联系客服链接失败: ");
}
