// The real executable closed while its warm-up still fetches: it must end at once, cleanly.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "build_config.h"
#include "support/fault_server.h"
#include "support/test_env.h"
#include "support/virtual_display.h"

using testsupport::FaultServer;
using testsupport::Route;

namespace {

// The port of the build's API_BASE_URL, which the executable reads at build time only.
quint16 built_in_port()
{
    // If the URL names no port, port() returns -1, which the cast turns into 65535, so the server
    // below would try to listen there.
    return quint16(QUrl(QStringLiteral(TOOLBOX_API_BASE_URL)).port());
}

// Serialises a route's answer body in compact form, with no spaces or line breaks.
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

class AppExitTest : public QObject {
    Q_OBJECT

private slots:
    void closing_during_the_warm_up_exits_at_once()
    {
        // The server must hold this exact port, since the launched executable cannot be pointed
        // anywhere else; listening fails when another process already holds it.
        FaultServer server(built_in_port());
        QVERIFY2(server.listening(), "the built-in service port is taken; is a demo running?");

        // Thirty tool sections whose cards arrive slowly: the warm-up needs about 45 s for them,
        // while the window itself needs only the home section's.
        QJsonArray nav{QJsonArray{QStringLiteral("<svg/>"), QStringLiteral("会员登录区域")}};
        QJsonObject sections{{QStringLiteral("会员登录区域"), QJsonArray()}};
        // With the home section, nav lists 31 sections, and every one of them maps to an empty
        // card list. The home section's fetch plus the thirty tool sections' fetches make 31
        // tool_data requests in a complete warm-up.
        for (int i = 1; i <= 30; ++i) {
            nav.append(QJsonArray{QStringLiteral("<svg/>"), QStringLiteral("工具%1").arg(i)});
            sections.insert(QStringLiteral("工具%1").arg(i), QJsonArray());
        }
        server.set_route("/api.php?action=nav_items", Route::respond(200, json({{"success", true}, {"data", nav}})));
        Route slow_cards = Route::respond(200, json({{"success", true}, {"data", sections}}));
        // Each tool_data answer is held for 1.5 s before any header is sent, so every card fetch
        // is still waiting when the window closes.
        slow_cards.kind = Route::StallBeforeHeaders;
        slow_cards.stall_ms = 1500;
        server.set_route("/api.php?action=tool_data", slow_cards);
        server.set_route("/api.php?action=notice_content", Route::respond(200, json({{"success", true}, {"content", "n"}})));
        server.set_route("/api.php?action=poster_image", Route::respond(200, json({{"success", true}, {"url", ""}})));
        server.set_route("/api.php?action=contact_url", Route::respond(200, json({{"success", true}, {"url", ""}})));

        testsupport::VirtualDisplay display;
        QVERIFY(display.start());
        // HOME points into a temporary folder, so the run writes nothing into the real home.
        QTemporaryDir home;
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        // Without this, a platform chosen by the test command's environment would carry over, and
        // the program might not draw on the virtual display.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        app.setProcessEnvironment(environment);
        app.start(testsupport::app_exe(), QStringList());
        QVERIFY(app.waitForStarted(10000));

        // wait_for_window gives 0 when no window of this process appears in 30 s; the program's
        // stderr is then shown as the reason.
        const unsigned long window = display.wait_for_window(app.processId(), 30000);
        QVERIFY2(window != 0, app.readAllStandardError().constData());
        // Two requests mean the home section has been fetched and the warm-up has begun its first
        // tool section. Fewer than 31 means some sections are still unfetched when the close
        // happens.
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/api.php?action=tool_data") >= 2, 10000);
        QVERIFY2(server.request_count("/api.php?action=tool_data") < 31, "the warm-up ended before the close");

        // The timer runs from the close request until the process ends. The 5 s bound is far below
        // the roughly 45 s of fetching still due, and a normal exit with code 0 rules out a crash
        // or a kill.
        QElapsedTimer closing;
        closing.start();
        QVERIFY(display.close_window(window));
        QVERIFY2(app.waitForFinished(10000), "the program did not end after its window closed");
        QVERIFY2(closing.elapsed() < 5000, qPrintable(QStringLiteral("took %1 ms").arg(closing.elapsed())));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

// GUI-less, because the window lives in the child process on the virtual display and not in this
// test process.
QTEST_GUILESS_MAIN(AppExitTest)
#include "test_app_exit.moc"
