// The last good catalogue on disk: the catalogue client against a real local server that goes
// away, comes back, refuses or breaks off, and the copies' files as other programs and damage
// leave them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "catalogue/cache_manager.h"
#include "catalogue/offline_copies.h"
#include "catalogue/services.h"
#include "support/catalogue_calls.h"
#include "support/fault_server.h"
#include "support/stdout_capture.h"

using testsupport::FaultServer;
using testsupport::Route;

Q_DECLARE_METATYPE(testsupport::Route)

namespace {

using testsupport::cache_key_of;
using testsupport::call_operation;
using testsupport::fallback_of;
using testsupport::J;
using testsupport::VanishingHost;
const QByteArray &NAV = testsupport::NAV_ROUTE;
const QByteArray &TOOLS = testsupport::TOOLS_ROUTE;
const QByteArray &NOTICE = testsupport::NOTICE_ROUTE;
const QByteArray &POSTER = testsupport::POSTER_ROUTE;
const QByteArray &CONTACT = testsupport::CONTACT_ROUTE;
const QList<QByteArray> &ROUTES = testsupport::CATALOGUE_ROUTES;

// A catalogue whose every answer carries `tag`, so that a test sees whose answer it got.
QByteArray body_of(const QByteArray &route, const QByteArray &tag)
{
    if (route == NAV)
        return J("{'success': true, 'data': [['<svg/>', '会员登录区域'], ['<svg/>', '工具") + tag + J("']]}");
    if (route == TOOLS)
        return J("{'success': true, 'data': {'会员登录区域': [{'icon_bg_color': '#fff', 'icon_emoji': '🧰', 'title': '卡片")
            + tag + J("', 'description': 'd', 'action_value': 'https://a/") + tag + J("'}]}}");
    if (route == NOTICE)
        return J("{'success': true, 'content': '公告") + tag + J("'}");
    return J("{'success': true, 'url': 'https://x.example/") + tag + J("'}");
}

// The identity under which DataService keeps a copy: the catalogue's address and the entry.
QString copy_key_of(const QByteArray &route)
{
    return DataService::api_base_url() + QLatin1Char('\n') + cache_key_of(route);
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList lines_starting(const QStringList &lines, const QString &prefix)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

// The child's part in two_programs_writing_at_once: saves `rounds` copies of one entry, each a
// payload of its own letter whose size changes from round to round.
int write_copies(const QString &folder, char letter, int rounds)
{
    offline_copies::set_folder(folder);
    for (int i = 0; i < rounds; ++i) {
        if (!offline_copies::save(QStringLiteral("shared entry"), QByteArray(1000 + (i * 7919) % 200000, letter)))
            return 1;
    }
    return 0;
}

}  // namespace

class OfflineCopiesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VanishingHost> m_host;

    FaultServer &server() { return *m_host->server(); }
    void serve_all(const QByteArray &tag)
    {
        for (const QByteArray &route : ROUTES)
            server().set_route(route, Route::respond(200, body_of(route, tag), {{"Content-Type", "application/json"}}));
    }
    static QString call(const QByteArray &route) { return call_operation(route); }
    static void forget_answers() { VanishingHost::forget_answers(); }
    void stop_host() { m_host->stop(); }

private slots:
    void init()
    {
        m_host = std::make_unique<VanishingHost>();
        QVERIFY(m_host->ready());
    }
    void cleanup() { m_host.reset(); }

    // Answers once, then the host is gone: every operation gives its last good answer instead
    // of its fallback, caches it, and names it a copy; nothing is written over it.
    void every_operation_falls_back_on_its_copy()
    {
        serve_all("A");
        QStringList answers;
        for (const QByteArray &route : ROUTES)
            answers << call(route);
        stop_host();
        forget_answers();
        for (int i = 0; i < ROUTES.size(); ++i) {
            const QByteArray &route = ROUTES.at(i);
            const QByteArray before = file_bytes(offline_copies::file_of(copy_key_of(route)));
            QVERIFY(!before.isEmpty());
            QCOMPARE(call(route), answers.at(i));
            QVERIFY2(answers.at(i) != fallback_of(route), route.constData());
            QVERIFY(DataService::copy_in_use(cache_key_of(route)).has_value());
            QVERIFY(cache_manager().get(cache_key_of(route)).isValid());
            QCOMPARE(file_bytes(offline_copies::file_of(copy_key_of(route))), before);
        }
        QVERIFY(DataService::oldest_copy_in_use()->secsTo(QDateTime::currentDateTimeUtc()) < 600);
    }

    void a_copy_stands_in_for_want_of_the_host_data()
    {
        QTest::addColumn<Route>("failure");
        QTest::newRow("status 500") << Route::respond(500, "oops");
        QTest::newRow("status 503") << Route::respond(503, "");
        QTest::newRow("reset before the answer") << Route::fault(Route::ResetBeforeHeaders);
        QTest::newRow("closed without an answer") << Route::fault(Route::CloseBeforeHeaders);
        QTest::newRow("broken off mid-answer") << Route::fault(Route::Truncate, body_of(NOTICE, "B"));
        QTest::newRow("no answer within the wait (10 s)") << Route::fault(Route::NeverAnswer);
    }
    void a_copy_stands_in_for_want_of_the_host()
    {
        QFETCH(Route, failure);
        serve_all("A");
        const QString good = call(NOTICE);
        forget_answers();
        server().set_route(NOTICE, failure);
        QCOMPARE(call(NOTICE), good);
        QVERIFY(DataService::copy_in_use(CacheManager::KEY_NOTICE).has_value());
    }

