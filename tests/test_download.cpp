// The file download against a real local HTTP server, with the home folder pointed at a fresh
// temporary directory for every test: chunking and progress, the outcome boxes, what is left in
// the folder after each outcome, the cancel, resuming what a failed download kept, and the rules
// for the file name.
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "common/background_work.h"
#include "net/http_client.h"
#include "support/fault_server.h"
#include "support/message_boxes.h"
#include "support/reference_host.h"
#include "support/service_processes.h"
#include "support/test_env.h"
#include "support/window_leaks.h"
#include "widgets/download_thread.h"
#include "widgets/partial_download.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::HeaderList;
using testsupport::MessageBoxCatcher;
using testsupport::Route;

Q_DECLARE_METATYPE(testsupport::Route)

namespace {

// The success box says just this when the file has the name its address gives it ...
const QString SUCCESS_TEXT = QStringLiteral("✅ 文件已成功下载到桌面！");
constexpr int WAIT_MS = 20000;

// ... and names the file when it had to take another.
QString saved_as_text(const QString &name)
{
    return SUCCESS_TEXT + QStringLiteral("\n已保存为：") + name;
}

QByteArray numbered_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 97) % 26);
    return bytes;
}

// Bytes that no coding can shrink.
QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 2463534242u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state >> 24);
    }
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

