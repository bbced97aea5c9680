// The file download against a real local HTTP server, with the home folder pointed at a fresh
// temporary directory for every test: chunking and progress, the outcome boxes, what is left in
// the folder after each outcome, the cancel, and the rules for the file name.
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "common/background_work.h"
#include "support/fault_server.h"
#include "support/message_boxes.h"
#include "widgets/download_thread.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::MessageBoxCatcher;
using testsupport::Route;

Q_DECLARE_METATYPE(testsupport::Route)

namespace {

const QString SUCCESS_TEXT = QStringLiteral("✅ 文件已成功下载到桌面！");
constexpr int WAIT_MS = 20000;

QByteArray numbered_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 97) % 26);
    return bytes;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class DownloadTest : public QObject {
    Q_OBJECT

    FaultServer m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<MessageBoxCatcher> m_boxes;

    QString desktop() const { return m_home->path() + QStringLiteral("/Desktop"); }

    static QStringList files_in(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Starts the card's download as its press would, and waits until the card is idle again
    // and the outcome box has been answered.
    void download_to_end(ToolCard &card)
    {
        card.handle_download();
        QVERIFY(card.download_thread);
        QTRY_VERIFY_WITH_TIMEOUT(!card.download_thread && m_boxes->boxes().size() == 1, WAIT_MS);
    }

    void expect_box(QMessageBox::Icon icon, const QString &title, const QString &text, bool prefix = false)
    {
        QCOMPARE(m_boxes->boxes().size(), 1);
        const testsupport::CaughtBox box = m_boxes->boxes().first();
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.title, title);
        if (prefix)
            QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
        else
            QCOMPARE(box.text, text);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

private slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", QFile::encodeName(m_home->path()));
        QCOMPARE(QDir::homePath(), m_home->path());
        QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("Desktop")));
        m_boxes = std::make_unique<MessageBoxCatcher>();
        m_server.reset_counts();
    }

    void cleanup()
    {
        m_boxes.reset();
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, WAIT_MS);
        m_home.reset();
    }

    void progress_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QList<int>>("expected");

        const QByteArray body = numbered_bytes(20000);
        QTest::newRow("20000 bytes sent whole: chunks 8192, 8192, 3616")
            << Route::respond(200, body) << QList<int>{40, 81, 100};
        Route pieces = Route::respond(200, body);
        pieces.chunk_size = 5000;
        pieces.chunk_delay_ms = 5;
        QTest::newRow("20000 bytes arriving in 5000-byte pieces") << pieces << QList<int>{40, 81, 100};
        // 8192 bytes are 0.78 % of 1 MiB: a value that a chunk does not change is not sent again.
        QList<int> each_value_once;
        for (qint64 written = 8192; written <= 1024 * 1024; written += 8192) {
            const int percent = int(double(written) / (1024.0 * 1024.0) * 100.0);
            if (each_value_once.isEmpty() || each_value_once.last() != percent)
                each_value_once << percent;
        }
        QTest::newRow("1 MiB: each percentage once")
            << Route::respond(200, numbered_bytes(1024 * 1024)) << each_value_once;
        Route unsized = Route::respond(200, body);
        unsized.omit_content_length = true;
        QTest::newRow("no content-length, no progress") << unsized << QList<int>{};
        Route compressed = Route::respond(200, body);
        compressed.gzip = true;
        const double packed = testsupport::gzip_compress(body).size();
        QTest::newRow("compressed transfer goes past 100")
            << compressed
            << QList<int>{int(8192 / packed * 100), int(16384 / packed * 100), int(20000 / packed * 100)};
    }

    void progress()
    {
        QFETCH(Route, route);
        QFETCH(QList<int>, expected);
        m_server.set_route("/data.bin", route);

        DownloadThread worker(m_server.url(QStringLiteral("/data.bin")), desktop());
        QList<int> reported;
        int completed = 0;
        QStringList errors;
        connect(&worker, &DownloadThread::download_progress, this, [&](int value) { reported << value; });
        connect(&worker, &DownloadThread::download_complete, this, [&] { ++completed; });
        connect(&worker, &DownloadThread::download_error, this, [&](const QString &e) { errors << e; });
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(completed, 1, WAIT_MS);
        QVERIFY(worker.wait(WAIT_MS));
        QCOMPARE(errors, QStringList());
        QCOMPARE(reported, expected);
        // The file gets the resource's own bytes, after any content coding is undone.
        QCOMPARE(files_in(desktop()), QStringList{QStringLiteral("data.bin")});
        QCOMPARE(read_file(desktop() + QStringLiteral("/data.bin")), route.body);
        QCOMPARE(m_server.requests().last().header("User-Agent"),
                 QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"));
    }

    void outcome_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("url");          // instead of the server's /report.txt when set
        QTest::addColumn<QByteArray>("existing");  // a same-named file before the download, if any
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<QByteArray>("final");     // report.txt afterwards; null: no such file
        QTest::addColumn<qint64>("kept_part");     // size of the part kept; -1: none kept

        const int info = QMessageBox::Information;
        const int critical = QMessageBox::Critical;
        const QString failed = QStringLiteral("下载失败");
        const QByteArray old("the user's own file");
        const QByteArray body = numbered_bytes(20000);

        QTest::newRow("success") << Route::respond(200, body) << QString() << QByteArray() << info
                                 << QStringLiteral("下载成功") << SUCCESS_TEXT << false << body << qint64(-1);
        QTest::newRow("success replaces a same-named file")
            << Route::respond(200, body) << QString() << old << info << QStringLiteral("下载成功") << SUCCESS_TEXT
            << false << body << qint64(-1);
        QTest::newRow("status 404 leaves a same-named file untouched")
            << Route::respond(404, "not here") << QString() << old << critical << failed
            << QStringLiteral("下载错误: 404") << true << old << qint64(-1);
        QTest::newRow("empty body") << Route::respond(200, QByteArray()) << QString() << old << critical << failed
                                    << QStringLiteral("下载失败，文件为空") << false << old << qint64(-1);
        Route truncated = Route::fault(Route::Truncate, body);
        truncated.cut_after = 12000;
        QTest::newRow("body cut off: the part stays beside the old file")
            << truncated << QString() << old << critical << failed << QStringLiteral("下载错误: ") << true << old
            << qint64(12000);
        QTest::newRow("connection refused")
            << Route() << QStringLiteral("http://127.0.0.1:%1/report.txt").arg(FaultServer::closed_port())
            << QByteArray() << critical << failed << QStringLiteral("网络连接失败") << false << QByteArray()
            << qint64(-1);
    }

    void outcome()
    {
        QFETCH(Route, route);
        QFETCH(QString, url);
        QFETCH(QByteArray, existing);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, prefix);
        QFETCH(QByteArray, final);
        QFETCH(qint64, kept_part);
        m_server.set_route("/report.txt", route);
        const QString target = desktop() + QStringLiteral("/report.txt");
        if (!existing.isNull())
            write_file(target, existing);

        ToolCard card(QStringLiteral("#123456"), QStringLiteral("⬇"), QStringLiteral("报告"), QStringLiteral("下载"),
                      QStringLiteral("download"), url.isEmpty() ? m_server.url(QStringLiteral("/report.txt")) : url);
        download_to_end(card);
        expect_box(QMessageBox::Icon(icon), title, text, prefix);

        QStringList expected_files;
        if (!final.isNull()) {
            expected_files << QStringLiteral("report.txt");
            QCOMPARE(read_file(target), final);
        }
        QStringList parts = files_in(desktop()).filter(QRegularExpression(QStringLiteral("^report\\.txt\\..+\\.part$")));
        if (kept_part >= 0) {
            QCOMPARE(parts.size(), 1);
            QCOMPARE(QFileInfo(desktop() + '/' + parts.first()).size(), kept_part);
            expected_files << parts;
        }
        expected_files.sort();
        QCOMPARE(files_in(desktop()), expected_files);
        QVERIFY(!card.download_progress);
    }

    void cancel_midway()
    {
        Route stalled = Route::fault(Route::StallMidBody, numbered_bytes(100000));
        stalled.cut_after = 50000;
        m_server.set_route("/big.bin", stalled);
        const QString target = desktop() + QStringLiteral("/big.bin");
        write_file(target, "kept");

        ToolCard card(QStringLiteral("#000"), QStringLiteral("⬇"), QStringLiteral("大文件"), QStringLiteral("下载"),
                      QStringLiteral("download"), m_server.url(QStringLiteral("/big.bin")));
        card.handle_download();
        QPointer<QProgressDialog> dialog = card.download_progress;
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("文件下载"));
        QCOMPARE(dialog->labelText(), QStringLiteral("正在下载文件..."));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->maximum(), 100);

        // Half of the body is in and the server holds back the rest.
        QTRY_COMPARE_WITH_TIMEOUT(dialog ? dialog->value() : -1, 49, WAIT_MS);
        QCOMPARE(files_in(desktop()).size(), 2);

        auto *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QElapsedTimer clock;
        clock.start();
        cancel->click();
        // The transfer is cut off at once; waiting for the next chunk would take until the
        // 30 s time-out here.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!card.download_thread);
        QVERIFY(!card.download_progress);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(files_in(desktop()), QStringList{QStringLiteral("big.bin")});
        QCOMPARE(read_file(target), QByteArray("kept"));

        QCoreApplication::processEvents();  // anything the worker sent before it stopped
        QCOMPARE(m_boxes->boxes().size(), 0);
        QTRY_VERIFY(dialog.isNull());
    }

    // Closing the window deletes its cards; a download under way stops and leaves no file.
    void card_deleted_midway()
    {
        Route stalled = Route::fault(Route::StallMidBody, numbered_bytes(100000));
        m_server.set_route("/big.bin", stalled);
        auto *card = new ToolCard(QStringLiteral("#000"), QStringLiteral("⬇"), QStringLiteral("大文件"),
                                  QStringLiteral("下载"), QStringLiteral("download"),
                                  m_server.url(QStringLiteral("/big.bin")));
        card->handle_download();
        QPointer<DownloadThread> worker = card->download_thread;
        QTRY_VERIFY_WITH_TIMEOUT(card->download_progress && card->download_progress->value() > 0, WAIT_MS);

        delete card;
        QVERIFY(worker);
        QVERIFY(worker->isFinished());
        QCOMPARE(files_in(desktop()), QStringList());
        QTRY_VERIFY(worker.isNull());  // released once its thread had ended
        QCOMPARE(m_boxes->boxes().size(), 0);
    }

    void home_folder_without_desktop()
    {
        QVERIFY(QDir(desktop()).removeRecursively());
        m_server.set_route("/home.txt", Route::respond(200, "到家"));
        ToolCard card(QStringLiteral("#000"), QStringLiteral("⬇"), QStringLiteral("t"), QStringLiteral("d"),
                      QStringLiteral("download"), m_server.url(QStringLiteral("/home.txt")));
        download_to_end(card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QCOMPARE(files_in(m_home->path()), QStringList{QStringLiteral("home.txt")});
        QCOMPARE(read_file(m_home->path() + QStringLiteral("/home.txt")), QByteArray("到家"));
    }

    void same_address_twice_replaces()
    {
        ToolCard card(QStringLiteral("#000"), QStringLiteral("⬇"), QStringLiteral("t"), QStringLiteral("d"),
                      QStringLiteral("download"), m_server.url(QStringLiteral("/twice.txt")));
        for (const QByteArray &content : {QByteArray("first version, longer"), QByteArray("second")}) {
            m_boxes->clear();
            m_server.set_route("/twice.txt", Route::respond(200, content));
            download_to_end(card);
            expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
            QCOMPARE(files_in(desktop()), QStringList{QStringLiteral("twice.txt")});
            QCOMPARE(read_file(desktop() + QStringLiteral("/twice.txt")), content);
        }
    }

    void file_name_data()
    {
        QTest::addColumn<QByteArray>("route");   // the server's route key: path and query as sent
        QTest::addColumn<QString>("name");       // expected file name; empty: the download error

        QTest::newRow("plain") << QByteArray("/f/plain.txt") << QStringLiteral("plain.txt");
        QTest::newRow("query is part of the name") << QByteArray("/f/get.txt?id=7") << QStringLiteral("get.txt?id=7");
        QTest::newRow("percent escapes stay") << QByteArray("/f/a%20b.txt") << QStringLiteral("a%20b.txt");
        QTest::newRow("leading dot becomes _") << QByteArray("/f/.bashrc") << QStringLiteral("_bashrc");
        QTest::newRow("only the first dot") << QByteArray("/f/..profile") << QStringLiteral("_.profile");
        QTest::newRow("ends with /") << QByteArray("/f/") << QString();
        QTest::newRow(".") << QByteArray("/f/.") << QString();
        QTest::newRow("..") << QByteArray("/f/..") << QString();
    }

    void file_name()
    {
        QFETCH(QByteArray, route);
        QFETCH(QString, name);
        m_server.set_route(route, Route::respond(200, "content"));

        ToolCard card(QStringLiteral("#000"), QStringLiteral("⬇"), QStringLiteral("t"), QStringLiteral("d"),
                      QStringLiteral("download"), m_server.url(QString::fromLatin1(route)));
        download_to_end(card);
        if (name.isEmpty()) {
            expect_box(QMessageBox::Critical, QStringLiteral("下载失败"), QStringLiteral("下载错误: the address names no file"));
            QCOMPARE(m_server.requests().size(), 0);
            QCOMPARE(files_in(desktop()), QStringList());
            QCOMPARE(files_in(m_home->path()), QStringList());
        } else {
            expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
            QCOMPARE(files_in(desktop()), QStringList{name});
            QCOMPARE(read_file(desktop() + '/' + name), QByteArray("content"));
        }
    }
};

QTEST_MAIN(DownloadTest)
#include "test_download.moc"
