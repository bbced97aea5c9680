// The service side as an operator deploys it, all of it real and all of it processes of this test:
// the demo catalogue exported as static files, nginx serving them with the shipped configuration,
// and two reference hosts behind it that keep the feedback in one PostgreSQL server. Checks that
// the deployment answers what a single host answers, refuses in JSON, passes feedback through to
// the shared store, and that a database password never reaches a log.
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <signal.h>

#include <memory>
#include <vector>

#include "support/deployment.h"
#include "support/http_exchange.h"
#include "support/test_env.h"

using testsupport::Answer;
using testsupport::Deployment;
using testsupport::ReferenceHost;

namespace {

QString demo_dir()
{
    return testsupport::source_dir() + QStringLiteral("/host/demo");
}

QByteArray raw_request(const QByteArray &method, const QByteArray &target, const QByteArray &extra_headers = {})
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Connection: close\r\n\r\n";
}

Answer post_feedback(const QString &base_url, const QString &contact, const QString &content)
{
    return testsupport::http(base_url + QStringLiteral("/feedback_api.php"), "POST",
        testsupport::form({{"action", QStringLiteral("add_feedback")}, {"contact", contact}, {"content", content}}),
        {{"Content-Type", "application/x-www-form-urlencoded"}});
}

// A password with a character that URLs escape, so it has a raw and a decoded form.
const QString kPassword = QStringLiteral("Pw-8f3%2Fsecret");
const QString kDecodedPassword = QStringLiteral("Pw-8f3/secret");

bool shows_password(const QByteArray &text)
{
    return text.contains(kPassword.toUtf8()) || text.contains(kDecodedPassword.toUtf8());
}

bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What `toolbox_host list-feedback` lists for a database, one entry a line.
QStringList listed_feedback(const QString &url)
{
    QProcess list;
    list.start(testsupport::host_exe(), {QStringLiteral("list-feedback"), QStringLiteral("--db"), url});
    list.waitForFinished(20000);
    return QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A host of this test's own, on a database of its own in the deployment's server.
bool serve_on_database(ReferenceHost &host, testsupport::PostgresServer &server, const QString &name)
{
    return server.create_database(name)
        && host.serve({QStringLiteral("--catalogue"), demo_dir(), QStringLiteral("--db"), server.url(name, kPassword)});
}

}  // namespace

class TestDeployment : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void serves_what_a_host_serves_data();
    void serves_what_a_host_serves();
    void answers_ranges_with_cache_headers();
    void refuses_in_json_data();
    void refuses_in_json();
    void feedback_reaches_the_shared_store();
    void hosts_started_together_share_one_store();
    void database_password_never_shown_data();
    void database_password_never_shown();
    void serves_long_names_and_unknown_types_like_a_host();
    void renderer_takes_values_as_text_data();
    void renderer_takes_values_as_text();
    void store_failures_stay_in_the_hosts_log();
    void first_post_after_a_database_restart_is_kept();
    void frozen_database_fails_posts_in_time_and_keeps_none();

private:
    Deployment m_deployment;
};

void TestDeployment::initTestCase()
{
    QVERIFY2(m_deployment.start(0), qPrintable(m_deployment.error()));
}

void TestDeployment::cleanupTestCase()
{
    m_deployment.stop();
}

void TestDeployment::serves_what_a_host_serves_data()
{
    QTest::addColumn<QByteArray>("target");
    for (const char *action : {"nav_items", "tool_data", "notice_content", "poster_image", "contact_url"})
        QTest::newRow(action) << QByteArray("/api.php?action=") + action;
    for (const char *file : {"pictures/poster.png", "pictures/summer_picks.jpg", "texts/listing_guide_utf8.txt",
             "texts/customs_notes_gbk.txt", "downloads/operations_toolkit.zip", "downloads/shipping_rates.csv"})
        QTest::newRow(file) << QByteArray("/media/") + file;
}

