// Every kind of request the program makes goes the way the one proxy decision says: through a
// real squid (open, or asking for a password) or a real SOCKS5 proxy, both processes of the
// test, or directly. The proxies' own logs show which requests they carried. A proxy that
// refuses or cannot be reached ends each request in its consumer's outcome for a lost
// connection, with a line that names the proxy and never its user or password. The settings
// file's choice, and the GUI thread, which never asks the system and never waits for it.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkProxyQuery>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "media/media_engine.h"
#include "net/http_client.h"
#include "net/proxy_resolver.h"
#include "net/proxy_settings.h"
#include "support/clip_factory.h"
#include "support/fault_server.h"
#include "support/image_bytes.h"
#include "support/message_boxes.h"
#include "support/proxy_servers.h"
#include "support/stderr_log.h"
#include "support/stdout_capture.h"
#include "support/window_leaks.h"
#include "video/video_duration_thread.h"
#include "widgets/download_thread.h"
#include "widgets/image_dialog.h"
#include "widgets/text_dialog.h"

using net::Proxy;
using net::ProxyResolver;
using net::ProxySettings;
using testsupport::FaultServer;
using testsupport::Route;
using video::MediaEngine;

namespace {

const QString USER = QStringLiteral("toolbox-proxy-user");
const QString PASSWORD = QStringLiteral("s3cret-proxy-pass");
const QString WRONG_PASSWORD = QStringLiteral("wrong-proxy-pass");
// Time enough for any consumer under a heavy load; far below none of their own time-outs.
constexpr int OUTCOME_WAIT_MS = 60000;
// A request to a proxy that refuses connections is refused, not waited out: it ends before the
// shortest wait any consumer would give it (the catalogue's and the engine's 10 s).
constexpr int REFUSED_AT_MOST_MS = DataService::WAIT_TIMEOUT_MS;

// What each kind of request fetches, and where it shows in the server's and the proxies' logs.
enum class Kind { Catalogue, Poster, Picture, Text, Download, Probe, VideoStream, Feedback };

const char *path_of(Kind kind)
{
    switch (kind) {
    case Kind::Catalogue:
        return "/api.php?action=nav_items";
    case Kind::Poster:
        return "/poster.png";
    case Kind::Picture:
        return "/picture.png";
    case Kind::Text:
        return "/text.txt";
    case Kind::Download:
        return "/file.bin";
    case Kind::Probe:
    case Kind::VideoStream:
        return "/clip.mp4";
    case Kind::Feedback:
        return "/feedback_api.php";
    }
    return "";
}

// The ways a decision can send requests, each set up the way a user would.
enum class Setup {
    SystemProxy,        // http_proxy in the environment
    SystemNoProxyHost,  // the same, with the server's host in no_proxy
    SettingsProxyUser,  // the settings file: an HTTP proxy that asks for the password given
    SettingsWrongUser,  // ... the same with a wrong password
    SettingsSocks,      // the settings file: a SOCKS5 proxy with user and password
    SettingsNone,       // the settings file: no proxy, although the environment names one
    DeadProxy,          // the settings file: an HTTP proxy where nothing listens
};

// Where the requests of a setup go.
enum class Way { OpenProxy, AuthProxy, Socks, Direct, Fails };

Way way_of(Setup setup, Kind kind)
{
    switch (setup) {
    case Setup::SystemProxy:
        return Way::OpenProxy;
    case Setup::SystemNoProxyHost:
    case Setup::SettingsNone:
        return Way::Direct;
    case Setup::SettingsProxyUser:
        return Way::AuthProxy;
    case Setup::SettingsSocks:
        // FFmpeg's HTTP speaks to HTTP proxies only.
        return kind == Kind::Probe || kind == Kind::VideoStream ? Way::Fails : Way::Socks;
    case Setup::SettingsWrongUser:
    case Setup::DeadProxy:
        return Way::Fails;
    }
    return Way::Fails;
}

struct Outcome {
    bool ok = false;
    QString message;  // the consumer's failure, as it shows it
};

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Route json_route(const QJsonObject &object)
{
    return Route::respond(200, json(object), {{"Content-Type", "application/json"}});
}

bool wait_for(const std::function<bool()> &done, int ms = OUTCOME_WAIT_MS)
{
    return QTest::qWaitFor(done, ms);
}

QString first_line_with(const QStringList &lines, const QString &part)
{
    for (const QString &line : lines) {
        if (line.contains(part))
            return line;
    }
    return QString();
}

}  // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Setup)

