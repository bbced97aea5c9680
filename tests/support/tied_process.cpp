#include "support/tied_process.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
    rlimit limit{};
    const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? int(limit.rlim_cur) : 65536;
    for (int fd = 3; fd < highest; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace testsupport
