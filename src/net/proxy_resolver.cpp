#include "net/proxy_resolver.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

#include "common/background_work.h"

namespace net {

namespace {

// How often a waiting request looks whether it should stop waiting (an abort, a close).
constexpr auto GIVE_UP_POLL = std::chrono::milliseconds(20);
// Addresses whose answers are kept; past it the old ones go, then all of them. A download
// page of many hosts stays far below it.
constexpr std::size_t MAX_ANSWERS = 256;

// What a question is asked about: scheme, host and port. PAC scripts may look at the whole
// address, but in practice they choose by host, and one answer per host keeps a page of pictures
// from asking once per picture.
struct Address {
    QString key;  // empty: nothing a proxy could carry
    QString host;
};

Address address_of(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    Address address;
    address.host = parsed.host();
    if (address.host.isEmpty())
        return address;
    const QString scheme = parsed.scheme().toLower();
    const int port = parsed.port(scheme == QLatin1String("https") ? 443 : 80);
    address.key = scheme + QStringLiteral("://") + address.host.toLower() + QLatin1Char(':') + QString::number(port);
    return address;
}

bool fresh(ProxyResolver::Clock::time_point at)
{
    return ProxyResolver::Clock::now() - at < std::chrono::milliseconds(ProxyResolver::ANSWER_LIFETIME_MS);
}

}  // namespace

ProxyResolver &ProxyResolver::instance()
{
    static ProxyResolver *const resolver = new ProxyResolver;
    return *resolver;
}

ProxyResolver::ProxyResolver() : m_settings(ProxySettings::load()) {}

std::optional<Proxy> ProxyResolver::settled_by_settings(const QString &host) const
{
    switch (m_settings.mode) {
    case ProxySettings::Mode::System:
        return std::nullopt;
    case ProxySettings::Mode::None:
        return Proxy();
    case ProxySettings::Mode::Manual:
        return m_settings.bypasses(host) ? Proxy() : m_settings.proxy;
    }
    return std::nullopt;
}

ProxyResolver::Known ProxyResolver::known_locked(const QString &host, const QString &key) const
{
    Known known;
    if ((known.decided = settled_by_settings(host)))
        return known;
    if (key.isEmpty()) {
        known.decided = Proxy();
        return known;
    }
    const auto answer = m_answers.find(key);
    if (answer != m_answers.end()) {
        if (fresh(answer->second.at))
            known.decided = answer->second.proxy;
        known.last = answer->second.proxy;
    }
    return known;
}

std::optional<Proxy> ProxyResolver::decide(const QString &url, int bound_ms, const std::function<bool()> &give_up)
{
    const Address address = address_of(url);
    std::shared_ptr<Question> question;
    std::optional<Proxy> old_answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Known known = known_locked(address.host, address.key);
        if (known.decided)
            return known.decided;
        old_answer = known.last;
        question = ask_locked(address.key, url);
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(bound_ms, 0));
    std::unique_lock<std::mutex> lock(question->mutex);
    while (!question->answered) {
        if (give_up && give_up())
            return std::nullopt;
        const auto now = Clock::now();
        // A system that is slow to answer again is no reason to fail: the last answer serves.
        if (now >= deadline)
            return old_answer;
        question->answered_cond.wait_for(lock, std::min<Clock::duration>(GIVE_UP_POLL, deadline - now));
    }
    return question->proxy;
}

std::optional<Proxy> ProxyResolver::known(const QString &url)
{
    const Address address = address_of(url);
    std::lock_guard<std::mutex> lock(m_mutex);
    const Known known = known_locked(address.host, address.key);
    if (known.decided)
        return known.decided;
    ask_locked(address.key, url);
    return known.last;
}

std::shared_ptr<ProxyResolver::Question> ProxyResolver::ask_locked(const QString &key, const QString &url)
{
    std::shared_ptr<Question> &slot = m_questions[key];
    if (slot)
        return slot;
    slot = std::make_shared<Question>();
    std::shared_ptr<Question> question = slot;

    const SystemQuery query = m_query;
    const std::uint64_t generation = m_generation;
    const auto ask = [this, question, query, key, url, generation] {
        Proxy proxy;
        try {
            const QNetworkProxyQuery asked{QUrl(url, QUrl::TolerantMode)};
            proxy = Proxy::from_system_answer(query ? query(asked) : QNetworkProxyFactory::systemProxyForQuery(asked));
        } catch (...) {
            // Nothing to learn from: the request goes directly, as it would without a proxy.
        }
        keep_answer(key, proxy, generation);
        {
            std::lock_guard<std::mutex> lock(question->mutex);
            question->proxy = proxy;
            question->answered = true;
        }
        question->answered_cond.notify_all();
    };
    // Counted from before the thread exists, so main() never sees a gap in which it could run
    // the static destructors under a question being asked.
    auto running = std::make_unique<background_work::Scope>();
    try {
        std::thread([ask, running = std::move(running)] { ask(); }).detach();
    } catch (const std::system_error &) {
        // No thread to ask on, and the asking thread may be the GUI thread: no proxy this time.
        m_questions.erase(key);
        std::lock_guard<std::mutex> lock(question->mutex);
        question->answered = true;
    }
    return question;
}

void ProxyResolver::keep_answer(const QString &key, const Proxy &proxy, std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation != m_generation)
        return;  // asked under settings or a system that are no longer in force
    m_questions.erase(key);
    if (m_answers.size() >= MAX_ANSWERS && !m_answers.count(key)) {
        for (auto it = m_answers.begin(); it != m_answers.end();)
            it = fresh(it->second.at) ? std::next(it) : m_answers.erase(it);
        if (m_answers.size() >= MAX_ANSWERS)
            m_answers.clear();
    }
    m_answers[key] = Answer{proxy, Clock::now()};
}

void ProxyResolver::use_settings(const ProxySettings &settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
    m_answers.clear();
    m_questions.clear();
    ++m_generation;
}

ProxySettings ProxyResolver::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void ProxyResolver::set_system_query_for_testing(SystemQuery query)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_query = std::move(query);
    m_answers.clear();
    m_questions.clear();
    ++m_generation;
}

}  // namespace net
