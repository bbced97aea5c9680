#include "catalogue/services.h"

#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTextCodec>

#include "build_config.h"
#include "catalogue/cache_manager.h"
#include "common/diagnostics.h"
#include "net/http_client.h"

namespace {

constexpr int CATALOGUE_TIMEOUT_MS = 10000;

QString &base_url_storage()
{
    static QString *const url = new QString(QStringLiteral(TOOLBOX_API_BASE_URL));
    return *url;
}

// A failure that earns the operation's diagnostic line.
struct Failure {
    QString error;
};

// `success` counts loosely: true, a non-zero number, or a non-empty text, array or object.
bool loose_truth(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: return value.toDouble() != 0.0;
    case QJsonValue::String: return !value.toString().isEmpty();
    case QJsonValue::Array: return !value.toArray().isEmpty();
    case QJsonValue::Object: return !value.toObject().isEmpty();
    default: return false;
    }
}

QByteArray charset_of(const QByteArray &content_type)
{
    for (const QByteArray &part : content_type.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            return trimmed.mid(8).trimmed().replace('"', "");
    }
    return {};
}

// The body as UTF-8: JSON comes in UTF-8 unless the response names another character set.
QByteArray body_as_utf8(const net::HttpResponse &response)
{
    QByteArray body = response.body;
    const QByteArray charset = charset_of(response.header("Content-Type")).toLower();
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        if (QTextCodec *codec = QTextCodec::codecForName(charset))
            body = codec->toUnicode(body).toUtf8();
    }
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    return body;
}

// Fetches one action. No value: a non-200 status or a `success` that does not count, which
// end in the fallback silently. Throws Failure for everything that earns a diagnostic line.
std::optional<QJsonValue> fetch_payload(const QString &action, const QString &payload_field)
{
    net::HttpOptions options;
    options.connect_timeout_ms = CATALOGUE_TIMEOUT_MS;
    options.read_timeout_ms = CATALOGUE_TIMEOUT_MS;
    const net::HttpResponse response =
        net::HttpClient::get(DataService::api_base_url() + QStringLiteral("?action=") + action, options);
    if (!response.ok())
        throw Failure{response.error_text};
    if (response.status != 200)
        return std::nullopt;

    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(body_as_utf8(response), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw Failure{QStringLiteral("JSON 解析错误: %1 (偏移 %2)").arg(parse_error.errorString()).arg(parse_error.offset)};
    if (!document.isObject())
        throw Failure{QStringLiteral("响应不是 JSON 对象")};
    const QJsonObject envelope = document.object();
    if (!loose_truth(envelope.value(QLatin1String("success"))))
        return std::nullopt;
    if (!envelope.contains(payload_field))
        throw Failure{QStringLiteral("缺少字段 '%1'").arg(payload_field)};
    return envelope.value(payload_field);
}

QString require_text(const QJsonValue &value, const QString &what)
{
    if (!value.isString())
        throw Failure{QStringLiteral("字段 '%1' 不是文本").arg(what)};
    return value.toString();
}

NavItemList parse_nav_items(const QJsonValue &payload)
{
    if (!payload.isArray())
        throw Failure{QStringLiteral("字段 'data' 不是数组")};
    NavItemList items;
    const QJsonArray array = payload.toArray();
    items.reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        const QJsonArray pair = array.at(i).toArray();
        if (!array.at(i).isArray() || pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString())
            throw Failure{QStringLiteral("导航项 %1 不是两个文本的数组").arg(i)};
        items.append(NavItem{pair.at(0).toString(), pair.at(1).toString()});
    }
    return items;
}

ToolCardData parse_card(const QJsonValue &value, int index)
{
    if (!value.isObject())
        throw Failure{QStringLiteral("卡片 %1 不是对象").arg(index)};
    const QJsonObject card = value.toObject();
    auto required = [&](const char *field) {
        const QString name = QString::fromLatin1(field);
        if (!card.contains(name))
            throw Failure{QStringLiteral("卡片 %1 缺少字段 '%2'").arg(index).arg(name)};
        return require_text(card.value(name), name);
    };
    auto optional = [&](const char *field, const QString &fallback) {
        const QString name = QString::fromLatin1(field);
        return card.contains(name) ? require_text(card.value(name), name) : fallback;
    };
    ToolCardData data;
    data.icon_bg_color = required("icon_bg_color");
    data.icon_emoji = required("icon_emoji");
    data.title = required("title");
    data.description = required("description");
    data.action_type = optional("action_type", QStringLiteral("link"));
    data.action_value = optional("action_value", QString(""));
    return data;
}

