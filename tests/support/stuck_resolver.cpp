#include "support/stuck_resolver.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <netdb.h>

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    unsigned generation = 0;  // raised by every release
};

State &state()
{
    static State *const s = new State;  // never destroyed: a lookup may still wait at exit
    return *s;
}

bool in_stuck_domain(const char *name)
{
    const size_t length = std::strlen(name);
    const size_t domain = std::strlen(testsupport::stuck_resolver::DOMAIN);
    return length >= domain && std::strcmp(name + length - domain, testsupport::stuck_resolver::DOMAIN) == 0;
}

}  // namespace

extern "C" int getaddrinfo(const char *name, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    if (name && in_stuck_domain(name)) {
        State &s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        const unsigned generation = s.generation;
        ++s.waiting;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.generation != generation; });
        --s.waiting;
        s.changed.notify_all();
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(name, service, hints, result);
}

namespace testsupport::stuck_resolver {

QString url(const QString &label, const QString &path)
{
    return QStringLiteral("http://%1.%2%3").arg(label, QString::fromLatin1(DOMAIN), path);
}

int waiting()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.waiting;
}

void release_all()
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.generation;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.waiting == 0; });
}

}  // namespace testsupport::stuck_resolver
