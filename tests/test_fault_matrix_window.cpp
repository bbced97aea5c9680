// The fault matrix (see support/fault_matrix.h) for the window's own requests: the catalogue
// client, which runs its five operations at once for each fault; the poster, which is read per
// window; and the feedback form, which blocks the GUI thread by design. The last two run one
// fault after the other.
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "support/fault_matrix.h"
#include "support/message_boxes.h"
#include "support/window_leaks.h"

using namespace testsupport::fault_matrix;
using testsupport::FaultServer;
using testsupport::MessageBoxCatcher;
using testsupport::StdoutCapture;

namespace {

// One catalogue operation's outcome under one fault. The result and the time are written by the
// operation's thread. fallback, cached and lines are derived only after all the threads have
// joined.
struct CatalogueCall {
    QString result;      // the returned value, printed
    // This is true when the printed result equals the operation's fallback_result. For
    // poster_image and contact_url that fallback is an empty string.
    bool fallback = false;
    bool cached = false;  // the cache holds an entry for the operation afterwards
    QStringList lines;   // the operation's diagnostic lines
    qint64 elapsed_ms = -1;
};

// One fault's outcome for all five catalogue operations, all run against the same server setup.
struct CatalogueRow {
    QList<CatalogueCall> calls;  // one per operation, in the order of CATALOGUE_OPERATIONS
    QString setup_error;
};

// For a stalled fault, the state is "loading" or "not loading", read after the rebuild.
struct PosterRow {
    QString state;  // "shown", "failed" or "loading"
    QString banner_text;
    bool banner_has_picture = false;
    // requests is the number of requests the server saw at the poster path. requests_after_rebuild
    // is that count after a second home build, and it is set only in the stall branch.
    int requests = 0;
    int requests_after_rebuild = 0;
    QStringList lines;
    // This stays -1 when the poster was still loading once the bound ran out.
    qint64 elapsed_ms = -1;
};

// Records one submit click: the message boxes caught during it, the program's stdout lines, the
// text left in both form fields afterwards, and how long the click took.
struct FeedbackRow {
    QList<testsupport::CaughtBox> boxes;
    QStringList lines;
    QString contact_after;
    QString content_after;
    qint64 elapsed_ms = -1;
};

// action names the api.php query, and line_prefix is the start of the operation's diagnostic line.
// good_body is the sound JSON answer, and good_result and fallback_result are the printed values
// expected for success and failure. call runs the real client, and cached asks the cache
// afterwards.
struct CatalogueOperation {
    const char *action;
    const char *line_prefix;
    QByteArray good_body;
    QString good_result;
    QString fallback_result;
    std::function<QString()> call;
    std::function<bool()> cached;
};

// Joins the item texts with "|" inside brackets. The two items in the nav good_body give
// "[会员登录区域|播放页]". An empty list gives "[]", which is the nav fallback_result.
QString nav_summary(const NavItemList &items)
{
    QStringList texts;
    for (const NavItem &item : items)
        texts << item.text;
    return QStringLiteral("[%1]").arg(texts.join(QLatin1Char('|')));
}

// Does the same for tool cards, using each card's title; an empty list also gives "[]".
QString cards_summary(const ToolCardList &cards)
{
    QStringList titles;
    for (const ToolCardData &card : cards)
        titles << card.title;
    return QStringLiteral("[%1]").arg(titles.join(QLatin1Char('|')));
}

QList<CatalogueOperation> catalogue_operations()
{
    CacheManager &cache = cache_manager();
    // Must equal the title inside tool_data's good_body, because good_result is built from it.
    const QString card_title = QStringLiteral("矩阵卡片");
    // The order of this list fixes the index of each operation in CatalogueRow::calls, and both
    // the batch and catalogue_client rely on that order.
    return {
        {"nav_items", "获取远程导航项失败: ",
         QByteArray("{\"success\":true,\"data\":[[\"<svg/>\",\"会员登录区域\"],[\"<svg/>\",\"播放页\"]]}"),
         QStringLiteral("[会员登录区域|播放页]"), QStringLiteral("[]"),
         [] { return nav_summary(DataService::get_nav_items()); },
         [&cache] { return cache.get_nav_items().has_value(); }},
        {"tool_data", "获取远程工具卡片数据失败: ",
         QByteArray("{\"success\":true,\"data\":{\"会员登录区域\":[{\"icon_bg_color\":\"#165dff\",\"icon_emoji\":\"🚀\","
                    "\"title\":\"矩阵卡片\",\"description\":\"说明\",\"action_type\":\"text\","
                    "\"action_value\":\"http://127.0.0.1/t.txt\"}]}}"),
         QStringLiteral("[%1]").arg(card_title), QStringLiteral("[]"),
         [] { return cards_summary(DataService::get_remote_tool_cards(sections::HOME)); },
         [&cache] { return cache.get_tool_data(sections::HOME).has_value(); }},
        {"notice_content", "获取远程公告内容失败: ",
         QByteArray("{\"success\":true,\"content\":\"矩阵公告\"}"), QStringLiteral("矩阵公告"),
         DataService::NOTICE_FALLBACK, [] { return DataService::get_remote_notice(); },
         [&cache] { return cache.get_notice().has_value(); }},
        {"poster_image", "获取远程海报图片URL失败: ",
         QByteArray("{\"success\":true,\"url\":\"http://127.0.0.1/poster.png\"}"),
         QStringLiteral("http://127.0.0.1/poster.png"), QString(),
         [] { return DataService::get_poster_image_url(); },
         [&cache] { return cache.get_poster_url().has_value(); }},
        {"contact_url", "获取远程联系客服链接失败: ",
         QByteArray("{\"success\":true,\"url\":\"http://127.0.0.1/contact\"}"),
         QStringLiteral("http://127.0.0.1/contact"), QString(),
         [] { return DataService::get_contact_url(); },
         [&cache] { return cache.get_contact_url().has_value(); }},
    };
}

}  // namespace