class ProxyTest : public QObject {
    Q_OBJECT

    FaultServer m_server;
    testsupport::SquidProxy m_squid;
    testsupport::SocksProxy m_socks;
    QTemporaryDir m_files;
    quint16 m_dead_port = 0;
    int m_row = 0;

    QString url(Kind kind, bool unique = false)
    {
        // A picture is cached by its address; every row asks for one of its own.
        const QString path = QString::fromLatin1(path_of(kind));
        return m_server.url(unique ? path + QStringLiteral("?row=%1").arg(m_row) : path);
    }

    Proxy http_proxy(quint16 port, const QString &password) const
    {
        Proxy proxy;
        proxy.kind = Proxy::Kind::Http;
        proxy.host = QStringLiteral("127.0.0.1");
        proxy.port = port;
        if (!password.isEmpty()) {
            proxy.user = USER;
            proxy.password = password;
        }
        return proxy;
    }

    // Sets the decision up as `setup` says; the name of the proxy the failure lines must name.
    QString apply(Setup setup)
    {
        ProxySettings settings;
        const QByteArray open_proxy = QStringLiteral("http://127.0.0.1:%1").arg(m_squid.open_port()).toUtf8();
        switch (setup) {
        case Setup::SystemProxy:
            qputenv("http_proxy", open_proxy);
            break;
        case Setup::SystemNoProxyHost:
            qputenv("http_proxy", open_proxy);
            qputenv("no_proxy", "localhost,127.0.0.1");
            break;
        case Setup::SettingsProxyUser:
        case Setup::SettingsWrongUser:
            settings.mode = ProxySettings::Mode::Manual;
            settings.proxy =
                http_proxy(m_squid.auth_port(), setup == Setup::SettingsProxyUser ? PASSWORD : WRONG_PASSWORD);
            break;
        case Setup::SettingsSocks:
            settings.mode = ProxySettings::Mode::Manual;
            settings.proxy.kind = Proxy::Kind::Socks5;
            settings.proxy.host = QStringLiteral("127.0.0.1");
            settings.proxy.port = m_socks.port();
            settings.proxy.user = USER;
            settings.proxy.password = PASSWORD;
            break;
        case Setup::SettingsNone:
            qputenv("http_proxy", open_proxy);
            settings.mode = ProxySettings::Mode::None;
            break;
        case Setup::DeadProxy:
            settings.mode = ProxySettings::Mode::Manual;
            settings.proxy = http_proxy(m_dead_port, QString());
            break;
        }
        ProxyResolver::instance().use_settings(settings);
        return settings.mode == ProxySettings::Mode::Manual ? settings.proxy.name() : QString();
    }

    // --- one request of each kind, made by the consumer the program makes it with ---

    Outcome run(Kind kind, const testsupport::StdoutCapture &output)
    {
        switch (kind) {
        case Kind::Catalogue:
            return run_catalogue();
        case Kind::Poster:
            return run_poster(output);
        case Kind::Picture:
            return run_picture();
        case Kind::Text:
            return run_text();
        case Kind::Download:
            return run_download();
        case Kind::Probe:
            return run_probe();
        case Kind::VideoStream:
            return run_video_stream();
        case Kind::Feedback:
            return run_feedback();
        }
        return {};
    }

    Outcome run_catalogue()
    {
        cache_manager().clear();
        NavItemList items;
        // On a worker, as the program asks.
        std::thread ask([&items] { items = DataService::get_nav_items(); });
        ask.join();
        return {items.size() == 1, QString()};
    }

