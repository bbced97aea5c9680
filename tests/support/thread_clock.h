#pragma once

#include <time.h>

namespace testsupport {

// False in a sanitizer build, which records a stack for every allocation, runs many times slower
// and not evenly, and keeps freed memory in quarantine: bounds on time and memory are checked in
// the plain build only. The figures are printed in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool PLAIN_BUILD = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool PLAIN_BUILD = false;
#else
inline constexpr bool PLAIN_BUILD = true;
#endif
#else
inline constexpr bool PLAIN_BUILD = true;
#endif

// The calling thread's CPU time in milliseconds: what a bound on work done on the GUI thread
// measures, since other load on the machine hardly changes it.
inline double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

inline double monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

}  // namespace testsupport
