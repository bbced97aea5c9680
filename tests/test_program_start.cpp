// The real program started as a user starts it, under a virtual display: one instance per user
// and session (a second start hands over to the first, a killed first leaves nothing in the way,
// two users do not meet), and a start without the service host from the last good catalogue.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "build_config.h"
#include "support/fault_server.h"
#include "support/image_bytes.h"
#include "support/test_env.h"
#include "support/tied_process.h"
#include "support/virtual_display.h"

using testsupport::FaultServer;
using testsupport::Route;

// Closes a program's window and fails, with its reason, unless the program ended cleanly.
#define VERIFY_CLOSED(program, window)                   \
    do {                                                 \
        const QByteArray why = close(program, window);   \
        QVERIFY2(why.isEmpty(), why.constData());        \
    } while (false)

namespace {

constexpr int START_WAIT_MS = 60000;
const QString HANDED_OVER = QStringLiteral("程序已在运行，已切换到已打开的窗口");

// The port of the build's API_BASE_URL, which the executable reads at build time only.
quint16 built_in_port()
{
    return quint16(QUrl(QStringLiteral(TOOLBOX_API_BASE_URL)).port());
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One user's session: a home folder and a runtime folder of its own.
struct Session {
    QTemporaryDir root;
    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString runtime() const { return root.filePath(QStringLiteral("run")); }
    QString copies() const { return home() + QStringLiteral("/.local/share/qorvane-toolbox/catalogue"); }

    Session()
    {
        QDir().mkpath(home());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

}  // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::VirtualDisplay> m_display;
    QList<QProcess *> m_programs;

    QProcess *start(const Session &session)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), session.home());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), session.runtime());
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        auto *program = new testsupport::TiedProcess(this);
        program->setProcessEnvironment(environment);
        program->setWorkingDirectory(session.root.path());
        program->start(testsupport::app_exe(), QStringList());
        m_programs << program;
        return program;
    }

    // The program's window once it shows, or 0.
    unsigned long window_of(QProcess *program)
    {
        if (!program->waitForStarted(20000))
            return 0;
        return m_display->wait_for_window(program->processId(), START_WAIT_MS);
    }

    // Empty when the program closed its window and ended cleanly; otherwise what went wrong,
    // with what the program said on its error output (a sanitizer's report, for one).
    QByteArray close(QProcess *program, unsigned long window)
    {
        if (!m_display->close_window(window))
            return "the window could not be closed";
        if (program->waitForFinished(30000) && program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0)
            return QByteArray();
        return "the program ended with " + QByteArray::number(program->exitCode()) + " (status "
            + QByteArray::number(program->exitStatus()) + "):\n" + program->readAllStandardError();
    }

