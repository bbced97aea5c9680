#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace testsupport {

// What runs inside and below this process, read from /proc: the threads (whatever started
// them: QThread, std::thread, libcurl, FFmpeg or SDL) and the child processes (ffprobe).
struct ThreadEntry {
    int tid = 0;
    QString name;  // the kernel's comm: Qt names a QThread by its class, FFmpeg and SDL name theirs
};

struct ChildEntry {
    int pid = 0;
    QString name;
    QChar state;  // 'Z' for a child that ended but was never reaped
};

QList<ThreadEntry> live_threads();
QList<ChildEntry> child_processes();

// The threads that were not there when the census was taken.
class ThreadCensus {
public:
    ThreadCensus();

    QList<ThreadEntry> newcomers() const;
    // "name (tid), ..." for a failure message.
    static QString describe(const QList<ThreadEntry> &threads);

private:
    QSet<int> m_baseline;
};

QString describe(const QList<ChildEntry> &children);

}  // namespace testsupport
