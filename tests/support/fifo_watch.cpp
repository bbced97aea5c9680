/*
 * Creates a named pipe in a temporary directory and polls it from a background thread every 20 ms,
 * recording whether any process has it open for reading; the destructor stops and joins that
 * thread.
 */
#include "support/fifo_watch.h"

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace testsupport {

FifoWatch::FifoWatch()
{
    if (!m_dir.isValid())
        return;
    const QString path = m_dir.filePath(QStringLiteral("idle-pipe"));
    // On failure m_path stays empty, so valid() reports false and no thread is started.
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return;
    m_path = path;
    m_thread = std::thread([this, name = QFile::encodeName(path)] {
        while (!m_stop.load()) {
            // A non-blocking open for writing succeeds only while a reader holds the pipe open;
            // otherwise it fails and the loop simply retries.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_read.store(true);
                ::close(fd);  // the reader sees the end of the pipe and goes on
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

FifoWatch::~FifoWatch()
{
    // The thread checks this flag once per 20 ms cycle, so the join waits about one sleep at most.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace testsupport
