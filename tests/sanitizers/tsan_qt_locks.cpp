// Linked into the test executables of the ThreadSanitizer build only.
//
// Debian's Qt is not built with ThreadSanitizer, and QMutex locks through futexes inside
// libQt5Core, so ThreadSanitizer sees none of our QMutex sections and would report every field
// they guard. These definitions take the place of QMutex's exported lock, tryLock and unlock,
// and of QWaitCondition's waits (which unlock and relock the QMutex inside Qt), for the code
// linked into the executable (Qt binds its own internal calls to itself and keeps them). They
// forward to Qt's own and tell ThreadSanitizer what happened. Races in our code stay visible;
// only the lock that orders them becomes visible too.
//
// The same holds for the end of a QThread: Qt's threads are detached and wait() learns of the
// end under QThread's private QMutex, so nothing orders run() before the code that follows a
// successful wait(), or a false isRunning(). The thread releases its object once run() has
// returned (on its finished() signal, emitted on the thread itself), and those calls acquire it.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

namespace {

template <typename Fn>
Fn qt_function(const char *name)
{
    void *symbol = dlvsym(RTLD_NEXT, name, "Qt_5");
    if (!symbol) {
        std::fprintf(stderr, "tsan_qt_locks: %s not found in Qt\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(symbol);
}

using LockFn = void (*)(QMutex *);
using TryLockFn = bool (*)(QMutex *, int);
using UnlockFn = void (*)(QMutex *);
using WaitDeadlineFn = bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer);
using WaitMsFn = bool (*)(QWaitCondition *, QMutex *, unsigned long);

using StartFn = void (*)(QThread *, QThread::Priority);
using ThreadWaitDeadlineFn = bool (*)(QThread *, QDeadlineTimer);
using ThreadWaitMsFn = bool (*)(QThread *, unsigned long);
using ThreadStateFn = bool (*)(const QThread *);

const char *const RELEASE_HOOKED = "_tsan_release_on_finished";

// The wait gives the mutex up inside Qt and takes it again before it returns.
template <typename Wait>
bool announced_wait(QMutex *mutex, Wait wait)
{
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    const bool woken = wait();
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
    return woken;
}

}  // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const LockFn real = qt_function<LockFn>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const TryLockFn real = qt_function<TryLockFn>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = real(this, timeout);
    __tsan_mutex_post_lock(this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const UnlockFn real = qt_function<UnlockFn>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}

bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    static const WaitDeadlineFn real = qt_function<WaitDeadlineFn>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    return announced_wait(lockedMutex, [&] { return real(this, lockedMutex, deadline); });
}

bool QWaitCondition::wait(QMutex *lockedMutex, unsigned long time)
{
    static const WaitMsFn real = qt_function<WaitMsFn>("_ZN14QWaitCondition4waitEP6QMutexm");
    return announced_wait(lockedMutex, [&] { return real(this, lockedMutex, time); });
}

void QThread::start(Priority priority)
{
    static const StartFn real = qt_function<StartFn>("_ZN7QThread5startENS_8PriorityE");
    if (!property(RELEASE_HOOKED).toBool()) {
        setProperty(RELEASE_HOOKED, true);
        connect(this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const ThreadWaitDeadlineFn real = qt_function<ThreadWaitDeadlineFn>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const ThreadWaitMsFn real = qt_function<ThreadWaitMsFn>("_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::isFinished() const
{
    static const ThreadStateFn real = qt_function<ThreadStateFn>("_ZNK7QThread10isFinishedEv");
    const bool finished = real(this);
    if (finished)
        __tsan_acquire(const_cast<QThread *>(this));
    return finished;
}

bool QThread::isRunning() const
{
    static const ThreadStateFn real = qt_function<ThreadStateFn>("_ZNK7QThread9isRunningEv");
    const bool running = real(this);
    if (!running)
        __tsan_acquire(const_cast<QThread *>(this));
    return running;
}