void TestDeployment::serves_what_a_host_serves()
{
    // The hosts name nginx as their public address, so their answers are what the export must hold.
    QFETCH(QByteArray, target);
    const Answer host = testsupport::raw_get(m_deployment.host(0).port(), target);
    const Answer nginx = testsupport::raw_get(m_deployment.port(), target);
    QCOMPARE(host.status, 200);
    QCOMPARE(nginx.status, 200);
    QCOMPARE(nginx.header("Content-Type"), host.header("Content-Type"));
    QVERIFY(nginx.body == host.body);
    QVERIFY(m_deployment.request_log().contains(QStringLiteral("GET %1 200").arg(QString::fromUtf8(target))));
}

void TestDeployment::answers_ranges_with_cache_headers()
{
    const QByteArray file = "/media/downloads/operations_toolkit.zip";
    const Answer whole = testsupport::raw_get(m_deployment.port(), file);
    const Answer part = testsupport::raw_exchange(m_deployment.port(), raw_request("GET", file, "Range: bytes=10-19\r\n"));
    QCOMPARE(part.status, 206);
    QCOMPARE(part.header("Content-Range"), "bytes 10-19/" + QByteArray::number(whole.body.size()));
    QVERIFY(part.body == whole.body.mid(10, 10));
    QVERIFY(whole.header("Cache-Control").startsWith("public, max-age="));
    QVERIFY(whole.has_header("ETag"));

    // Catalogue answers are checked back with their ETag, and compressed for clients that take gzip.
    const Answer answer = testsupport::raw_exchange(
        m_deployment.port(), raw_request("GET", "/api.php?action=tool_data", "Accept-Encoding: gzip\r\n"));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Cache-Control"), QByteArray("no-cache"));
    QCOMPARE(answer.header("Content-Encoding"), QByteArray("gzip"));
    const QByteArray contact = "/api.php?action=contact_url";
    const QByteArray tag = testsupport::raw_get(m_deployment.port(), contact).header("ETag");
    QVERIFY(!tag.isEmpty());
    QCOMPARE(testsupport::raw_exchange(m_deployment.port(), raw_request("GET", contact, "If-None-Match: " + tag + "\r\n"))
                 .status,
        304);
}

void TestDeployment::refuses_in_json_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown action") << raw_request("GET", "/api.php?action=drop") << 400;
    QTest::newRow("no action") << raw_request("GET", "/api.php") << 400;
    QTest::newRow("POST to the catalogue") << raw_request("POST", "/api.php?action=nav_items", "Content-Length: 0\r\n")
                                           << 405;
    QTest::newRow("GET of the feedback") << raw_request("GET", "/feedback_api.php") << 405;
    QTest::newRow("unknown path") << raw_request("GET", "/admin") << 404;
    QTest::newRow("missing media") << raw_request("GET", "/media/none.png") << 404;
    QTest::newRow("exported answer by its file") << raw_request("GET", "/api/nav_items.json") << 404;
    QTest::newRow("up out of the media") << raw_request("GET", "/media/../media_charsets.map") << 404;
    QTest::newRow("hidden name") << raw_request("GET", "/media/.toolbox-export") << 403;
    // Folders are no resources: no listing, and no redirect to the name with a slash.
    QTest::newRow("a media folder") << raw_request("GET", "/media/pictures") << 404;
    QTest::newRow("a media folder with its slash") << raw_request("GET", "/media/pictures/") << 404;
    QTest::newRow("the media root") << raw_request("GET", "/media/") << 404;
    QTest::newRow("range past the end") << raw_request("GET", "/media/pictures/poster.png", "Range: bytes=99999999-\r\n")
                                        << 416;
    QTest::newRow("not HTTP") << QByteArray("GARBAGE\r\n\r\n") << 400;
    // nginx holds bodies to its own limit: such a request never reaches a host.
    QTest::newRow("body over 1 MiB") << "POST /feedback_api.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                        "application/x-www-form-urlencoded\r\nContent-Length: 2097152\r\n\r\n"
            + QByteArray(2 << 20, 'a')
                                     << 413;
}