private slots:
    void initTestCase()
    {
        m_display = std::make_unique<testsupport::VirtualDisplay>();
        QVERIFY(m_display->start());
    }
    void cleanup()
    {
        for (QProcess *program : qAsConst(m_programs)) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(10000);
            }
            delete program;
        }
        m_programs.clear();
    }
    void cleanupTestCase() { m_display.reset(); }

    void a_second_start_hands_over_to_the_first()
    {
        Session session;
        QProcess *first = start(session);
        const unsigned long window = window_of(first);
        QVERIFY2(window != 0, first->readAllStandardError().constData());

        // Another program's window on top of it, with the focus.
        auto *other = new QProcess(this);
        m_programs << other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        other->setProcessEnvironment(environment);
        other->start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("1440x900+0+0"),
                                                  QStringLiteral("another program")});
        QVERIFY(other->waitForStarted(20000));
        // It sets no process number on its window; it is the one that comes on top.
        QTRY_VERIFY_WITH_TIMEOUT(m_display->top_window() != 0 && m_display->top_window() != window, 30000);
        const unsigned long cover = m_display->top_window();
        QVERIFY(m_display->run_xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(cover)}));
        QTRY_COMPARE(m_display->top_window(), cover);

        QProcess *second = start(session);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(QString::fromUtf8(second->readAllStandardOutput()).split(QLatin1Char('\n')).contains(HANDED_OVER),
                 "the second start wrote no line");
        // The first window is raised, and it still runs. (Whether it also takes the focus is the
        // window manager's call; the virtual display has none, and X ignores a focus request
        // older than the other program's.)
        QTRY_COMPARE_WITH_TIMEOUT(m_display->top_window(), window, 10000);
        QCOMPARE(first->state(), QProcess::Running);
        VERIFY_CLOSED(first, window);
    }

    void a_killed_first_leaves_nothing_in_the_way()
    {
        Session session;
        QProcess *first = start(session);
        QVERIFY(window_of(first) != 0);
        first->kill();  // SIGKILL: no clean-up of any kind
        QVERIFY(first->waitForFinished(10000));

        QElapsedTimer clock;
        clock.start();
        QProcess *next = start(session);
        const unsigned long window = window_of(next);
        QVERIFY2(window != 0, next->readAllStandardOutput().constData());
        QCOMPARE(next->state(), QProcess::Running);
        // The new one serves the session now: a later start hands over to it.
        QProcess *later = start(session);
        QVERIFY(later->waitForFinished(30000));
        QCOMPARE(later->exitCode(), 0);
        QVERIFY(QString::fromUtf8(later->readAllStandardOutput()).contains(HANDED_OVER));
        VERIFY_CLOSED(next, window);
    }

    void two_users_do_not_see_each_other()
    {
        Session first_user;
        Session second_user;
        QProcess *first = start(first_user);
        QProcess *second = start(second_user);
        const unsigned long first_window = window_of(first);
        const unsigned long second_window = window_of(second);
        QVERIFY(first_window != 0);
        QVERIFY2(second_window != 0, second->readAllStandardOutput().constData());
        QVERIFY(first_window != second_window);
        VERIFY_CLOSED(first, first_window);
        VERIFY_CLOSED(second, second_window);
    }

    // With the host, the program keeps what it was given; started again without it, it says so
    // and shows the window from that.
    void a_start_without_the_host_uses_the_last_good_catalogue()
    {
        Session session;
        {
            FaultServer host(built_in_port());
            QVERIFY2(host.listening(), "the built-in service port is taken");
            const QJsonArray nav{QJsonArray{"<svg/>", QStringLiteral("会员登录区域")}, QJsonArray{"<svg/>", QStringLiteral("跨境工具")}};
            const QJsonObject data{{QStringLiteral("会员登录区域"), QJsonArray()}, {QStringLiteral("跨境工具"), QJsonArray()}};
            host.set_route("/api.php?action=nav_items", Route::respond(200, json({{"success", true}, {"data", nav}})));
            host.set_route("/api.php?action=tool_data", Route::respond(200, json({{"success", true}, {"data", data}})));
            host.set_route("/api.php?action=notice_content", Route::respond(200, json({{"success", true}, {"content", "公告"}})));
            host.set_route("/api.php?action=poster_image",
                           Route::respond(200, json({{"success", true}, {"url", host.url(QStringLiteral("/poster.png"))}})));
            host.set_route("/api.php?action=contact_url", Route::respond(200, json({{"success", true}, {"url", ""}})));
            QImage poster(820, 300, QImage::Format_RGB32);
            poster.fill(Qt::darkCyan);
            host.set_route("/poster.png", Route::respond(200, testsupport::image_bytes(poster)));

            QProcess *program = start(session);
            const unsigned long window = window_of(program);
            QVERIFY(window != 0);
            // Navigation, both sections' cards, notice, both addresses and the poster.
            QTRY_COMPARE_WITH_TIMEOUT(QDir(session.copies()).entryList(QDir::Files).size(), 7, 30000);
            VERIFY_CLOSED(program, window);
        }

        QProcess *program = start(session);
        const unsigned long window = window_of(program);
        QVERIFY(window != 0);
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(program->readAllStandardOutput())).contains(QStringLiteral("保存的离线内容")),
                                 30000);
        VERIFY_CLOSED(program, window);
    }
};

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "test_program_start.moc"