    Outcome run_poster(const testsupport::StdoutCapture &output)
    {
        cache_manager().clear();
        // The poster's address is known; only the poster's own request goes out for it.
        cache_manager().set_poster_url(url(Kind::Poster, true));
        ToolboxApp window;
        const bool ended = wait_for([&] {
            return !window.poster_pixmap.isNull() || output.text().contains(QStringLiteral("加载海报图片失败"));
        });
        if (!ended)
            return {false, QStringLiteral("no outcome")};
        return {!window.poster_pixmap.isNull(), first_line_with(output.lines(), QStringLiteral("海报"))};
    }

    template <typename Loader, typename Loaded>
    Outcome run_loader(Loader *loader, Loaded loaded)
    {
        auto outcome = std::make_shared<std::optional<Outcome>>();
        connect(loader, loaded, this, [outcome](const auto &) { *outcome = Outcome{true, QString()}; });
        connect(loader, &RemoteLoader::load_failed, this,
                [outcome](const QString &message) { *outcome = Outcome{false, message}; });
        loader->start_loading();  // deletes itself once it has reported
        if (!wait_for([&] { return outcome->has_value(); }))
            return {false, QStringLiteral("no outcome")};
        return **outcome;
    }

    Outcome run_picture()
    {
        return run_loader(new ImageLoader(url(Kind::Picture, true)), &ImageLoader::image_loaded);
    }

    Outcome run_text() { return run_loader(new TextLoader(url(Kind::Text)), &TextLoader::text_loaded); }

    // A worker thread that reports by a pair of signals, run to its end.
    template <typename Worker, typename Done, typename Failed>
    Outcome run_worker(Worker &worker, Done done, Failed failed)
    {
        std::optional<Outcome> outcome;
        connect(&worker, done, this, [&](auto...) { outcome = Outcome{true, {}}; });
        connect(&worker, failed, this, [&](const QString &e) { outcome = Outcome{false, e}; });
        worker.start();
        wait_for([&] { return outcome.has_value() && worker.isFinished(); });
        worker.wait();
        return outcome.value_or(Outcome{false, QStringLiteral("no outcome")});
    }

    Outcome run_download()
    {
        QTemporaryDir folder;
        DownloadThread worker(url(Kind::Download), folder.path());
        return run_worker(worker, &DownloadThread::download_complete, &DownloadThread::download_error);
    }

    Outcome run_probe()
    {
        VideoDurationThread probe(url(Kind::Probe));
        return run_worker(probe, &VideoDurationThread::duration_loaded, &VideoDurationThread::duration_error);
    }

    Outcome run_video_stream()
    {
        QString error;
        video::MediaOpenOptions options;
        options.audio = false;
        std::unique_ptr<video::MediaPlayback> engine = MediaEngine::open(url(Kind::VideoStream), options, &error);
        if (!engine)
            return {false, error};
        Outcome outcome{false, QStringLiteral("no outcome")};
        wait_for([&] {
            const video::FrameFetch fetch = engine->next_frame();
            if (fetch.frame)
                outcome = {true, QString()};
            else if (fetch.at_error())
                outcome = {false, engine->error_text()};
            return fetch.frame || fetch.at_error();
        });
        engine->close();
        return outcome;
    }

