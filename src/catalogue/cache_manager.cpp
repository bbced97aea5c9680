/*
 * Keeps values in a mutex-guarded hash, each stamped with the clock time it was stored and a
 * lifetime in seconds, and drops an entry when a read finds it past that lifetime. get is the one
 * reader: exists, get_typed and every typed getter go through it, so any of them can erase an
 * expired entry and emit "expired". Writers change the hash under m_mutex and emit cache_updated
 * only after releasing it, while the typed accessors fix each entry's key and lifetime.
 */
#include "catalogue/cache_manager.h"

#include <chrono>

#include <QCborValue>
#include <QJsonValue>
#include <QMutexLocker>

namespace {

// No value, also when the value is a JSON (or CBOR) null carried inside a QVariant.
bool is_no_value(const QVariant &value)
{
    // An empty QVariant, nullptr, and a JSON or CBOR null or undefined wrapped inside all count as
    // no value; anything else, even an empty string or list, is a value.
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return true;
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        return json.isNull() || json.isUndefined();
    }
    case QMetaType::QCborValue: {
        const QCborValue cbor = value.value<QCborValue>();
        return cbor.isNull() || cbor.isUndefined();
    }
    default:
        return false;
    }
}

double wall_clock_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

CacheManager::CacheManager(QObject *parent)
    : QObject(parent), m_clock(wall_clock_seconds)
{
    // Makes the two list types known to Qt's meta-type system at run time, which queued
    // cross-thread deliveries of them need.
    qRegisterMetaType<ToolCardList>();
    qRegisterMetaType<NavItemList>();
}

void CacheManager::set_clock(Clock clock)
{
    QMutexLocker lock(&m_mutex);
    // A null clock restores the wall clock, so now() never calls an empty std::function.
    m_clock = clock ? std::move(clock) : Clock(wall_clock_seconds);
}

double CacheManager::now() const
{
    // Only get and set call this, both with m_mutex held, which keeps the read of m_clock apart
    // from set_clock.
    return m_clock();
}

QVariant CacheManager::get(const QString &key)
{
    bool expired = false;
    QVariant value;
    {
        QMutexLocker lock(&m_mutex);
        auto it = _cache.find(key);
        if (it == _cache.end())
            return {};
        // Strictly greater: an entry read exactly at the end of its lifetime is still good.
        if (now() - it->timestamp > it->expires_in) {
            _cache.erase(it);
            expired = true;
        } else {
            value = it->data;
        }
    }
    // Emitted after the lock is released, so a directly connected slot that calls back into the
    // cache does not block on m_mutex.
    if (expired) {
        emit cache_updated(key, QStringLiteral("expired"));
        return {};
    }
    return is_no_value(value) ? QVariant() : value;
}

void CacheManager::set(const QString &key, const QVariant &data, std::optional<double> expires_in)
{
    {
        QMutexLocker lock(&m_mutex);
        // insert replaces any entry under the key and restarts its lifetime; without expires_in
        // the entry lives 300 seconds.
        _cache.insert(key, CacheItem{data, now(), expires_in.value_or(_default_expires)});
    }
    emit cache_updated(key, QStringLiteral("updated"));
}

bool CacheManager::remove(const QString &key)
{
    bool removed = false;
    {
        QMutexLocker lock(&m_mutex);
        removed = _cache.remove(key) > 0;
    }
    if (removed)
        emit cache_updated(key, QStringLiteral("deleted"));
    return removed;
}

void CacheManager::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        _cache.clear();
    }
    // Emitted even when the cache was already empty.
    emit cache_updated(QStringLiteral("all"), QStringLiteral("cleared"));
}

bool CacheManager::exists(const QString &key)
{
    return get(key).isValid();
}

template <typename T>
std::optional<T> CacheManager::get_typed(const QString &key)
{
    const QVariant value = get(key);
    // canConvert admits Qt's own conversions, so a number stored under a text key comes back as
    // its text.
    if (!value.isValid() || !value.canConvert<T>())
        return std::nullopt;
    return value.value<T>();
}

QString CacheManager::tool_data_key(const QString &nav_text)
{
    QString key = KEY_TOOL_DATA;
    // Example: "播放页" gives "tool_data_播放页".
    return key.replace(QLatin1String("{}"), nav_text);
}

std::optional<ToolCardList> CacheManager::get_tool_data(const QString &nav_text)
{
    return get_typed<ToolCardList>(tool_data_key(nav_text));
}

void CacheManager::set_tool_data(const QString &nav_text, const ToolCardList &data)
{
    set(tool_data_key(nav_text), QVariant::fromValue(data), CACHE_24H);
}

std::optional<NavItemList> CacheManager::get_nav_items()
{
    return get_typed<NavItemList>(KEY_NAV_ITEMS);
}

void CacheManager::set_nav_items(const NavItemList &data)
{
    set(KEY_NAV_ITEMS, QVariant::fromValue(data), CACHE_24H);
}

std::optional<QString> CacheManager::get_notice()
{
    return get_typed<QString>(KEY_NOTICE);
}

void CacheManager::set_notice(const QString &data)
{
    set(KEY_NOTICE, data, CACHE_NOTICE);
}

std::optional<QString> CacheManager::get_poster_url()
{
    return get_typed<QString>(KEY_POSTER_URL);
}

void CacheManager::set_poster_url(const QString &data)
{
    set(KEY_POSTER_URL, data, CACHE_24H);
}

std::optional<QString> CacheManager::get_contact_url()
{
    return get_typed<QString>(KEY_CONTACT_URL);
}

void CacheManager::set_contact_url(const QString &data)
{
    set(KEY_CONTACT_URL, data, CACHE_24H);
}

CacheManager &cache_manager()
{
    // Deliberately never deleted: see the header.
    static CacheManager *const instance = new CacheManager;
    return *instance;
}
