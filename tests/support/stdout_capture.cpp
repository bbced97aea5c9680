#include "support/stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <QByteArray>

namespace testsupport {

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    char name[] = "/tmp/stdout-capture-XXXXXX";
    m_capture_fd = mkstemp(name);
    if (m_capture_fd < 0)
        return;
    unlink(name);
    m_saved_fd = dup(STDOUT_FILENO);
    dup2(m_capture_fd, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    if (m_saved_fd >= 0) {
        dup2(m_saved_fd, STDOUT_FILENO);
        close(m_saved_fd);
    }
    if (m_capture_fd >= 0)
        close(m_capture_fd);
}

QString StdoutCapture::text() const
{
    std::fflush(stdout);
    QByteArray bytes;
    if (m_capture_fd < 0)
        return {};
    char buffer[4096];
    off_t offset = 0;
    ssize_t got = 0;
    while ((got = pread(m_capture_fd, buffer, sizeof buffer, offset)) > 0) {
        bytes.append(buffer, int(got));
        offset += got;
    }
    return QString::fromUtf8(bytes);
}

QStringList StdoutCapture::lines() const
{
    return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace testsupport
