#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// Captures what the process writes to standard output (the diagnostic lines) while it lives,
// by pointing file descriptor 1 at a temporary file; the original is restored on destruction.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    QString text() const;       // everything written so far, decoded as UTF-8
    QStringList lines() const;  // the same, one entry per line, without empty lines

private:
    int m_saved_fd = -1;
    int m_capture_fd = -1;
};

}  // namespace testsupport
