// The launcher as users get it, not as the build tree holds it:
//   - `cmake --install` of the launcher into a fresh prefix, the tree then moved elsewhere;
//   - the DEB made by cpack, installed with apt into this machine and purged again.
// Each time the installed program runs on an X server of the test's own against the reference
// host with the demo catalogue, and a screenshot must show the home page and the logo (found
// through the installed data folder). The installed program asks the service host baked in at
// build time, so the host takes that port (this test runs alone, RUN_SERIAL).
//
// The DEB part needs root (CI runs as root) and changes the machine: it holds a machine-wide
// lock while the package is installed, so two builds on one machine never install over each
// other, and removes the package again whatever happens. A package of this name already
// installed when it starts is taken for the leftover of a run that was killed, and purged.
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "build_config.h"
#include "support/desktop_user.h"
#include "support/reference_host.h"
#include "support/test_env.h"
#include "support/virtual_display.h"
#include "support/window_pixels.h"

using testsupport::count_near;
using testsupport::DesktopUser;
using testsupport::NAV_SAMPLE_X;
using testsupport::NAV_SELECTED;
using testsupport::NAV_X;
using testsupport::nav_y;
using testsupport::near;
using testsupport::ReferenceHost;
using testsupport::VirtualDisplay;
using testsupport::WINDOW_SIZE;

namespace {

const QString PACKAGE = QStringLiteral("qorvane-toolbox");
const QString PROGRAM = QStringLiteral("qorvane-toolbox");
const QString LOCK_FILE = QStringLiteral("/tmp/qorvane-toolbox-package-test.lock");
// apt waits this long for a dpkg lock that someone else holds for a moment.
const QString APT_LOCK_WAIT = QStringLiteral("DPkg::Lock::Timeout=300");

constexpr int START_WAIT_MS = 60000;
// The first home card's tile, and the brand header where the logo sits; the window's places
// are the user journey's (support/window_pixels.h).
constexpr int PLAYER_ENTRY = 4;  // "播放页" in the demo catalogue
const QPoint FIRST_HOME_TILE = testsupport::home_tile(0);
const QRect BRAND_HEADER(20, 20, 300, 110);
const QColor LOGO_BLUE(22, 93, 255);

// The demo catalogue, copied with two changes: the poster is missing, so the program writes
// a diagnostic line at start ("加载海报图片失败: ..."), and the first home card's title carries
// a symbol outside the Chinese and emoji fonts (the musical G clef), which the screenshots
// show in the font the package depends on. Gives the first home card's tile colour.
QColor make_catalogue(const QString &folder)
{
    const QString demo = testsupport::source_dir() + QStringLiteral("/host/demo");
    QDirIterator files(demo, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        if (from.contains(QLatin1String("/media/video/")))
            continue;
        const QString to = folder + from.mid(demo.size());
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(from, to))
            return {};
    }
    QFile file(folder + QStringLiteral("/catalogue.json"));
    if (!file.open(QIODevice::ReadWrite))
        return {};
    QJsonObject catalogue = QJsonDocument::fromJson(file.readAll()).object();
    catalogue.insert(QStringLiteral("poster"), QStringLiteral("media/pictures/no-such-poster.png"));
    QJsonArray sections = catalogue.value(QStringLiteral("sections")).toArray();
    QJsonObject home = sections.first().toObject();
    QJsonArray cards = home.value(QStringLiteral("cards")).toArray();
    QJsonObject first = cards.first().toObject();
    first.insert(QStringLiteral("title"), first.value(QStringLiteral("title")).toString() + QStringLiteral(" \U0001D11E"));
    cards.replace(0, first);
    home.insert(QStringLiteral("cards"), cards);
    sections.replace(0, home);
    catalogue.insert(QStringLiteral("sections"), sections);
    file.resize(0);
    file.write(QJsonDocument(catalogue).toJson());
    return QColor(first.value(QStringLiteral("icon_bg_color")).toString());
}

struct Result {
    int exit_code = -1;
    QByteArray output;  // standard output and error together
};

Result run(const QString &program, const QStringList &arguments, int timeout_ms = 300000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Result result;
    if (!process.waitForStarted(20000)) {
        result.output = process.errorString().toUtf8();
        return result;
    }
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = process.readAll() + "\n(killed after the time-out)";
        return result;
    }
    result.output = process.readAll();
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString describe(const QString &what, const Result &result)
{
    return QStringLiteral("%1 ended with %2:\n%3").arg(what).arg(result.exit_code).arg(QString::fromUtf8(result.output.right(4000)));
}

