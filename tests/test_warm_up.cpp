// The start-up warm-up on its detached thread while the GUI thread asks for the same entries,
// as the window does while it is built: both may miss and fetch, and the cache must end up
// whole and agree with what the GUI thread was given.
#include <sched.h>

#include <QtTest>

#include "app/toolbox_app.h"
#include "app/warm_up.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "net/proxy_resolver.h"
#include "support/fault_server.h"

using testsupport::FaultServer;
using testsupport::Route;

namespace {

// JSON fixtures are written with single quotes, which keeps them readable in plain literals.
QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

const QString TOOLS_SECTION = QStringLiteral("跨境工具");

}  // namespace

class WarmUpTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { cache_manager().clear(); }

    void fills_the_cache_while_the_gui_thread_reads_it_data()
    {
        QTest::addColumn<int>("chunk_delay_ms");
        QTest::newRow("answers at once") << 0;
        // Slow bodies keep both threads inside their fetches at the same time.
        QTest::newRow("slow answers, both threads miss") << 30;
    }
    void fills_the_cache_while_the_gui_thread_reads_it()
    {
        QFETCH(int, chunk_delay_ms);
        FaultServer server;
        QVERIFY(server.listening());
        const testsupport::HeaderList json = {{"Content-Type", "application/json; charset=utf-8"}};
        auto serve = [&](const char *action, const QByteArray &body) {
            Route route = Route::respond(200, body, json);
            route.chunk_size = 16;
            route.chunk_delay_ms = chunk_delay_ms;
            server.set_route(QByteArray("/api.php?action=") + action, route);
        };
        serve("nav_items", J("{'success': true, 'data': [['<svg/>', '会员登录区域'], ['<svg/>', '跨境工具'],"
                             " ['<svg/>', '播放页'], ['<svg/>', '我要提建议']]}"));
        serve("tool_data", J("{'success': true, 'data': {"
                             "'会员登录区域': [{'icon_bg_color': '#1', 'icon_emoji': 'a', 'title': 'H', 'description': 'd'}],"
                             " '跨境工具': [{'icon_bg_color': '#2', 'icon_emoji': 'b', 'title': 'T', 'description': 'd'}]}}"));
        serve("notice_content", J("{'success': true, 'content': '公告'}"));
        serve("poster_image", J("{'success': true, 'url': 'http://p/poster.png'}"));
        serve("contact_url", J("{'success': true, 'url': 'http://c/'}"));
        DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
        cache_manager().clear();

        quick_preload();
        // The window's own calls, in the order it makes them while it is built.
        const NavItemList nav = DataService::get_nav_items();
        const QString contact = DataService::get_contact_url();
        const QString poster = DataService::get_poster_image_url();
        const ToolCardList home = DataService::get_remote_tool_cards(sections::HOME);
        const QString notice = DataService::get_remote_notice();
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 60000);

        QCOMPARE(nav.size(), 4);
        QCOMPARE(contact, QStringLiteral("http://c/"));
        QCOMPARE(poster, QStringLiteral("http://p/poster.png"));
        QCOMPARE(home.size(), 1);
        QCOMPARE(notice, QStringLiteral("公告"));

        CacheManager &cache = cache_manager();
        QCOMPARE(cache.get_nav_items(), std::optional<NavItemList>(nav));
        QCOMPARE(cache.get_contact_url(), std::optional<QString>(contact));
        QCOMPARE(cache.get_poster_url(), std::optional<QString>(poster));
        QCOMPARE(cache.get_notice(), std::optional<QString>(notice));
        QCOMPARE(cache.get_tool_data(sections::HOME), std::optional<ToolCardList>(home));
        const std::optional<ToolCardList> tools = cache.get_tool_data(TOOLS_SECTION);
        QVERIFY(tools.has_value());
        QCOMPARE(tools->value(0).title, QStringLiteral("T"));
        // The player and the feedback form have no cards to warm.
        QVERIFY(!cache.get_tool_data(sections::PLAYER).has_value());
        QVERIFY(!cache.get_tool_data(sections::FEEDBACK).has_value());
    }

    // main() ends with _Exit only while background work is counted: the warm-up must be
    // counted from the moment it is started, not from when its thread first runs, or a window
    // closed at once would run the static destructors under it. The thread is kept on this
    // thread's processor while the count is read, so it has not run yet.
    void counted_as_background_work_before_its_thread_runs()
    {
        FaultServer server;
        QVERIFY(server.listening());
        const QString api = server.url(QStringLiteral("/api.php"));
        DataService::set_api_base_url_for_testing(api);
        // Should the scheduler run the warm-up at once all the same, it is still inside its first
        // fetch when the count is read: the answer comes slowly.
        Route slow = Route::respond(200, J("{'success': true, 'data': []}"));
        slow.chunk_size = 4;
        slow.chunk_delay_ms = 100;
        server.set_route(QByteArrayLiteral("/api.php?action=nav_items"), slow);
        // The proxy questions the warm-up asks (ahead for the feedback post, and for its own
        // fetches) are answered first, so only the warm-up itself counts.
        net::ProxyResolver::instance().prepare(ToolboxApp::feedback_api_url());
        net::ProxyResolver::instance().prepare(api);
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 30000);
        cpu_set_t everywhere;
        QCOMPARE(sched_getaffinity(0, sizeof everywhere, &everywhere), 0);
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(sched_getcpu(), &here);
        QCOMPARE(sched_setaffinity(0, sizeof here, &here), 0);
        quick_preload();
        const int counted = background_work::running().load();
        QCOMPARE(sched_setaffinity(0, sizeof everywhere, &everywhere), 0);
        QCOMPARE(counted, 1);
        // The rest answer 404 at once: the warm-up ends by itself.
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 60000);
    }
};

QTEST_GUILESS_MAIN(WarmUpTest)
#include "test_warm_up.moc"
