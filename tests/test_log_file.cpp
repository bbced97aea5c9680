// The log file beside the diagnostic lines: the same lines as standard output, each after its
// time, across runs; capped with one rotated file; never in the way when it cannot be written;
// whole lines in the same order when several threads write at once.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "common/diagnostics.h"
#include "support/stdout_capture.h"

namespace {

// 2024-05-01T14:03:07.123+08:00 (or Z for UTC), then one space.
const QRegularExpression TIMESTAMPED(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (.*)$"));

QStringList file_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The lines of a log file without their times; a line without a well-formed time stays whole,
// so a comparison shows it.
QStringList logged_texts(const QString &path)
{
    QStringList texts;
    for (const QString &line : file_lines(path)) {
        const QRegularExpressionMatch match = TIMESTAMPED.match(line);
        texts << (match.hasMatch() ? match.captured(2) : QStringLiteral("<no time> ") + line);
    }
    return texts;
}

}  // namespace

class LogFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString log_path() const { return m_dir.filePath(QStringLiteral("logs/toolbox.log")); }

private slots:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }
    void cleanup() { diag::close_log_file(); }

    void lines_go_to_stdout_unchanged_and_to_the_file_with_their_time()
    {
        const QStringList lines = {
            QStringLiteral("[时长线程] 正在获取视频信息: http://127.0.0.1/a.mp4"),
            QStringLiteral("[播放器] ✅ 视频加载成功 🎬"),
            QStringLiteral("plain ascii, %1 and %2 kept as they are"),
            QStringLiteral(" leading and trailing spaces "),
        };
        testsupport::StdoutCapture capture;
        QVERIFY(diag::open_log_file(m_dir.filePath(QStringLiteral("logs"))));  // made when missing
        QCOMPARE(diag::log_file_path(), log_path());
        for (const QString &line : lines)
            diag::line(line);
        QCOMPARE(capture.text(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QCOMPARE(logged_texts(log_path()), lines);
    }

    // A line may quote outside text (a video address, a server's words): whatever control
    // characters it holds, it stays one line on standard output and in the file, which shows
    // them escaped.
    void outside_control_characters_never_make_a_second_line_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        const QString prefix = QStringLiteral("[时长线程] 正在获取视频信息: ");
        QTest::newRow("CR LF forging a line")
            << prefix + QStringLiteral("http://h/a.mp4\r\n[播放器] ✅ 视频加载成功")
            << prefix + QStringLiteral("http://h/a.mp4\\x0d\\x0a[播放器] ✅ 视频加载成功");
        QTest::newRow("a lone CR that rewrites a terminal line")
            << QStringLiteral("a\rb") << QStringLiteral("a\\x0db");
        QTest::newRow("tab, escape and DEL")
            << QStringLiteral("\t\x1b[2J\x7f") << QStringLiteral("\\x09\\x1b[2J\\x7f");
        QTest::newRow("NEL and the Unicode separators")
            << QStringLiteral("a%1b\u2028c\u2029d").arg(QChar(0x85)) << QStringLiteral("a\\x85b\\u2028c\\u2029d");
        QTest::newRow("escaped already: unchanged")
            << QStringLiteral("a\\x0ab") << QStringLiteral("a\\x0ab");
    }
    void outside_control_characters_never_make_a_second_line()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        testsupport::StdoutCapture capture;
        QVERIFY(diag::open_log_file(m_dir.filePath(QStringLiteral("logs"))));
        diag::line(text);
        QCOMPARE(capture.text(), line + QLatin1Char('\n'));
        QCOMPARE(logged_texts(log_path()), QStringList{line});
        QCOMPARE(diag::escaped(text), line);
    }

    void a_later_run_appends()
    {
        QVERIFY(diag::open_log_file(m_dir.filePath(QStringLiteral("logs"))));
        diag::line(QStringLiteral("first run"));
        diag::close_log_file();
        diag::line(QStringLiteral("while closed: standard output only"));
        QVERIFY(diag::log_file_path().isEmpty());
        QVERIFY(diag::open_log_file(m_dir.filePath(QStringLiteral("logs"))));
        diag::line(QStringLiteral("second run"));
        QCOMPARE(logged_texts(log_path()), QStringList({QStringLiteral("first run"), QStringLiteral("second run")}));
    }

    void the_file_is_capped_with_one_rotated_file()
    {
        constexpr qint64 CAP = 2000;
        QVERIFY(diag::open_log_file(m_dir.filePath(QStringLiteral("logs")), CAP));
        QStringList written;
        for (int i = 0; i < 200; ++i) {  // some 9 KB: several rotations
            written << QStringLiteral("line %1 of the rotation test").arg(i, 3, 10, QLatin1Char('0'));
            diag::line(written.last());
        }
        const QString rotated = log_path() + QStringLiteral(".1");
        QVERIFY(QFileInfo(log_path()).size() <= CAP);
        QVERIFY(QFileInfo(rotated).size() <= CAP);
        QVERIFY(QFileInfo(rotated).size() > CAP / 2);
        QVERIFY(!QFileInfo::exists(log_path() + QStringLiteral(".2")));
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("logs"))).entryList(QDir::Files).size(), 2);
        // Together the two files end with the newest lines, in order, none lost at the seam.
        const QStringList kept = logged_texts(rotated) + logged_texts(log_path());
        QVERIFY(logged_texts(rotated).size() > 10);
        QCOMPARE(kept, written.mid(written.size() - kept.size()));
    }

    // Two instances of the program write to one log file at once, each through its own open
    // file, and rotate it as it fills: the files stay near the cap, every line is whole, and
    // what is kept of each writer is its newest lines, in order, without a gap (none went into
    // a file that was renamed away and later deleted).
    void two_instances_share_the_file_and_its_rotation()
    {
        constexpr qint64 CAP = 4000;
        constexpr int LINES = 300;
        const QString folder = m_dir.filePath(QStringLiteral("logs"));
        // How many lines each has written, shared by the two processes: each keeps within a few
        // lines of the other, so that they write side by side from start to end.
        void *shared = ::mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        QVERIFY(shared != MAP_FAILED);
        auto *written = new (shared) std::atomic<int>[2];
        written[0] = 0;
        written[1] = 0;
        const auto release = qScopeGuard([shared] { ::munmap(shared, 2 * sizeof(std::atomic<int>)); });
        bool opened = false;
        int status = 0;
        pid_t child = -1;
        {
            testsupport::StdoutCapture capture;  // both writers' standard output, unread
            child = ::fork();
            const QString who = child == 0 ? QStringLiteral("second") : QStringLiteral("first");
            opened = child >= 0 && diag::open_log_file(folder, CAP);
            const int me = child == 0 ? 1 : 0;
            QElapsedTimer waited;
            waited.start();
            for (int i = 0; i < LINES && opened; ++i) {
                while (written[1 - me].load() < i - 4 && waited.elapsed() < 20000)
                    QThread::usleep(50);
                diag::line(QStringLiteral("[%1] line %2 ").arg(who).arg(i, 3, 10, QLatin1Char('0')) + QString(24, QLatin1Char('x')));
                written[me].store(i + 1);
            }
            if (child == 0)
                ::_exit(opened ? 0 : 1);
            diag::close_log_file();
            if (child > 0)
                ::waitpid(child, &status, 0);
        }
        QVERIFY(child > 0);
        QVERIFY(opened);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        const QString rotated = log_path() + QStringLiteral(".1");
        QVERIFY2(QFileInfo(log_path()).size() <= CAP + 200, qPrintable(QString::number(QFileInfo(log_path()).size())));
        QVERIFY2(QFileInfo(rotated).size() <= CAP + 200, qPrintable(QString::number(QFileInfo(rotated).size())));
        static const QRegularExpression shape(QStringLiteral("^\\[(first|second)\\] line (\\d{3}) x{24}$"));
        QHash<QString, QList<int>> kept;
        // The writers keep in step, so a line's number tells when it was written: the rotated
        // file holds what came before the current one (give or take the step), not a writer's
        // lines that went on into a file renamed away while the other wrote to the new one.
        int newest_rotated = -1;
        int oldest_current = LINES;
        const QStringList rotated_lines = logged_texts(rotated);
        const QStringList all_lines = rotated_lines + logged_texts(log_path());
        for (int i = 0; i < all_lines.size(); ++i) {
            const QRegularExpressionMatch match = shape.match(all_lines.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(all_lines.at(i)));
            const int number = match.captured(2).toInt();
            kept[match.captured(1)] << number;
            if (i < rotated_lines.size())
                newest_rotated = qMax(newest_rotated, number);
            else
                oldest_current = qMin(oldest_current, number);
        }
        QVERIFY2(newest_rotated <= oldest_current + 10,
                 qPrintable(QStringLiteral("%1 rotated after %2 current").arg(newest_rotated).arg(oldest_current)));
        for (const QString &writer : {QStringLiteral("first"), QStringLiteral("second")}) {
            const QList<int> numbers = kept.value(writer);
            QVERIFY2(!numbers.isEmpty(), qPrintable(writer));
            QList<int> newest;
            for (int i = LINES - numbers.size(); i < LINES; ++i)
                newest << i;
            QCOMPARE(numbers, newest);
        }
    }

    void a_folder_that_cannot_be_written_leaves_standard_output_alone_data()
    {
        QTest::addColumn<QString>("blocker");  // a file that stands in the way
        QTest::addColumn<QString>("folder");
        QTest::newRow("the folder's parent is a file") << QStringLiteral("file") << QStringLiteral("file/logs");
        QTest::newRow("the folder is a file") << QStringLiteral("logs") << QStringLiteral("logs");
        QTest::newRow("the log's name is taken by a folder") << QStringLiteral("") << QStringLiteral("logs");
        QTest::newRow("no folder at all") << QStringLiteral("") << QStringLiteral("");
    }
    void a_folder_that_cannot_be_written_leaves_standard_output_alone()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, folder);
        if (!blocker.isEmpty()) {
            QFile file(m_dir.filePath(blocker));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (!folder.isEmpty()) {
            QVERIFY(QDir().mkpath(log_path()));
        }
        testsupport::StdoutCapture capture;
        QVERIFY(!diag::open_log_file(folder.isEmpty() ? QString() : m_dir.filePath(folder)));
        QVERIFY(diag::log_file_path().isEmpty());
        diag::line(QStringLiteral("still shown"));
        QCOMPARE(capture.text(), QStringLiteral("still shown\n"));
    }

    // Standard output is a pipe that nobody reads, and full: a line waits for it a moment at
    // most and then goes to the log file alone, so no thread is held behind it; once the pipe
    // takes lines again they reach it whole.
    void a_full_pipe_on_standard_output_holds_no_thread()
    {
        QVERIFY(diag::open_log_file(m_dir.filePath(QStringLiteral("logs"))));
        int pipe_fds[2];
        QCOMPARE(::pipe(pipe_fds), 0);
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        QVERIFY(saved >= 0);
        QVERIFY(::dup2(pipe_fds[1], STDOUT_FILENO) >= 0);
        // Filled through a second, non-blocking description of the same pipe: standard output's
        // own stays blocking, as a pipe to another program is.
        const int filler = ::open(QByteArray("/proc/self/fd/") + QByteArray::number(pipe_fds[1]), O_WRONLY | O_NONBLOCK);
        QVERIFY(filler >= 0);
        const QByteArray block(4096, 'f');
        while (::write(filler, block.constData(), size_t(block.size())) > 0) {
        }
        std::atomic<bool> done{false};
        std::thread writer([&done] {
            diag::line(QStringLiteral("first line while the pipe is full"));
            diag::line(QStringLiteral("second line while the pipe is full"));
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 10000)
            QThread::msleep(10);
        const bool returned = done;
        // Drained until the writer ends, also when it was held.
        ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        char sink[65536];
        while (!done) {
            while (::read(pipe_fds[0], sink, sizeof sink) > 0) {
            }
            QThread::msleep(10);
        }
        writer.join();
        while (::read(pipe_fds[0], sink, sizeof sink) > 0) {
        }
        diag::line(QStringLiteral("a line once the pipe is read again"));
        const ssize_t got = ::read(pipe_fds[0], sink, sizeof sink);
        ::dup2(saved, STDOUT_FILENO);
        for (int fd : {saved, filler, pipe_fds[0], pipe_fds[1]})
            ::close(fd);

        QVERIFY2(returned, "a line waited for a pipe that nobody reads");
        QCOMPARE(QByteArray(sink, int(qMax<ssize_t>(got, 0))), QByteArray("a line once the pipe is read again\n"));
        QCOMPARE(logged_texts(log_path()),
                 QStringList({QStringLiteral("first line while the pipe is full"),
                              QStringLiteral("second line while the pipe is full"),
                              QStringLiteral("a line once the pipe is read again")}));
    }

    // The download and player threads write while the GUI thread does: every line arrives
    // whole, each thread's lines keep their order, and the file has the order of standard output.
    void threads_writing_at_once_keep_lines_whole_and_in_one_order()
    {
        constexpr int THREADS = 4;
        constexpr int LINES = 400;
        testsupport::StdoutCapture capture;
        QVERIFY(diag::open_log_file(m_dir.filePath(QStringLiteral("logs"))));
        std::vector<std::thread> writers;
        for (int t = 0; t < THREADS; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < LINES; ++i)
                    diag::line(QStringLiteral("[线程%1] line %2 %3").arg(t).arg(i).arg(QString(40, QChar(0x4e00 + t))));
            });
        }
        for (std::thread &writer : writers)
            writer.join();

        const QStringList logged = logged_texts(log_path());
        QCOMPARE(logged.size(), THREADS * LINES);
        QCOMPARE(logged, capture.lines());
        QVector<int> next(THREADS, 0);
        static const QRegularExpression shape(QStringLiteral("^\\[线程(\\d)\\] line (\\d+) (.)\\3{39}$"));
        for (const QString &line : logged) {
            const QRegularExpressionMatch match = shape.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            const int t = match.captured(1).toInt();
            QCOMPARE(match.captured(2).toInt(), next[t]++);
        }
    }
};

QTEST_GUILESS_MAIN(LogFileTest)
#include "test_log_file.moc"