    // An answer from the host itself is its word: the fallback (with the line, where the
    // operation writes one), no copy in its place, and the copy stays as it was.
    void the_host_own_word_keeps_the_fallback_data()
    {
        QTest::addColumn<Route>("answer");
        QTest::newRow("status 404") << Route::respond(404, "no");
        QTest::newRow("success false") << Route::respond(200, J("{'success': false, 'content': 'x'}"));
        QTest::newRow("not JSON") << Route::respond(200, "<html>maintenance</html>");
        QTest::newRow("payload missing") << Route::respond(200, J("{'success': true}"));
        QTest::newRow("redirected for ever") << Route::fault(Route::RedirectLoop);
    }
    void the_host_own_word_keeps_the_fallback()
    {
        QFETCH(Route, answer);
        serve_all("A");
        call(NOTICE);
        forget_answers();
        const QString file = offline_copies::file_of(copy_key_of(NOTICE));
        const QByteArray before = file_bytes(file);
        server().set_route(NOTICE, answer);
        QCOMPARE(call(NOTICE), DataService::NOTICE_FALLBACK);
        QVERIFY(!DataService::copy_in_use(CacheManager::KEY_NOTICE).has_value());
        QVERIFY(!cache_manager().exists(CacheManager::KEY_NOTICE));
        QCOMPARE(file_bytes(file), before);
    }

