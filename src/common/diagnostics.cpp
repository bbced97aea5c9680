#include "common/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace diag {
namespace {

const QString LOG_FILE_NAME = QStringLiteral("toolbox.log");
const QString ROTATED_SUFFIX = QStringLiteral(".1");

// The log file's writer. Each line is one unbuffered write, so nothing waits in a buffer when
// the process ends with _Exit, and lines of another instance appending to the same file stay
// whole. It is only ever touched under Sink::mutex.
class LogFile {
public:
    LogFile(const QString &path, qint64 max_bytes) : m_file(path), m_max_bytes(max_bytes) {}

    bool open()
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        m_size = m_file.size();
        return true;
    }

    QString path() const { return m_file.fileName(); }

    void append(const QByteArray &bytes)
    {
        if (m_size > 0 && m_size + bytes.size() > m_max_bytes)
            rotate();
        if (!m_file.isOpen())
            return;
        const qint64 written = m_file.write(bytes);
        if (written > 0)
            m_size += written;
    }

private:
    // The current file becomes the rotated one. Where it cannot be renamed (another program
    // holds it open on Windows) it starts again empty, so the cap holds either way.
    void rotate()
    {
        const QString path = m_file.fileName();
        const QString rotated = path + ROTATED_SUFFIX;
        m_file.close();
        QFile::remove(rotated);
        const bool renamed = QFile::rename(path, rotated);
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
            | (renamed ? QIODevice::Append : QIODevice::Truncate);
        m_size = 0;
        if (m_file.open(mode))
            m_size = m_file.size();
    }

    QFile m_file;
    const qint64 m_max_bytes;
    qint64 m_size = 0;
};

struct Sink {
    // Held while a line goes to standard output and to the log, so both see the same order.
    std::mutex mutex;
    std::unique_ptr<LogFile> log;  // guarded by mutex
};

// Never destroyed: a thread the process abandons may still write a line while static
// destructors run.
Sink &sink()
{
    static Sink *instance = new Sink;
    return *instance;
}

// Local time with its offset from UTC, to the millisecond: 2024-05-01T14:03:07.123+08:00.
// Made with the C library: QDateTime's local time took 20-90 us a line, the C calls about 1.
QByteArray timestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const int millis = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
#ifdef Q_OS_WIN
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char date[32];
    char offset[8];  // +hhmm
    if (!std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) || std::strftime(offset, sizeof offset, "%z", &local) != 5)
        return QByteArray("0000-00-00T00:00:00.000+00:00");
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", date, millis, offset, offset + 3);
    return QByteArray(text);
}

}  // namespace

void line(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    // One fwrite under stdio's own lock keeps the line whole across threads.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    if (s.log)
        s.log->append(timestamp() + ' ' + bytes);
}

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

bool open_log_file(const QString &folder, qint64 max_bytes)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    auto log = std::make_unique<LogFile>(QDir(folder).filePath(LOG_FILE_NAME), max_bytes);
    if (!log->open())
        return false;
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log = std::move(log);
    return true;
}

void close_log_file()
{
    std::unique_ptr<LogFile> closing;
    Sink &s = sink();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        closing = std::move(s.log);
    }
}

QString log_file_path()
{
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log ? s.log->path() : QString();
}

}  // namespace diag
