#include "support/tied_process.h"

#include <csignal>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

void TiedProcess::setupChildProcess()
{
    // Only async-signal-safe calls: the test may have threads.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);  // the test ended before the tie was made
    // Closed at exec rather than now: QProcess's own pipe, which reports a failed exec, is
    // already marked so and must stay open until then.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

}  // namespace testsupport
