// The log file beside the diagnostic lines: the same lines as standard output, each after its
// time, across runs; capped with one rotated file; never in the way when it cannot be written;
// whole lines in the same order when several threads write at once.
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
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
