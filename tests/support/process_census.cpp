/*
 * Reads Linux /proc to list this process's threads and its direct child processes, and lets a test
 * compare threads against a snapshot. ThreadCensus stores the thread ids alive when it is built.
 * newcomers() lists the threads again and keeps those whose ids were not in that snapshot. The
 * describe() functions turn either list into one line for a failure message.
 */
#include "support/process_census.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>

namespace testsupport {

namespace {

// An unreadable or vanished file gives an empty array, which the callers treat as the entry having
// gone.
QByteArray read_small_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

}  // namespace

QList<ThreadEntry> live_threads()
{
    QList<ThreadEntry> threads;
    // Each subdirectory of /proc/self/task is one thread and is named by its tid.
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        ThreadEntry entry;
        entry.tid = id.toInt();
        // A thread may end between the listing and this read; it is then simply not counted.
        const QByteArray comm = read_small_file(QStringLiteral("/proc/self/task/%1/comm").arg(id));
        if (comm.isEmpty())
            continue;
        entry.name = QString::fromUtf8(comm).trimmed();
        threads.append(entry);
    }
    return threads;
}

QList<ChildEntry> child_processes()
{
    // Each entry's parent pid is compared with this pid, so only direct children are listed;
    // grandchildren are not.
    const int self = int(::getpid());
    QList<ChildEntry> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so split at the last ')'.
        const QByteArray stat = read_small_file(QStringLiteral("/proc/%1/stat").arg(pid));
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After ") " come the state and then the ppid. For "123 (a b) S 45 ...", close + 2 points
        // at "S", so rest is ["S", "45", ...] and rest[1] is the parent.
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest.at(1).toInt() != self)
            continue;
        ChildEntry child;
        child.pid = pid;
        child.name = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
        // Only the state letter is kept, for example 'S', 'R' or 'Z'; an empty field gives '?'.
        child.state = rest.at(0).isEmpty() ? QChar('?') : QChar(rest.at(0).at(0));
        children.append(child);
    }
    return children;
}

ThreadCensus::ThreadCensus()
{
    for (const ThreadEntry &thread : live_threads())
        m_baseline.insert(thread.tid);
}

QList<ThreadEntry> ThreadCensus::newcomers() const
{
    QList<ThreadEntry> fresh;
    for (const ThreadEntry &thread : live_threads()) {
        // Threads are matched by tid alone, not by name.
        if (!m_baseline.contains(thread.tid))
            fresh.append(thread);
    }
    return fresh;
}

QString ThreadCensus::describe(const QList<ThreadEntry> &threads)
{
    QStringList parts;
    for (const ThreadEntry &thread : threads)
        parts << QStringLiteral("%1 (%2)").arg(thread.name).arg(thread.tid);
    return parts.join(QStringLiteral(", "));
}

QString describe(const QList<ChildEntry> &children)
{
    QStringList parts;
    for (const ChildEntry &child : children)
        parts << QStringLiteral("%1 (pid %2, state %3)").arg(child.name).arg(child.pid).arg(child.state);
    return parts.join(QStringLiteral(", "));
}

}  // namespace testsupport
