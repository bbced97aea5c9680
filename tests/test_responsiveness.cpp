// The real window against a service host that never answers, and against one that answers every
// catalogue request after 3 s: the window shows at once, keeps painting and taking input while
// it waits, and ends in the states a fast host gives once each answer or time-out has come.
//
// The bounds on time here are loose enough for a loaded two-core machine: the point is that
// nothing waits for the host (whose waits are 3 s and 10 s). They are checked in the plain build
// (a sanitizer build is many times slower, and unevenly); the outcomes are checked in every
// build. The tight figures (1 s to a painted window, 100 ms from a click to new content, the
// slowest answer plus 0.5 s to a complete home page) are measured by bench/bench_catalogue; the
// figures measured here are printed too.
#include <memory>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "app/video_signal_emitter.h"
#include "app/warm_up.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "sections/card_grid.h"
#include "sections/loading_hint.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/stderr_log.h"
#include "support/stdout_capture.h"
#include "support/thread_clock.h"
#include "support/window_leaks.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::Route;
using testsupport::StdoutCapture;
using testsupport::wait_for_catalogue;

Q_DECLARE_METATYPE(testsupport::Route::Kind)

namespace {

const QString HOME = QStringLiteral("会员登录区域");
const QString TOOLS = QStringLiteral("跨境工具");
const QString PLAYER = QStringLiteral("播放页");
const QStringList NAV = {HOME, TOOLS, PLAYER, QStringLiteral("我要提建议")};
const QStringList ACTIONS = {"nav_items", "contact_url", "poster_image", "tool_data", "notice_content"};

// How long the slow host of these tests takes to answer each catalogue request.
constexpr int SLOW_ANSWER_MS = 3000;

// Loose bounds for a loaded machine (see the top of the file).
constexpr qint64 SHOWN_WITHIN_MS = 2500;
constexpr qint64 CLICK_CPU_WITHIN_MS = 100;
constexpr qint64 LONGEST_HOLD_MS = 1000;
constexpr qint64 COMPLETE_AFTER_SLOWEST_MS = 1500;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject card_object(const QString &title)
{
    return QJsonObject{{"icon_bg_color", "#165dff"}, {"icon_emoji", "🧰"}, {"title", title},
                       {"description", "说明"}, {"action_type", "link"}, {"action_value", "https://example.com/" + title}};
}

// The five answers of a small catalogue, each sent the way `kind` says after `stall_ms`.
QHash<QString, QByteArray> answers()
{
    QJsonArray items;
    for (const QString &text : NAV)
        items.append(QJsonArray{QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>"), text});
    QJsonObject data{{HOME, QJsonArray{card_object("首页一"), card_object("首页二")}},
                     {TOOLS, QJsonArray{card_object("工具一"), card_object("工具二"), card_object("工具三")}}};
    return {
        {"nav_items", json({{"success", true}, {"data", items}})},
        {"contact_url", json({{"success", true}, {"url", "https://help.example/"}})},
        {"poster_image", json({{"success", true}, {"url", ""}})},
        {"tool_data", json({{"success", true}, {"data", data}})},
        {"notice_content", json({{"success", true}, {"content", "公告正文"}})},
    };
}

void serve(FaultServer &server, Route::Kind kind, int stall_ms, const QStringList &actions = ACTIONS)
{
    const QHash<QString, QByteArray> bodies = answers();
    for (const QString &action : ACTIONS) {
        Route route = Route::respond(200, bodies.value(action));
        if (actions.contains(action)) {
            route.kind = kind;
            route.stall_ms = stall_ms;
        }
        server.set_route("/api.php?action=" + action.toUtf8(), route);
    }
}

// Beats every 5 ms on the GUI thread; the longest gap between two beats is the longest time the
// event loop was held.
class Heartbeat {
public:
    Heartbeat()
    {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 longest_hold_ms() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Notes when a widget is first painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer &clock) : m_clock(clock) {}
    qint64 at_ms = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && at_ms < 0)
            at_ms = m_clock.elapsed();
        return false;
    }

private:
    const QElapsedTimer &m_clock;
};

int hints_in(const QWidget *widget)
{
    return widget->findChildren<LoadingHint *>().size();
}

NavigationButton *entry(ToolboxApp &window, const QString &text)
{
    for (NavigationButton *button : window.nav_buttons) {
        if (button->text == text)
            return button;
    }
    return nullptr;
}

QStringList shown_titles(ToolboxApp &window)
{
    QStringList out;
    for (const ToolCard *card : window.content_container->findChildren<ToolCard *>()) {
        if (card->isVisible())
            out << card->title;
    }
    return out;
}

// The notice board is the seventh item of the home page; its scroll area holds the notice.
QString notice_text(ToolboxApp &window)
{
    QLayoutItem *item = window.content_layout->itemAt(6);
    const auto *area = item && item->widget() ? item->widget()->findChild<QScrollArea *>() : nullptr;
    const auto *label = area ? qobject_cast<const QLabel *>(area->widget()) : nullptr;
    return label ? label->text() : QString();
}

}  // namespace

class ResponsivenessTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FaultServer> m_server;

    // The two hosts of these tests: one that never answers, one that answers after 3 s.
    static void host_rows()
    {
        QTest::addColumn<Route::Kind>("kind");
        QTest::addColumn<int>("stall_ms");
        QTest::newRow("host that never answers") << Route::NeverAnswer << -1;
        QTest::newRow("host that answers after 3 s") << Route::StallBeforeHeaders << SLOW_ANSWER_MS;
    }

private slots:
    void init()
    {
        m_server = std::make_unique<FaultServer>();
        DataService::set_api_base_url_for_testing(m_server->url(QStringLiteral("/api.php")));
        cache_manager().clear();
    }
    void cleanup()
    {
        // Calls still waiting on the host end with it; their lines belong to no test.
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, DataService::WAIT_TIMEOUT_MS + 5000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server.reset();
        cache_manager().clear();
        testsupport::verify_no_leaked_windows();
    }

    void window_shows_at_once_and_ends_in_the_fast_host_states_data() { host_rows(); }
    void window_shows_at_once_and_ends_in_the_fast_host_states()
    {
        QFETCH(Route::Kind, kind);
        QFETCH(int, stall_ms);
        const bool answers = kind != Route::NeverAnswer;
        serve(*m_server, kind, stall_ms);
        StdoutCapture capture;
        QElapsedTimer clock;
        clock.start();

        ToolboxApp window;
        FirstPaint painted(clock);
        window.installEventFilter(&painted);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(painted.at_ms >= 0);
        qInfo("window painted %lld ms after construction began", painted.at_ms);
        if (testsupport::PLAIN_BUILD)
            QVERIFY2(painted.at_ms <= SHOWN_WITHIN_MS, qPrintable(QString::number(painted.at_ms)));
        Heartbeat heartbeat;  // from here on the window only waits

        // While it waits: quiet hints where the panel's entries, the home cards and the notice
        // will be, and a window that answers.
        QVERIFY(window.waiting_for_catalogue());
        QCOMPARE(hints_in(window.nav_scroll_area), 1);
        QCOMPARE(hints_in(window.cards_scroll_area), 1);
        QCOMPARE(hints_in(window.content_container), 2);
        QTest::keyClicks(window.search_input, QStringLiteral("x"));
        QCOMPARE(window.search_input->text(), QStringLiteral("x"));
        window.search_input->clear();

        QVERIFY(wait_for_catalogue(window, DataService::WAIT_TIMEOUT_MS + 10000));
        const qint64 complete_ms = clock.elapsed();
        qInfo("home page complete after %lld ms; the event loop was held %lld ms at most", complete_ms,
              heartbeat.longest_hold_ms());
        if (testsupport::PLAIN_BUILD)
            QVERIFY2(heartbeat.longest_hold_ms() <= LONGEST_HOLD_MS, qPrintable(QString::number(heartbeat.longest_hold_ms())));
        QCOMPARE(hints_in(&window), 0);
        const QStringList lines = capture.lines();

        if (answers) {
            // Not the sum of five answers: the slowest one, and then little.
            if (testsupport::PLAIN_BUILD)
                QVERIFY2(complete_ms <= SLOW_ANSWER_MS + COMPLETE_AFTER_SLOWEST_MS, qPrintable(QString::number(complete_ms)));
            QCOMPARE(window.nav_buttons.size(), NAV.size());
            QCOMPARE(window.current_button.data(), entry(window, HOME));
            QCOMPARE(shown_titles(window), (QStringList{"首页一", "首页二"}));
            QCOMPARE(notice_text(window), QStringLiteral("公告正文"));
            QCOMPARE(window.poster_label->text(), QStringLiteral("海报图片加载失败"));
            QCOMPARE(lines, QStringList());
            QVERIFY(cache_manager().get_nav_items().has_value());
            QVERIFY(cache_manager().get_tool_data(HOME).has_value());
            QVERIFY(cache_manager().get_notice().has_value());
            QVERIFY(cache_manager().get_poster_url().has_value());
            QVERIFY(cache_manager().get_contact_url().has_value());
        } else {
            // Each call's fallback and its one diagnostic line, after its own time-out.
            QVERIFY(complete_ms >= DataService::WAIT_TIMEOUT_MS - 100);
            QVERIFY(window.nav_buttons.isEmpty());
            QVERIFY(!window.current_button);
            QCOMPARE(shown_titles(window), QStringList());
            QCOMPARE(notice_text(window), DataService::NOTICE_FALLBACK);
            QCOMPARE(window.poster_label->text(), QStringLiteral("海报图片加载失败"));
            QStringList prefixes;
            for (const QString &line : lines)
                prefixes << line.section(QStringLiteral(": "), 0, 0);
            prefixes.sort();
            QCOMPARE(prefixes, (QStringList{"获取远程公告内容失败", "获取远程导航项失败", "获取远程工具卡片数据失败",
                                            "获取远程海报图片URL失败", "获取远程联系客服链接失败"}));
            QVERIFY(!cache_manager().get_nav_items().has_value());
            QVERIFY(!cache_manager().get_tool_data(HOME).has_value());
            QVERIFY(!cache_manager().get_notice().has_value());
            QVERIFY(!cache_manager().get_poster_url().has_value());
            QVERIFY(!cache_manager().get_contact_url().has_value());
        }
    }

    // The navigation entries are known, the section's cards are not: a click shows the section
    // at once, waiting; leaving it before the answer builds the next section, and the late
    // answer only fills the cache.
    void a_click_changes_the_content_at_once_data() { host_rows(); }
    void a_click_changes_the_content_at_once()
    {
        QFETCH(Route::Kind, kind);
        QFETCH(int, stall_ms);
        serve(*m_server, kind, stall_ms, {"tool_data"});
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.nav_buttons.size(), NAV.size());
        Heartbeat heartbeat;

        QElapsedTimer wall;
        wall.start();
        const double cpu_before = testsupport::thread_cpu_ms();
        QTest::mouseClick(entry(window, TOOLS), Qt::LeftButton);
        const qint64 click_cpu = qint64(testsupport::thread_cpu_ms() - cpu_before);
        const qint64 click_wall = wall.elapsed();
        qInfo("the click took %lld ms of the GUI thread (%lld ms wall)", click_cpu, click_wall);
        if (testsupport::PLAIN_BUILD)
            QVERIFY2(click_cpu <= CLICK_CPU_WITHIN_MS, qPrintable(QString::number(click_cpu)));
        QCOMPARE(window.current_nav_text, std::optional<QString>(TOOLS));
        QCOMPARE(window.content_layout->count(), 1);  // the tool page, in place of the home page
        QVERIFY(qobject_cast<QScrollArea *>(window.content_layout->itemAt(0)->widget()));
        QCOMPARE(hints_in(window.content_layout->itemAt(0)->widget()), 1);

        // Away before the answer: the home page is built again, and stays.
        QTest::mouseClick(entry(window, HOME), Qt::LeftButton);
        QVERIFY(window.search_input);
        QVERIFY(wait_for_catalogue(window, DataService::WAIT_TIMEOUT_MS + 10000));
        if (testsupport::PLAIN_BUILD)
            QVERIFY2(heartbeat.longest_hold_ms() <= LONGEST_HOLD_MS, qPrintable(QString::number(heartbeat.longest_hold_ms())));
        QCOMPARE(window.current_nav_text, std::optional<QString>(HOME));
        QVERIFY(window.search_input);
        QCOMPARE(cache_manager().get_tool_data(TOOLS).has_value(), kind != Route::NeverAnswer);
    }

    // The warm-up and the window ask for the same entries at once: each is fetched once, and the
    // one who asks second waits for the answer on its way.
    void no_second_request_for_an_answer_on_its_way()
    {
        serve(*m_server, Route::StallBeforeHeaders, 300);
        quick_preload();
        ToolboxApp window;
        window.show();
        QVERIFY(wait_for_catalogue(window));
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 20000);
        for (const char *action : {"nav_items", "contact_url", "poster_image", "notice_content"})
            QCOMPARE(m_server->request_count(QByteArray("/api.php?action=") + action), 1);
        // One for each section with cards (home and tools), the window's home cards included.
        QCOMPARE(m_server->request_count("/api.php?action=tool_data"), 2);
        QCOMPARE(window.nav_buttons.size(), NAV.size());
    }

    // A card asks for a video before the navigation entries have come: once they are there, the
    // request finds the player entry as it would have.
    void play_request_before_the_entries_came()
    {
        serve(*m_server, Route::StallBeforeHeaders, 300, {"nav_items"});
        ToolboxApp window;
        window.show();
        QVERIFY(window.nav_buttons.isEmpty());
        emit video_signal_emitter().play_video_signal(QStringLiteral("http://127.0.0.1:1/v.mp4"));
        QCOMPARE(window.current_nav_text, std::optional<QString>(HOME));
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(window.current_nav_text, std::optional<QString>(PLAYER));
        QCOMPARE(window.current_button.data(), entry(window, PLAYER));
        QCOMPARE(window.current_video_url, std::optional<QString>(QStringLiteral("http://127.0.0.1:1/v.mp4")));
        window.update_content(HOME);  // stops the player before the window goes
    }

    // What a window shows once its answers have come late is what one built from a warm cache
    // shows at once.
    void late_answers_give_the_same_window()
    {
        serve(*m_server, Route::StallBeforeHeaders, 300);
        QImage late;
        {
            ToolboxApp window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(wait_for_catalogue(window));
            late = window.grab().toImage();
        }
        ToolboxApp window;
        QVERIFY(!window.waiting_for_catalogue());  // everything from the cache, at once
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage warm = window.grab().toImage();
        if (late != warm) {
            late.save(QDir::temp().filePath(QStringLiteral("window-late.png")));
            warm.save(QDir::temp().filePath(QStringLiteral("window-warm.png")));
            QFAIL("the windows differ; see window-late.png and window-warm.png in the temporary folder");
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ResponsivenessTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, testsupport::log_to_stderr(app.arguments()));
}

#include "test_responsiveness.moc"
