// The catalogue client against a real local HTTP server: answers, fallbacks, diagnostics and
// what ends up cached.
#include <functional>

#include <QtTest>

#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "support/catalogue_calls.h"
#include "support/fault_server.h"
#include "support/stdout_capture.h"

using testsupport::FaultServer;
using testsupport::Route;

// Declared so that Route can be used as a data column type in the rows below.
Q_DECLARE_METATYPE(testsupport::Route)

namespace {

using testsupport::call_operation;
using testsupport::fallback_of;
using testsupport::J;
// These references name the shared route constants, so the rows, serve() and diagnostic_prefix()
// all compare the same byte arrays.
const QByteArray &NAV = testsupport::NAV_ROUTE;
const QByteArray &TOOLS = testsupport::TOOLS_ROUTE;
const QByteArray &NOTICE = testsupport::NOTICE_ROUTE;
const QByteArray &POSTER = testsupport::POSTER_ROUTE;
const QByteArray &CONTACT = testsupport::CONTACT_ROUTE;

const QByteArray SVG = J("<svg xmlns=\\'http://www.w3.org/2000/svg\\'/>");

// A tool_data answer whose home section holds the given cards, plus a second section holding one
// valid card. A bad home section can then be seen to fail the whole answer even though another
// section is sound.
QByteArray tools_body(const QByteArray &cards_json)
{
    return J("{'success': true, 'data': {'会员登录区域': ") + cards_json
        + J(", '跨境工具': [{'icon_bg_color': '#123', 'icon_emoji': '🧰', 'title': 'x', 'description': 'y'}]}}");
}

// Maps a route to the text that starts the line printed when its call fails. Any route not matched
// above gets the contact prefix.
QString diagnostic_prefix(const QByteArray &route)
{
    if (route == NAV) return QStringLiteral("获取远程导航项失败: ");
    if (route == TOOLS) return QStringLiteral("获取远程工具卡片数据失败: ");
    if (route == NOTICE) return QStringLiteral("获取远程公告内容失败: ");
    if (route == POSTER) return QStringLiteral("获取远程海报图片URL失败: ");
    return QStringLiteral("获取远程联系客服链接失败: ");
}

}  // namespace

// A new FaultServer for each test, with the data service pointed at it. The cache is cleared
// before and after each test, so no answer carries over.
class DataServiceTest : public QObject {
    Q_OBJECT

    FaultServer *m_server = nullptr;

    // Answers default to a JSON Content-Type; the charset test passes its own header.
    void serve(const QByteArray &route, int status, const QByteArray &body,
               testsupport::HeaderList headers = {{"Content-Type", "application/json"}})
    {
        m_server->set_route(route, Route::respond(status, body, headers));
    }

private slots:
    void init()
    {
        m_server = new FaultServer;
        QVERIFY(m_server->listening());
        DataService::set_api_base_url_for_testing(m_server->url(QStringLiteral("/api.php")));
        cache_manager().clear();
    }
    void cleanup()
    {
        delete m_server;
        cache_manager().clear();
    }