class FaultMatrixWindowTest : public MatrixTest {
    Q_OBJECT

public:
    FaultMatrixWindowTest() : MatrixTest("window") {}

private:
    FaultBatch<CatalogueRow> m_catalogue{[this](auto &rows) { run_catalogue_batch(rows); }};
    FaultBatch<PosterRow> m_poster{[this](auto &rows) { run_poster_batch(rows); }};
    FaultBatch<FeedbackRow> m_feedback{[this](auto &rows) { run_feedback_batch(rows); }};

    static constexpr Bound CATALOGUE_BOUND{10000, 5000, 9900};
    static constexpr Bound POSTER_BOUND{0, 10000, 0};  // no time-out of its own: see poster()
    static constexpr Bound FEEDBACK_BOUND{10000, 5000, 9900};

    // ------------------------------------------------------------------------ the batches

    void run_catalogue_batch(QHash<Fault, CatalogueRow> &rows)
    {
        // One server serves every fault. Each fault re-serves all five action keys under that
        // fault's behaviour before the calls run.
        FaultServer server;
        const QList<CatalogueOperation> operations = catalogue_operations();
        for (const FaultSpec &spec : FAULTS) {
            CatalogueRow &row = rows[spec.fault];
            // The cache is cleared for every fault, so the cached check afterwards sees only what
            // this fault's calls left behind.
            cache_manager().clear();
            QString base = server.url(QStringLiteral("/api.php"));
            for (const CatalogueOperation &operation : operations) {
                // The key includes the query, for example "/api.php?action=nav_items", so each
                // operation is served its own resource.
                const QByteArray key = "/api.php?action=" + QByteArray(operation.action);
                Resource resource;
                resource.good = operation.good_body;
                // The filler given to inflating is spaces and newlines, which a JSON parser skips.
                resource.inflating = inflating(operation.good_body, QByteArray(" \n"));
                resource.headers = {{"Content-Type", "application/json"}};
                const QString url = serve(server, spec.fault, key, resource);
                if (spec.fault == Fault::Refused)
                    base = url.left(url.indexOf(QLatin1Char('?')));
            }
            DataService::set_api_base_url_for_testing(base);

            // One capture covers all five threads. The lines are split per operation afterwards by
            // each operation's prefix.
            StdoutCapture capture;
            QList<CatalogueCall> calls;
            // The list is sized before any thread starts, so each thread writes only its own index
            // and nothing is appended while threads run.
            for (int i = 0; i < operations.size(); ++i)
                calls.append(CatalogueCall());
            // The five operations at once, each on a thread of its own, as the GUI thread and
            // the warm-up call them.
            std::vector<std::thread> threads;
            for (int i = 0; i < operations.size(); ++i) {
                // operations and calls are captured by reference. This is sound only because every
                // thread is joined below, before either goes out of scope.
                threads.emplace_back([&operations, &calls, i] {
                    QElapsedTimer clock;
                    clock.start();
                    calls[i].result = operations.at(i).call();
                    calls[i].elapsed_ms = clock.elapsed();
                });
            }
            for (std::thread &thread : threads)
                thread.join();
            const QStringList lines = program_lines(capture);
            for (int i = 0; i < operations.size(); ++i) {
                // A sound answer that happened to print the fallback text would be counted as a
                // fallback here.
                calls[i].fallback = calls[i].result == operations.at(i).fallback_result;
                calls[i].cached = operations.at(i).cached();
                // The lines are taken from the program's output, keeping only those that start
                // with this operation's prefix.
                calls[i].lines = lines_starting(lines, QString::fromUtf8(operations.at(i).line_prefix));
            }
            row.calls = calls;
        }
        // Points the client back at this batch's server and empties the cache, so the next batch
        // starts without catalogue entries.
        DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
        cache_manager().clear();
    }

