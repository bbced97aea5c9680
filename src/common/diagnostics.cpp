#include "common/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QString>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace diag {
namespace {

const QString LOG_FILE_NAME = QStringLiteral("toolbox.log");
const QString ROTATED_SUFFIX = QStringLiteral(".1");
const QString LOCK_SUFFIX = QStringLiteral(".lock");

// The log file's writer. Each line is one unbuffered write, so nothing waits in a buffer when
// the process ends with _Exit, and lines of another instance appending to the same file stay
// whole. It is only ever touched under Sink::mutex.
//
// Other instances of the program may write to the same file at once. So the size that decides
// a rotation is the file's own, whoever wrote it; one instance rotates at a time (a lock file
// beside the log); and an instance whose file was rotated by another one follows the name to
// the new file before its next line, so that none writes into a file that was renamed away
// and later deleted. Where a file cannot be renamed while another program holds it open
// (Windows), it keeps growing until it can be: history is never cut short to keep the cap.
class LogFile {
public:
    LogFile(const QString &path, qint64 max_bytes) : m_file(path), m_max_bytes(max_bytes) {}

    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered); }

    QString path() const { return m_file.fileName(); }

    void append(const QByteArray &bytes)
    {
        if (m_file.isOpen() && !names_this_file())
            reopen();
        if (!m_file.isOpen())
            return;
        const qint64 size = current_size();
        if (size > 0 && size + bytes.size() > m_max_bytes && size >= m_retry_at)
            rotate(size);
        if (m_file.isOpen())
            m_file.write(bytes);
    }

private:
    // The path still names the file this writer has open: no other instance rotated it.
    bool names_this_file() const
    {
#ifdef Q_OS_UNIX
        struct stat named {};
        struct stat held {};
        if (::stat(QFile::encodeName(m_file.fileName()).constData(), &named) != 0
            || ::fstat(m_file.handle(), &held) != 0)
            return false;
        return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
#else
        // A file held open here cannot be renamed by anyone else.
        return true;
#endif
    }

    // What the file holds now, written by any instance.
    qint64 current_size() const
    {
#ifdef Q_OS_UNIX
        struct stat held {};
        return ::fstat(m_file.handle(), &held) == 0 ? qint64(held.st_size) : 0;
#else
        return m_file.size();
#endif
    }

    void reopen()
    {
        m_file.close();
        open();
    }

    // The current file becomes the rotated one, replacing the older one, and a new file starts.
    void rotate(qint64 size)
    {
        const QString path = m_file.fileName();
        QLockFile lock(path + LOCK_SUFFIX);
        if (!lock.tryLock(ROTATION_LOCK_WAIT_MS))
            return;  // another instance is rotating: the next line finds its new file
        if (!names_this_file()) {
            reopen();  // rotated by another instance meanwhile
            return;
        }
        // Closed first: Windows renames no file that is open, not even here.
        m_file.close();
        std::error_code error;
        std::filesystem::rename(QFile::encodeName(path).toStdString(),
                                QFile::encodeName(path + ROTATED_SUFFIX).toStdString(), error);
        // Not renamed (held open elsewhere): appended to again, and tried once it has grown by
        // another eighth of the cap, not at every line.
        m_retry_at = error ? size + m_max_bytes / 8 : 0;
        open();
    }

    // Waiting for another instance's rotation, which renames one file: a moment at most.
    static constexpr int ROTATION_LOCK_WAIT_MS = 100;

    QFile m_file;
    const qint64 m_max_bytes;
    qint64 m_retry_at = 0;  // no rotation is tried below this size
};

struct Sink {
    // Held while a line goes to standard output and to the log, so both see the same order.
    std::mutex mutex;
    std::unique_ptr<LogFile> log;  // guarded by mutex
    // Standard output did not take the last line in time (a full pipe nobody reads): later
    // lines do not wait for it until it takes one again. Guarded by mutex.
    bool stdout_stalled = false;
    // A line was cut off by a stall: the next one that gets through starts on a line of its own.
    bool stdout_mid_line = false;
};

// How long a line may wait for standard output to take it. Every thread that writes a line
// waits on the one before it (the mutex keeps the log's order), so a pipe that nobody reads
// must never hold them for long: past this the line goes to the log file alone.
constexpr int STDOUT_WAIT_MS = 200;

#ifdef Q_OS_UNIX
// Standard output gets `bytes` unless it cannot take them in time; under the sink's mutex.
// Pieces of at most PIPE_BUF bytes, each after poll() said there is room for one, so no write
// ever blocks on a pipe. A reader that has gone (POLLERR) is never written to, so no SIGPIPE.
void write_stdout(Sink &s, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    bool started = false;
    while (left > 0) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        const int ready = ::poll(&out, 1, s.stdout_stalled ? 0 : STDOUT_WAIT_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(out.revents & POLLOUT)) {
            s.stdout_stalled = true;
            s.stdout_mid_line = s.stdout_mid_line || started;
            return;
        }
        if (s.stdout_mid_line && !started) {
            if (::write(STDOUT_FILENO, "\n", 1) != 1)
                continue;
            s.stdout_mid_line = false;
            continue;
        }
        const ssize_t written = ::write(STDOUT_FILENO, data, size_t(qMin<qint64>(left, PIPE_BUF)));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        s.stdout_stalled = false;
        started = true;
        data += written;
        left -= written;
    }
}
#else
void write_stdout(Sink &, const QByteArray &bytes)
{
    // One fwrite under stdio's own lock keeps the line whole across threads.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
#endif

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
    QByteArray bytes = escaped(text).toUtf8();
    bytes.append('\n');
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    write_stdout(s, bytes);
    if (s.log)
        s.log->append(timestamp() + ' ' + bytes);
}

QString escaped(const QString &text)
{
    const auto control = [](ushort c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; };
    // Most lines hold none: no copy for them.
    if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return control(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (!control(code))
            out += c;
        else if (code <= 0xff)
            out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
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
