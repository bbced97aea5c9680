#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <QList>
#include <QString>

#include "net/proxy.h"
#include "net/proxy_settings.h"

class QNetworkProxy;
class QNetworkProxyQuery;

namespace net {

// The one proxy decision of the process: every request asks it how to reach its address. The
// settings file's choice (ProxySettings) comes first; otherwise the system's configuration
// answers (QNetworkProxyFactory::systemProxyForQuery: Internet Options with WPAD and PAC on
// Windows, http_proxy, https_proxy, all_proxy and no_proxy on Linux).
//
// Asking the system may take seconds (a PAC script fetched and run), so it is never done on
// the thread that asks: each address's question runs on a detached thread of its own, once at a
// time, and its answer is kept for ANSWER_LIFETIME_MS per scheme, host and port. A cached
// decision costs a lock and a map lookup. Threads that may wait use decide(); the GUI thread,
// which never waits on it, uses known(). Never destroyed (see instance()).
class ProxyResolver {
public:
    using Clock = std::chrono::steady_clock;
    using SystemQuery = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery &)>;

    // How long an answer is used before the system is asked again: long enough that a page of
    // pictures asks once, short enough that a VPN or a new network is noticed within a minute.
    static constexpr int ANSWER_LIFETIME_MS = 60000;

    // The process's resolver, made with the settings file's choice on first use (main makes it
    // at start). Never destroyed: detached threads may still ask it while the process exits.
    static ProxyResolver &instance();

    // For a thread that may wait: the decision for `url`, from the settings or a cached answer
    // at once, otherwise once the system has answered. Gives up, with no decision, after
    // `bound_ms` or as soon as `give_up` (looked at every few milliseconds) says so; the
    // question still runs to its end and its answer is kept for the next request.
    std::optional<Proxy> decide(const QString &url, int bound_ms, const std::function<bool()> &give_up = {});

    // Never waits: the decision the settings make, or the system's last answer for the address,
    // however old (an old one is asked again in the background); none when the system has not
    // answered yet, which asks it in the background.
    std::optional<Proxy> known(const QString &url);

    // Asks the system ahead, so that the answer is known when a request needs it.
    void prepare(const QString &url) { known(url); }

    // Takes a choice from the settings (main reads the file; tests set one) and forgets every
    // answer the system gave.
    void use_settings(const ProxySettings &settings);
    ProxySettings settings() const;

    // Test seam: what answers in place of the system (a slow PAC script, say); an empty
    // function restores the system. Forgets every answer.
    void set_system_query_for_testing(SystemQuery query);

private:
    ProxyResolver();

    struct Answer {
        Proxy proxy;
        Clock::time_point at;
    };
    // One question to the system on its way; the answer also goes into the cache.
    struct Question {
        std::mutex mutex;
        std::condition_variable answered_cond;
        bool answered = false;  // guarded by mutex
        Proxy proxy;            // guarded by mutex
    };

    // The decision that needs no question (the settings'), if any. Called under m_mutex.
    std::optional<Proxy> settled_by_settings(const QString &host) const;
    // What is known of an address (its host and key) without asking: the decision, when the
    // settings make it, there is nothing to proxy or the last answer is fresh; and the last
    // answer, however old. Called under m_mutex.
    struct Known {
        std::optional<Proxy> decided;
        std::optional<Proxy> last;
    };
    Known known_locked(const QString &host, const QString &key) const;
    // Starts the question for `key` unless it is on its way; returns it. Called under m_mutex.
    std::shared_ptr<Question> ask_locked(const QString &key, const QString &url);
    void keep_answer(const QString &key, const Proxy &proxy, std::uint64_t generation);

    mutable std::mutex m_mutex;
    ProxySettings m_settings;                                    // guarded by m_mutex
    SystemQuery m_query;                                         // guarded by m_mutex
    std::map<QString, Answer> m_answers;                         // guarded by m_mutex
    std::map<QString, std::shared_ptr<Question>> m_questions;    // guarded by m_mutex
    // Counts use_settings() and the test seam: an answer to an older question is not kept.
    std::uint64_t m_generation = 0;                              // guarded by m_mutex
};

}  // namespace net