ToolCardList parse_section_cards(const QJsonValue &payload, const QString &nav_text)
{
    if (!payload.isObject())
        throw Failure{QStringLiteral("字段 'data' 不是对象")};
    const QJsonObject sections = payload.toObject();
    if (!sections.contains(nav_text))
        return {};
    const QJsonValue section = sections.value(nav_text);
    if (!section.isArray())
        throw Failure{QStringLiteral("分类 '%1' 不是数组").arg(nav_text)};
    const QJsonArray cards = section.toArray();
    ToolCardList result;
    result.reserve(cards.size());
    for (int i = 0; i < cards.size(); ++i)
        result.append(parse_card(cards.at(i), i));
    return result;
}

// The shared shape of every operation: cache first, then one fetch, then store on success.
template <typename T, typename Read, typename Parse, typename Store>
T cached_fetch(Read read, const QString &action, const QString &payload_field, Parse parse,
               Store store, const T &fallback, const char *diagnostic_prefix)
{
    if (std::optional<T> cached = read())
        return *cached;
    try {
        const std::optional<QJsonValue> payload = fetch_payload(action, payload_field);
        if (!payload)
            return fallback;
        T result = parse(*payload);
        store(result);
        return result;
    } catch (const Failure &failure) {
        diag::line(QString::fromUtf8(diagnostic_prefix) + failure.error.simplified());
        return fallback;
    }
}

QString parse_text(const QJsonValue &payload, const QString &field)
{
    return require_text(payload, field);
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
        [&] { return cache.get_nav_items(); }, QStringLiteral("nav_items"), QStringLiteral("data"),
        parse_nav_items, [&](const NavItemList &items) { cache.set_nav_items(items); }, NavItemList{},
        "获取远程导航项失败: ");
}

ToolCardList DataService::get_remote_tool_cards(const QString &nav_text)
{
    CacheManager &cache = cache_manager();
    return cached_fetch<ToolCardList>(
        [&] { return cache.get_tool_data(nav_text); }, QStringLiteral("tool_data"), QStringLiteral("data"),
        [&](const QJsonValue &payload) { return parse_section_cards(payload, nav_text); },
        [&](const ToolCardList &cards) { cache.set_tool_data(nav_text, cards); }, ToolCardList{},
        "获取远程工具卡片数据失败: ");
}

QString DataService::get_remote_notice()
{
    CacheManager &cache = cache_manager();
    return cached_fetch<QString>(
        [&] { return cache.get_notice(); }, QStringLiteral("notice_content"), QStringLiteral("content"),
        [](const QJsonValue &payload) { return parse_text(payload, QStringLiteral("content")); },
        [&](const QString &text) { cache.set_notice(text); }, NOTICE_FALLBACK, "获取远程公告内容失败: ");
}

QString DataService::get_poster_image_url()
{
    CacheManager &cache = cache_manager();
    return cached_fetch<QString>(
        [&] { return cache.get_poster_url(); }, QStringLiteral("poster_image"), QStringLiteral("url"),
        [](const QJsonValue &payload) { return parse_text(payload, QStringLiteral("url")); },
        [&](const QString &url) { cache.set_poster_url(url); }, QString(), "获取远程海报图片URL失败: ");
}

QString DataService::get_contact_url()
{
    CacheManager &cache = cache_manager();
    return cached_fetch<QString>(
        [&] { return cache.get_contact_url(); }, QStringLiteral("contact_url"), QStringLiteral("url"),
        [](const QJsonValue &payload) { return parse_text(payload, QStringLiteral("url")); },
        [&](const QString &url) { cache.set_contact_url(url); }, QString(), "获取远程联系客服链接失败: ");
}