    // Each expected value is the text form call_operation gives. It shows that success values of 1
    // and 'ok' count as true. For tool cards, a card without action fields gets 'link' and an
    // empty value, while an explicit empty action_type stays empty and an unknown field is
    // ignored.
    void each_action_answers_and_caches_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nav_items") << NAV
            << QByteArray(J("{'success': true, 'data': [['") + SVG + J("', '会员登录区域'], ['") + SVG + J("', '播放页'], ['") + SVG + J("', '跨境工具']]}"))
            << QStringLiteral("会员登录区域|播放页|跨境工具");
        QTest::newRow("tool_data, defaults for absent action fields") << TOOLS
            << tools_body(J("[{'icon_bg_color': '#fff', 'icon_emoji': '🎬', 'title': 'A', 'description': 'd', 'action_type': 'video', 'action_value': 'http://v'},"
"                             {'icon_bg_color': '#fff', 'icon_emoji': '🎬', 'title': 'B', 'description': 'd'},"
"                             {'icon_bg_color': '#fff', 'icon_emoji': '🎬', 'title': 'C', 'description': 'd', 'action_type': '', 'extra': 1}]"))
            << QStringLiteral("A,video,http://v|B,link,|C,,");
        QTest::newRow("notice_content") << NOTICE << QByteArray(J("{'success': 1, 'content': '<b>公告</b>'}"))
                                        << QStringLiteral("<b>公告</b>");
        QTest::newRow("poster_image, empty address is an answer") << POSTER
            << QByteArray(J("{'success': 'ok', 'url': ''}")) << QString();
        QTest::newRow("contact_url") << CONTACT << QByteArray(J("{'success': true, 'url': 'https://c.example/x'}"))
                                     << QStringLiteral("https://c.example/x");
    }
    void each_action_answers_and_caches()
    {
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // Two calls, but only one request: the second answer comes from the cache. A successful
        // call prints nothing.
        serve(route, 200, body);
        testsupport::StdoutCapture capture;
        QCOMPARE(call_operation(route), expected);
        QCOMPARE(call_operation(route), expected);
        QCOMPARE(m_server->request_count(route), 1);
        QCOMPARE(capture.lines(), QStringList());
    }

    // A status of 404, 500 or even 201, or a falsy or absent success, gives the fallback without a
    // line. A body that is not JSON, not an object, or lacks its payload or has it null gives the
    // fallback with a diagnostic line.
    void refused_answers_give_the_fallback_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("diagnostic");
        const QByteArray good = J("{'success': true, 'data': [], 'content': 'n', 'url': 'u'}");
        QTest::newRow("status 404") << 404 << good << false;
        QTest::newRow("status 500") << 500 << good << false;
        QTest::newRow("status 201") << 201 << good << false;
        QTest::newRow("success false") << 200 << QByteArray(J("{'success': false, 'data': [], 'content': 'n', 'url': 'u'}")) << false;
        QTest::newRow("success 0") << 200 << QByteArray(J("{'success': 0, 'data': [], 'content': 'n', 'url': 'u'}")) << false;
        QTest::newRow("success empty text") << 200 << QByteArray(J("{'success': '', 'data': [], 'content': 'n', 'url': 'u'}")) << false;
        QTest::newRow("success null") << 200 << QByteArray(J("{'success': null, 'data': [], 'content': 'n', 'url': 'u'}")) << false;
        QTest::newRow("success empty array") << 200 << QByteArray(J("{'success': [], 'data': [], 'content': 'n', 'url': 'u'}")) << false;
        QTest::newRow("success empty object") << 200 << QByteArray(J("{'success': {}, 'data': [], 'content': 'n', 'url': 'u'}")) << false;
        QTest::newRow("success absent") << 200 << QByteArray(J("{'data': [], 'content': 'n', 'url': 'u'}")) << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << true;
        QTest::newRow("top level an array") << 200 << QByteArray(J("[{'success': true}]")) << true;
        QTest::newRow("payload field missing") << 200 << QByteArray(J("{'success': true}")) << true;
        QTest::newRow("payload null") << 200 << QByteArray(J("{'success': true, 'data': null, 'content': null, 'url': null}")) << true;
    }
    void refused_answers_give_the_fallback()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, diagnostic);
        // The same body carries data, content and url, so each of the five routes finds its own
        // payload field in it.
        for (const QByteArray &route : {NAV, TOOLS, NOTICE, POSTER, CONTACT}) {
            serve(route, status, body);
            testsupport::StdoutCapture capture;
            QCOMPARE(call_operation(route), fallback_of(route));
            // Nothing was cached: the next call asks again.
            QCOMPARE(call_operation(route), fallback_of(route));
            // Two requests for two calls: a refused answer is never cached.
            QCOMPARE(m_server->request_count(route), 2);
            const QStringList lines = capture.lines();
            if (diagnostic) {
                // One line per call, two in all, each starting with the route's prefix.
                QCOMPARE(lines.size(), 2);
                QVERIFY2(lines.first().startsWith(diagnostic_prefix(route)), qPrintable(lines.first()));
            } else {
                QCOMPARE(lines, QStringList());
            }
        }
    }

    // A single bad card, section or nav item fails the whole answer. The caller gets the fallback
    // and a line, never a partial list.
    void malformed_payloads_fail_whole_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("card without title") << TOOLS
            << tools_body(J("[{'icon_bg_color': '#fff', 'icon_emoji': '🎬', 'title': 'A', 'description': 'd'},"
"                             {'icon_bg_color': '#fff', 'icon_emoji': '🎬', 'description': 'd'}]"));
        QTest::newRow("card field not text") << TOOLS
            << tools_body(J("[{'icon_bg_color': '#fff', 'icon_emoji': '🎬', 'title': 5, 'description': 'd'}]"));
        QTest::newRow("action_value null") << TOOLS
            << tools_body(J("[{'icon_bg_color': '#fff', 'icon_emoji': '🎬', 'title': 't', 'description': 'd', 'action_value': null}]"));
        QTest::newRow("card not an object") << TOOLS << tools_body(J("['card']"));
        QTest::newRow("section not an array") << TOOLS << tools_body(J("{'a': 1}"));
        QTest::newRow("data not an object") << TOOLS << QByteArray(J("{'success': true, 'data': []}"));
        QTest::newRow("nav item of one text") << NAV << QByteArray(J("{'success': true, 'data': [['only']]}"));
        QTest::newRow("nav item not texts") << NAV << QByteArray(J("{'success': true, 'data': [[1, 2]]}"));
        QTest::newRow("nav data an object") << NAV << QByteArray(J("{'success': true, 'data': {}}"));
        QTest::newRow("notice a number") << NOTICE << QByteArray(J("{'success': true, 'content': 7}"));
        QTest::newRow("poster an object") << POSTER << QByteArray(J("{'success': true, 'url': {}}"));
    }
    void malformed_payloads_fail_whole()
    {
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        serve(route, 200, body);
        testsupport::StdoutCapture capture;
        QCOMPARE(call_operation(route), fallback_of(route));
        QCOMPARE(call_operation(route), fallback_of(route));
        QCOMPARE(m_server->request_count(route), 2);
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().startsWith(diagnostic_prefix(route)), qPrintable(lines.first()));
    }

    // An unknown section is cached as an empty list, so a repeat costs no request. Another
    // section's key is still empty, so asking for it fetches the whole answer again.
    void a_missing_section_is_cached_empty()
    {
        serve(TOOLS, 200, J("{'success': true, 'data': {'跨境工具': []}}"));
        QCOMPARE(DataService::get_remote_tool_cards(QStringLiteral("不存在")), ToolCardList());
        QCOMPARE(DataService::get_remote_tool_cards(QStringLiteral("不存在")), ToolCardList());
        QCOMPARE(m_server->request_count(TOOLS), 1);
        // Each section costs its own fetch of the whole answer.
        DataService::get_remote_tool_cards(QStringLiteral("跨境工具"));
        QCOMPARE(m_server->request_count(TOOLS), 2);
    }

    // The answer is encoded in GBK and labelled so in Content-Type; it only reads back correctly
    // if that charset is used to decode it.
    void a_named_charset_is_honoured()
    {
        QTextCodec *gbk = QTextCodec::codecForName("GBK");
        QVERIFY(gbk);
        serve(NOTICE, 200, gbk->fromUnicode(QString::fromUtf8(J("{'success': true, 'content': '系统公告'}"))),
              {{"Content-Type", "application/json; charset=GBK"}});
        QCOMPARE(DataService::get_remote_notice(), QStringLiteral("系统公告"));
    }

    // Connections to a closed port fail, so both calls print their line, and the notice is never
    // cached.
    void network_failures_give_the_fallback()
    {
        DataService::set_api_base_url_for_testing(
            QStringLiteral("http://127.0.0.1:%1/api.php").arg(FaultServer::closed_port()));
        testsupport::StdoutCapture capture;
        QCOMPARE(DataService::get_remote_notice(), DataService::NOTICE_FALLBACK);
        QCOMPARE(DataService::get_nav_items(), NavItemList());
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("获取远程公告内容失败: ")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("获取远程导航项失败: ")));
        QVERIFY(!cache_manager().exists(CacheManager::KEY_NOTICE));
    }

    // Answers made to exhaust the caller: each ends in the fallback with its line, nothing is
    // cached, and the connection is closed.
    void hostile_answers_end_in_the_fallback_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<Route>("answer");
        QTest::addColumn<QString>("error");
        // Twice gzipped zeros expand to 3 GB, and an endless body of 64 KiB chunks never stops.
        // Both must end at the 32 MB limit rather than be read in full.
        constexpr qint64 GB = qint64(1) << 30;
        QTest::newRow("gzip, gzip: 3 GB once decoded")
            << TOOLS
            << Route::respond(200, testsupport::gzip_of_zeros(3 * GB, 2), {{"Content-Encoding", "gzip, gzip"}})
            << QStringLiteral("回答超过 32 MB 的上限");
        QTest::newRow("an answer without end")
            << NAV << Route::fault(Route::Endless, QByteArray(64 * 1024, ' ')) << QStringLiteral("回答超过 32 MB 的上限");
        // One zero plus three million ',0' pieces make 3,000,001 numbers in about six megabytes.
        // That is well under 32 MB, so the value-count limit is what must end the read.
        QByteArray values = J("{'success': true, 'data': {'会员登录区域': [0");
        values += QByteArray(",0").repeated(3000000) + "]}}";
        QTest::newRow("three million values in six megabytes")
            << TOOLS << Route::respond(200, values) << QStringLiteral("回答中的 JSON 值超过 3000000 个");
    }
    void hostile_answers_end_in_the_fallback()
    {
        QFETCH(QByteArray, route);
        QFETCH(Route, answer);
        QFETCH(QString, error);
        m_server->set_route(route, answer);
        testsupport::StdoutCapture capture;
        QCOMPARE(call_operation(route), fallback_of(route));
        // Exactly one line, the route's prefix followed by the limit's reason.
        QCOMPARE(capture.lines(), QStringList{diagnostic_prefix(route) + error});
        QVERIFY(!cache_manager().exists(route == TOOLS ? CacheManager::tool_data_key(QStringLiteral("会员登录区域"))
                                                       : CacheManager::KEY_NAV_ITEMS));
        // The server must see every connection closed, showing the client dropped the answer
        // rather than leaving it open.
        QTRY_COMPARE(m_server->open_connections(), 0);
    }

    // One byte a second never lets the wait for data run out; the total limit ends the exchange,
    // once with its real length here.
    void a_trickling_answer_ends_at_the_total_limit()
    {
        Route trickle = Route::respond(200, J("{'success': true, 'content': '慢慢来的公告，每秒一个字节。'}"));
        // One byte every second keeps data flowing, so only the total limit can end the request.
        trickle.chunk_size = 1;
        trickle.chunk_delay_ms = 1000;
        m_server->set_route(NOTICE, trickle);
        testsupport::StdoutCapture capture;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(DataService::get_remote_notice(), DataService::NOTICE_FALLBACK);
        const qint64 elapsed = clock.elapsed();
        // The call must last at least TOTAL_TIMEOUT_MS and end within 5 s after it.
        QVERIFY2(elapsed >= DataService::TOTAL_TIMEOUT_MS && elapsed < DataService::TOTAL_TIMEOUT_MS + 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("获取远程公告内容失败: 整个请求超过 60 秒的总时限")});
        QVERIFY(!cache_manager().exists(CacheManager::KEY_NOTICE));
    }

    // The request is checked field by field: GET on /api.php, the action only in the query string,
    // and no body.
    void the_request_is_a_plain_get()
    {
        serve(CONTACT, 200, J("{'success': true, 'url': 'u'}"));
        DataService::get_contact_url();
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().path, QByteArray("/api.php"));
        QCOMPARE(requests.first().query, QByteArray("action=contact_url"));
        QVERIFY(requests.first().body.isEmpty());
    }
};

// The whole client is exercised without a GUI application.
QTEST_GUILESS_MAIN(DataServiceTest)
#include "test_data_service.moc"
