#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "catalogue/models.h"

// Client of the catalogue script on the service host. Stateless: every answer lives in the
// process cache, and every failure ends in a fixed fallback value, never in an exception.
// Callable from any thread; a cache miss blocks the caller for the whole request. A call that
// finds the same entry already being fetched (by another thread, at the same address) waits for
// that answer instead of sending a request of its own.
class DataService {
public:
    static NavItemList get_nav_items();
    static ToolCardList get_remote_tool_cards(const QString &nav_text);
    static QString get_remote_notice();
    static QString get_poster_image_url();
    static QString get_contact_url();

    // Connecting, and each wait for data, of one catalogue request.
    static constexpr int WAIT_TIMEOUT_MS = 10000;
    // However steadily an answer trickles in, the caller (often the GUI thread) gets its value or
    // its fallback within a minute; a slow link of 512 kbit/s still brings a 3 MB catalogue in it.
    static constexpr int TOTAL_TIMEOUT_MS = 60000;

    static inline const QString NOTICE_FALLBACK = QStringLiteral("系统公告加载失败，请检查网络连接。");

    // --- the last good catalogue on disk (offline_copies) ---
    // Every good answer is also kept in `folder`; while the host cannot be reached (no
    // connection, a time-out, a 5xx status) an operation gives the copy of at most 30 days
    // instead of its fallback, and caches it. Without a folder, the default, nothing is kept.
    static void set_copies_folder(const QString &folder);
    // The copies the cache holds in place of answers, by cache key, with the time each was saved.
    static std::map<QString, QDateTime> copies_in_use();
    static std::optional<QDateTime> copy_in_use(const QString &cache_key);
    static std::optional<QDateTime> oldest_copy_in_use();
    static void forget_copy_in_use(const QString &cache_key);
    // Blocking: asks the host once and, if it answers, asks afresh for every entry a copy stands
    // in for. True when that changed a cached value (an answer, or the host's refusal, replaced
    // a copy); false while the host still cannot be reached, or when no copy is in use.
    static bool refresh_copies();

    // The catalogue script's address, API_BASE_URL unless a test pointed it elsewhere.
    static QString api_base_url();
    // Test seam: call before any thread uses the client.
    static void set_api_base_url_for_testing(const QString &url);

    // --- the same five operations for the GUI thread, which must never wait on the host ---
    // Each hands `take` the value at once and returns true when the cache holds it. Otherwise it
    // returns false, the operation runs on a background thread, and `take` gets the operation's
    // value (an answer or its fallback) on `receiver`'s thread once it is there; never, if
    // `receiver` is gone by then. The operation runs to its end either way, so a late answer
    // still fills the cache.
    static bool request_nav_items(QObject *receiver, std::function<void(const NavItemList &)> take);
    static bool request_remote_tool_cards(QObject *receiver, const QString &nav_text,
                                          std::function<void(const ToolCardList &)> take);
    static bool request_remote_notice(QObject *receiver, std::function<void(const QString &)> take);
    static bool request_poster_image_url(QObject *receiver, std::function<void(const QString &)> take);
    static bool request_contact_url(QObject *receiver, std::function<void(const QString &)> take);

    // Runs `call` on a detached background thread and hands its value to `take` on `receiver`'s
    // thread, or `fallback` if `call` threw; nothing once `receiver` is gone. Call it from the
    // receiver's thread, which must run an event loop.
    template <typename T>
    static void run_in_background(QObject *receiver, std::function<T()> call, T fallback,
                                  std::function<void(const T &)> take);
};

namespace catalogue_async {

// Carries one background call's answer back to the thread that asked for it. Made on that
// thread; the background thread emits `answered` once and then schedules the relay's deletion.
class Relay : public QObject {
    Q_OBJECT

signals:
    void answered();
};

// One value crossing from the background thread to the receiving one. Its own mutex orders the
// write before the read in plain sight (also of ThreadSanitizer), whatever Qt's event queue,
// which carries the news, does inside.
template <typename T>
class Handoff {
public:
    void put(T value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = std::move(value);
    }
    T take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value ? std::move(*m_value) : T();
    }

private:
    std::mutex m_mutex;
    std::optional<T> m_value;  // guarded by m_mutex
};

// Runs `work` on a detached thread that counts as background work, so main() may end the
// process while it runs. Where no thread can be started, `work` runs on the calling thread.
void start_detached(std::function<void()> work);

}  // namespace catalogue_async

template <typename T>
void DataService::run_in_background(QObject *receiver, std::function<T()> call, T fallback,
                                    std::function<void(const T &)> take)
{
    auto handoff = std::make_shared<catalogue_async::Handoff<T>>();
    auto *relay = new catalogue_async::Relay;
    // Queued, with the receiver as context: Qt drops the delivery once the receiver is gone.
    QObject::connect(
        relay, &catalogue_async::Relay::answered, receiver,
        [handoff, take = std::move(take)] { take(handoff->take()); }, Qt::QueuedConnection);
    catalogue_async::start_detached(
        [relay, handoff, call = std::move(call), fallback = std::move(fallback)] {
            try {
                handoff->put(call());
            } catch (...) {
                handoff->put(fallback);
            }
            emit relay->answered();
            relay->deleteLater();
        });
}