QJsonObject read_json(const QString &path)
{
    return QJsonDocument::fromJson(read_file(path)).object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray http_date(const QDateTime &time)
{
    return QLocale::c()
        .toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

}  // namespace

class DownloadTest : public QObject {
    Q_OBJECT

    FaultServer m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_served;  // files the server serves as they are
    std::unique_ptr<MessageBoxCatcher> m_boxes;

    QString desktop() const { return m_home->path() + QStringLiteral("/Desktop"); }

    static QStringList files_in(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QString served(const QString &name) const { return m_served->path() + QLatin1Char('/') + name; }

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

    static std::unique_ptr<ToolCard> download_card(const QString &url)
    {
        return std::make_unique<ToolCard>(QStringLiteral("#000"), QStringLiteral("⬇"), QStringLiteral("报告"),
                                          QStringLiteral("下载"), QStringLiteral("download"), url);
    }

    // The values the card's progress bar takes, from the press on.
    static void record_bar(ToolCard &card, QList<int> *values)
    {
        QVERIFY(card.download_progress);
        auto *bar = card.download_progress->findChild<QProgressBar *>();
        QVERIFY(bar);
        connect(bar, &QProgressBar::valueChanged, bar, [values](int value) {
            if (value >= 0)
                *values << value;
        });
    }

    // A first download of `url` cut off mid-body, which keeps what arrived for a resume.
    // Returns the partial's size.
    qint64 cut_download(const QString &url, const QString &partial)
    {
        auto card = download_card(url);
        m_boxes->clear();
        download_to_end(*card);
        expect_box(QMessageBox::Critical, QStringLiteral("下载失败"), QStringLiteral("网络连接失败"));
        m_boxes->clear();
        return QFileInfo(partial).size();
    }

private slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        m_served = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid() && m_served->isValid());
        qputenv("HOME", QFile::encodeName(m_home->path()));
        QCOMPARE(QDir::homePath(), m_home->path());
        QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("Desktop")));
        m_boxes = std::make_unique<MessageBoxCatcher>();
        m_server.reset_counts();
    }

    void cleanup()
    {
        PartialDownload::set_key_folder(QString());
        m_boxes.reset();
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, WAIT_MS);
        m_home.reset();
        m_served.reset();
        testsupport::verify_no_leaked_windows();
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
        // The announced length is the compressed one, which the written bytes pass: the
        // percentage stops short of 100, which would close the dialog while more is written.
        const QByteArray plain = noise(20000) + QByteArray(200000, 'a');
        Route compressed = Route::respond(200, plain);
        compressed.gzip = true;
        const double packed = testsupport::gzip_compress(plain).size();
        QList<int> capped;
        for (qint64 written = 8192;; written = std::min<qint64>(written + 8192, plain.size())) {
            const int percent = std::min(99, int(double(written) / packed * 100.0));
            if (capped.isEmpty() || capped.last() != percent)
                capped << percent;
            if (written == plain.size())
                break;
        }
        QVERIFY(capped.first() < 99);
        QTest::newRow("compressed body stops at 99 until its end") << compressed << capped;
    }

    void progress()
    {
        QFETCH(Route, route);
        QFETCH(QList<int>, expected);
        m_server.set_route("/data.bin", route);

        DownloadThread worker(m_server.url(QStringLiteral("/data.bin")), desktop());
        QList<int> reported;
        QStringList completed;
        QStringList errors;
        connect(&worker, &DownloadThread::download_progress, this, [&](int value) { reported << value; });
        connect(&worker, &DownloadThread::download_complete, this, [&](const QString &name) { completed << name; });
        connect(&worker, &DownloadThread::download_error, this, [&](const QString &e) { errors << e; });
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, WAIT_MS);
        QVERIFY(worker.wait(WAIT_MS));
        QCOMPARE(errors, QStringList());
        QCOMPARE(reported, expected);
        QCOMPARE(completed, QStringList{QStringLiteral("data.bin")});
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
        QTest::addColumn<QString>("saved_as");     // the name a success used; empty on a failure
        QTest::addColumn<qint64>("kept_part");     // size of the partial kept; -1: none kept

        const int info = QMessageBox::Information;
        const int critical = QMessageBox::Critical;
        const QString failed = QStringLiteral("下载失败");
        const QByteArray old("the user's own file");
        const QByteArray body = numbered_bytes(20000);
        const QString name = QStringLiteral("report.txt");
        const QString next = QStringLiteral("report (1).txt");

        QTest::newRow("success") << Route::respond(200, body) << QString() << QByteArray() << info
                                 << QStringLiteral("下载成功") << SUCCESS_TEXT << false << name << qint64(-1);
        QTest::newRow("success beside a same-named file takes the next free name")
            << Route::respond(200, body) << QString() << old << info << QStringLiteral("下载成功")
            << saved_as_text(next) << false << next << qint64(-1);
        QTest::newRow("status 404 leaves a same-named file untouched")
            << Route::respond(404, "not here") << QString() << old << critical << failed
            << QStringLiteral("下载错误: 404 服务器返回错误状态") << false << QString() << qint64(-1);
        QTest::newRow("empty body") << Route::respond(200, QByteArray()) << QString() << old << critical << failed
                                    << QStringLiteral("下载失败，文件为空") << false << QString() << qint64(-1);
        QTest::newRow("content-length that is no number")
            << Route::respond(200, body, {{"Content-Length", "20k"}}) << QString() << old << critical << failed
            << QStringLiteral("下载错误: 文件长度不是整数: 20k") << false << QString() << qint64(-1);
        Route truncated = Route::fault(Route::Truncate, body);
        truncated.cut_after = 12000;
        QTest::newRow("body cut off: the partial stays beside the old file")
            << truncated << QString() << old << critical << failed << QStringLiteral("下载错误: ") << true << QString()
            << qint64(12000);
        QTest::newRow("connection refused")
            << Route() << QStringLiteral("http://127.0.0.1:%1/report.txt").arg(FaultServer::closed_port())
            << QByteArray() << critical << failed << QStringLiteral("网络连接失败") << false << QString()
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
        QFETCH(QString, saved_as);
        QFETCH(qint64, kept_part);
        m_server.set_route("/report.txt", route);
        const QString target = desktop() + QStringLiteral("/report.txt");
        if (!existing.isNull())
            write_file(target, existing);

        auto card = download_card(url.isEmpty() ? m_server.url(QStringLiteral("/report.txt")) : url);
        download_to_end(*card);
        expect_box(QMessageBox::Icon(icon), title, text, prefix);

        // A file of the same name is never replaced, whatever the outcome.
        QStringList expected_files;
        if (!existing.isNull()) {
            expected_files << QStringLiteral("report.txt");
            QCOMPARE(read_file(target), existing);
        }
        if (!saved_as.isEmpty()) {
            expected_files << saved_as;
            QCOMPARE(read_file(desktop() + '/' + saved_as), route.body);
        }
        if (kept_part >= 0) {
            // Under the predictable partial name, with the note that a resume reads.
            expected_files << QStringLiteral("report.txt.part") << QStringLiteral("report.txt.part.json");
            QCOMPARE(QFileInfo(desktop() + QStringLiteral("/report.txt.part")).size(), kept_part);
            QCOMPARE(read_json(desktop() + QStringLiteral("/report.txt.part.json")).value("partial_download_of").toString(),
                     card->action_value);
        }
        expected_files.removeDuplicates();
        expected_files.sort();
        QCOMPARE(files_in(desktop()), expected_files);
        QVERIFY(!card->download_progress);
    }

    void cancel_midway()
    {
        Route stalled = Route::fault(Route::StallMidBody, numbered_bytes(100000));
        stalled.cut_after = 50000;
        m_server.set_route("/big.bin", stalled);
        const QString target = desktop() + QStringLiteral("/big.bin");
        write_file(target, "kept");

        auto card = download_card(m_server.url(QStringLiteral("/big.bin")));
        card->handle_download();
        QPointer<QProgressDialog> dialog = card->download_progress;
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("文件下载"));
        QCOMPARE(dialog->labelText(), QStringLiteral("正在下载文件..."));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->maximum(), 100);

        // Half of the body is in and the server holds back the rest.
        QTRY_COMPARE_WITH_TIMEOUT(dialog ? dialog->value() : -1, 49, WAIT_MS);
        QCOMPARE(files_in(desktop()),
                 (QStringList{QStringLiteral("big.bin"), QStringLiteral("big.bin.part"), QStringLiteral("big.bin.part.json")}));

        auto *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QElapsedTimer clock;
        clock.start();
        cancel->click();
        // The transfer is cut off at once; waiting for the next chunk would take until the
        // worker's time-out (DownloadThread::WAIT_TIMEOUT_MS) here.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!card->download_thread);
        QVERIFY(!card->download_progress);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(files_in(desktop()), QStringList{QStringLiteral("big.bin")});
        QCOMPARE(read_file(target), QByteArray("kept"));

        QCoreApplication::processEvents();  // anything the worker sent before it stopped
        QCOMPARE(m_boxes->boxes().size(), 0);
        QTRY_VERIFY(dialog.isNull());
    }

    // A download belongs to its card's window: when the window goes (here the card is its own
    // window), the download ends without a box, and what arrived stays for a later resume, as the
    // user did not cancel it.
    void window_closed_midway()
    {
        const QByteArray body = numbered_bytes(100000);
        Route stalled = Route::fault(Route::StallMidBody, body);
        stalled.cut_after = 40000;
        stalled.headers = {{"ETag", "\"v1\""}};
        m_server.set_route("/big.bin", stalled);
        auto *card = download_card(m_server.url(QStringLiteral("/big.bin"))).release();
        card->handle_download();
        QPointer<DownloadThread> worker = card->download_thread;
        QPointer<QProgressDialog> dialog = card->download_progress;
        // Four whole chunks are written.
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->value() >= 32, WAIT_MS);

        delete card;
        QVERIFY(worker);
        QVERIFY(worker->isFinished());
        QVERIFY(!dialog);
        QCOMPARE(files_in(desktop()), (QStringList{QStringLiteral("big.bin.part"), QStringLiteral("big.bin.part.json")}));
        const QByteArray kept = read_file(desktop() + QStringLiteral("/big.bin.part"));
        QVERIFY2(kept.size() >= 32768 && body.startsWith(kept), qPrintable(QString::number(kept.size())));
        QTRY_VERIFY(worker.isNull());  // released once its thread had ended
        QCOMPARE(m_boxes->boxes().size(), 0);
    }

    void home_folder_without_desktop()
    {
        QVERIFY(QDir(desktop()).removeRecursively());
        m_server.set_route("/home.txt", Route::respond(200, "到家"));
        auto card = download_card(m_server.url(QStringLiteral("/home.txt")));
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QCOMPARE(files_in(m_home->path()), QStringList{QStringLiteral("home.txt")});
        QCOMPARE(read_file(m_home->path() + QStringLiteral("/home.txt")), QByteArray("到家"));
    }

    // The target is a folder, or the home folder: a file named "Desktop" is no Desktop, and a
    // download never creates one, which would send every later download astray.
    void desktop_name_data()
    {
        QTest::addColumn<bool>("desktop_file");  // a file named "Desktop" in the home folder
        QTest::addColumn<QString>("name");       // the download's name
        QTest::addColumn<QString>("saved_as");   // in the home folder

        QTest::newRow("a file named Desktop is no folder") << true << QStringLiteral("report.txt")
                                                          << QStringLiteral("report.txt");
        QTest::newRow("a download named Desktop") << false << QStringLiteral("Desktop") << QStringLiteral("Desktop (1)");
        QTest::newRow("in lower case too") << false << QStringLiteral("desktop") << QStringLiteral("desktop (1)");
    }

    void desktop_name()
    {
        QFETCH(bool, desktop_file);
        QFETCH(QString, name);
        QFETCH(QString, saved_as);
        QVERIFY(QDir(desktop()).removeRecursively());
        if (desktop_file)
            write_file(desktop(), "a file, not a folder");

        for (const QString &path : {QStringLiteral("/d/") + name, QStringLiteral("/d/after.txt")}) {
            m_server.set_route(path.toUtf8(), Route::respond(200, path.toUtf8()));
            auto card = download_card(m_server.url(path));
            m_boxes->clear();
            download_to_end(*card);
            const QString expected = path.endsWith(QLatin1String("after.txt")) ? QStringLiteral("after.txt") : saved_as;
            expect_box(QMessageBox::Information, QStringLiteral("下载成功"),
                       expected == QFileInfo(path).fileName() ? SUCCESS_TEXT : saved_as_text(expected));
            QCOMPARE(read_file(m_home->path() + '/' + expected), path.toUtf8());
        }
        QCOMPARE(QFileInfo(desktop()).isFile(), desktop_file);
        QCOMPARE(QFileInfo::exists(desktop()), desktop_file);
    }

    void same_address_twice_keeps_both()
    {
        auto card = download_card(m_server.url(QStringLiteral("/twice.txt")));
        const QStringList names{QStringLiteral("twice.txt"), QStringLiteral("twice (1).txt")};
        const QList<QByteArray> contents{QByteArray("first version, longer"), QByteArray("second")};
        for (int i = 0; i < 2; ++i) {
            m_boxes->clear();
            m_server.set_route("/twice.txt", Route::respond(200, contents[i]));
            download_to_end(*card);
            expect_box(QMessageBox::Information, QStringLiteral("下载成功"), i == 0 ? SUCCESS_TEXT : saved_as_text(names[i]));
        }
        QCOMPARE(files_in(desktop()), (QStringList{names[1], names[0]}));  // ' ' sorts before '.'
        QCOMPARE(read_file(desktop() + QStringLiteral("/twice.txt")), contents[0]);
        QCOMPARE(read_file(desktop() + QStringLiteral("/twice (1).txt")), contents[1]);
    }

    void file_name_data()
    {
        QTest::addColumn<QByteArray>("route");   // the server's route key: path and query as sent
        QTest::addColumn<QString>("name");       // expected file name; empty: the download error

        QTest::newRow("plain") << QByteArray("/f/plain.txt") << QStringLiteral("plain.txt");
        QTest::newRow("a query becomes part of the name, its ? an _") << QByteArray("/f/get.txt?id=7")
                                                                     << QStringLiteral("get.txt_id=7");
        QTest::newRow("percent escapes stay") << QByteArray("/f/a%20b.txt") << QStringLiteral("a%20b.txt");
        QTest::newRow("leading dot becomes _") << QByteArray("/f/.bashrc") << QStringLiteral("_bashrc");
        QTest::newRow("reserved device name") << QByteArray("/f/con.txt") << QStringLiteral("_con.txt");
        QTest::newRow("ends with /") << QByteArray("/f/") << QString();
        QTest::newRow(".") << QByteArray("/f/.") << QString();
        QTest::newRow("..") << QByteArray("/f/..") << QString();
    }

    void file_name()
    {
        QFETCH(QByteArray, route);
        QFETCH(QString, name);
        m_server.set_route(route, Route::respond(200, "content"));

        auto card = download_card(m_server.url(QString::fromLatin1(route)));
        download_to_end(*card);
        if (name.isEmpty()) {
            expect_box(QMessageBox::Critical, QStringLiteral("下载失败"), QStringLiteral("下载错误: 下载地址中没有文件名"));
            QCOMPARE(m_server.requests().size(), 0);
            QCOMPARE(files_in(desktop()), QStringList());
            QCOMPARE(files_in(m_home->path()), QStringList());
        } else {
            // A name made safe is not the address's own, so the box names it.
            const bool as_given = route.endsWith(name.toUtf8());
            expect_box(QMessageBox::Information, QStringLiteral("下载成功"), as_given ? SUCCESS_TEXT : saved_as_text(name));
            QCOMPARE(files_in(desktop()), QStringList{name});
            QCOMPARE(read_file(desktop() + '/' + name), QByteArray("content"));
        }
    }

    // What Windows forbids or shows deceptively is rewritten, whatever the platform.
    void name_rules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");  // empty: no usable name

        const QString base = QStringLiteral("http://h/files/");
        QTest::newRow("bidirectional override") << base + QStringLiteral("invoice\u202Efdp.exe")
                                                << QStringLiteral("invoicefdp.exe");
        QTest::newRow("isolates, marks and zero-width space")
            << base + QStringLiteral("a\u2066b\u2069c\u200Fd\u200Be\uFEFF.txt") << QStringLiteral("abcde.txt");
        QTest::newRow("a joiner inside an emoji stays") << base + QStringLiteral("👩\u200D💻.png")
                                                        << QStringLiteral("👩\u200D💻.png");
        QTest::newRow("characters Windows forbids") << base + QStringLiteral("a<b>c:d\"e|f?g*h.txt")
                                                    << QStringLiteral("a_b_c_d_e_f_g_h.txt");
        QTest::newRow("control characters") << base + QStringLiteral("a\tb\u0001c.txt") << QStringLiteral("a_b_c.txt");
        QTest::newRow("trailing dots and spaces") << base + QStringLiteral("report.exe. .") << QStringLiteral("report.exe");
        QTest::newRow("only dots and spaces") << base + QStringLiteral(". . .") << QString();
        QTest::newRow("only invisible characters") << base + QStringLiteral("\u202E\u200E") << QString();
        QTest::newRow("NUL") << base + QStringLiteral("NUL") << QStringLiteral("_NUL");
        QTest::newRow("Con with a space and extensions") << base + QStringLiteral("Con .tar.gz")
                                                         << QStringLiteral("_Con .tar.gz");
        QTest::newRow("COM1") << base + QStringLiteral("COM1.log") << QStringLiteral("_COM1.log");
        QTest::newRow("LPT with a superscript digit") << base + QStringLiteral("lpt\u00B2") << QStringLiteral("_lpt\u00B2");
        QTest::newRow("COM10 is no device") << base + QStringLiteral("COM10") << QStringLiteral("COM10");
        QTest::newRow("console names") << base + QStringLiteral("conin$") << QStringLiteral("_conin$");
        QTest::newRow("backslash separates too") << QStringLiteral("http://h/a\\b\\c.txt") << QStringLiteral("c.txt");
        QTest::newRow("too long: cut, keeping the extension")
            << base + QString(300, QLatin1Char('x')) + QStringLiteral(".pdf")
            << QString(251, QLatin1Char('x')) + QStringLiteral(".pdf");
        // Out of the partial files' names, which a later download would take for its own.
        QTest::newRow("ends in .part") << base + QStringLiteral("X.part") << QStringLiteral("X_part");
        QTest::newRow("ends in .part.json") << base + QStringLiteral("X.part.json") << QStringLiteral("X_part.json");
        QTest::newRow(".part in any case, after a dropped dot") << base + QStringLiteral("X.Part.JSON.")
                                                                << QStringLiteral("X_Part.JSON");
        QTest::newRow("cut to end in .part") << base + QString(250, QLatin1Char('y')) + QStringLiteral(".part")
                                                        + QString(50, QLatin1Char('z'))
                                             << QString(250, QLatin1Char('y')) + QStringLiteral("_part");
        QTest::newRow(".json alone stays") << base + QStringLiteral("data.json") << QStringLiteral("data.json");
        QTest::newRow("too long in UTF-8: cut on a character")
            << base + QString(100, QChar(0x62A5)) + QStringLiteral(".xlsx")
            << QString(83, QChar(0x62A5)) + QStringLiteral(".xlsx");
    }

    void name_rules()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(DownloadThread::file_name_for(address), name);
    }

    // ---------------------------------------------------------------- resuming

    void resume_data()
    {
        QTest::addColumn<QString>("second");     // what the server does at the second download
        QTest::addColumn<bool>("builds_on");     // the second download appends to what was kept
        QTest::addColumn<int>("requests");       // requests of the second download

        QTest::newRow("same file: the rest only") << QStringLiteral("same") << true << 1;
        QTest::newRow("file changed between the attempts: If-Range brings the whole file")
            << QStringLiteral("changed") << false << 1;
        QTest::newRow("server ignores Range") << QStringLiteral("ignores range") << false << 1;
        QTest::newRow("a part whose total differs: asked again for the whole file")
            << QStringLiteral("other total") << false << 2;
        QTest::newRow("another address of the same name starts over")
            << QStringLiteral("other address") << false << 1;
    }

    void resume()
    {
        QFETCH(QString, second);
        QFETCH(bool, builds_on);
        QFETCH(int, requests);
        const QByteArray original = numbered_bytes(400000);
        write_file(served(QStringLiteral("report.bin")), original);
        Route cut = Route::file(served(QStringLiteral("report.bin")));
        cut.cut_file_after = 150000;
        m_server.set_route("/r/report.bin", cut);
        const QString url = m_server.url(QStringLiteral("/r/report.bin"));
        const QString partial = desktop() + QStringLiteral("/report.bin.part");

        const qint64 kept = cut_download(url, partial);
        QVERIFY2(kept > 0 && kept <= 150000, qPrintable(QString::number(kept)));
        QCOMPARE(files_in(desktop()), (QStringList{QStringLiteral("report.bin.part"), QStringLiteral("report.bin.part.json")}));
        const QJsonObject note = read_json(partial + QStringLiteral(".json"));
        QCOMPARE(note.value("partial_download_of").toString(), url);
        const QByteArray validator = note.value("validator").toString().toLatin1();
        QVERIFY(validator.startsWith('"'));  // the file's strong ETag
        QCOMPARE(note.value("total").toDouble(), double(original.size()));

        QByteArray expected = original;
        QString second_url = url;
        if (second == QLatin1String("same")) {
            m_server.set_route("/r/report.bin", Route::file(served(QStringLiteral("report.bin"))));
        } else if (second == QLatin1String("changed")) {
            expected = numbered_bytes(400000).toUpper();
            write_file(served(QStringLiteral("report.bin")), expected);
            QFile file(served(QStringLiteral("report.bin")));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
            m_server.set_route("/r/report.bin", Route::file(served(QStringLiteral("report.bin"))));
        } else if (second == QLatin1String("ignores range")) {
            m_server.set_route("/r/report.bin", Route::respond(200, original, {{"ETag", validator}}));
        } else if (second == QLatin1String("other total")) {
            // The validator claims the same file, yet the part belongs to a longer one.
            expected = original + numbered_bytes(5000);
            write_file(served(QStringLiteral("report.bin")), expected);
            Route lying = Route::file(served(QStringLiteral("report.bin")));
            lying.headers = {{"ETag", validator}};
            m_server.set_route("/r/report.bin", lying);
        } else {
            expected = numbered_bytes(300000).toUpper();
            m_server.set_route("/other/report.bin", Route::respond(200, expected));
            second_url = m_server.url(QStringLiteral("/other/report.bin"));
        }

        m_server.reset_counts();
        const qint64 sent_before = m_server.bytes_sent();
        auto card = download_card(second_url);
        QList<int> bar;
        card->handle_download();
        record_bar(*card, &bar);
        QTRY_VERIFY_WITH_TIMEOUT(!card->download_thread && m_boxes->boxes().size() == 1, WAIT_MS);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QVERIFY(read_file(desktop() + QStringLiteral("/report.bin")) == expected);
        QCOMPARE(files_in(desktop()), QStringList{QStringLiteral("report.bin")});

        const QList<testsupport::RecordedRequest> asked = m_server.requests();
        QCOMPARE(asked.size(), requests);
        if (second == QLatin1String("other address")) {
            QCOMPARE(asked.first().header("Range"), QByteArray());
        } else {
            QCOMPARE(asked.first().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
            QCOMPARE(asked.first().header("If-Range"), validator);
            QCOMPARE(asked.first().header("Accept-Encoding"), QByteArray("identity"));
        }
        if (requests == 2)
            QCOMPARE(asked.last().header("Range"), QByteArray());
        const qint64 moved = m_server.bytes_sent() - sent_before;
        if (builds_on) {
            // Only the rest crossed the wire, and the dialog started from what was kept.
            QVERIFY2(moved < original.size() - kept + 1024, qPrintable(QString::number(moved)));
            QVERIFY(!bar.isEmpty());
            QCOMPARE(bar.first(), int(double(kept) / double(original.size()) * 100.0));
        } else {
            QVERIFY2(moved >= expected.size(), qPrintable(QString::number(moved)));
        }
    }

    // Both of our servers name each file's version (ETag) and answer If-Range: the reference host
    // itself, and the deployment's nginx in front of the host's export. What an earlier, cut
    // attempt kept is built on while the file is the same, and dropped for the whole file once
    // it has changed.
    void resume_against_our_servers_data()
    {
        QTest::addColumn<bool>("nginx");
        QTest::addColumn<bool>("changed");
        QTest::newRow("reference host, same file: only the rest") << false << false;
        QTest::newRow("reference host, changed since: the whole file") << false << true;
        QTest::newRow("nginx, same file: only the rest") << true << false;
        QTest::newRow("nginx, changed since: the whole file") << true << true;
    }

    void resume_against_our_servers()
    {
        QFETCH(bool, nginx);
        QFETCH(bool, changed);
        const QString path = QStringLiteral("/media/downloads/operations_toolkit.zip");
        QTemporaryDir run;
        testsupport::ReferenceHost host;
        testsupport::NginxServer front;
        QString served_file;  // the file the server sends, which may change
        QString base_url;
        if (nginx) {
            const QString exported = run.filePath(QStringLiteral("export"));
            const quint16 port = testsupport::free_port();
            QProcess exporter;
            exporter.start(testsupport::host_exe(),
                           {QStringLiteral("export"), QStringLiteral("--catalogue"), testsupport::source_dir() + QStringLiteral("/host/demo"),
                            QStringLiteral("--out"), exported, QStringLiteral("--public-url"), QStringLiteral("http://127.0.0.1:%1").arg(port)});
            QVERIFY(exporter.waitForFinished(60000) && exporter.exitCode() == 0);
            QVERIFY(testsupport::open_for_reading(run.path()));
            // Feedback is not asked for here; the host it would go to need not run.
            QVERIFY2(front.start(port, exported, {QStringLiteral("127.0.0.1:%1").arg(testsupport::free_port())}),
                     qPrintable(front.error()));
            served_file = exported + path;
            base_url = front.base_url();
        } else {
            // A copy of the demo catalogue, so that a file of it can change.
            const QString demo = testsupport::source_dir() + QStringLiteral("/host/demo");
            QDirIterator walk(demo, QDir::Files, QDirIterator::Subdirectories);
            while (walk.hasNext()) {
                const QString from = walk.next();
                const QString to = run.filePath(QDir(demo).relativeFilePath(from));
                QVERIFY(QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to));
            }
            QVERIFY(host.serve({QStringLiteral("--catalogue"), run.path()}));
            served_file = run.path() + path;
            base_url = host.base_url();
        }
        // The requests either server logged for the file, in order.
        const auto logged = [&] {
            if (nginx)
                return front.access_log().filter(path);
            QStringList lines;
            for (const QByteArray &line : host.stdout_lines()) {
                if (line.contains(path.toUtf8()))
                    lines.append(QString::fromUtf8(line));
            }
            return lines;
        };

        const QString url = base_url + path;
        QByteArray served = read_file(served_file);
        QVERIFY(served.size() > 100000);
        const net::HttpResponse whole = net::HttpClient::get(url);
        QVERIFY(whole.ok() && whole.body == served);
        const QByteArray etag = whole.header("etag");
        QVERIFY(etag.startsWith('"'));

        // What a cut attempt kept, with its note, as the download itself keeps them.
        {
            PartialDownload kept(desktop(), QStringLiteral("operations_toolkit.zip"), url);
            QString error;
            QVERIFY2(kept.start_over({url, etag, served.size()}, &error), qPrintable(error));
            QCOMPARE(kept.file().write(served.left(100000)), qint64(100000));
            kept.keep();
        }
        if (changed) {
            served = served.toUpper();
            write_file(served_file, served);
            QFile file(served_file);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        }

        auto card = download_card(url);
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QVERIFY(read_file(desktop() + QStringLiteral("/operations_toolkit.zip")) == served);
        QCOMPARE(files_in(desktop()), QStringList{QStringLiteral("operations_toolkit.zip")});
        // The test's own look at the ETag, then the card's one request.
        const QStringList expected{QStringLiteral("GET %1 200").arg(path), QStringLiteral("GET %1 %2").arg(path).arg(changed ? 200 : 206)};
        QTRY_COMPARE(logged(), expected);
    }

    // What a first answer lets a later download build on, and which parts it takes: only a strong
    // validator (a well-formed ETag, or a Last-Modified at least a second older than the answer's
    // Date) and a known size make a partial resumable, and a part must be of that version, to the
    // byte. The first answer is cut off after 100000 of 300000 bytes; the second download's server
    // answers a Range with the scripted part, and anything else with the whole current file, v2.
    void resumed_answers_data()
    {
        QTest::addColumn<HeaderList>("first");        // validators of the first answer
        QTest::addColumn<bool>("first_sized");        // whether the first answer said its length
        QTest::addColumn<HeaderList>("part");         // validators of the part (206)
        QTest::addColumn<QByteArray>("part_of");      // the file whose tail the part sends
        QTest::addColumn<int>("part_end_offset");     // bytes the part's body lacks (< 0) or adds (> 0)
        QTest::addColumn<bool>("asks_range");         // the second download asks for the rest
        QTest::addColumn<QByteArray>("expected");     // the saved file; empty: the download fails ...
        QTest::addColumn<int>("kept_after");          // ... and the partial keeps this much of v1

        const QByteArray v1 = numbered_bytes(300000);
        const QByteArray v2 = v1.toUpper();
        const QByteArray v2_longer = v2 + numbered_bytes(100000);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QByteArray date = http_date(now);
        const QByteArray older = http_date(now.addSecs(-60));
        const HeaderList etag_v1{{"ETag", "\"v1\""}};

        QTest::newRow("strong ETag, a part of the same file: built on")
            << etag_v1 << true << etag_v1 << v1 << 0 << true << v1 << 0;
        QTest::newRow("ETag without quotes: not resumed")
            << HeaderList{{"ETag", "abc1"}} << true << HeaderList{{"ETag", "abc2"}} << v2 << 0 << false << v2 << 0;
        QTest::newRow("weak ETag, Last-Modified in the second of Date: not resumed")
            << HeaderList{{"ETag", "W/\"v1\""}, {"Last-Modified", date}, {"Date", date}} << true
            << HeaderList{{"Last-Modified", date}} << v2 << 0 << false << v2 << 0;
        QTest::newRow("Last-Modified without Date: not resumed")
            << HeaderList{{"Last-Modified", older}} << true << HeaderList{{"Last-Modified", older}} << v2 << 0
            << false << v2 << 0;
        QTest::newRow("strong Last-Modified, a part of the same date: built on")
            << HeaderList{{"Last-Modified", older}, {"Date", date}} << true << HeaderList{{"Last-Modified", older}}
            << v1 << 0 << true << v1 << 0;
        QTest::newRow("strong Last-Modified, a part without it: the whole file")
            << HeaderList{{"Last-Modified", older}, {"Date", date}} << true << HeaderList{} << v2 << 0 << true << v2
            << 0;
        QTest::newRow("first answer without a length: not resumed")
            << etag_v1 << false << etag_v1 << v2_longer << 0 << false << v2 << 0;
        // Without a length, nothing but the Content-Range says where the part ends.
        QTest::newRow("part without a length that ends early: fails, keeping what came")
            << etag_v1 << true << etag_v1 << v1 << -12951 << true << QByteArray() << 300000 - 12951;
        QTest::newRow("part without a length that runs long: fails at the promised end")
            << etag_v1 << true << etag_v1 << v1 << 2300 << true << QByteArray() << 300000;
    }

    void resumed_answers()
    {
        QFETCH(HeaderList, first);
        QFETCH(bool, first_sized);
        QFETCH(HeaderList, part);
        QFETCH(QByteArray, part_of);
        QFETCH(int, part_end_offset);
        QFETCH(bool, asks_range);
        QFETCH(QByteArray, expected);
        QFETCH(int, kept_after);
        const QByteArray v1 = numbered_bytes(300000);
        const QByteArray v2 = v1.toUpper();
        const QString url = m_server.url(QStringLiteral("/v/report.bin"));
        const QString partial = desktop() + QStringLiteral("/report.bin.part");

        // Cut off cleanly after its announced length, or reset when it announced none.
        Route cut = Route::fault(first_sized ? Route::Truncate : Route::ResetMidBody, v1);
        cut.cut_after = 100000;
        cut.omit_content_length = !first_sized;
        cut.headers = first;
        m_server.set_route("/v/report.bin", cut);
        auto card = download_card(url);
        download_to_end(*card);
        QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("下载失败"));
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY2(kept > 0 && kept <= 100000, qPrintable(QString::number(kept)));
        if (first_sized)
            QCOMPARE(kept, qint64(100000));

        Route whole = Route::respond(200, v2, {{"ETag", "\"v2\""}});
        HeaderList part_headers = part;
        part_headers.append({"Content-Range", "bytes " + QByteArray::number(kept) + '-'
                                                  + QByteArray::number(part_of.size() - 1) + '/'
                                                  + QByteArray::number(part_of.size())});
        QByteArray part_body = part_of.mid(int(kept));
        if (part_end_offset < 0)
            part_body.chop(-part_end_offset);
        else
            part_body += QByteArray(part_end_offset, '#');
        Route ranged = Route::respond(206, part_body, part_headers);
        ranged.omit_content_length = part_end_offset != 0;
        whole.ranged = std::make_shared<Route>(ranged);
        m_server.set_route("/v/report.bin", whole);
        m_server.reset_counts();
        m_boxes->clear();
        download_to_end(*card);

        const QList<testsupport::RecordedRequest> asked = m_server.requests();
        QVERIFY(!asked.isEmpty());
        QCOMPARE(!asked.first().header("Range").isEmpty(), asks_range);
        if (!expected.isEmpty()) {
            expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
            QVERIFY(read_file(desktop() + QStringLiteral("/report.bin")) == expected);
            QCOMPARE(files_in(desktop()), QStringList{QStringLiteral("report.bin")});
        } else {
            expect_box(QMessageBox::Critical, QStringLiteral("下载失败"), QStringLiteral("下载错误: 续传数据与所请求的范围不符"));
            QVERIFY(read_file(partial) == v1.left(kept_after));
            QCOMPARE(files_in(desktop()), (QStringList{QStringLiteral("report.bin.part"), QStringLiteral("report.bin.part.json")}));
        }
    }

    // The service host alone cannot plant a partial that a later download takes for its own:
    // a card whose address ends in X.part.json (a valid note for X, as far as its content goes),
    // a second whose address ends in X.part, then the card of X itself.
    void planted_partial_is_never_resumed()
    {
        const QByteArray real = numbered_bytes(1000000);
        write_file(served(QStringLiteral("X.bin")), real);
        Route file = Route::file(served(QStringLiteral("X.bin")));
        file.headers = {{"ETag", "\"real\""}};
        m_server.set_route("/files/X.bin", file);
        const QString url = m_server.url(QStringLiteral("/files/X.bin"));
        m_server.set_route("/plant/X.bin.part.json",
                           Route::respond(200, compact({{"partial_download_of", url}, {"validator", "\"real\""},
                                                        {"total", double(real.size())}})));
        m_server.set_route("/plant/X.bin.part", Route::respond(200, QByteArray(600000, 'P')));

        for (const QString &path : {QStringLiteral("/plant/X.bin.part.json"), QStringLiteral("/plant/X.bin.part")}) {
            auto planting = download_card(m_server.url(path));
            m_boxes->clear();
            download_to_end(*planting);
            QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("下载成功"));
        }
        QCOMPARE(files_in(desktop()), (QStringList{QStringLiteral("X.bin_part"), QStringLiteral("X.bin_part.json")}));

        m_server.reset_counts();
        m_boxes->clear();
        auto card = download_card(url);
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QCOMPARE(m_server.requests().first().header("Range"), QByteArray());
        QVERIFY(read_file(desktop() + QStringLiteral("/X.bin")) == real);
    }

    // A kept partial is resumed by a later run of the same installation (the key is read again
    // from its folder), never by another installation's, whose notes are not ours: those are
    // left alone like any other file.
    void notes_belong_to_this_installation()
    {
        const QString ours = m_home->path() + QStringLiteral("/data");
        const QString theirs = m_home->path() + QStringLiteral("/other-data");
        const QByteArray original = numbered_bytes(300000);
        write_file(served(QStringLiteral("report.bin")), original);
        Route cut = Route::file(served(QStringLiteral("report.bin")));
        cut.cut_file_after = 100000;
        m_server.set_route("/report.bin", cut);
        const QString url = m_server.url(QStringLiteral("/report.bin"));
        PartialDownload::set_key_folder(ours);
        const qint64 kept = cut_download(url, desktop() + QStringLiteral("/report.bin.part"));
        QVERIFY(kept > 0);
        m_server.set_route("/report.bin", Route::file(served(QStringLiteral("report.bin"))));

        PartialDownload::set_key_folder(theirs);
        m_server.reset_counts();
        auto card = download_card(url);
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QCOMPARE(m_server.requests().first().header("Range"), QByteArray());
        QCOMPARE(QFileInfo(desktop() + QStringLiteral("/report.bin.part")).size(), kept);
        QVERIFY(QFileInfo::exists(desktop() + QStringLiteral("/report.bin.part.json")));

        PartialDownload::set_key_folder(ours);
        m_server.reset_counts();
        m_boxes->clear();
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), saved_as_text(QStringLiteral("report (1).bin")));
        QCOMPARE(m_server.requests().first().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
        QVERIFY(read_file(desktop() + QStringLiteral("/report (1).bin")) == original);
        QCOMPARE(files_in(desktop()), (QStringList{QStringLiteral("report (1).bin"), QStringLiteral("report.bin")}));
    }

    // Starting over removes the old bytes before the new note is written. Here the kept partial
    // cannot be opened for writing (it is a running program), while the file on the server has
    // changed: the new version must never be added to the old bytes, whatever the downloads end in.
    void starting_over_never_builds_on_old_bytes()
    {
        const QByteArray v1 = numbered_bytes(400000);
        write_file(served(QStringLiteral("tool.bin")), v1);
        Route cut = Route::file(served(QStringLiteral("tool.bin")));
        cut.cut_file_after = 150000;
        m_server.set_route("/tool.bin", cut);
        const QString url = m_server.url(QStringLiteral("/tool.bin"));
        const QString partial = desktop() + QStringLiteral("/tool.bin.part");
        QVERIFY(cut_download(url, partial) > 0);

        // The partial's bytes become a program's, which runs (and so cannot be written).
        QVERIFY(QFile::remove(partial));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), partial));
        QVERIFY(QFileInfo(partial).size() < v1.size());
        QVERIFY(QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcess busy;
        busy.start(partial, {QStringLiteral("60")});
        QVERIFY(busy.waitForStarted());
        QFile probe(partial);
        QVERIFY2(!probe.open(QIODevice::WriteOnly | QIODevice::Append), "the running program's file should refuse writing");

        const QByteArray v2 = v1.toUpper();
        write_file(served(QStringLiteral("tool.bin")), v2);
        {
            QFile file(served(QStringLiteral("tool.bin")));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        }
        m_server.set_route("/tool.bin", Route::file(served(QStringLiteral("tool.bin"))));
        auto card = download_card(url);
        m_boxes->clear();
        download_to_end(*card);
        const bool saved = m_boxes->boxes().first().title == QStringLiteral("下载成功");
        busy.kill();
        QVERIFY(busy.waitForFinished());
        if (!saved) {
            m_boxes->clear();
            download_to_end(*card);
            QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("下载成功"));
        }
        QVERIFY(read_file(desktop() + QStringLiteral("/tool.bin")) == v2);
    }

    // A partial that is not a plain file of our own is someone else's, even beside a note of
    // ours: a hard link to a file elsewhere would be written through (appended to when the file
    // is the same, emptied when it has changed), another user's file adopted. It is left alone,
    // and the download takes the next partial name.
    void partial_not_our_own_is_left_alone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("changed");  // the file on the server changed since the partial was kept
        QTest::newRow("hard link, same file") << QStringLiteral("hard link") << false;
        QTest::newRow("hard link, changed file") << QStringLiteral("hard link") << true;
        QTest::newRow("another user's file") << QStringLiteral("owner") << false;
    }

    void partial_not_our_own_is_left_alone()
    {
        QFETCH(QString, kind);
        QFETCH(bool, changed);
        const QByteArray original = numbered_bytes(300000);
        write_file(served(QStringLiteral("report.bin")), original);
        Route cut = Route::file(served(QStringLiteral("report.bin")));
        cut.cut_file_after = 100000;
        m_server.set_route("/report.bin", cut);
        const QString url = m_server.url(QStringLiteral("/report.bin"));
        const QString partial = desktop() + QStringLiteral("/report.bin.part");
        const qint64 kept = cut_download(url, partial);
        QVERIFY(kept > 0);

        QString elsewhere = partial;
        const QByteArray before = read_file(partial);
        if (kind == QLatin1String("hard link")) {
            elsewhere = served(QStringLiteral("elsewhere.bin"));
            QVERIFY(QFile::rename(partial, elsewhere));
            QVERIFY(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(partial).constData()) == 0);
        } else {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QVERIFY(::chown(QFile::encodeName(partial).constData(), 65534, 65534) == 0);
        }
        QByteArray expected = original;
        if (changed) {
            expected = original.toUpper();
            write_file(served(QStringLiteral("report.bin")), expected);
            QFile file(served(QStringLiteral("report.bin")));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        }
        m_server.set_route("/report.bin", Route::file(served(QStringLiteral("report.bin"))));
        m_server.reset_counts();
        auto card = download_card(url);
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QCOMPARE(m_server.requests().first().header("Range"), QByteArray());
        QVERIFY(read_file(desktop() + QStringLiteral("/report.bin")) == expected);
        QVERIFY(read_file(elsewhere) == before);
        QVERIFY(read_file(partial) == before);
    }

    // A cancel removes everything, also what an earlier attempt kept.
    void cancel_removes_what_was_kept()
    {
        write_file(served(QStringLiteral("big.bin")), numbered_bytes(400000));
        Route cut = Route::file(served(QStringLiteral("big.bin")));
        cut.cut_file_after = 100000;
        m_server.set_route("/big.bin", cut);
        const QString url = m_server.url(QStringLiteral("/big.bin"));
        QVERIFY(cut_download(url, desktop() + QStringLiteral("/big.bin.part")) > 0);

        Route slow = Route::file(served(QStringLiteral("big.bin")));
        slow.chunk_size = 4096;
        slow.chunk_delay_ms = 50;
        m_server.set_route("/big.bin", slow);
        auto card = download_card(url);
        card->handle_download();
        QTRY_VERIFY_WITH_TIMEOUT(card->download_progress && card->download_progress->value() >= 25, WAIT_MS);
        QCOMPARE(m_server.requests().last().header("Range").left(6), QByteArray("bytes="));
        card->download_progress->findChild<QPushButton *>()->click();
        QVERIFY(!card->download_thread);
        QCOMPARE(files_in(desktop()), QStringList());
        QCOMPARE(m_boxes->boxes().size(), 0);
    }

    // A file under the partial name that is not ours (a browser's leftover, say) is left alone;
    // the partial takes the next partial name, and resumes from there.
    void someone_elses_partial_is_left_alone()
    {
        const QByteArray original = numbered_bytes(300000);
        write_file(served(QStringLiteral("report.bin")), original);
        write_file(desktop() + QStringLiteral("/report.bin.part"), "a browser's leftover");
        write_file(desktop() + QStringLiteral("/report.bin (1).part.json"), "{\"mine\": true}");
        Route cut = Route::file(served(QStringLiteral("report.bin")));
        cut.cut_file_after = 100000;
        m_server.set_route("/report.bin", cut);
        const QString url = m_server.url(QStringLiteral("/report.bin"));

        const qint64 kept = cut_download(url, desktop() + QStringLiteral("/report.bin (2).part"));
        QVERIFY(kept > 0);
        m_server.set_route("/report.bin", Route::file(served(QStringLiteral("report.bin"))));
        m_server.reset_counts();
        auto card = download_card(url);
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QCOMPARE(m_server.requests().first().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
        QVERIFY(read_file(desktop() + QStringLiteral("/report.bin")) == original);
        QCOMPARE(read_file(desktop() + QStringLiteral("/report.bin.part")), QByteArray("a browser's leftover"));
        QCOMPARE(read_file(desktop() + QStringLiteral("/report.bin (1).part.json")), QByteArray("{\"mine\": true}"));
        QCOMPARE(files_in(desktop()).size(), 3);
    }

    // Names at the file system's limit: the partial and its note fit too, a failure keeps a
    // partial that a second attempt resumes, and a clash with an existing file still finds a
    // free name.
    void names_near_the_length_limit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");  // the next free name, cut to fit

        QTest::newRow("255 ASCII bytes") << QString(251, QLatin1Char('a')) + QStringLiteral(".bin")
                                         << QString(247, QLatin1Char('a')) + QStringLiteral(" (1).bin");
        QTest::newRow("255 UTF-8 bytes") << QString(84, QChar(0x62A5)) + QStringLiteral(".7z")
                                         << QString(82, QChar(0x62A5)) + QStringLiteral(" (1).7z");
        QTest::newRow("243 bytes") << QString(239, QLatin1Char('b')) + QStringLiteral(".bin")
                                   << QString(239, QLatin1Char('b')) + QStringLiteral(" (1).bin");
    }

    void names_near_the_length_limit()
    {
        QFETCH(QString, name);
        QFETCH(QString, next);
        QVERIFY(QFile::encodeName(name).size() <= 255);
        const QByteArray original = numbered_bytes(200000);
        write_file(served(QStringLiteral("long.bin")), original);
        Route cut = Route::file(served(QStringLiteral("long.bin")));
        cut.cut_file_after = 50000;
        // The client sends the name percent-encoded.
        const QByteArray path = "/n/" + QUrl::toPercentEncoding(name);
        m_server.set_route(path, cut);
        const QString url = m_server.url(QStringLiteral("/n/") + name);
        QCOMPARE(DownloadThread::file_name_for(url), name);

        auto card = download_card(url);
        download_to_end(*card);
        expect_box(QMessageBox::Critical, QStringLiteral("下载失败"), QStringLiteral("网络连接失败"));
        const QStringList kept = files_in(desktop());
        QCOMPARE(kept.size(), 2);  // the partial and its note
        for (const QString &file : kept)
            QVERIFY2(QFile::encodeName(file).size() <= 255, qPrintable(file));

        m_server.set_route(path, Route::file(served(QStringLiteral("long.bin"))));
        m_server.reset_counts();
        m_boxes->clear();
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), SUCCESS_TEXT);
        QVERIFY(!m_server.requests().first().header("Range").isEmpty());
        QVERIFY(read_file(desktop() + '/' + name) == original);
        QCOMPARE(files_in(desktop()), QStringList{name});

        m_boxes->clear();
        download_to_end(*card);
        expect_box(QMessageBox::Information, QStringLiteral("下载成功"), saved_as_text(next));
        QVERIFY(read_file(desktop() + '/' + next) == original);
    }

    // A compressed body whose announced length is the compressed one: the dialog stays, with
    // its cancel button, while more is written than announced.
    void compressed_body_longer_than_announced()
    {
        const QByteArray plain(8 * 1024 * 1024, 'z');
        const QByteArray packed = testsupport::gzip_compress(plain);
        Route held = Route::fault(Route::StallMidBody, plain);
        held.gzip = true;
        held.cut_after = packed.size() - 16;  // nearly all of it, then the server holds the rest
        m_server.set_route("/bomb.txt", held);

        auto card = download_card(m_server.url(QStringLiteral("/bomb.txt")));
        card->handle_download();
        QPointer<QProgressDialog> dialog = card->download_progress;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(desktop() + QStringLiteral("/bomb.txt.part")).size() > 4 * packed.size(),
                                 WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(dialog ? dialog->value() : -1, 99, WAIT_MS);
        QVERIFY(dialog->isVisible());
        auto *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel && cancel->isVisible());
        cancel->click();
        QVERIFY(!card->download_thread);
        QCOMPARE(files_in(desktop()), QStringList());
        QCOMPARE(m_boxes->boxes().size(), 0);
    }
};

QTEST_MAIN(DownloadTest)
#include "test_download.moc"
