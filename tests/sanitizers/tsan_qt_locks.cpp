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
//
// And for deleteLater(): the thread that calls it is done with the object, and the deletion on
// the object's own thread comes after the call through Qt's event queue alone.
//
// And for the arguments of a queued signal: Qt copies each one on the sending thread, through the
// copy constructor its type registered (our code, so ThreadSanitizer sees the copy's writes), and
// posts the copies to the receiver's event queue under a lock inside Qt. The receiving thread then
// reads them in our slot, ordered by that lock alone. So every registered copy constructor is
// wrapped to release the copy it made, and the delivery of a queued call acquires exactly the
// copies that call carries, nothing else: what the sender does after the emit, and anything a
// slot shares with the sender otherwise, is still checked.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaType>
#include <QMutex>
#include <QObject>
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

// --- queued signal arguments

using RegisterTypeFn = int (*)(const QByteArray &, QMetaType::Destructor, QMetaType::Constructor, int,
                               QMetaType::TypeFlags, const QMetaObject *);
using EventFn = bool (*)(QObject *, QEvent *);
using DeleteLaterFn = void (*)(QObject *);

// One wrapper per registered type that has a constructor; the few types a test registers fit
// easily. The originals are read with relaxed atomics: registration is ordered before use inside
// Qt, and a stronger order here would add an edge of our own making.
constexpr std::size_t WRAPPED_TYPES = 64;
std::array<std::atomic<QMetaType::Constructor>, WRAPPED_TYPES> original_constructors{};
std::atomic<std::size_t> wrapped_count{0};

template <std::size_t Slot>
void *releasing_constructor(void *where, const void *copy)
{
    void *made = original_constructors[Slot].load(std::memory_order_relaxed)(where, copy);
    __tsan_release(where);
    return made;
}

template <std::size_t... Slots>
constexpr std::array<QMetaType::Constructor, sizeof...(Slots)> make_wrappers(std::index_sequence<Slots...>)
{
    return {&releasing_constructor<Slots>...};
}
constexpr std::array<QMetaType::Constructor, WRAPPED_TYPES> WRAPPERS =
    make_wrappers(std::make_index_sequence<WRAPPED_TYPES>{});

QMetaType::Constructor wrapped(QMetaType::Constructor original)
{
    if (!original)
        return original;
    const std::size_t slot = wrapped_count.fetch_add(1, std::memory_order_relaxed);
    if (slot >= WRAPPED_TYPES)
        return original;  // unwrapped: its queued copies may be reported, never hidden
    original_constructors[slot].store(original, std::memory_order_relaxed);
    return WRAPPERS[slot];
}

// Where a queued call keeps its arguments: QMetaCallEvent (qobject_p.h, Qt 5.15) places its call
// data right after QAbstractMetaCallEvent, whose signal id fills QEvent's tail padding and whose
// sender and semaphore follow: 40 bytes in. Argument 0 is the return value (null, type 0); the
// metatype ids follow the argument pointers. A block that does not look like this is left alone,
// so a change of layout can only bring reports back, never hide one.
struct QueuedCallData {
    void *slot_object;
    void **args;
    void *call_function;
    int nargs;
};
constexpr std::size_t QUEUED_CALL_DATA_OFFSET = 40;
constexpr int MAX_QUEUED_ARGUMENTS = 11;

void acquire_queued_arguments(const QEvent *event)
{
    const auto *call = reinterpret_cast<const QueuedCallData *>(reinterpret_cast<const char *>(event)
                                                                + QUEUED_CALL_DATA_OFFSET);
    if (!call->args || call->nargs < 2 || call->nargs > MAX_QUEUED_ARGUMENTS)
        return;
    const int *types = reinterpret_cast<const int *>(call->args + call->nargs);
    if (call->args[0] || types[0] != 0)
        return;
    for (int i = 1; i < call->nargs; ++i) {
        if (!call->args[i] || !QMetaType::isRegistered(types[i]))
            return;
    }
    for (int i = 1; i < call->nargs; ++i)
        __tsan_acquire(call->args[i]);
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

int QMetaType::registerNormalizedType(const ::QByteArray &normalizedTypeName, Destructor destructor,
                                      Constructor constructor, int size, TypeFlags flags,
                                      const QMetaObject *metaObject)
{
    static const RegisterTypeFn real = qt_function<RegisterTypeFn>(
        "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return real(normalizedTypeName, destructor, wrapped(constructor), size, flags, metaObject);
}

bool QObject::event(QEvent *event)
{
    static const EventFn real = qt_function<EventFn>("_ZN7QObject5eventEP6QEvent");
    if (event->type() == QEvent::MetaCall)
        acquire_queued_arguments(event);
    else if (event->type() == QEvent::DeferredDelete)
        __tsan_acquire(this);  // what the deleteLater() below released
    return real(this, event);
}

// A thread that calls deleteLater() is done with the object: Qt deletes it on the object's own
// thread once the posted event arrives there, which orders the deletion after the call inside Qt.
void QObject::deleteLater()
{
    static const DeleteLaterFn real = qt_function<DeleteLaterFn>("_ZN7QObject11deleteLaterEv");
    __tsan_release(this);
    real(this);
}