    // Builds one window per fault, one after the other. The home build sends the poster request,
    // and the batch records how the window ends up and what the program printed.
    void run_poster_batch(QHash<Fault, PosterRow> &rows)
    {
        FaultServer server;
        DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
        Resource resource;
        // The sound answer is an 820 by 300 PNG in one colour, and the inflating variant uses the
        // same colour.
        resource.good = picture("PNG", QSize(820, 300), QColor(22, 93, 255));
        resource.inflating = inflating_picture(QColor(22, 93, 255));
        resource.headers = {{"Content-Type", "image/png"}};
        for (const FaultSpec &spec : FAULTS) {
            PosterRow &row = rows[spec.fault];
            const QByteArray path = "/poster/" + QByteArray::number(int(spec.fault)) + ".png";
            const QString url = serve(server, spec.fault, path, resource);
            // The fault's poster URL goes through fill_window_cache before the window is built,
            // because the build itself sends the request.
            fill_window_cache(url);

            StdoutCapture capture;
            QElapsedTimer clock;
            clock.start();
            auto window = std::make_unique<ToolboxApp>();  // the home build sends the request
            if (spec.waits_for_time_out) {
                // No time-out of its own: the request stays outstanding. What matters is
                // that nothing waits on it: the window was built and the event loop runs,
                // and a later home build sends no second request.
                wait_until([&] { return server.request_count(path) >= 1; }, 10000);
                // The short wait gives any duplicate request a chance to reach the server before
                // the count is read.
                QTest::qWait(50);
                row.requests = server.request_count(path);
                // A second home build: with the first request still outstanding,
                // requests_after_rebuild must stay at 1.
                window->update_content(sections::HOME);
                QTest::qWait(50);
                row.requests_after_rebuild = server.request_count(path);
                row.state = window->poster_loading ? QStringLiteral("loading") : QStringLiteral("not loading");
                row.elapsed_ms = clock.elapsed();
            } else {
                // In the other cases, the batch waits for loading to end, for at most the poster
                // bound's limit.
                wait_until([&] { return !window->poster_loading; }, POSTER_BOUND.limit());
                // If loading never ended, elapsed_ms stays -1.
                if (!window->poster_loading)
                    row.elapsed_ms = clock.elapsed();
                row.requests = server.request_count(path);
                // The state is "shown" when a pixmap was kept and "failed" otherwise; this reading
                // is taken only outside the stall branch.
                row.state = window->poster_pixmap.isNull() ? QStringLiteral("failed") : QStringLiteral("shown");
            }
            // The banner label may be absent, in which case the text stays empty and no picture is
            // recorded.
            if (window->poster_label) {
                row.banner_text = window->poster_label->text();
                row.banner_has_picture = !window->poster_label->pixmap(Qt::ReturnByValue).isNull();
            }
            // Closing the window with the request still outstanding must be quiet too.
            window.reset();
            // The short wait lets output from the teardown reach the capture before the lines are
            // read.
            QTest::qWait(20);
            row.lines = program_lines(capture);
        }
        cache_manager().clear();
    }

