#pragma once

#include <QStringList>

namespace testsupport {

// Tests that capture standard output to read diagnostic lines send the test log to standard
// error instead, so a failure reported while a capture is open does not vanish into it.
inline QStringList log_to_stderr(const QStringList &arguments)
{
    QStringList out = arguments;
    if (!out.contains(QStringLiteral("-o")))
        out << QStringLiteral("-o") << QStringLiteral("/dev/stderr,txt");
    return out;
}

}  // namespace testsupport