void TestDeployment::refuses_in_json()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const Answer answer = testsupport::raw_exchange(m_deployment.port(), request);
    QCOMPARE(answer.status, status);
    QVERIFY2(testsupport::is_json_refusal(answer), answer.body.constData());
    for (int i = 0; i < m_deployment.host_count(); ++i)
        QVERIFY(!m_deployment.host(i).stdout_lines().contains("POST /feedback_api.php 413"));
}

void TestDeployment::feedback_reaches_the_shared_store()
{
    const QString marker = QStringLiteral("经由nginx %1").arg(QDateTime::currentMSecsSinceEpoch());
    QSet<qint64> ids;
    for (int i = 0; i < 6; ++i) {
        const Answer answer = post_feedback(m_deployment.base_url(), QStringLiteral("wx-%1").arg(i),
            QStringLiteral("%1 第%2条建议，足够十个字").arg(marker).arg(i));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json().value(QStringLiteral("success")), QJsonValue(true));
        ids.insert(answer.json().value(QStringLiteral("id")).toVariant().toLongLong());
    }
    QCOMPARE(ids.size(), 6);
    // The hosts' own rule, whichever host takes it.
    const Answer refused = post_feedback(m_deployment.base_url(), QString(), QStringLiteral("太短"));
    QCOMPARE(refused.status, 200);
    QCOMPARE(refused.json().value(QStringLiteral("message")).toString(), QStringLiteral("建议内容至少需要10个字"));

    // nginx shares the posts out, and every host writes into the one store.
    for (int i = 0; i < m_deployment.host_count(); ++i)
        QTRY_VERIFY(m_deployment.host(i).stdout_lines().contains("POST /feedback_api.php 200"));
    const QStringList listed = m_deployment.list_feedback().split(QLatin1Char('\n')).filter(marker);
    QCOMPARE(listed.size(), 6);
    for (int i = 0; i < 6; ++i)
        QVERIFY2(listed[i].endsWith(QStringLiteral("第%1条建议，足够十个字\twx-%1").arg(i)), qPrintable(listed[i]));
}

void TestDeployment::hosts_started_together_share_one_store()
{
    // Three hosts meet an empty database at the same moment; each must find or make the table.
    QVERIFY(m_deployment.database().create_database(QStringLiteral("together")));
    const QString url = m_deployment.database().url(QStringLiteral("together"));
    std::vector<std::unique_ptr<QProcess>> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.push_back(std::make_unique<QProcess>());
        hosts.back()->start(testsupport::host_exe(), {QStringLiteral("serve"), QStringLiteral("--catalogue"), demo_dir(),
                                                         QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), url});
    }
    static const QRegularExpression listening(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)\\n"));
    QList<quint16> ports;
    for (auto &host : hosts) {
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(QString::fromUtf8(out += host->readAllStandardOutput())).hasMatch()
                || host->state() == QProcess::NotRunning,
            20000);
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out));
        QVERIFY2(match.hasMatch(), host->readAllStandardError().constData());
        ports << quint16(match.captured(1).toUInt());
    }
    for (const quint16 port : ports) {
        const Answer answer = post_feedback(QStringLiteral("http://127.0.0.1:%1").arg(port), QString(),
            QStringLiteral("同时启动的第%1台主机收到的建议").arg(port));
        QCOMPARE(answer.json().value(QStringLiteral("success")), QJsonValue(true));
    }
    for (auto &host : hosts) {
        host->terminate();
        QVERIFY(host->waitForFinished(20000));
        QCOMPARE(host->exitCode(), 0);
    }
    QProcess list;
    list.start(testsupport::host_exe(), {QStringLiteral("list-feedback"), QStringLiteral("--db"), url});
    QVERIFY(list.waitForFinished(20000));
    QCOMPARE(list.readAllStandardOutput().count('\n'), 3);
}

