#include "support/hanging_resolver.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace testsupport::hanging_resolver {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable released_cond;
    bool released = false;      // guarded by mutex
    bool silent = false;        // SILENT_LATER_HOST hangs too; guarded by mutex
    int held = 0;                // guarded by mutex
};

// Never destroyed: a thread held here may outlive every test of the process.
State &state()
{
    static State *const s = new State;
    return *s;
}

using GetaddrinfoFn = int (*)(const char *, const char *, const addrinfo *, addrinfo **);

int real_getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **res)
{
    static const auto real = reinterpret_cast<GetaddrinfoFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!real) {
        std::fprintf(stderr, "hanging_resolver: the C library's getaddrinfo was not found\n");
        std::abort();
    }
    return real(node, service, hints, res);
}

// Holds the caller until release(); then the name does not resolve.
int hang()
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.held;
    s.released_cond.wait(lock, [&] { return s.released; });
    --s.held;
    return EAI_NONAME;
}

}  // namespace

int held()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.held;
}

void release()
{
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.released = true;
    }
    s.released_cond.notify_all();
}

void fall_silent()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.silent = true;
}

void rearm()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.released = false;
    s.silent = false;
}

}  // namespace testsupport::hanging_resolver

// Takes the place of the C library's function for the whole process (FFmpeg's calls included).
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **res)
{
    using namespace testsupport::hanging_resolver;
    const QString name = node ? QString::fromUtf8(node) : QString();
    if (name.compare(HANGING_HOST, Qt::CaseInsensitive) == 0)
        return hang();
    if (name.compare(SILENT_LATER_HOST, Qt::CaseInsensitive) == 0) {
        bool silent = false;
        {
            State &s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            silent = s.silent;
        }
        if (silent)
            return hang();
        addrinfo numeric = hints ? *hints : addrinfo{};
        numeric.ai_flags |= AI_NUMERICHOST;
        return real_getaddrinfo("127.0.0.1", service, &numeric, res);
    }
    return real_getaddrinfo(node, service, hints, res);
}
