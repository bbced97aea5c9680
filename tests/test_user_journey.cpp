// The whole product as a user meets it: the real executable against the real reference host
// serving the demo catalogue, on an X server of the test's own, driven by real mouse and
// keyboard events at the window's fixed coordinates (the window is 1240 x 840 and its layout
// never changes; the coordinates were measured on screenshots like docs/screenshot-*.png).
// Nothing is replaced: the program finds its service host at the address baked in at build time.
//
// What the test sees is what a user sees (screenshots, read pixel by pixel where a step must be
// confirmed), plus the program's diagnostic lines, the host's request log, the feedback store,
// the downloaded file and the exit code. Every step leaves a screenshot; when a step fails, all
// of them, with both logs, are kept in <build>/tests/journey-artifacts/.
#include <algorithm>
#include <functional>
#include <memory>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "build_config.h"
#include "support/deployment.h"
#include "support/demo_catalogue.h"
#include "support/desktop_user.h"
#include "support/reference_host.h"
#include "support/test_env.h"
#include "support/tied_process.h"
#include "support/virtual_display.h"
#include "support/window_pixels.h"

using testsupport::count_near;
using testsupport::demo_poster;
using testsupport::demo_sections;
using testsupport::DesktopUser;
using testsupport::home_tile;
using testsupport::NAV_SAMPLE_X;
using testsupport::NAV_SELECTED;
using testsupport::NAV_X;
using testsupport::nav_y;
using testsupport::near;
using testsupport::ReferenceHost;
using testsupport::shows;
using testsupport::VirtualDisplay;
using testsupport::WINDOW_SIZE;
using Card = testsupport::DemoCard;
using Section = testsupport::DemoSection;

namespace {

// ---------------------------------------------------------------- where things are on screen

// Cards: the middle of a home card for a click, and a point on a tool section card's tile.
QPoint home_card(int slot) { return {503 + 270 * (slot % 3), 458 + 90 * (slot / 3)}; }
// Slot index to a grid of 3 columns, 270 px apart and 90 px rows, starting at (400, 94). Slot 4 is
// column 1, row 1, which gives (670, 184).
QPoint tool_tile(int slot) { return {400 + 270 * (slot % 3), 94 + 90 * (slot / 3)}; }
const QPoint SEARCH_FIELD(520, 70);
// Where the search's green match count appears; it is counted by colour, not read as text.
const QRect SEARCH_STATUS(686, 60, 80, 20);
// A point on the poster. It keeps the POSTER_EMPTY colour until the picture arrives.
const QPoint POSTER_SAMPLE(700, 150);
const QPoint CONTACT_FIELD(780, 248);
const QPoint CONTENT_FIELD(780, 510);
const QPoint SUBMIT_BUTTON(780, 708);
const QPoint SUBMIT_SAMPLE(500, 708);
const QPoint VIDEO_SAMPLE(450, 120);  // clear of the placeholder text in the middle
// The region compared between two looks to tell whether the picture moves.
const QRect VIDEO_AREA(370, 50, 820, 530);
// One button both pauses and resumes; `pause_and_seek` and `resume` both click it.
const QPoint PLAY_BUTTON(523, 628);
// The progress slider's groove, and the row its handle sits on.
constexpr int SLIDER_Y = 598;
// The groove spans 686 px, from 437 to 1123, and maps linearly to the video's duration. Its
// middle, (437 + 1123) / 2 = 780, is half the duration.
constexpr int SLIDER_LEFT = 437;
constexpr int SLIDER_RIGHT = 1123;

// The colour of an entry that is not selected; nav_selected expects it on every other entry.
const QColor NAV_IDLE(30, 43, 61);
const QColor WHITE(255, 255, 255);
const QColor BLACK(0, 0, 0);
// The poster area's colour before any picture is drawn.
const QColor POSTER_EMPTY(245, 247, 250);
const QColor SEARCH_FOUND(0x52, 0xc4, 0x1a);
const QColor SUBMIT_BLUE(0x16, 0x5d, 0xff);

// Generous waits: the program, the host, Xvfb and ffmpeg share two cores.
constexpr int START_WAIT_MS = 60000;
// A step's wait, for clicks and page changes.
constexpr int STEP_WAIT_MS = 20000;
// The playing steps wait longer: they need the probe, the first picture and the slider's progress.
constexpr int PLAY_WAIT_MS = 45000;

// ---------------------------------------------------------------- reading screenshots

int count_dark(const QImage &image, const QRect &area)
{
    // Counts pixels darker than grey 100. The area is clipped to the image, so a rectangle
    // reaching past a dialog's edge is allowed.
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
    }
    return count;
}

// The most frequent strongly coloured pixel of a picture: what must show when it is displayed.
QColor dominant_colour(const QImage &picture)
{
    // Only pixels whose channels differ by more than 100 count, so whites, greys and blacks are
    // ignored. For example, (200, 40, 40) counts, but (128, 128, 128) does not. Alpha is masked
    // off before counting.
    QHash<QRgb, int> counts;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int high = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            if (high - low > 100)
                ++counts[pixel & 0xffffff];
        }
    }
    // A picture with no strongly coloured pixel gives black. Among equal counts, whichever colour
    // the hash iterates first wins.
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The progress slider handle's middle (a white run on the groove's row), or -1.
int handle_x(const QImage &image)
{
    // Scans the groove's row from 10 px before its left end to 10 px past its right end. It
    // returns the midpoint between the first and last pixel within 6 of white, or -1 when there is
    // none.
    int first = -1;
    int last = -1;
    for (int x = SLIDER_LEFT - 10; x <= SLIDER_RIGHT + 10 && x < image.width(); ++x) {
        if (near(image.pixel(x, SLIDER_Y), WHITE, 6)) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return first < 0 ? -1 : (first + last) / 2;
}

QImage video_area(const QImage &image)
{
    // A failed screenshot gives a null image, which makes picture_moves report no motion.
    return image.isNull() ? QImage() : image.copy(VIDEO_AREA);
}

}  // namespace

