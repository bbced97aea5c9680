#pragma once

#include <atomic>
#include <thread>

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A named pipe that nobody writes to, standing for /dev/stdin on an idle terminal: a program
// that opens it to read blocks for ever. The watch sees any such reader (a pipe opened for
// writing without blocking succeeds only while someone has it open for reading), notes it, and
// lets it go with an empty read, so that the test ends with a failure instead of hanging.
class FifoWatch {
public:
    FifoWatch();
    ~FifoWatch();
    Q_DISABLE_COPY_MOVE(FifoWatch)

    bool valid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // `text` with every "%1" replaced by the pipe's path.
    QString named_in(const QString &text) const
    {
        return text.contains(QLatin1String("%1")) ? text.arg(m_path) : text;
    }
    // Someone opened the pipe to read.
    bool was_read() const { return m_read.load(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::atomic<bool> m_read{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace testsupport