// Installed, or removed with its configuration kept: anything but "not installed".
bool package_known()
{
    const Result status = run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev}"), PACKAGE}, 60000);
    return status.exit_code == 0 && status.output.size() >= 2 && status.output.at(1) != 'n';
}

Result purge()
{
    return run(QStringLiteral("apt-get"), {QStringLiteral("-o"), APT_LOCK_WAIT, QStringLiteral("purge"),
                                           QStringLiteral("-y"), QStringLiteral("-q"), PACKAGE});
}

// Whole files only (directories like /usr/bin are shared with every other package).
QStringList files_of_package()
{
    const Result listing = run(QStringLiteral("dpkg-query"), {QStringLiteral("-L"), PACKAGE}, 60000);
    QStringList files;
    for (const QString &path : QString::fromUtf8(listing.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (QFileInfo(path).isFile())
            files << path;
    }
    return files;
}

// One exclusive hold of a lock file for the whole machine, given up on destruction.
class MachineLock {
public:
    bool take(int timeout_ms)
    {
        m_fd = ::open(LOCK_FILE.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return false;
        const QDeadlineTimer deadline(timeout_ms);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(500);
        }
        return true;
    }
    ~MachineLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // gives up the lock
    }

private:
    int m_fd = -1;
};

}  // namespace

class PackageInstallTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_state;
    ReferenceHost m_host;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<DesktopUser> m_user;
    QColor m_first_card;
    bool m_installed_by_test = false;
    QString m_shots;

    bool home_shown(const QImage &image) const
    {
        return image.size() == WINDOW_SIZE && near(image.pixel(NAV_SAMPLE_X, nav_y(0)), NAV_SELECTED)
            && near(image.pixel(FIRST_HOME_TILE), m_first_card) && count_near(image, BRAND_HEADER, LOGO_BLUE) > 1000;
    }

    // Runs the installed program until its window shows the home page with the logo, visits
    // the player section and comes back, then closes the window as a user would. Gives its
    // standard output; fails the test on the way.
    QStringList run_program(const QString &program, const QProcessEnvironment &extra, const QString &shot_name)
    {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        app.setProcessEnvironment(environment);
        app.start(program, QStringList());
        const auto fail = [&app](const QString &what) {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(10000);
            }
            const QString message = what + QStringLiteral("\nprogram's stderr:\n") + QString::fromUtf8(app.readAllStandardError().right(3000));
            QTest::qFail(qPrintable(message), __FILE__, __LINE__);
        };
        if (!app.waitForStarted(20000)) {
            fail(QStringLiteral("the installed program did not start: ") + app.errorString());
            return {};
        }
        const unsigned long window = m_display->wait_for_window(app.processId(), START_WAIT_MS);
        if (!window) {
            fail(QStringLiteral("no window appeared"));
            return {};
        }

        // Looks at the window (keeping the picture as `path`) until `done` holds or the wait
        // is over.
        const auto look_until = [&](const std::function<bool(const QImage &)> &done, const QString &path) {
            const QDeadlineTimer deadline(START_WAIT_MS);
            QImage image;
            do {
                QTest::qWait(300);
                image = m_user->screenshot(window, path);
            } while (!done(image) && !deadline.hasExpired());
            return done(image);
        };
        const auto home = [this](const QImage &image) { return home_shown(image); };

        // The home page: its entry selected, the first card's tile in the catalogue's colour,
        // the logo in the brand header (without its file the header shows a "Q").
        const QString shot = m_shots + QLatin1Char('/') + shot_name;
        if (!look_until(home, shot)) {
            fail(QStringLiteral("the home page with the logo did not appear; last screenshot: ") + shot);
            return {};
        }

        // To the player section and back: the player's own diagnostic lines.
        m_user->click(window, NAV_X, nav_y(PLAYER_ENTRY));
        const auto player = [](const QImage &image) {
            return !image.isNull() && near(image.pixel(NAV_SAMPLE_X, nav_y(PLAYER_ENTRY)), NAV_SELECTED);
        };
        if (!look_until(player, m_shots + QStringLiteral("/player-") + shot_name)) {
            fail(QStringLiteral("the player section did not open"));
            return {};
        }
        m_user->click(window, NAV_X, nav_y(0));
        if (!look_until(home, shot)) {
            fail(QStringLiteral("the home page did not come back; last screenshot: ") + shot);
            return {};
        }

        m_display->close_window(window);
        if (!app.waitForFinished(20000)) {
            fail(QStringLiteral("the program did not end after its window closed"));
            return {};
        }
        if (app.exitStatus() != QProcess::NormalExit || app.exitCode() != 0) {
            fail(QStringLiteral("the program ended with %1").arg(app.exitCode()));
            return {};
        }
        return QString::fromUtf8(app.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        m_shots = m_state.filePath(QStringLiteral("shots"));
        QVERIFY(QDir().mkpath(m_shots));
        for (const char *tool : {"Xvfb", "xdotool", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
        const QString catalogue = m_state.filePath(QStringLiteral("catalogue"));
        m_first_card = make_catalogue(catalogue);
        QVERIFY(m_first_card.isValid());

        const QUrl api(QStringLiteral(TOOLBOX_API_BASE_URL));
        if (api.host() != QLatin1String("127.0.0.1") || api.port() <= 0)
            QSKIP("the program was built against another service host (API_BASE_URL)");
        const QString port = QString::number(api.port());
        {
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, quint16(api.port())),
                     qPrintable(QStringLiteral("port %1 is taken: the installed program has it baked in (API_BASE_URL)").arg(port)));
        }
        QVERIFY2(m_host.serve({QStringLiteral("--catalogue"), catalogue, QStringLiteral("--port"), port}),
                 qPrintable(QStringLiteral("the reference host did not start: ") + QString::fromUtf8(m_host.err())));
        m_display = std::make_unique<VirtualDisplay>();
        QVERIFY2(m_display->start(), "Xvfb did not start");
        m_user = std::make_unique<DesktopUser>(*m_display);
    }

    void cleanupTestCase()
    {
        // Also after a failure half-way: the machine keeps nothing of the test.
        if (m_installed_by_test && package_known())
            purge();
        if (QTest::currentTestFailed() || qEnvironmentVariableIntValue("TOOLBOX_KEEP_SHOTS") == 1) {
            const QString kept = testsupport::binary_dir() + QStringLiteral("/tests/package-install-shots");
            QDir(kept).removeRecursively();
            QDir().mkpath(kept);
            for (const QFileInfo &file : QDir(m_shots).entryInfoList(QDir::Files))
                QFile::copy(file.filePath(), kept + QLatin1Char('/') + file.fileName());
        }
        m_host.stop();
        m_display.reset();
    }

    // The launcher component into a fresh prefix, then moved: the program finds its logo
    // relative to itself. Its log folder cannot be made here, and it runs all the same.
    void installed_tree_runs_where_it_is_moved()
    {
        const QString first = m_state.filePath(QStringLiteral("prefix"));
        const Result install = run(QStringLiteral(TOOLBOX_CMAKE_COMMAND),
                                   {QStringLiteral("--install"), testsupport::binary_dir(), QStringLiteral("--prefix"), first,
                                    QStringLiteral("--component"), QStringLiteral("launcher")});
        QVERIFY2(install.exit_code == 0, qPrintable(describe(QStringLiteral("cmake --install"), install)));

        const QString moved = m_state.filePath(QStringLiteral("moved/elsewhere"));
        QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
        QVERIFY(QDir().rename(first, moved));
        for (const QString &file : {QStringLiteral("bin/qorvane-toolbox"),
                                    QStringLiteral("share/qorvane-toolbox/image/tool/logo.png"),
                                    QStringLiteral("share/qorvane-toolbox/image/tool/logo.ico"),
                                    QStringLiteral("share/applications/qorvane-toolbox.desktop"),
                                    QStringLiteral("share/icons/hicolor/256x256/apps/qorvane-toolbox.png")})
            QVERIFY2(QFileInfo(moved + QLatin1Char('/') + file).isFile(), qPrintable(file));
        // The launcher component holds no server.
        QVERIFY(!QFileInfo::exists(moved + QStringLiteral("/bin/toolbox_host")));

        QFile blocker(m_state.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("HOME"), m_state.filePath(QStringLiteral("moved-home")));
        extra.insert(QStringLiteral("XDG_DATA_HOME"), blocker.fileName() + QStringLiteral("/data"));
        const QStringList out = run_program(moved + QStringLiteral("/bin/qorvane-toolbox"), extra, QStringLiteral("moved-tree.png"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(out.contains(QStringLiteral("已停止视频播放")), qPrintable(out.join(QLatin1Char('\n'))));
    }

    void deb_installs_runs_and_purges_without_a_trace()
    {
        if (::geteuid() != 0)
            QSKIP("installing a package with apt needs root (CI runs as root)");
        for (const char *tool : {"apt-get", "dpkg-query", "dpkg-deb", "dpkg-shlibdeps"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);

        MachineLock lock;
        QVERIFY2(lock.take(8 * 60 * 1000), "another run kept the package test's lock for 8 minutes");
        if (package_known()) {
            const Result leftover = purge();
            QVERIFY2(leftover.exit_code == 0, qPrintable(describe(QStringLiteral("purging a leftover"), leftover)));
        }

        // The launcher's package alone, into a folder apt's own user may read.
        const QString packages = m_state.filePath(QStringLiteral("packages"));
        QVERIFY(QDir().mkpath(packages));
        QFile::setPermissions(m_state.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(packages, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const Result made = run(QStringLiteral(TOOLBOX_CPACK_COMMAND),
                                {QStringLiteral("--config"), testsupport::binary_dir() + QStringLiteral("/CPackConfig.cmake"),
                                 QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), packages,
                                 QStringLiteral("-D"), QStringLiteral("CPACK_COMPONENTS_ALL=launcher")});
        QVERIFY2(made.exit_code == 0, qPrintable(describe(QStringLiteral("cpack -G DEB"), made)));
        const QStringList debs = QDir(packages).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        QVERIFY2(debs.first().startsWith(QStringLiteral("qorvane-toolbox_%1_").arg(QStringLiteral(TOOLBOX_VERSION))), qPrintable(debs.first()));
        const QString deb = packages + QLatin1Char('/') + debs.first();

        // Libraries come from dpkg-shlibdeps; ffprobe and the fonts are named by hand; the
        // reference host is no dependency.
        const Result fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
        QCOMPARE(fields.exit_code, 0);
        const QString depends = QString::fromUtf8(fields.output);
        for (const char *needed : {"libqt5widgets5", "libqt5svg5", "libcurl4", "libsdl2-2.0-0", "libavformat59",
                                   "libc6", "ffmpeg", "fonts-noto-cjk", "fonts-noto-color-emoji", "fonts-noto-core"})
            QVERIFY2(depends.contains(QLatin1String(needed)), qPrintable(QStringLiteral("%1 missing from: %2").arg(QLatin1String(needed), depends)));
        QVERIFY2(!depends.contains(QLatin1String("reference-host")) && !depends.contains(QLatin1String("sqlite")), qPrintable(depends));

        const Result install = run(QStringLiteral("apt-get"), {QStringLiteral("-o"), APT_LOCK_WAIT, QStringLiteral("install"),
                                                              QStringLiteral("-y"), QStringLiteral("-q"),
                                                              QStringLiteral("--no-install-recommends"), deb});
        m_installed_by_test = true;
        QVERIFY2(install.exit_code == 0, qPrintable(describe(QStringLiteral("apt-get install"), install)));
        const QStringList files = files_of_package();
        for (const QString &file : {QStringLiteral("/usr/bin/qorvane-toolbox"),
                                    QStringLiteral("/usr/share/qorvane-toolbox/image/tool/logo.png"),
                                    QStringLiteral("/usr/share/applications/qorvane-toolbox.desktop"),
                                    QStringLiteral("/usr/share/icons/hicolor/48x48/apps/qorvane-toolbox.png")})
            QVERIFY2(files.contains(file), qPrintable(file));

        // Run from PATH, as the menu entry does; the log file holds what standard output shows.
        const QString home = m_state.filePath(QStringLiteral("deb-home"));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("HOME"), home);
        extra.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        const QString program = QStandardPaths::findExecutable(PROGRAM);
        QCOMPARE(program, QStringLiteral("/usr/bin/qorvane-toolbox"));
        const QStringList out = run_program(program, extra, QStringLiteral("deb.png"));
        if (QTest::currentTestFailed())
            return;
        QFile log(home + QStringLiteral("/.local/share/qorvane-toolbox/toolbox.log"));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        QStringList logged;
        static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\S* "));
        for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
            logged << line.mid(time.match(line).capturedLength());
        }
        QVERIFY2(out.size() > 3 && out.first().startsWith(QStringLiteral("加载海报图片失败: "))
                     && out.contains(QStringLiteral("已停止视频播放")),
                 qPrintable(out.join(QLatin1Char('\n'))));
        QCOMPARE(logged, out);

        const Result purged = purge();
        QVERIFY2(purged.exit_code == 0, qPrintable(describe(QStringLiteral("apt-get purge"), purged)));
        QVERIFY2(!package_known(), "dpkg still knows the package after the purge");
        m_installed_by_test = false;
        for (const QString &file : files)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file + QStringLiteral(" is left behind")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/qorvane-toolbox")));
    }
};

QTEST_MAIN(PackageInstallTest)
#include "test_package_install.moc"