    // Uses one window on the feedback page for every fault and clicks submit once per fault. The
    // click blocks until the request and its box are done, so the faults run one after the other.
    void run_feedback_batch(QHash<Fault, FeedbackRow> &rows)
    {
        FaultServer server;
        DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
        fill_window_cache(QString());
        auto window = std::make_unique<ToolboxApp>();
        window->update_content(sections::FEEDBACK);
        QPushButton *submit = nullptr;
        // Finds the submit button by its text, "提交建议"; if no button has that text, submit stays
        // null.
        for (auto *button : window->content_container->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("提交建议"))
                submit = button;
        }
        Resource resource;
        resource.good = QByteArray("{\"success\":true,\"message\":\"感谢您的建议！\",\"id\":7}");
        resource.inflating = inflating(resource.good, QByteArray(" \n"));
        resource.headers = {{"Content-Type", "application/json"}};
        for (const FaultSpec &spec : FAULTS) {
            FeedbackRow &row = rows[spec.fault];
            // Without the form's widgets, the loop ends before any request. The current fault's
            // row stays empty, with no caught box, and feedback_form then fails on the box count.
            if (!submit || !window->contact_input || !window->content_input)
                break;
            const QByteArray path = "/feedback/" + QByteArray::number(int(spec.fault)) + ".php";
            // Each fault gets its own feedback URL, built from the fault's number.
            ToolboxApp::set_feedback_api_url_for_testing(serve(server, spec.fault, path, resource));
            // Both fields are refilled before every click, because a successful submit leaves them
            // empty, as feedback_form checks.
            window->contact_input->setText(QStringLiteral("matrix-contact"));
            window->content_input->setPlainText(QStringLiteral("故障矩阵的反馈内容，超过十个字。"));
            StdoutCapture capture;
            // The boxes caught while this object lives are copied into the row after the click.
            MessageBoxCatcher boxes;
            QElapsedTimer clock;
            clock.start();
            submit->click();  // returns after the request and its box
            row.elapsed_ms = clock.elapsed();
            row.boxes = boxes.boxes();
            row.lines = program_lines(capture);
            row.contact_after = window->contact_input->text();
            row.content_after = window->content_input->toPlainText();
        }
        // The one window is destroyed after the last fault, before the cache is cleared.
        window.reset();
        cache_manager().clear();
    }