void TestDeployment::database_password_never_shown_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("works");
    testsupport::PostgresServer &database = m_deployment.database();
    QTest::newRow("accepted") << database.url(QStringLiteral("postgres"), kPassword) << true;
    QTest::newRow("no server on the port") << QStringLiteral("postgresql://toolbox:%1@127.0.0.1:%2/postgres")
                                                  .arg(kPassword)
                                                  .arg(testsupport::free_port())
                                           << false;
    QTest::newRow("no such database") << database.url(QStringLiteral("missing"), kPassword) << false;
    QTest::newRow("password as a parameter")
        << QStringLiteral("postgresql://toolbox@127.0.0.1:%1/missing?password=%2").arg(database.port()).arg(kPassword)
        << false;
    QTest::newRow("malformed") << QStringLiteral("postgresql://toolbox:%1%zz@127.0.0.1:port/x").arg(kPassword) << false;
}

void TestDeployment::database_password_never_shown()
{
    QFETCH(QString, url);
    QFETCH(bool, works);
    ReferenceHost host;
    if (works) {
        QVERIFY2(host.serve({QStringLiteral("--catalogue"), demo_dir(), QStringLiteral("--db"), url}), host.err().constData());
        QCOMPARE(post_feedback(host.base_url(), QString(), QStringLiteral("带密码的地址也能存下建议")).status, 200);
        QVERIFY(host.stop_with(SIGTERM));
    } else {
        QVERIFY(host.serve_expecting_failure({QStringLiteral("--catalogue"), demo_dir(), QStringLiteral("--port"),
                    QStringLiteral("0"), QStringLiteral("--db"), url})
            > 0);
        QVERIFY2(host.err().contains("***"), host.err().constData());
    }
    QVERIFY2(!shows_password(host.out() + host.err()), (host.out() + host.err()).constData());

    QProcess list;
    list.start(testsupport::host_exe(), {QStringLiteral("list-feedback"), QStringLiteral("--db"), url});
    QVERIFY(list.waitForFinished(20000));
    QCOMPARE(list.exitCode() == 0, works);
    const QByteArray listed = list.readAllStandardOutput() + list.readAllStandardError();
    QVERIFY2(!shows_password(listed), listed.constData());
}

void TestDeployment::serves_long_names_and_unknown_types_like_a_host()
{
    // Names of 14 Chinese characters and more make keys longer than nginx's default map buckets;
    // files of unknown or no extension are plain bytes to both.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("catalogue"));
    QVERIFY(write_file(root + "/catalogue.json", read_file(demo_dir() + "/catalogue.json")));
    for (const QString &icon : QDir(demo_dir() + "/icons").entryList(QDir::Files))
        QVERIFY(write_file(root + "/icons/" + icon, read_file(demo_dir() + "/icons/" + icon)));
    const QStringList files{QStringLiteral("texts/跨境电商运营工具使用说明第一部分合集.txt"),
        QStringLiteral("texts/跨境电商运营工具使用说明第二部分合集/更长的目录名称也一样能够找到.txt"),
        QStringLiteral("downloads/LICENSE"), QStringLiteral("downloads/table.xyz")};
    for (const QString &file : files)
        QVERIFY(write_file(root + "/media/" + file, QStringLiteral("文件 %1 的内容").arg(file).toUtf8()));

    const quint16 public_port = testsupport::free_port();
    const QString public_url = QStringLiteral("http://127.0.0.1:%1").arg(public_port);
    QProcess exporter;
    exporter.start(testsupport::host_exe(), {QStringLiteral("export"), QStringLiteral("--catalogue"), root,
                                                QStringLiteral("--out"), dir.filePath(QStringLiteral("export")),
                                                QStringLiteral("--public-url"), public_url});
    QVERIFY(exporter.waitForFinished(60000));
    QVERIFY2(exporter.exitCode() == 0, exporter.readAllStandardError().constData());
    QVERIFY(testsupport::open_for_reading(dir.path()));
    ReferenceHost host;
    QVERIFY2(host.serve({QStringLiteral("--catalogue"), root, QStringLiteral("--db"), QStringLiteral(":memory:"),
                 QStringLiteral("--public-url"), public_url}),
        host.err().constData());
    testsupport::NginxServer nginx;
    QVERIFY2(nginx.start(public_port, dir.filePath(QStringLiteral("export")),
                 {QStringLiteral("127.0.0.1:%1").arg(host.port())}),
        qPrintable(nginx.error()));

    for (const QString &file : files) {
        const QByteArray target = "/media/" + QUrl::toPercentEncoding(file, "/");
        const Answer direct = testsupport::raw_get(host.port(), target);
        const Answer proxied = testsupport::raw_get(nginx.port(), target);
        QVERIFY2(direct.status == 200 && proxied.status == 200, qPrintable(file));
        QVERIFY2(proxied.header("Content-Type") == direct.header("Content-Type"),
            (file.toUtf8() + ": " + proxied.header("Content-Type") + " / " + direct.header("Content-Type")).constData());
        QVERIFY(proxied.body == direct.body);
    }
    QCOMPARE(testsupport::raw_get(host.port(), "/media/downloads/LICENSE").header("Content-Type"),
        QByteArray("application/octet-stream"));
}