    void a_damaged_copy_is_ignored_and_reported_once_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("a payload byte changed") << 0;
        QTest::newRow("cut short") << 1;
        QTest::newRow("empty") << 2;
        QTest::newRow("not a copy at all") << 3;
    }
    void a_damaged_copy_is_ignored_and_reported_once()
    {
        QFETCH(int, damage);
        serve_all("A");
        call(NAV);
        stop_host();
        forget_answers();
        const QString file = offline_copies::file_of(copy_key_of(NAV));
        QByteArray bytes = file_bytes(file);
        switch (damage) {
        case 0: bytes[bytes.size() - 3] = bytes.at(bytes.size() - 3) ^ 0x20; break;
        case 1: bytes.chop(5); break;
        case 2: bytes.clear(); break;
        default: bytes = "<svg/>\n"; break;
        }
        QVERIFY(write_file(file, bytes));

        testsupport::StdoutCapture capture;
        QCOMPARE(call(NAV), QString());
        QCOMPARE(call(NAV), QString());
        const QStringList lines = capture.lines();
        // The operation's own line each time, and the damage once.
        QCOMPARE(lines_starting(lines, QStringLiteral("获取远程导航项失败: ")).size(), 2);
        const QStringList damaged = lines_starting(lines, QStringLiteral("离线内容已损坏，已忽略: "));
        QCOMPARE(damaged.size(), 1);
        QVERIFY2(damaged.first().contains(QDir::toNativeSeparators(file)), qPrintable(damaged.first()));
        QVERIFY(!DataService::copy_in_use(CacheManager::KEY_NAV_ITEMS).has_value());
    }

    void a_copy_serves_for_thirty_days_data()
    {
        QTest::addColumn<qint64>("age_hours");
        QTest::addColumn<bool>("used");
        QTest::newRow("29 days") << qint64(29 * 24) << true;
        QTest::newRow("30 days less an hour") << qint64(30 * 24 - 1) << true;
        QTest::newRow("31 days") << qint64(31 * 24) << false;
        QTest::newRow("a year") << qint64(365 * 24) << false;
    }
    void a_copy_serves_for_thirty_days()
    {
        QFETCH(qint64, age_hours);
        QFETCH(bool, used);
        stop_host();
        const QDateTime saved = QDateTime::currentDateTimeUtc().addSecs(-age_hours * 3600);
        QVERIFY(offline_copies::save(copy_key_of(NOTICE), body_of(NOTICE, "old"), saved));
        QCOMPARE(call(NOTICE), used ? QStringLiteral("公告old") : DataService::NOTICE_FALLBACK);
        if (used)
            QCOMPARE(DataService::copy_in_use(CacheManager::KEY_NOTICE)->toMSecsSinceEpoch(), saved.toMSecsSinceEpoch());
    }

    // The host comes back: a refresh asks it afresh for every entry a copy stands in for, and
    // its answers replace the copies in the cache and on disk. A section it now refuses goes.
    void the_refresh_replaces_copies_when_the_host_answers_again()
    {
        serve_all("A");
        for (const QByteArray &route : ROUTES)
            call(route);
        stop_host();
        forget_answers();
        for (const QByteArray &route : ROUTES)
            call(route);
        QCOMPARE(int(DataService::copies_in_use().size()), ROUTES.size());
        QVERIFY(!DataService::refresh_copies());  // still gone
        QCOMPARE(int(DataService::copies_in_use().size()), ROUTES.size());

        QVERIFY(m_host->restart());
        serve_all("B");
        server().set_route(CONTACT, Route::respond(200, J("{'success': false}")));
        testsupport::StdoutCapture capture;
        QVERIFY(DataService::refresh_copies());
        QVERIFY(DataService::copies_in_use().empty());
        QVERIFY(capture.lines().contains(QStringLiteral("服务器已恢复，离线内容已更新")));
        for (const QByteArray &route : {NAV, TOOLS, NOTICE, POSTER}) {
            QVERIFY2(call(route).contains(QLatin1Char('B')), route.constData());
            const std::optional<offline_copies::Copy> copy = offline_copies::load(copy_key_of(route));
            QVERIFY(copy && copy->payload.contains("B"));
        }
        // Refused now: the host's word, and the copy on disk untouched.
        QCOMPARE(call(CONTACT), QString());
        QVERIFY(offline_copies::load(copy_key_of(CONTACT))->payload.contains("A"));
        QCOMPARE(server().request_count(CONTACT), 2);
    }

    // Copies from one address never stand in for another's.
    void a_copy_belongs_to_its_address()
    {
        serve_all("A");
        call(NOTICE);
        DataService::set_api_base_url_for_testing(
            QStringLiteral("http://127.0.0.1:%1/api.php").arg(FaultServer::closed_port()));
        forget_answers();
        QCOMPARE(call(NOTICE), DataService::NOTICE_FALLBACK);
    }

    // Without a folder nothing is kept, and a lost host gives the fallback as always.
    void without_a_folder_nothing_is_kept()
    {
        DataService::set_copies_folder(QString());
        serve_all("A");
        call(NOTICE);
        stop_host();
        forget_answers();
        QCOMPARE(call(NOTICE), DataService::NOTICE_FALLBACK);
        QVERIFY(!QFileInfo::exists(m_host->copies_folder()));
    }

    // The folder stays within its bound: the oldest copies of other entries make room, and a
    // payload over the cap is not kept at all.
    void the_folder_stays_within_its_bound()
    {
        const QByteArray big(30 * 1024 * 1024, 'x');
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 4; ++i)
            QVERIFY(offline_copies::save(QStringLiteral("entry %1").arg(i), big, now.addSecs(i)));
        qint64 total = 0;
        const QFileInfoList files = QDir(offline_copies::folder()).entryInfoList(QDir::Files);
        for (const QFileInfo &info : files)
            total += info.size();
        QVERIFY2(total <= offline_copies::MAX_TOTAL_BYTES, qPrintable(QString::number(total)));
        QVERIFY(!offline_copies::load(QStringLiteral("entry 0")));
        QVERIFY(offline_copies::load(QStringLiteral("entry 3")));
        QVERIFY(!offline_copies::save(QStringLiteral("too big"), QByteArray(offline_copies::MAX_FILE_BYTES + 1, 'x')));
        QVERIFY(!QFile::exists(offline_copies::file_of(QStringLiteral("too big"))));
    }

    // Two programs keep the same entry at once, as fast as they can, while this one reads it:
    // every reading is one program's whole copy, never a mix and never a damaged file.
    void two_programs_writing_at_once()
    {
        const QString folder = offline_copies::folder();
        QList<QProcess *> writers;
        for (const char *letter : {"a", "b"}) {
            auto *writer = new QProcess(this);
            writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer->start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--write-copies"), folder, QString::fromLatin1(letter), QStringLiteral("400")});
            QVERIFY(writer->waitForStarted(10000));
            writers << writer;
        }
        int readings = 0;
        int mixed = 0;
        QStringList lines;
        {
            testsupport::StdoutCapture capture;  // the test's own verdicts wait until it ends
            const auto all_done = [&] {
                for (QProcess *writer : writers) {
                    if (writer->state() != QProcess::NotRunning)
                        return false;
                }
                return true;
            };
            QElapsedTimer clock;
            clock.start();
            while (!all_done() && clock.elapsed() < 300000) {
                if (const std::optional<offline_copies::Copy> copy = offline_copies::load(QStringLiteral("shared entry"))) {
                    const char letter = copy->payload.at(0);
                    if ((letter != 'a' && letter != 'b') || copy->payload.count(letter) != copy->payload.size())
                        ++mixed;
                    ++readings;
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            lines = capture.lines();
        }
        for (QProcess *writer : writers) {
            QVERIFY(writer->state() == QProcess::NotRunning || writer->waitForFinished(300000));
            QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
            QCOMPARE(writer->exitCode(), 0);
        }
        QVERIFY(readings > 0);
        QCOMPARE(mixed, 0);
        QCOMPARE(lines, QStringList());
        QVERIFY(offline_copies::load(QStringLiteral("shared entry")).has_value());
        // Nothing but the one file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 5 && QByteArray(argv[1]) == "--write-copies")
        return write_copies(QString::fromLocal8Bit(argv[2]), argv[3][0], QByteArray(argv[4]).toInt());
    QCoreApplication app(argc, argv);
    OfflineCopiesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_offline_copies.moc"