private slots:
    void initTestCase()
    {
        prepare();
        // The inflating picture must grow at least a hundredfold, checked here with a red picture.
        QVERIFY(inflates_a_hundredfold(inflating_picture(Qt::red)));
    }

    void cleanupTestCase() { write_table(); }

    // A batch's dialogs and windows go with it.
    void cleanup() { testsupport::verify_no_leaked_windows(); }

    // ---------------------------------------------------------------- the catalogue client

    void catalogue_client_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("fallback");  // every operation returns its fixed fallback value
        QTest::addColumn<bool>("line");      // and writes its diagnostic line
        add_rows([](QTestData &row, Fault fault) {
            // A 404 or 500 answer returns the fallback but writes no line. For example, NotFound
            // gives fallback true and line false, Garbage gives true and true, and InflatingGzip
            // gives false and false.
            const bool status_only = fault == Fault::NotFound || fault == Fault::ServerError;
            const bool sound = fault == Fault::InflatingGzip;  // a sound answer, only compressed
            row << !sound << !(status_only || sound);
        });
        add_afterwards_row([](QTestData &row) { row << false << false; });
    }

    void catalogue_client()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, fallback);
        QFETCH(bool, line);
        const CatalogueRow *found = m_catalogue.row(fault);
        if (!found)
            return check_leftovers(m_catalogue.leftovers());
        const CatalogueRow &row = *found;
        const QList<CatalogueOperation> operations = catalogue_operations();
        // There must be one recorded call per operation, in the same order.
        QCOMPARE(row.calls.size(), operations.size());
        qint64 longest = 0;
        for (int i = 0; i < operations.size(); ++i) {
            const CatalogueCall &call = row.calls.at(i);
            const QString op = QString::fromLatin1(operations.at(i).action);
            // The table records the slowest of the five calls.
            longest = std::max(longest, call.elapsed_ms);
            QString why;
            QVERIFY2(wait_fits(fault, call.elapsed_ms, CATALOGUE_BOUND, &why), qPrintable(op + QStringLiteral(": ") + why));
            QVERIFY2(call.fallback == fallback, qPrintable(op + QStringLiteral(" returned ") + call.result));
            // A non-fallback result must equal the operation's good_result exactly.
            if (!fallback)
                QCOMPARE(call.result, operations.at(i).good_result);
            // A failure leaves the cache as it was (empty); a sound answer is kept.
            QVERIFY2(call.cached == !fallback, qPrintable(op));
            // There must be exactly one diagnostic line when one is expected, and none otherwise.
            QVERIFY2(call.lines.size() == (line ? 1 : 0), qPrintable(op + QStringLiteral(": ") + call.lines.join(QLatin1Char('/'))));
            // These two faults always expect a line, so first() exists. The line must end with the
            // 32 MB limit text.
            if (fault == Fault::GzipBomb || fault == Fault::EndlessBody)
                QVERIFY2(call.lines.first().endsWith(QStringLiteral("回答超过 32 MB 的上限")), qPrintable(call.lines.first()));
        }
        // The table shows only nav_items; the loop above has already checked that all five
        // operations behave alike.
        const CatalogueCall &nav = row.calls.first();
        record("catalogue client", fault,
               (fallback ? QStringLiteral("fallback") : QStringLiteral("value ") + nav.result)
                   + (nav.lines.isEmpty() ? QStringLiteral(", no line") : QStringLiteral(", line \"%1\"").arg(one_line(nav.lines.first())))
                   + QStringLiteral(" (all 5 operations alike)"),
               longest, CATALOGUE_BOUND);
    }

    // ---------------------------------------------------------------- the poster

    void poster_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("state");  // shown, failed, or loading (a stall: no time-out)
        QTest::addColumn<QString>("line");   // the diagnostic line's beginning; empty for none
        // Maps each fault to the expected poster state and the start of the diagnostic line.
        add_rows([](QTestData &row, Fault fault) {
            const QString failed = QStringLiteral("加载海报图片失败: ");
            switch (fault) {
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
            case Fault::StallMidBody:
                // A stall has no time-out of its own, so the poster stays loading and nothing is
                // printed.
                row << QStringLiteral("loading") << QString();
                break;
            case Fault::Garbage:
                // Garbage's line begins with the format text itself, not with the "加载海报图片失败: "
                // prefix used by the other failures.
                row << QStringLiteral("failed") << QStringLiteral("海报图片格式不支持");
                break;
            case Fault::InflatingGzip:
                row << QStringLiteral("shown") << QString();
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                // Oversized bodies fail with the shared prefix followed by the 32 MB limit text.
                row << QStringLiteral("failed") << failed + QStringLiteral("海报图片超过 32 MB 的上限");
                break;
            default:
                row << QStringLiteral("failed") << failed;
                break;
            }
        });
        add_afterwards_row([](QTestData &row) { row << QString() << QString(); });
    }

    void poster()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, state);
        QFETCH(QString, line);
        const PosterRow *found = m_poster.row(fault);
        if (!found)
            return check_leftovers(m_poster.leftovers());
        const PosterRow &row = *found;
        QCOMPARE(row.state, state);
        if (state == QLatin1String("loading")) {
            // The request has no time-out of its own: it stays outstanding, the banner stays
            // empty without a word, and a later home build does not ask again.
            QCOMPARE(row.requests, 1);
            QCOMPARE(row.requests_after_rebuild, 1);
            QVERIFY(row.lines.isEmpty());
            QVERIFY(row.banner_text.isEmpty());
            QVERIFY(!row.banner_has_picture);
            record("poster", fault, QStringLiteral("stays loading (no time-out of its own), banner empty, no line, no second request"),
                   row.elapsed_ms, POSTER_BOUND);
            return;
        }
        QString why;
        // The timing is checked only outside the loading case, which returned above.
        QVERIFY2(wait_fits(fault, row.elapsed_ms, POSTER_BOUND, &why), qPrintable(why));
        if (line.isEmpty()) {
            QVERIFY2(row.lines.isEmpty(), qPrintable(row.lines.join(QLatin1Char('/'))));
        } else {
            QCOMPARE(row.lines.size(), 1);
            QVERIFY2(row.lines.first().startsWith(line), qPrintable(row.lines.first()));
        }
        // The banner never shows text in these states, and it holds a picture only when the state
        // is "shown".
        QVERIFY(row.banner_text.isEmpty());
        QCOMPARE(row.banner_has_picture, state == QLatin1String("shown"));
        record("poster", fault,
               state + (row.lines.isEmpty() ? QStringLiteral(", no line") : QStringLiteral(", line \"%1\"").arg(one_line(row.lines.first()))),
               row.elapsed_ms, POSTER_BOUND);
    }

    // ---------------------------------------------------------------- the feedback form

    void feedback_form_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");           // "text" is the beginning; the client's text follows, cut at 50
        QTest::addColumn<bool>("failure_line");  // "反馈提交失败！" follows the box
        add_rows([](QTestData &row, Fault fault) {
            // Every failure uses the Critical icon with the title "提交失败"; only the default case
            // succeeds.
            const int critical = QMessageBox::Critical;
            const QString failed = QStringLiteral("提交失败");
            switch (fault) {
            case Fault::Refused:
            case Fault::ResetMidBody:  // the connection breaks
            case Fault::ShortBody:     // the connection closes before the answer is whole
                row << critical << failed << QStringLiteral("❌ 无法连接服务器") << false << true;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
            case Fault::StallMidBody:  // 10 s without data
                row << critical << failed << QStringLiteral("❌ 连接超时") << false << true;
                break;
            case Fault::RedirectLoop:
                // The box text begins with this prefix, followed by the client's own text cut at
                // 50 characters.
                row << critical << failed << QStringLiteral("❌ 未知错误: ") << true << true;
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                row << critical << failed << QStringLiteral("❌ 未知错误: 回答超过 1 MB 的上限") << false << true;
                break;
            case Fault::NotFound:
                // A 404 or 500 shows a box but prints no failure line afterwards.
                row << critical << failed << QStringLiteral("❌ 服务器错误: 404") << false << false;
                break;
            case Fault::ServerError:
                row << critical << failed << QStringLiteral("❌ 服务器错误: 500") << false << false;
                break;
            case Fault::Garbage:
                row << critical << failed << QStringLiteral("❌ 服务器返回格式错误") << false << true;
                break;
            default:
                // The default case is success: an Information box with the server's thanks and no
                // failure line.
                row << int(QMessageBox::Information) << QStringLiteral("提交成功")
                    << QStringLiteral("✅ 感谢您的建议！") << false << false;
                break;
            }
        });
        // The afterwards row carries zero and empty values only.
        add_afterwards_row([](QTestData &row) { row << 0 << QString() << QString() << false << false; });
    }

    void feedback_form()
    {
        QFETCH(Fault, fault);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        QFETCH(bool, failure_line);
        const FeedbackRow *found = m_feedback.row(fault);
        if (!found)
            return check_leftovers(m_feedback.leftovers());
        const FeedbackRow &row = *found;
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, FEEDBACK_BOUND, &why), qPrintable(why));
        // Exactly one box per click, whatever the fault.
        QCOMPARE(row.boxes.size(), 1);
        const testsupport::CaughtBox &box = row.boxes.first();
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.title, title);
        // For a cut text, cut_text checks the beginning and the 50-character cut of the client's
        // part.
        if (cut)
            QVERIFY2(cut_text(box.text, text, 50), qPrintable(box.text));
        else
            QCOMPARE(box.text, text);
        // The failure line must be present exactly when failure_line is set.
        QCOMPARE(row.lines.contains(QStringLiteral("反馈提交失败！")), failure_line);
        // Success empties both fields, while any failure keeps them. For example, a 404 leaves
        // "matrix-contact" in the contact field.
        const bool success = icon == QMessageBox::Information;
        QCOMPARE(row.contact_after.isEmpty(), success);
        QCOMPARE(row.content_after.isEmpty(), success);
        // The table row holds the box title, its text on one line cut at 60 characters, and the
        // failure line when one is expected.
        record("feedback form", fault,
               QStringLiteral("%1 \"%2\"%3").arg(box.title, one_line(box.text, 60),
                                                 failure_line ? QStringLiteral(", line \"反馈提交失败！\"") : QString()),
               row.elapsed_ms, FEEDBACK_BOUND);
    }
};

QTEST_MAIN(FaultMatrixWindowTest)
#include "test_fault_matrix_window.moc"