// Fails the journey with the screenshots and logs kept, named in the message.
#define JOURNEY_VERIFY(condition, what)                   \
    do {                                                  \
        if (!(condition))                                 \
            QFAIL(qPrintable(keep_artifacts(what)));      \
    } while (false)

// Skips a step unless the steps it builds on passed (a failure is reported where it happened).
#define JOURNEY_NEEDS(...)                                                                         \
    do {                                                                                           \
        const QString missing = missing_steps({__VA_ARGS__});                                      \
        if (!missing.isEmpty()) {                                                                  \
            m_step_skipped = true;                                                                 \
            QSKIP(qPrintable(QStringLiteral("it builds on %1, which did not pass").arg(missing))); \
        }                                                                                          \
    } while (false)

// One test run drives a single program process through all the steps in order. The fields below
// carry the window, the logs and the catalogue from step to step.
class UserJourneyTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_state;
    // The program's HOME. Downloads are expected in its Desktop folder.
    QString m_home;
    QString m_shots;
    // Under the build directory, so the artifacts outlive the temporary state directory.
    QString m_artifacts;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<DesktopUser> m_user;
    ReferenceHost m_host;
    // With TOOLBOX_JOURNEY_SERVICE=nginx the service is the deployment instead of m_host.
    std::unique_ptr<testsupport::Deployment> m_deployment;
    // The program under test. Its output is read into m_app_out and m_app_err, because reading a
    // QProcess channel consumes what was read.
    testsupport::TiedProcess m_app;
    QByteArray m_app_out;
    QByteArray m_app_err;
    // The X id of the 1240 x 840 window, found by `start`; 0 until then.
    unsigned long m_window = 0;
    // Numbers the screenshots in the order they are taken, the failure shot included.
    int m_step = 0;
    QString m_last_shot;

    // ------------------------------------------------------------ evidence

    QImage screen(const QString &step, unsigned long window = 0)
    {
        // Gives names like "07-search.png", with the step number padded to two digits. The counter
        // advances even when the screenshot fails.
        const QString path = QStringLiteral("%1/%2-%3.png").arg(m_shots).arg(++m_step, 2, 10, QLatin1Char('0')).arg(step);
        // A window of 0 means the program's main window.
        const QImage image = m_user->screenshot(window ? window : m_window, path);
        if (!image.isNull())
            m_last_shot = path;
        return image;
    }

    QImage look(unsigned long window = 0) const
    {
        // Each look overwrites the same look.png. These are the polling screenshots, kept apart
        // from the numbered evidence.
        return m_user->screenshot(window ? window : m_window, m_state.filePath(QStringLiteral("look.png")));
    }

    void collect()
    {
        // QProcess reads its pipes from the event loop.
        QCoreApplication::processEvents();
        // Appended, so earlier output stays available to every later step.
        m_app_out += m_app.readAllStandardOutput();
        m_app_err += m_app.readAllStandardError();
        m_host.collect();
    }

    QStringList app_lines()
    {
        collect();
        QStringList lines;
        // Rebuilt from all output so far on every call, with empty lines dropped.
        for (const QByteArray &line : m_app_out.split('\n')) {
            if (!line.isEmpty())
                lines << QString::fromUtf8(line);
        }
        return lines;
    }

    QStringList host_log()
    {
        QCoreApplication::processEvents();
        // With the deployment, its request log is used; otherwise the reference host's standard
        // output lines are.
        if (m_deployment)
            return m_deployment->request_log();
        QStringList lines;
        for (const QByteArray &line : m_host.stdout_lines())
            lines << QString::fromUtf8(line);
        return lines;
    }

    // Counts lines equal to `line` as a whole, not lines that contain it.
    int count_lines(const QString &line) { return app_lines().count(line); }

    // Copies every screenshot and writes both program streams, the host log and the xdotool errors
    // into the artifacts directory. It returns `what` with the directory and the shot names
    // appended, for the failure message.
    QString keep_artifacts(const QString &what)
    {
        collect();
        // What the window shows at the failure, while there is a window.
        QString failed_shot;
        // An extra shot is taken only for a real failure (a non-empty `what`) while the window is
        // known and the program still runs.
        if (!what.isEmpty() && m_window && m_app.state() == QProcess::Running) {
            failed_shot = QStringLiteral("%1/%2-FAILED.png").arg(m_shots).arg(++m_step, 2, 10, QLatin1Char('0'));
            if (m_user->screenshot(m_window, failed_shot).isNull())
                failed_shot.clear();
        }
        QDir().mkpath(m_artifacts);
        for (const QFileInfo &file : QDir(m_shots).entryInfoList(QDir::Files))
            QFile::copy(file.filePath(), m_artifacts + QLatin1Char('/') + file.fileName());
        const auto write = [this](const char *name, const QByteArray &content) {
            QFile file(m_artifacts + QLatin1Char('/') + QLatin1String(name));
            if (file.open(QIODevice::WriteOnly))
                file.write(content);
        };
        write("program-stdout.txt", m_app_out);
        write("program-stderr.txt", m_app_err);
        write("host-log.txt", m_deployment ? m_deployment->logs() : m_host.out() + "\n--- stderr ---\n" + m_host.err());
        write("xdotool-errors.txt", m_user ? m_user->errors().join(QLatin1Char('\n')).toUtf8() : QByteArray());
        QString message = what + QStringLiteral(" (screenshots and logs kept in %1").arg(m_artifacts);
        if (!m_last_shot.isEmpty())
            message += QStringLiteral("; last step: %1").arg(QFileInfo(m_last_shot).fileName());
        if (!failed_shot.isEmpty())
            message += QStringLiteral("; at the failure: %1").arg(QFileInfo(failed_shot).fileName());
        return message + QLatin1Char(')');
    }

    // Runs the event loop (so the program's output keeps being read) until `done` holds.
    bool wait_for(const std::function<bool()> &done, int timeout_ms)
    {
        // Polls every 100 ms, reading output in between. On expiry it checks one last time, so a
        // condition that became true during the final wait still counts.
        QDeadlineTimer deadline(timeout_ms);
        while (!done()) {
            if (deadline.hasExpired())
                return done();
            QTest::qWait(100);
            collect();
        }
        return true;
    }

    // Matches a whole log line, such as "GET /api.php?action=nav_items 200".
    bool host_answered(const QString &line) { return host_log().contains(line); }

    // ------------------------------------------------------------ what the window shows

    bool nav_selected(const QImage &image, int index, int entries) const
    {
        // Every entry is checked, not only the selected one. The entry at `index` must show
        // NAV_SELECTED and all others NAV_IDLE.
        for (int i = 0; i < entries; ++i) {
            if (!shows(image, QPoint(NAV_SAMPLE_X, nav_y(i)), i == index ? NAV_SELECTED : NAV_IDLE))
                return false;
        }
        return true;
    }

    static bool tiles_show(const QImage &image, const QList<Card> &cards, QPoint (*tile)(int))
    {
        // Only the first 6 slots are checked. With fewer than 6 cards, the next slot must be white
        // within 4: with 4 cards, slots 0 to 3 show their colours and slot 4 is white.
        for (int slot = 0; slot < std::min<int>(cards.size(), 6); ++slot) {
            if (!shows(image, tile(slot), cards.at(slot).colour))
                return false;
        }
        // The slot after the last card is empty.
        return cards.size() >= 6 || shows(image, tile(int(cards.size())), WHITE, 4);
    }

    // Playing: the picture changes between two looks. Paused: it stays the same.
    bool picture_moves()
    {
        // Two looks 150 ms apart. Both must have succeeded and differ for the picture to count as
        // moving.
        const QImage before = video_area(look());
        QTest::qWait(150);
        const QImage after = video_area(look());
        return !before.isNull() && !after.isNull() && before != after;
    }

    unsigned long wait_for_dialog(const QString &title, int timeout_ms)
    {
        // Takes the first window with that title, or returns 0 if none appears before the timeout.
        unsigned long dialog = 0;
        wait_for([&] {
            const QList<unsigned long> found = m_user->windows_titled(title);
            dialog = found.isEmpty() ? 0 : found.first();
            return dialog != 0;
        }, timeout_ms);
        return dialog;
    }

    bool dialog_gone(const QString &title)
    {
        return wait_for([&] { return m_user->windows_titled(title).isEmpty(); }, STEP_WAIT_MS);
    }

    // ------------------------------------------------------------ the steps' shared state

    // The demo catalogue, read in initTestCase, and what the steps leave for later ones.
    QList<Section> m_sections;
    // Set in initTestCase; -1 until then.
    int m_player_index = -1;
    int m_feedback_index = -1;
    QString m_base;  // the service's address, as the program has it baked in
    QString m_feedback_url;
    QString m_db;
    QString m_poster_line;
    QString m_contact;
    QString m_content;
    // Seconds, taken from the program's duration line in `play_video`. The slider positions are
    // worked out from it.
    double m_duration = 0.0;
    int m_seek_target_x = 0;  // where the drag left the slider's handle
    QSet<QString> m_passed;   // the steps that ran to their end without a failure
    bool m_step_skipped = false;

    // The first section is the home page, which initTestCase checks by name.
    const QList<Card> &home_cards() const { return m_sections.first().cards; }

    // The first home card with this action type, or -1. initTestCase makes sure the four actions
    // the steps use are there.
    int home_slot(const QString &action) const
    {
        for (int i = 0; i < home_cards().size(); ++i) {
            if (home_cards().at(i).action_type == action)
                return i;
        }
        return -1;
    }

    // The base address, a '/', then the video card's action value: the address the program is
    // expected to print.
    QString video_url() const { return m_base + QLatin1Char('/') + home_cards().at(home_slot(QStringLiteral("video"))).action_value; }

    // Capture group 1 is the duration in seconds, with exactly two decimals.
    static QRegularExpression duration_line() { return QRegularExpression(QStringLiteral("^\\[时长线程\\] ✅ 获取时长成功: (\\d+\\.\\d\\d)秒$")); }
    static QRegularExpression seek_line() { return QRegularExpression(QStringLiteral("^\\[播放线程\\] 跳转到: (\\d+\\.\\d\\d)秒$")); }

    // The steps among `steps` that did not pass, for JOURNEY_NEEDS.
    QString missing_steps(std::initializer_list<const char *> steps) const
    {
        // The names, joined by commas, of the listed steps that are not in m_passed; empty when
        // all passed.
        QStringList missing;
        for (const char *step : steps) {
            if (!m_passed.contains(QLatin1String(step)))
                missing << QLatin1String(step);
        }
        return missing.join(QStringLiteral(", "));
    }

    // Opens the home card of `action`, waits until its dialog shows what `shown` looks for, and
    // closes it with Escape. Returns what went wrong, or nothing.
    QString open_dialog_card(const QString &action, const QString &what, const std::function<bool(unsigned long)> &shown)
    {
        // Goes in this order: click the card, wait for a window with the card's title, then wait
        // until the host has served the file and `shown` accepts the dialog. Only then does it
        // take a screenshot, send Escape and wait until the window is gone.
        const int slot = home_slot(action);
        const Card &card = home_cards().at(slot);
        if (!m_user->click(m_window, home_card(slot).x(), home_card(slot).y()))
            return QStringLiteral("click on ") + card.title;
        const unsigned long dialog = wait_for_dialog(card.title, STEP_WAIT_MS);
        if (dialog == 0)
            return QStringLiteral("the %1 dialog \"%2\" did not open").arg(action, card.title);
        if (!wait_for([&] { return host_answered(QStringLiteral("GET /%1 200").arg(card.action_value)) && shown(dialog); },
                      STEP_WAIT_MS))
            return QStringLiteral("the %1 dialog did not show the %2").arg(action, what);
        screen(action + QStringLiteral("-dialog"), dialog);
        if (!m_user->keys(dialog, QStringLiteral("Escape")) || !dialog_gone(card.title))
            return QStringLiteral("the %1 dialog did not close").arg(action);
        screen(action + QStringLiteral("-closed"));
        return QString();
    }

    // Clicks the home entry and waits for the home cards. Returns what went wrong, or nothing.
    QString go_home()
    {
        // Done when entry 0 is clicked and the home tiles show again.
        if (!m_user->click(m_window, NAV_X, nav_y(0)))
            return QStringLiteral("click on the home entry");
        if (!wait_for([&] { return tiles_show(look(), home_cards(), home_tile); }, STEP_WAIT_MS))
            return QStringLiteral("the home page did not come back");
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        m_home = m_state.filePath(QStringLiteral("home"));
        m_shots = m_state.filePath(QStringLiteral("shots"));
        m_artifacts = testsupport::binary_dir() + QStringLiteral("/tests/journey-artifacts");
        // Cleared first, so only a failure of this run leaves artifacts.
        QDir(m_artifacts).removeRecursively();  // only a failure of this run leaves any
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Desktop")));
        QVERIFY(QDir().mkpath(m_shots));
        const QString runtime = m_state.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        // The runtime directory is limited to its owner, which XDG_RUNTIME_DIR requires.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Xvfb for the display, xdotool for input and window lookup, and import for the
        // screenshots.
        for (const char *tool : {"Xvfb", "xdotool", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);

        // The demo video is made, not committed; the script keeps an existing one.
        const QString video = testsupport::source_dir() + QStringLiteral("/host/demo/media/video/demo_30s.mp4");
        // A missing file has size 0, so either a missing or an empty video is made again.
        if (!QFileInfo(video).size()) {
            QProcess make;
            make.setProcessChannelMode(QProcess::MergedChannels);
            make.start(QStringLiteral("sh"), {testsupport::source_dir() + QStringLiteral("/scripts/make_demo_media.sh")});
            // The media script is given up to ten minutes.
            QVERIFY(make.waitForFinished(600000));
            QVERIFY2(make.exitCode() == 0, make.readAll().constData());
        }
        QVERIFY(QFileInfo(video).size() > 0);

        m_sections = demo_sections();
        // At least four sections, the first being home; the player and feedback sections must also
        // exist.
        QVERIFY(m_sections.size() >= 4);
        QCOMPARE(m_sections.first().name, QStringLiteral("会员登录区域"));
        const auto index_of = [this](const QString &name) {
            for (int i = 0; i < m_sections.size(); ++i) {
                if (m_sections.at(i).name == name)
                    return i;
            }
            return -1;
        };
        m_player_index = index_of(QStringLiteral("播放页"));
        m_feedback_index = index_of(QStringLiteral("我要提建议"));
        QVERIFY(m_player_index >= 0 && m_feedback_index >= 0);
        for (const char *action : {"image", "text", "download", "video"})
            QVERIFY2(home_slot(QLatin1String(action)) >= 0, action);

        // The program asks the service host baked in at build time; the host must be there.
        const QUrl api(QStringLiteral(TOOLBOX_API_BASE_URL));
        m_feedback_url = QStringLiteral(TOOLBOX_FEEDBACK_API_URL);
        if (api.host() != QLatin1String("127.0.0.1") || api.port() <= 0)
            QSKIP("the program was built against another service host (API_BASE_URL)");
        const QString port = QString::number(api.port());
        {
            // Listening succeeds only when the port is free. The probe closes at the end of the
            // block, so the service can bind the port next.
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, quint16(api.port())),
                     qPrintable(QStringLiteral("port %1 is taken by another process: the journey's service host needs it, "
                                               "because the program has %2 baked in (API_BASE_URL)")
                                    .arg(port, api.toString())));
        }
        // Only the scheme, host and port, used to build the expected addresses.
        m_base = api.toString(QUrl::RemovePath | QUrl::RemoveQuery);
        m_db = m_state.filePath(QStringLiteral("feedback.sqlite"));
        // The same journey against the deployment: nginx on that port in front of the exported
        // catalogue, and two hosts behind it that keep the feedback in one PostgreSQL server.
        if (qEnvironmentVariable("TOOLBOX_JOURNEY_SERVICE") == QLatin1String("nginx")) {
            m_deployment = std::make_unique<testsupport::Deployment>();
            QVERIFY2(m_deployment->start(quint16(api.port())), qPrintable(m_deployment->error()));
        } else {
            // The reference host serves the demo catalogue on the program's port and keeps
            // feedback in the SQLite file m_db.
            QVERIFY2(m_host.serve_demo({QStringLiteral("--port"), port, QStringLiteral("--db"), m_db}),
                     qPrintable(QStringLiteral("the reference host did not start: ") + QString::fromUtf8(m_host.err())));
        }

        // The display comes up after the service. The DesktopUser acts only on this display.
        m_display = std::make_unique<VirtualDisplay>();
        QVERIFY2(m_display->start(), "Xvfb did not start");
        m_user = std::make_unique<DesktopUser>(*m_display);
    }

    // A step passes when it ends without a failure and was not skipped for an earlier one.
    void cleanup()
    {
        // Marks the step just run as passed unless it failed or JOURNEY_NEEDS skipped it.
        if (!QTest::currentTestFailed() && !m_step_skipped)
            m_passed.insert(QString::fromLatin1(QTest::currentTestFunction()));
        m_step_skipped = false;
    }

    void cleanupTestCase()
    {
        // TOOLBOX_KEEP_JOURNEY=1 keeps the screenshots of a passing run too, to look at.
        if (qEnvironmentVariableIntValue("TOOLBOX_KEEP_JOURNEY") == 1 && m_user)
            keep_artifacts(QString());

        // Kills a program that is still running, for example after a step failed before `close`.
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(10000);
        }
        m_host.stop();
        if (m_deployment)
            m_deployment->stop();
        // The display goes last, after the program that used it has ended.
        m_display.reset();
    }

    // The steps, in the order a user takes them. Each needs the window, which the first one
    // starts; a later one that builds on another is skipped when that one failed, so a failure
    // is reported once, where it happened.

    void start()
    {
        // The program runs on the test's display, with HOME and the runtime directory in the
        // temporary state. The SDL audio driver is set to dummy, so no sound device is needed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_state.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_app.setProcessEnvironment(environment);
        m_app.setWorkingDirectory(m_state.path());
        m_app.start(testsupport::app_exe(), QStringList());
        QVERIFY2(m_app.waitForStarted(20000), qPrintable(m_app.errorString()));

        // Takes the program's window whose size is WINDOW_SIZE. The wait also ends if the program
        // exits, and the step then fails because no window was found.
        JOURNEY_VERIFY(wait_for([&] {
            for (unsigned long window : m_user->windows_of(m_app.processId())) {
                if (m_user->size_of(window) == WINDOW_SIZE)
                    m_window = window;
            }
            return m_window != 0 || m_app.state() == QProcess::NotRunning;
        }, START_WAIT_MS) && m_window != 0, QStringLiteral("no 1240 x 840 window appeared"));
        // Kept for `host_log_lines`, which expects the same poster request.
        m_poster_line = QStringLiteral("GET /%1 200").arg(demo_poster());
        // The home page is ready when the poster file was served and its sample no longer shows
        // the empty colour. Entry 0 must also be selected and the home tiles shown.
        JOURNEY_VERIFY(wait_for([&] {
            const QImage image = look();
            return host_answered(m_poster_line) && !shows(image, POSTER_SAMPLE, POSTER_EMPTY, 4)
                && nav_selected(image, 0, m_sections.size()) && tiles_show(image, home_cards(), home_tile);
        }, START_WAIT_MS), QStringLiteral("the home page with its poster, the home cards and the selected entry did not show"));
        screen(QStringLiteral("start"));
    }

    void every_section()
    {
        JOURNEY_NEEDS("start");
        // A baseline count, so only the stop line caused by this step's visit to the player
        // section is counted.
        const int stops_before = count_lines(QStringLiteral("已停止视频播放"));
        for (int i = 0; i < m_sections.size(); ++i) {
            const Section &section = m_sections.at(i);
            JOURNEY_VERIFY(m_user->click(m_window, NAV_X, nav_y(i)), QStringLiteral("click on ") + section.name);
            JOURNEY_VERIFY(wait_for([&] {
                const QImage image = look();
                if (!nav_selected(image, i, m_sections.size()))
                    return false;
                // Each kind of section is recognised by its own mark: home tiles, a black video
                // sample, the blue submit button, or a tool section's tiles.
                if (i == 0)
                    return tiles_show(image, section.cards, home_tile);
                if (i == m_player_index)
                    return shows(image, VIDEO_SAMPLE, BLACK, 4);
                if (i == m_feedback_index)
                    return shows(image, SUBMIT_SAMPLE, SUBMIT_BLUE);
                return tiles_show(image, section.cards, tool_tile);
            }, STEP_WAIT_MS), QStringLiteral("section %1 did not show").arg(section.name));
            screen(QStringLiteral("section-%1").arg(i));
        }
        // Leaving the player section stopped its (idle) player.
        JOURNEY_VERIFY(count_lines(QStringLiteral("已停止视频播放")) == stops_before + 1,
                       QStringLiteral("leaving the player section wrote no \"已停止视频播放\""));
    }

    void search_and_clear()
    {
        JOURNEY_NEEDS("start");
        const QString home = go_home();
        JOURNEY_VERIFY(home.isEmpty(), home);
        const QString keyword = QStringLiteral("GBK");
        QList<Card> matches;
        // The expected matches come from the catalogue, skipping the player and feedback sections,
        // which have no cards to find.
        for (const Section &section : m_sections) {
            if (section.name == QLatin1String("播放页") || section.name == QLatin1String("我要提建议"))
                continue;
            for (const Card &card : section.cards) {
                if (card.title.contains(keyword, Qt::CaseInsensitive) || card.description.contains(keyword, Qt::CaseInsensitive))
                    matches << card;
            }
        }
        // At least one match, but fewer than the home cards, so filtering visibly changes the
        // page.
        QVERIFY(!matches.isEmpty() && matches.size() < home_cards().size());
        JOURNEY_VERIFY(m_user->click(m_window, SEARCH_FIELD.x(), SEARCH_FIELD.y()) && m_user->type(m_window, keyword),
                       QStringLiteral("typing into the search field"));
        JOURNEY_VERIFY(wait_for([&] {
            const QImage image = look();
            // More than 20 green pixels in the status area count as the match count being shown.
            return tiles_show(image, matches, home_tile) && count_near(image, SEARCH_STATUS, SEARCH_FOUND) > 20;
        }, STEP_WAIT_MS), QStringLiteral("searching \"%1\" did not show its %2 card(s) and the green count").arg(keyword).arg(matches.size()));
        screen(QStringLiteral("search"));
        // Selects the whole field and deletes it. The status area must then hold no green at all.
        JOURNEY_VERIFY(m_user->keys(m_window, QStringLiteral("ctrl+a BackSpace")), QStringLiteral("clearing the search field"));
        JOURNEY_VERIFY(wait_for([&] {
            const QImage image = look();
            return tiles_show(image, home_cards(), home_tile) && count_near(image, SEARCH_STATUS, SEARCH_FOUND) == 0;
        }, STEP_WAIT_MS), QStringLiteral("clearing the search did not bring the home cards back"));
        screen(QStringLiteral("search-cleared"));
    }

    void image_card()
    {
        JOURNEY_NEEDS("start");
        const Card &card = home_cards().at(home_slot(QStringLiteral("image")));
        // The expected colour is taken from the same file the host serves, read from the source
        // tree.
        const QColor expected = dominant_colour(QImage(testsupport::source_dir() + QStringLiteral("/host/demo/") + card.action_value));
        const QString failed = open_dialog_card(QStringLiteral("image"), QStringLiteral("picture"), [&](unsigned long dialog) {
            // More than 200 pixels within 16 of that colour anywhere in the dialog; the rectangle
            // is clipped to the image.
            return count_near(look(dialog), QRect(0, 0, 10000, 10000), expected, 16) > 200;
        });
        JOURNEY_VERIFY(failed.isEmpty(), failed);
    }

    void text_card()
    {
        JOURNEY_NEEDS("start");
        // The loading text is one line at the top; the text fills the view far down.
        const QString failed = open_dialog_card(QStringLiteral("text"), QStringLiteral("text"), [&](unsigned long dialog) {
            return count_dark(look(dialog), QRect(20, 300, 760, 260)) > 200;
        });
        JOURNEY_VERIFY(failed.isEmpty(), failed);
    }

    void download()
    {
        JOURNEY_NEEDS("start");
        const int slot = home_slot(QStringLiteral("download"));
        const Card &card = home_cards().at(slot);
        // The text after the last '/'. With no '/' it is the whole value, because lastIndexOf
        // gives -1 and -1 + 1 is 0.
        const QString name = card.action_value.mid(card.action_value.lastIndexOf(QLatin1Char('/')) + 1);
        JOURNEY_VERIFY(m_user->click(m_window, home_card(slot).x(), home_card(slot).y()), QStringLiteral("click on ") + card.title);
        unsigned long box = 0;
        // Stops on either box. A failure box leaves `box` at 0, so the step fails at once instead
        // of waiting out the timeout.
        JOURNEY_VERIFY(wait_for([&] {
            const QList<unsigned long> success = m_user->windows_titled(QStringLiteral("下载成功"));
            box = success.isEmpty() ? 0 : success.first();
            return box != 0 || !m_user->windows_titled(QStringLiteral("下载失败")).isEmpty();
        }, STEP_WAIT_MS) && box != 0, QStringLiteral("the download did not end in the \"下载成功\" box"));
        screen(QStringLiteral("download-done"), box);
        JOURNEY_VERIFY(m_user->keys(box, QStringLiteral("Return")) && dialog_gone(QStringLiteral("下载成功")),
                       QStringLiteral("Enter did not close the download box"));
        QFile original(testsupport::source_dir() + QStringLiteral("/host/demo/") + card.action_value);
        QFile saved(m_home + QStringLiteral("/Desktop/") + name);
        QVERIFY(original.open(QIODevice::ReadOnly));
        JOURNEY_VERIFY(saved.open(QIODevice::ReadOnly), QStringLiteral("no %1 in the home folder's Desktop").arg(name));
        // A byte-for-byte comparison with the file the host serves.
        JOURNEY_VERIFY(saved.readAll() == original.readAll(), QStringLiteral("the downloaded %1 differs from the host's").arg(name));
        // The host logs a request once its answer has gone out.
        JOURNEY_VERIFY(wait_for([&] { return host_answered(QStringLiteral("GET /%1 200").arg(card.action_value)); }, STEP_WAIT_MS),
                       QStringLiteral("the host logged no download"));
        screen(QStringLiteral("download-closed"));
    }

    void feedback()
    {
        JOURNEY_NEEDS("start");
        // The process id makes the contact and the content unique to this run, so the store check
        // cannot match an older entry.
        m_contact = QStringLiteral("wx-journey-%1").arg(m_app.processId());
        m_content = QStringLiteral("Journey feedback %1: the whole product, as a user meets it.").arg(m_app.processId());
        JOURNEY_VERIFY(m_user->click(m_window, NAV_X, nav_y(m_feedback_index)), QStringLiteral("click on the feedback entry"));
        JOURNEY_VERIFY(wait_for([&] { return shows(look(), SUBMIT_SAMPLE, SUBMIT_BLUE); }, STEP_WAIT_MS),
                       QStringLiteral("the feedback form did not show"));
        JOURNEY_VERIFY(m_user->click(m_window, CONTACT_FIELD.x(), CONTACT_FIELD.y()) && m_user->type(m_window, m_contact)
                           && m_user->click(m_window, CONTENT_FIELD.x(), CONTENT_FIELD.y()) && m_user->type(m_window, m_content),
                       QStringLiteral("filling in the form"));
        screen(QStringLiteral("feedback-filled"));
        JOURNEY_VERIFY(m_user->click(m_window, SUBMIT_BUTTON.x(), SUBMIT_BUTTON.y()), QStringLiteral("click on 提交建议"));
        unsigned long box = 0;
        JOURNEY_VERIFY(wait_for([&] {
            const QList<unsigned long> success = m_user->windows_titled(QStringLiteral("提交成功"));
            box = success.isEmpty() ? 0 : success.first();
            return box != 0 || !m_user->windows_titled(QStringLiteral("提交失败")).isEmpty();
        }, STEP_WAIT_MS) && box != 0, QStringLiteral("the feedback did not end in the \"提交成功\" box"));
        screen(QStringLiteral("feedback-sent"), box);
        JOURNEY_VERIFY(m_user->keys(box, QStringLiteral("Return")) && dialog_gone(QStringLiteral("提交成功")),
                       QStringLiteral("Enter did not close the feedback box"));
        screen(QStringLiteral("feedback-closed"));

        QProcess list;
        // The host program lists the store. With the deployment, the list comes from its
        // PostgreSQL database instead of the SQLite file.
        list.start(testsupport::host_exe(),
                   {QStringLiteral("list-feedback"), QStringLiteral("--db"), m_deployment ? m_deployment->database_url() : m_db});
        QVERIFY(list.waitForFinished(20000));
        const QString stored = QString::fromUtf8(list.readAllStandardOutput());
        // A stored row holds the content and then the contact, each preceded by a tab.
        JOURNEY_VERIFY(stored.contains(QStringLiteral("\t%1\t%2").arg(m_content, m_contact)),
                       QStringLiteral("the host's store does not hold the feedback: ") + stored);
    }

    void play_video()
    {
        JOURNEY_NEEDS("start");
        const int slot = home_slot(QStringLiteral("video"));
        const Card &card = home_cards().at(slot);
        const QString home = go_home();
        JOURNEY_VERIFY(home.isEmpty(), home);
        JOURNEY_VERIFY(m_user->click(m_window, home_card(slot).x(), home_card(slot).y()), QStringLiteral("click on ") + card.title);
        // Waits for the program's first-picture line; the whole output is searched again on each
        // poll.
        JOURNEY_VERIFY(wait_for([&] {
            for (const QString &line : app_lines()) {
                if (line.startsWith(QStringLiteral("[播放线程] ✅ 第一帧已加载，耗时: ")))
                    return true;
            }
            return false;
        }, PLAY_WAIT_MS), QStringLiteral("the first picture of %1 never came").arg(video_url()));
        // If several lines report a duration, the last one wins.
        for (const QString &line : app_lines()) {
            const QRegularExpressionMatch match = duration_line().match(line);
            if (match.hasMatch())
                m_duration = match.captured(1).toDouble();
        }
        JOURNEY_VERIFY(m_duration > 10.0, QStringLiteral("the probe reported no usable duration"));
        JOURNEY_VERIFY(wait_for([&] { return nav_selected(look(), m_player_index, m_sections.size()) && picture_moves(); }, STEP_WAIT_MS),
                       QStringLiteral("the player section does not show moving pictures"));
        // A few seconds of playing: the slider's handle passes the 3 s mark.
        const int three_seconds = SLIDER_LEFT + int((SLIDER_RIGHT - SLIDER_LEFT) * 3.0 / m_duration);
        JOURNEY_VERIFY(wait_for([&] { return handle_x(look()) > three_seconds; }, PLAY_WAIT_MS),
                       QStringLiteral("the slider did not pass 3 s"));
        screen(QStringLiteral("playing"));
    }

    void pause_and_seek()
    {
        JOURNEY_NEEDS("play_video");
        JOURNEY_VERIFY(m_user->click(m_window, PLAY_BUTTON.x(), PLAY_BUTTON.y()), QStringLiteral("click on 暂停"));
        // First waits until the picture stands still, then checks once more that it is still,
        // after taking the screenshot.
        JOURNEY_VERIFY(wait_for([&] { return !picture_moves(); }, STEP_WAIT_MS), QStringLiteral("the picture goes on after the pause"));
        const QImage paused = screen(QStringLiteral("paused"));
        JOURNEY_VERIFY(!picture_moves(), QStringLiteral("the picture moves while paused"));

        // Seek: drag the handle to the middle of the groove.
        const int from = handle_x(paused);
        // The groove's middle, 780, stands for half the duration.
        m_seek_target_x = (SLIDER_LEFT + SLIDER_RIGHT) / 2;
        JOURNEY_VERIFY(from > 0, QStringLiteral("no slider handle found"));
        JOURNEY_VERIFY(m_user->drag(m_window, from, m_seek_target_x, SLIDER_Y), QStringLiteral("dragging the slider handle"));
        double seek_to = -1.0;
        JOURNEY_VERIFY(wait_for([&] {
            for (const QString &line : app_lines()) {
                const QRegularExpressionMatch match = seek_line().match(line);
                if (match.hasMatch())
                    seek_to = match.captured(1).toDouble();
            }
            return seek_to >= 0;
        }, STEP_WAIT_MS), QStringLiteral("the drag did not seek"));
        // The position sought must be within 2.5 s of half the duration; for 30 s, between 12.5
        // and 17.5 s.
        JOURNEY_VERIFY(qAbs(seek_to - m_duration / 2) < 2.5,
                       QStringLiteral("the drag to the middle sought to %1 s of %2 s").arg(seek_to).arg(m_duration));
        screen(QStringLiteral("sought"));
    }

    void resume()
    {
        JOURNEY_NEEDS("pause_and_seek");
        JOURNEY_VERIFY(m_user->click(m_window, PLAY_BUTTON.x(), PLAY_BUTTON.y()), QStringLiteral("click on 播放"));
        JOURNEY_VERIFY(wait_for([&] { return picture_moves(); }, STEP_WAIT_MS), QStringLiteral("the picture stays still after resuming"));
        // It plays on from the new position: the handle moves on from the middle.
        JOURNEY_VERIFY(wait_for([&] { return handle_x(look()) > m_seek_target_x + 10; }, PLAY_WAIT_MS),
                       QStringLiteral("the handle does not move on from where the drag left it"));
        screen(QStringLiteral("resumed"));
    }

    void leave_player()
    {
        JOURNEY_NEEDS("play_video");
        const int stops = count_lines(QStringLiteral("已停止视频播放"));
        JOURNEY_VERIFY(m_user->click(m_window, NAV_X, nav_y(0)), QStringLiteral("click on the home entry"));
        JOURNEY_VERIFY(wait_for([&] {
            // Exactly one more stop line than before, together with the home tiles.
            return count_lines(QStringLiteral("已停止视频播放")) == stops + 1 && tiles_show(look(), home_cards(), home_tile);
        }, STEP_WAIT_MS), QStringLiteral("leaving the player did not stop it and show the home page"));
        screen(QStringLiteral("player-left"));
    }

    void close()
    {
        JOURNEY_NEEDS("start");
        // Closes the window through the display, as a user would. The program must then end
        // normally with exit code 0.
        JOURNEY_VERIFY(m_display->close_window(m_window), QStringLiteral("the close request could not be sent"));
        JOURNEY_VERIFY(wait_for([&] { return m_app.state() == QProcess::NotRunning; }, STEP_WAIT_MS),
                       QStringLiteral("the program did not end after its window was closed"));
        collect();
        JOURNEY_VERIFY(m_app.exitStatus() == QProcess::NormalExit && m_app.exitCode() == 0,
                       QStringLiteral("the program ended with %1 (status %2)").arg(m_app.exitCode()).arg(int(m_app.exitStatus())));
    }

    // In this order among the others, each exactly as the program words it: the lines of each
    // step that passed.
    void diagnostic_lines()
    {
        JOURNEY_NEEDS("close");
        // The patterns of each passed step, in the order the program prints them.
        QList<QRegularExpression> expected;
        if (m_passed.contains(QStringLiteral("feedback"))) {
            // Literal texts are escaped and anchored. The content length is its QString size, the
            // same count the program reports.
            expected << QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QStringLiteral("提交反馈 - 联系方式: %1, 内容长度: %2").arg(m_contact).arg(m_content.size())) + QLatin1Char('$'))
                     << QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QStringLiteral("发送到: ") + m_feedback_url) + QLatin1Char('$'))
                     << QRegularExpression(QStringLiteral("^响应状态码: 200$"))
                     << QRegularExpression(QStringLiteral("^响应内容: \\{\"success\":true"));
        }
        if (m_passed.contains(QStringLiteral("play_video"))) {
            expected << QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QStringLiteral("收到视频播放请求: ") + video_url()) + QLatin1Char('$'))
                     << QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QStringLiteral("[时长线程] 正在获取视频信息: ") + video_url()) + QLatin1Char('$'))
                     << duration_line()
                     << QRegularExpression(QStringLiteral("^\\[播放器\\] 启动播放线程，帧间隔: \\d+\\.\\d\\dms$"))
                     << QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QStringLiteral("[播放线程] 创建播放器: ") + video_url()) + QLatin1Char('$'))
                     << QRegularExpression(QStringLiteral("^\\[播放线程\\] ✅ 第一帧已加载，耗时: \\d+\\.\\d秒$"))
                     << QRegularExpression(QStringLiteral("^\\[播放器\\] ▶️ 播放开始$"));
        }
        if (m_passed.contains(QStringLiteral("pause_and_seek")))
            expected << seek_line();
        if (m_passed.contains(QStringLiteral("leave_player"))) {
            expected << QRegularExpression(QStringLiteral("^\\[播放器\\] 收到停止请求$"))
                     << QRegularExpression(QStringLiteral("^\\[播放线程\\] 正在停止\\.\\.\\.$"))
                     << QRegularExpression(QStringLiteral("^\\[播放线程\\] 播放器已关闭$"))
                     << QRegularExpression(QStringLiteral("^\\[播放线程\\] 已停止$"))
                     << QRegularExpression(QStringLiteral("^已停止视频播放$"));
        }
        const QStringList lines = app_lines();
        int at = 0;
        // An in-order subsequence match: each pattern is searched for after the line the previous
        // one matched, with other lines allowed in between. Lines [a, x, b] pass for patterns [a,
        // b], but fail for [b, a].
        for (const QRegularExpression &pattern : expected) {
            while (at < lines.size() && !pattern.match(lines.at(at)).hasMatch())
                ++at;
            JOURNEY_VERIFY(at < lines.size(), QStringLiteral("no diagnostic line matching %1 where it belongs").arg(pattern.pattern()));
            ++at;
        }
    }

    // Nothing failed on the way; a step that failed may well have left a failure line, which
    // would only repeat its report.
    void no_failure_on_the_way()
    {
        // Runs only when every step passed, so no failure already reported is repeated here.
        JOURNEY_NEEDS("start", "every_section", "search_and_clear", "image_card", "text_card", "download", "feedback",
                      "play_video", "pause_and_seek", "resume", "leave_player", "close");
        for (const QString &line : app_lines()) {
            // Any line beginning with "获取远程" or containing "失败", "错误" or "❌" fails the step.
            JOURNEY_VERIFY(!line.startsWith(QStringLiteral("获取远程")) && !line.contains(QStringLiteral("失败"))
                               && !line.contains(QStringLiteral("错误")) && !line.contains(QStringLiteral("❌")),
                           QStringLiteral("a failure on the way: ") + line);
        }
    }

    // The host's request log: each request of a step that passed, and no refused request.
    void host_log_lines()
    {
        JOURNEY_NEEDS("start");
        const QStringList log = host_log();
        // The five API requests and the poster request of the start page are always expected.
        QStringList wanted = {
            QStringLiteral("GET /api.php?action=nav_items 200"),
            QStringLiteral("GET /api.php?action=tool_data 200"),
            QStringLiteral("GET /api.php?action=notice_content 200"),
            QStringLiteral("GET /api.php?action=poster_image 200"),
            QStringLiteral("GET /api.php?action=contact_url 200"),
            m_poster_line,
        };
        if (m_passed.contains(QStringLiteral("feedback")))
            wanted << QStringLiteral("POST /feedback_api.php 200");
        for (const char *step : {"image_card", "text_card", "download"}) {
            // The action is the step name before its first '_': "image_card" gives "image", and
            // "download" stays "download".
            const QString action = QString::fromLatin1(step).section(QLatin1Char('_'), 0, 0);
            if (m_passed.contains(QLatin1String(step)))
                wanted << QStringLiteral("GET /%1 200").arg(home_cards().at(home_slot(action)).action_value);
        }
        for (const QString &line : wanted)
            JOURNEY_VERIFY(log.contains(line), QStringLiteral("the host's log lacks \"%1\"").arg(line));
        if (m_passed.contains(QStringLiteral("play_video"))) {
            const QString video_path = QLatin1Char('/') + home_cards().at(home_slot(QStringLiteral("video"))).action_value;
            // Status 200 or 206; 206 is a partial answer to a range request.
            const QRegularExpression video_request(QStringLiteral("^GET %1 20[06]$").arg(QRegularExpression::escape(video_path)));
            JOURNEY_VERIFY(std::any_of(log.cbegin(), log.cend(), [&](const QString &line) { return video_request.match(line).hasMatch(); }),
                           QStringLiteral("the host's log shows no read of the video"));
        }
        // Every request line in the log must have a status below 400.
        const QRegularExpression request_line(QStringLiteral("^(GET|POST) \\S+ (\\d{3})$"));
        for (const QString &line : log) {
            const QRegularExpressionMatch match = request_line.match(line);
            if (match.hasMatch())
                JOURNEY_VERIFY(match.captured(2).toInt() < 400, QStringLiteral("the host refused a request: ") + line);
        }
    }
};

// The test process shows no window of its own; the program under test runs as a separate process
// on the virtual display.
QTEST_GUILESS_MAIN(UserJourneyTest)
#include "test_user_journey.moc"
