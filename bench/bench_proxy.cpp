// What the proxy decision costs a request: the first one for an address (the system is asked, on
// a thread of its own), then a cached one as every later request to that address makes it, on
// one worker and on two at once, the GUI thread's look at what is known, and a decision the
// settings file makes. Prints key=value lines.
//
//   bench_proxy [--calls N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "net/proxy_resolver.h"
#include "net/proxy_settings.h"

using net::ProxyResolver;
using net::ProxySettings;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Mean cost of one call, in microseconds, over `calls` calls spread over the addresses of a
// page (so that the cache is a map, not one entry).
template <typename Call>
double mean_call_us(int calls, const std::vector<QString> &addresses, Call call)
{
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        call(addresses[std::size_t(i) % addresses.size()]);
    return micros(Clock::now() - start) / calls;
}

}  // namespace

int main(int argc, char **argv)
{
    int calls = 200000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::max(1, std::atoi(argv[i + 1]));
    }
    // The system's answer on Linux comes from the environment: a proxy for most hosts, and a
    // no_proxy list to look through, as a user behind a company proxy has it.
    qputenv("http_proxy", "http://proxy.invalid:3128");
    qputenv("no_proxy", "localhost,.intranet.example");
    QCoreApplication app(argc, argv);
    ProxyResolver &resolver = ProxyResolver::instance();
    resolver.use_settings(ProxySettings());

    // Twenty hosts, two addresses each, as a page of cards names them.
    std::vector<QString> addresses;
    for (int host = 0; host < 20; ++host) {
        for (int file = 0; file < 2; ++file)
            addresses.push_back(QStringLiteral("http://cdn%1.example.com/tools/file-%2.png?v=3").arg(host).arg(file));
    }

    // The first decision: the system is asked, on its own thread, and the request waits for it.
    const auto first_start = Clock::now();
    resolver.decide(addresses.front(), 10000);
    const double first_ms = micros(Clock::now() - first_start) / 1000.0;
    for (const QString &address : addresses)
        resolver.decide(address, 10000);

    double cached_us = 0;
    std::thread worker([&] {
        cached_us = mean_call_us(calls, addresses, [&](const QString &url) { resolver.decide(url, 10000); });
    });
    worker.join();

    double contended_us = 0;
    {
        double a = 0;
        double b = 0;
        std::thread one([&] { a = mean_call_us(calls, addresses, [&](const QString &url) { resolver.decide(url, 10000); }); });
        std::thread two([&] { b = mean_call_us(calls, addresses, [&](const QString &url) { resolver.decide(url, 10000); }); });
        one.join();
        two.join();
        contended_us = std::max(a, b);
    }

    const double known_us = mean_call_us(calls, addresses, [&](const QString &url) { resolver.known(url); });

    ProxySettings manual;
    manual.mode = ProxySettings::Mode::Manual;
    manual.proxy.kind = net::Proxy::Kind::Http;
    manual.proxy.host = QStringLiteral("proxy.invalid");
    manual.proxy.port = 3128;
    manual.bypass = QStringList{QStringLiteral("localhost"), QStringLiteral("intranet.example")};
    resolver.use_settings(manual);
    const double settings_us = mean_call_us(calls, addresses, [&](const QString &url) { resolver.decide(url, 10000); });

    std::printf("proxy.calls=%d\n", calls);
    std::printf("proxy.first_decision_ms=%.3f\n", first_ms);
    std::printf("proxy.cached_decision_us=%.3f\n", cached_us);
    std::printf("proxy.cached_decision_two_threads_us=%.3f\n", contended_us);
    std::printf("proxy.known_us=%.3f\n", known_us);
    std::printf("proxy.settings_decision_us=%.3f\n", settings_us);
    return 0;
}
