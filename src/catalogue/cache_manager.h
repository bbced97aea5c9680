#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include "catalogue/models.h"

// An in-memory map whose entries each carry a lifetime. A stale entry leaves the map when
// it is next read; nothing sweeps. Used at once by the GUI thread and the warm-up thread.
class CacheManager : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CacheManager)

public:
    static constexpr double CACHE_24H = 86400;
    static constexpr double CACHE_NOTICE = 900;
    static inline const QString KEY_TOOL_DATA = QStringLiteral("tool_data_{}");
    static inline const QString KEY_NAV_ITEMS = QStringLiteral("nav_items");
    static inline const QString KEY_NOTICE = QStringLiteral("notice");
    static inline const QString KEY_POSTER_URL = QStringLiteral("poster_url");
    static inline const QString KEY_CONTACT_URL = QStringLiteral("contact_url");

    // Seconds since the Unix epoch, fractional. Replaceable so tests can move time.
    using Clock = std::function<double()>;

    explicit CacheManager(QObject *parent = nullptr);

    // An invalid QVariant (or a stored null) means no value.
    QVariant get(const QString &key);
    void set(const QString &key, const QVariant &data, std::optional<double> expires_in = std::nullopt);
    bool remove(const QString &key);  // "delete" is reserved in C++
    void clear();
    bool exists(const QString &key);

    std::optional<ToolCardList> get_tool_data(const QString &nav_text);
    void set_tool_data(const QString &nav_text, const ToolCardList &data);
    std::optional<NavItemList> get_nav_items();
    void set_nav_items(const NavItemList &data);
    std::optional<QString> get_notice();
    void set_notice(const QString &data);
    std::optional<QString> get_poster_url();
    void set_poster_url(const QString &data);
    std::optional<QString> get_contact_url();
    void set_contact_url(const QString &data);

    static QString tool_data_key(const QString &nav_text);
    void set_clock(Clock clock);

signals:
    void cache_updated(const QString &key, const QString &event);

private:
    struct CacheItem {
        QVariant data;
        double timestamp = 0;
        double expires_in = 0;
    };

    template <typename T>
    std::optional<T> get_typed(const QString &key);
    double now() const;

    // _cache and _default_expires keep the names the design gives them; our own members take
    // m_ (ARCHITECTURE.md, "Naming").
    static constexpr double _default_expires = 300;  // seconds, when set() is given no lifetime
    QMutex m_mutex;
    QHash<QString, CacheItem> _cache;  // guarded by m_mutex
    Clock m_clock;                     // set before concurrent use; read under m_mutex
};

// The one cache of the process. Created on the main thread before the warm-up starts and
// never destroyed, because a detached warm-up thread may still use it while the process exits.
CacheManager &cache_manager();