void TestDeployment::renderer_takes_values_as_text_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");  // empty: the value is refused
    // A placeholder's name inside a value is text, not a second placeholder.
    QTest::newRow("placeholder in the export folder")
        << "--export" << "/srv/x@LISTEN@y" << "include /srv/x@LISTEN@y/media_charsets.map;";
    QTest::newRow("placeholder in the run folder") << "--run-dir" << "/srv/@EXPORT_DIR@" << "pid /srv/@EXPORT_DIR@/nginx.pid;";
    QTest::newRow("an at sign alone") << "--export" << "/srv/a@b" << "root /srv/a@b;";
    // "include" would take these as a wildcard.
    QTest::newRow("star") << "--export" << "/srv/export*" << QString();
    QTest::newRow("question mark") << "--export" << "/srv/ex?ort" << QString();
    QTest::newRow("bracket") << "--run-dir" << "/srv/run[1]" << QString();
}

void TestDeployment::renderer_takes_values_as_text()
{
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, line);
    QStringList arguments{testsupport::source_dir() + QStringLiteral("/deploy/render_nginx_conf.sh"),
        QStringLiteral("--listen"), QStringLiteral("127.0.0.1:8080"), QStringLiteral("--host"),
        QStringLiteral("127.0.0.1:18765"), QStringLiteral("--export"), QStringLiteral("/srv/export"),
        QStringLiteral("--run-dir"), QStringLiteral("/srv/run")};
    arguments[arguments.indexOf(option) + 1] = value;
    QProcess render;
    render.start(QStringLiteral("bash"), arguments);
    QVERIFY(render.waitForFinished(20000));
    const QString out = QString::fromUtf8(render.readAllStandardOutput());
    if (line.isEmpty()) {
        QCOMPARE(render.exitCode(), 2);
        QVERIFY(out.isEmpty());
        return;
    }
    QCOMPARE(render.exitCode(), 0);
    QVERIFY2(out.contains(line), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("listen 127.0.0.1:8080 backlog=1024;")));
    QVERIFY(!out.contains(QStringLiteral("@MAP_HASH")));
}

