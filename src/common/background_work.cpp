/*
 * Keeps the abandonable-thread count in one function-local static, made on first use.
 */
#include "common/background_work.h"

namespace background_work {

std::atomic<int> &running()
{
    static std::atomic<int> count{0};
    return count;
}

}  // namespace background_work
