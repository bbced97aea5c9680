#pragma once

#include <atomic>

// Counts threads that the process may abandon at exit (the detached warm-up, loaders whose
// dialog is gone). While any runs, main() ends the process without running static
// destructors, so nothing such a thread still uses is destroyed under it.
namespace background_work {

std::atomic<int> &running();

// Holds one count for as long as it lives; make one at the top of an abandonable thread body.
class Scope {
public:
    Scope() { running().fetch_add(1); }
    ~Scope() { running().fetch_sub(1); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

}  // namespace background_work