void TestDeployment::store_failures_stay_in_the_hosts_log()
{
    // The client learns that its post was not kept; which database, where and as whom is for the
    // operator, in the host's log.
    testsupport::PostgresServer &server = m_deployment.database();
    ReferenceHost host;
    QVERIFY2(serve_on_database(host, server, QStringLiteral("failing")), host.err().constData());
    QCOMPARE(post_feedback(host.base_url(), QString(), QStringLiteral("数据库还在时的一条建议")).status, 200);
    server.stop();
    const Answer refused = post_feedback(host.base_url(), QString(), QStringLiteral("数据库停了以后的一条建议"));
    QVERIFY(server.start_again());
    QVERIFY(refused.status >= 500);
    QVERIFY2(testsupport::is_json_refusal(refused), refused.body.constData());
    const QByteArray message = refused.json().value(QStringLiteral("message")).toString().toUtf8();
    QCOMPARE(message, QStringLiteral("建议暂时无法保存，请稍后再试").toUtf8());
    for (const QByteArray &detail : {QByteArray("127.0.0.1"), QByteArray::number(server.port()), QByteArray("toolbox"),
             QByteArray("failing"), QByteArray("postgres")})
        QVERIFY2(!refused.body.contains(detail), refused.body.constData());
    host.collect();
    QTRY_VERIFY_WITH_TIMEOUT((host.collect(), host.err().contains("feedback not stored")), 10000);
    QVERIFY2(host.err().contains(QByteArray::number(server.port())), host.err().constData());
    QVERIFY2(!shows_password(host.err()), host.err().constData());
}

void TestDeployment::first_post_after_a_database_restart_is_kept()
{
    // The restart closes the host's connection; the host finds out before its statement is sent.
    testsupport::PostgresServer &server = m_deployment.database();
    ReferenceHost host;
    QVERIFY2(serve_on_database(host, server, QStringLiteral("restarted")), host.err().constData());
    QCOMPARE(post_feedback(host.base_url(), QString(), QStringLiteral("重启之前收到的一条建议")).status, 200);
    server.stop();
    QVERIFY(server.start_again());
    const Answer answer = post_feedback(host.base_url(), QString(), QStringLiteral("重启之后的第一条建议"));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json().value(QStringLiteral("success")), QJsonValue(true));
    const QStringList listed = listed_feedback(server.url(QStringLiteral("restarted")));
    QCOMPARE(listed.size(), 2);
    QVERIFY(listed.last().contains(QStringLiteral("重启之后的第一条建议")));
}

void TestDeployment::frozen_database_fails_posts_in_time_and_keeps_none()
{
    // A database that hangs (here: stopped for 20 s) must not hold a post past nginx's 15 s, and a
    // post answered as failed must not be stored once the database goes on.
    testsupport::PostgresServer &server = m_deployment.database();
    ReferenceHost host;
    QVERIFY2(serve_on_database(host, server, QStringLiteral("frozen")), host.err().constData());
    QCOMPARE(post_feedback(host.base_url(), QString(), QStringLiteral("冻结之前收到的一条建议")).status, 200);
    server.freeze(true);
    QTimer thaw;
    thaw.setSingleShot(true);
    QObject::connect(&thaw, &QTimer::timeout, [&server] { server.freeze(false); });
    thaw.start(20000);
    QElapsedTimer clock;
    clock.start();
    const Answer answer = post_feedback(host.base_url(), QString(), QStringLiteral("数据库冻结期间的一条建议"));
    const qint64 waited = clock.elapsed();
    QVERIFY2(answer.status == 503 && waited < 14000,
        qPrintable(QStringLiteral("%1 after %2 ms").arg(answer.status).arg(waited)));
    QVERIFY(testsupport::is_json_refusal(answer));
    // Once the database goes on, what it had of the post is rolled back, and the host connects anew.
    QTRY_VERIFY_WITH_TIMEOUT(!thaw.isActive(), 30000);
    bool kept = false;
    for (const QDeadlineTimer until(20000); !kept && !until.hasExpired();) {
        const Answer after = post_feedback(host.base_url(), QString(), QStringLiteral("数据库解冻之后的一条建议"));
        kept = after.status == 200 && after.json().value(QStringLiteral("success")) == QJsonValue(true);
        if (!kept)
            QTest::qWait(200);
    }
    QVERIFY(kept);
    const QStringList listed = listed_feedback(server.url(QStringLiteral("frozen")));
    QVERIFY2(listed.filter(QStringLiteral("冻结期间")).isEmpty(), qPrintable(listed.join('\n')));
    QCOMPARE(listed.filter(QStringLiteral("解冻之后")).size(), 1);
}

QTEST_GUILESS_MAIN(TestDeployment)
#include "test_deployment.moc"