    Outcome run_feedback()
    {
        ToolboxApp window;
        window.update_content(sections::FEEDBACK);
        // The page asks ahead; the GUI thread's post takes the decision known by then.
        const QString address = ToolboxApp::feedback_api_url();
        if (!wait_for([&] { return ProxyResolver::instance().known(address).has_value(); }))
            return {false, QStringLiteral("no decision")};
        QPushButton *submit = nullptr;
        for (auto *button : window.content_container->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("提交建议"))
                submit = button;
        }
        if (!submit || !window.content_input)
            return {false, QStringLiteral("no form")};
        window.content_input->setPlainText(QStringLiteral("经代理提交的十个字以上的建议"));
        testsupport::MessageBoxCatcher boxes;
        submit->click();  // returns after the post and its box
        if (boxes.boxes().size() != 1)
            return {false, QStringLiteral("no box")};
        const QString text = boxes.boxes().first().text;
        return {text == QStringLiteral("✅ 感谢您的建议！"), text};
    }

    // The consumer's own outcome for a lost connection.
    static bool is_connection_failure(Kind kind, const Outcome &outcome, const QString &proxy_name)
    {
        switch (kind) {
        case Kind::Catalogue:
            return !outcome.ok;  // the fallback, an empty list; its line is checked with the others
        case Kind::Poster:
            return outcome.message.startsWith(QStringLiteral("加载海报图片失败: 经代理 %1").arg(proxy_name));
        case Kind::Picture:
        case Kind::Text:
        case Kind::Download:
            return outcome.message == QStringLiteral("网络连接失败");
        case Kind::Probe:
            return outcome.message.startsWith(QStringLiteral("获取视频信息失败: "));
        case Kind::VideoStream:
            return outcome.message.startsWith(QStringLiteral("无法打开视频"))
                && outcome.message.contains(proxy_name);
        case Kind::Feedback:
            return outcome.message == QStringLiteral("❌ 无法连接服务器");
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listening());
        QVERIFY(m_files.isValid());
        QVERIFY2(m_squid.start(USER, PASSWORD), qPrintable(m_squid.error()));
        QVERIFY2(m_socks.start(USER, PASSWORD), qPrintable(m_socks.error()));
        m_dead_port = FaultServer::closed_port();
        MediaEngine::init_once();

        testsupport::ClipSpec spec;
        spec.seconds = 1.0;
        spec.audio = false;
        QString error;
        const QString clip = testsupport::make_clip(m_files.path(), spec, &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));

        const QByteArray png = testsupport::image_bytes(QImage(64, 32, QImage::Format_RGB32));
        m_server.set_route("/api.php?action=nav_items",
                           json_route({{"success", true}, {"data", QJsonArray{QJsonArray{"<svg/>", "工具"}}}}));
        m_server.set_route("/api.php?action=tool_data", json_route({{"success", true}, {"data", QJsonObject{}}}));
        m_server.set_route("/api.php?action=notice_content", json_route({{"success", true}, {"content", "公告"}}));
        m_server.set_route("/api.php?action=contact_url", json_route({{"success", true}, {"url", ""}}));
        m_server.set_route(path_of(Kind::Poster), Route::respond(200, png, {{"Content-Type", "image/png"}}));
        m_server.set_route(path_of(Kind::Picture), Route::respond(200, png, {{"Content-Type", "image/png"}}));
        m_server.set_route(path_of(Kind::Text), Route::respond(200, QStringLiteral("经代理的文本").toUtf8()));
        m_server.set_route(path_of(Kind::Download), Route::respond(200, QByteArray(20000, 'd')));
        m_server.set_route(path_of(Kind::VideoStream), Route::file(clip));
        m_server.set_route(path_of(Kind::Feedback), json_route({{"success", true}}));
        DataService::set_api_base_url_for_testing(url(Kind::Catalogue).section(QLatin1Char('?'), 0, 0));
        ToolboxApp::set_feedback_api_url_for_testing(url(Kind::Feedback));
    }

    void cleanup()
    {
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        ProxyResolver::instance().set_system_query_for_testing({});
        ProxyResolver::instance().use_settings(ProxySettings());
        testsupport::verify_no_leaked_windows();
    }

    void each_request_goes_the_chosen_way_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Kind>("kind");
        const QList<QPair<const char *, Setup>> setups = {
            {"system proxy", Setup::SystemProxy},
            {"no_proxy host", Setup::SystemNoProxyHost},
            {"proxy with password", Setup::SettingsProxyUser},
            {"proxy with wrong password", Setup::SettingsWrongUser},
            {"SOCKS5 proxy with password", Setup::SettingsSocks},
            {"no proxy over the environment's", Setup::SettingsNone},
            {"dead proxy", Setup::DeadProxy},
        };
        const QList<QPair<const char *, Kind>> kinds = {
            {"catalogue", Kind::Catalogue}, {"poster", Kind::Poster},  {"picture", Kind::Picture},
            {"text", Kind::Text},           {"download", Kind::Download}, {"probe", Kind::Probe},
            {"video stream", Kind::VideoStream}, {"feedback", Kind::Feedback},
        };
        for (const auto &setup : setups) {
            for (const auto &kind : kinds)
                QTest::addRow("%s: %s", setup.first, kind.first) << setup.second << kind.second;
        }
    }

    void each_request_goes_the_chosen_way()
    {
        QFETCH(Setup, setup);
        QFETCH(Kind, kind);
        ++m_row;
        const QString proxy_name = apply(setup);
        const Way way = way_of(setup, kind);
        const QByteArray path = path_of(kind);
        const int served_before = m_server.request_count(path);
        const int squid_before = m_squid.requests().size();
        const int socks_before = m_socks.connections().size();

        Outcome outcome;
        QStringList lines;
        QElapsedTimer clock;
        {
            testsupport::StdoutCapture output;
            clock.start();
            outcome = run(kind, output);
            lines = output.lines();
        }
        const qint64 took_ms = clock.elapsed();
        const QString shown = outcome.message + QStringLiteral("\n") + lines.join(QLatin1Char('\n'));

        // Neither the user nor a password is ever in a line.
        for (const QString &secret : {USER, PASSWORD, WRONG_PASSWORD})
            QVERIFY2(!lines.join(QLatin1Char('\n')).contains(secret), qPrintable(shown));

        if (way == Way::Fails) {
            QVERIFY2(is_connection_failure(kind, outcome, proxy_name), qPrintable(shown));
            // A line names the proxy; for the video the message may, which the player writes.
            const bool player_writes = kind == Kind::Probe || kind == Kind::VideoStream;
            QVERIFY2(!first_line_with(lines, proxy_name).isEmpty()
                         || (player_writes && outcome.message.contains(proxy_name)),
                     qPrintable(shown));
            QCOMPARE(m_server.request_count(path), served_before);
            if (setup == Setup::DeadProxy)
                QVERIFY2(took_ms < REFUSED_AT_MOST_MS, qPrintable(QStringLiteral("%1 ms").arg(took_ms)));
            return;
        }
        QVERIFY2(outcome.ok, qPrintable(shown));
        QVERIFY(m_server.request_count(path) > served_before);

        const QString address = m_server.url(QString::fromLatin1(path));
        // Squid writes a request's line once the request has ended.
        const auto carried_by_squid = [&](const QString &user) {
            const QStringList requests = m_squid.requests().mid(squid_before);
            return std::any_of(requests.cbegin(), requests.cend(), [&](const QString &line) {
                const QStringList fields = line.split(QLatin1Char(' '));
                return fields.size() == 4 && fields[1].startsWith(address) && fields[2] == user
                    && !fields[3].startsWith(QLatin1String("TCP_DENIED"));
            });
        };
        const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
        switch (way) {
        case Way::OpenProxy:
            QVERIFY2(wait_for([&] { return carried_by_squid(QStringLiteral("-")); }),
                     qPrintable(m_squid.requests().mid(squid_before).join(QLatin1Char('\n'))));
            break;
        case Way::AuthProxy:
            QVERIFY2(wait_for([&] { return carried_by_squid(USER); }),
                     qPrintable(m_squid.requests().mid(squid_before).join(QLatin1Char('\n'))));
            break;
        case Way::Socks:
            QVERIFY(wait_for([&] { return m_socks.connections().mid(socks_before).contains(server); }));
            break;
        case Way::Direct:
            for (const QString &line : m_squid.requests().mid(squid_before))
                QVERIFY2(!line.contains(address), qPrintable(line));
            QCOMPARE(m_socks.connections().size(), socks_before);
            break;
        case Way::Fails:
            break;
        }
    }

    void settings_file_choice_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("proxy");   // its name, for a manual choice
        QTest::addColumn<QString>("line");    // the line load() writes; empty for none

        const int system = int(ProxySettings::Mode::System);
        const int none = int(ProxySettings::Mode::None);
        const int manual = int(ProxySettings::Mode::Manual);
        const QString invalid = QStringLiteral("代理设置无效（%1），改用系统的代理设置");
        QTest::newRow("no section") << QByteArray("[player]\nvolume=50\n") << system << QString() << QString();
        QTest::newRow("system") << QByteArray("[proxy]\nmode=system\n") << system << QString() << QString();
        QTest::newRow("none") << QByteArray("[proxy]\nmode=none\n") << none << QString()
                              << QStringLiteral("代理设置: 所有请求直接连接，不经代理");
        QTest::newRow("http with user, password and bypass")
            << QByteArray("[proxy]\nmode=HTTP\nhost=proxy.example\nport=3128\nuser=toolbox-proxy-user\n"
                          "password=s3cret-proxy-pass\nbypass=localhost, .intranet.example\n")
            << manual << QStringLiteral("http://proxy.example:3128")
            << QStringLiteral("代理设置: 请求经 http://proxy.example:3128");
        QTest::newRow("socks5 on an IPv6 address")
            << QByteArray("[proxy]\nmode=socks5\nhost=::1\nport=1080\n") << manual
            << QStringLiteral("socks5://[::1]:1080") << QStringLiteral("代理设置: 请求经 socks5://[::1]:1080");
        QTest::newRow("unknown mode") << QByteArray("[proxy]\nmode=ftp\nhost=proxy.example\nport=21\n") << system
                                      << QString() << invalid.arg(QStringLiteral("未知的方式: ftp"));
        QTest::newRow("no host") << QByteArray("[proxy]\nmode=http\nport=3128\npassword=s3cret-proxy-pass\n")
                                 << system << QString() << invalid.arg(QStringLiteral("主机名无效: "));
        QTest::newRow("a line break in the host, escaped")
            << QByteArray("[proxy]\nmode=http\nhost=\"proxy\\nexample\"\nport=3128\n") << system << QString()
            << invalid.arg(QStringLiteral("主机名无效: proxy\\x0aexample"));
        QTest::newRow("port out of range") << QByteArray("[proxy]\nmode=http\nhost=proxy.example\nport=70000\n")
                                           << system << QString() << invalid.arg(QStringLiteral("端口无效: 70000"));
        QTest::newRow("port not a number") << QByteArray("[proxy]\nmode=socks5\nhost=proxy.example\nport=socks\n")
                                           << system << QString() << invalid.arg(QStringLiteral("端口无效: socks"));
    }

    void settings_file_choice()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, mode);
        QFETCH(QString, proxy);
        QFETCH(QString, line);
        // A folder of the row's own: QSettings would not notice a rewritten file of the same size.
        QTemporaryDir config;
        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("Qorvane")));
        QFile file(config.filePath(QStringLiteral("Qorvane/toolbox.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());

        ProxySettings settings;
        QStringList lines;
        {
            testsupport::StdoutCapture output;
            settings = ProxySettings::load();
            lines = output.lines();
        }
        QCOMPARE(int(settings.mode), mode);
        QCOMPARE(settings.mode == ProxySettings::Mode::Manual ? settings.proxy.name() : QString(), proxy);
        QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList{line});
        if (settings.mode == ProxySettings::Mode::Manual && !settings.proxy.user.isEmpty()) {
            QCOMPARE(settings.proxy.user, USER);
            QCOMPARE(settings.proxy.password, PASSWORD);
            QCOMPARE(settings.proxy.http_proxy_url(),
                     QByteArray("http://toolbox-proxy-user:s3cret-proxy-pass@proxy.example:3128"));
            for (const auto &[host, bypassed] : {std::pair{"localhost", true}, {"LocalHost", true},
                                                 {"intranet.example", true}, {"wiki.intranet.example", true},
                                                 {"notintranet.example", false}, {"proxy.example", false}})
                QVERIFY2(settings.bypasses(QString::fromLatin1(host)) == bypassed, host);
        }
    }

    // The system's answer may take seconds (WPAD and PAC on Windows). Here it is held until the
    // test lets it go: the window opens, the feedback is sent, and no question is ever asked on
    // the GUI thread; a worker's request waits for it no longer than its connect time-out, and
    // stopping a download that waits for it ends at once.
    void the_gui_thread_never_asks_nor_waits()
    {
        auto released = std::make_shared<std::atomic<bool>>(false);
        auto asked_on_gui_thread = std::make_shared<std::atomic<int>>(0);
        auto asked = std::make_shared<std::atomic<int>>(0);
        QThread *const gui_thread = QThread::currentThread();
        ProxyResolver::instance().set_system_query_for_testing(
            [=](const QNetworkProxyQuery &query) {
                ++*asked;
                if (QThread::currentThread() == gui_thread)
                    ++*asked_on_gui_thread;
                const QDeadlineTimer bound(OUTCOME_WAIT_MS);
                while (!released->load() && !bound.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return QNetworkProxyFactory::systemProxyForQuery(query);
            });
        cache_manager().clear();

        {
            ToolboxApp window;
            window.show();
            // The window is up and answers while every catalogue request waits for its decision.
            QVERIFY(window.waiting_for_catalogue());
            QTRY_VERIFY(*asked > 0);
            window.update_content(sections::FEEDBACK);
            window.content_input->setPlainText(QStringLiteral("决定未到时提交的十个字建议"));
            testsupport::MessageBoxCatcher boxes;
            const int posted = m_server.request_count(path_of(Kind::Feedback));
            QPushButton *submit = nullptr;
            for (auto *button : window.content_container->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("提交建议"))
                    submit = button;
            }
            QVERIFY(submit);
            submit->click();
            // Nothing known yet: the post went directly rather than wait.
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().first().text, QStringLiteral("✅ 感谢您的建议！"));
            QCOMPARE(m_server.request_count(path_of(Kind::Feedback)), posted + 1);
        }

        // A worker's request gives up after its connect time-out, as a time-out.
        net::HttpResponse waited;
        std::thread worker([&] {
            net::HttpOptions options;
            options.connect_timeout_ms = 300;
            waited = net::HttpClient::get(m_server.url(QStringLiteral("/text.txt?waiting")), options);
        });
        worker.join();
        QCOMPARE(waited.failure, net::HttpFailure::Timeout);
        QCOMPARE(waited.error_text, QStringLiteral("300 毫秒内没有确定代理设置"));

        // A download stopped while it waits ends at once.
        {
            QTemporaryDir folder;
            DownloadThread download(m_server.url(QStringLiteral("/file.bin?waiting")), folder.path());
            download.start();
            QTest::qWait(100);
            QElapsedTimer stopping;
            stopping.start();
            download.stop();
            QVERIFY(download.wait(OUTCOME_WAIT_MS));
            QVERIFY2(stopping.elapsed() < REFUSED_AT_MOST_MS, qPrintable(QString::number(stopping.elapsed())));
        }

        released->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(ProxyResolver::instance().known(m_server.url(QStringLiteral("/"))).has_value(),
                                 OUTCOME_WAIT_MS);
        QCOMPARE(asked_on_gui_thread->load(), 0);
    }
};

int main(int argc, char **argv)
{
    // The settings file the program reads is the test's own, and starts empty; the environment
    // names no proxy until a case sets one.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
    QApplication app(argc, argv);
    ProxyTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, testsupport::log_to_stderr(app.arguments()));
}

#include "test_proxy.moc"
