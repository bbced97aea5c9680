#include "common/diagnostics.h"

#include <cstdio>

#include <QByteArray>
#include <QString>

namespace diag {

void line(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    // One fwrite under stdio's own lock keeps the line whole across threads.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace diag
