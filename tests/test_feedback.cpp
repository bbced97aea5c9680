// The feedback form against a real local HTTP server: every outcome's box, what happens to the
// fields, the request on the wire and the diagnostic lines.
#include <memory>

#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include "app/toolbox_app.h"
#include "catalogue/services.h"
#include "net/http_client.h"
#include "support/fault_server.h"
#include "support/message_boxes.h"
#include "support/stdout_capture.h"
#include "support/window_leaks.h"

using testsupport::FaultServer;
using testsupport::MessageBoxCatcher;
using testsupport::Route;
using testsupport::StdoutCapture;

// Registers Route with Qt's meta-type system so that QTest::addColumn<Route> and QFETCH can carry
// a whole scripted answer as one data column.
Q_DECLARE_METATYPE(testsupport::Route)

namespace {

// The path the server answers as the feedback script. init() points the window at it before each
// case, and outcome() gives it the row's route, so request_count(SCRIPT) counts only the form's
// posts.
const QByteArray SCRIPT = "/feedback_api.php";
// Exactly ten characters, the shortest content the form sends. Every row built on it reaches the
// server, while the nine-character row is stopped before any request.
const QString TEN = QStringLiteral("十个字的建议内容啊啊");
// The box title that every row not ending in success expects, from the too-short warning to each
// network failure.
const QString FAILED = QStringLiteral("提交失败");
// The diagnostic line that rows with failure_line expect exactly once and as the last line printed
// during the press.
const QString FAILURE_LINE = QStringLiteral("反馈提交失败！");

// The program's own lines: QtTest reports warnings (such as the offscreen platform's) on
// standard output too.
QStringList diagnostic_lines(const StdoutCapture &output)
{
    // Lines are kept in the order printed, because request_and_diagnostics compares the whole list
    // in order.
    QStringList lines;
    for (const QString &line : output.lines()) {
        // QtTest prefixes its own messages with QWARN or QDEBUG. Dropping them leaves only what
        // the window printed, so the line comparisons are exact.
        if (!line.startsWith(QLatin1String("QWARN")) && !line.startsWith(QLatin1String("QDEBUG")))
            lines << line;
    }
    return lines;
}

Route json(int status, const QByteArray &body)
{
    // Only the header marks the body as JSON, and nothing checks the body, so rows can serve
    // malformed or non-object JSON under this label.
    return Route::respond(status, body, {{"Content-Type", "application/json"}});
}

}  // namespace

// One window is built in initTestCase and reused by every case. Each case only changes the
// server's route, and the feedback URL when a row asks for it.
class FeedbackTest : public QObject {
    Q_OBJECT

    FaultServer m_server;
    // Created in initTestCase once both test URLs are set, and destroyed in cleanupTestCase.
    // cleanup() passes it to the leak check as the one window allowed to stay open.
    std::unique_ptr<ToolboxApp> m_window;

    QPushButton *submit_button() const
    {
        // Finds the button by its label among the content area's children. It returns null when
        // the feedback form is not shown, which initTestCase rules out.
        for (auto *button : m_window->content_container->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("提交建议"))
                return button;
        }
        return nullptr;
    }

    // Fills the form and presses its button; returns the boxes that the press showed.
    QList<testsupport::CaughtBox> submit(const QString &contact, const QString &content)
    {
        // The fields are set directly, so the form sees the text exactly as given, including the
        // surrounding whitespace that the rows use to test trimming.
        m_window->contact_input->setText(contact);
        m_window->content_input->setPlainText(content);
        // The catcher exists before the click, so the box that the click shows is caught in it
        // instead of waiting for a user.
        MessageBoxCatcher boxes;
        QPushButton *button = submit_button();
        // Without a button nothing is pressed and the list comes back empty, which fails the
        // one-box check in both tests.
        if (button)
            button->click();  // returns after the request and the box
        // Returns every box shown during the press. Both tests expect exactly one.
        return boxes.boxes();
    }

private slots:
    void initTestCase()
    {
        // The window's start-up asks the catalogue script; unknown paths answer 404 at once.
        DataService::set_api_base_url_for_testing(m_server.url(QStringLiteral("/api.php")));
        // Both URLs must be set before the window is constructed, because its start-up already
        // makes requests.
        ToolboxApp::set_feedback_api_url_for_testing(m_server.url(QString::fromLatin1(SCRIPT)));
        m_window = std::make_unique<ToolboxApp>();
        // Switching to the feedback section builds the form, which is what creates contact_input
        // and content_input.
        m_window->update_content(sections::FEEDBACK);
        QVERIFY(m_window->contact_input);
        QVERIFY(m_window->content_input);
        QVERIFY(submit_button());
    }

    void cleanupTestCase() { m_window.reset(); }

    // The window is the fixture's; whatever else a case opened must be gone.
    void cleanup() { testsupport::verify_no_leaked_windows({m_window.get()}); }

    void init()
    {
        // Reset before every case because the connection-refused row points the form at a closed
        // port. reset_counts() makes request_count see only this case's posts.
        ToolboxApp::set_feedback_api_url_for_testing(m_server.url(QString::fromLatin1(SCRIPT)));
        m_server.reset_counts();
    }

    // One row per outcome of a press: the content typed, the server's answer, the expected box,
    // and whether a request was sent, the fields were cleared and the failure line was printed.
    void outcome_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("url");  // instead of the server's script when set
        // Stored as an int and compared through int(), so the column does not need
        // QMessageBox::Icon registered as a meta-type.
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<bool>("failure_line");

        const int warning = QMessageBox::Warning;
        const int info = QMessageBox::Information;
        const int critical = QMessageBox::Critical;
        const Route accepted = json(200, R"({"success": true})");

        // The text has a space and newline in front and an ideographic space (U+3000) and newline
        // behind. Trimmed, nine characters remain, so a warning appears, nothing is sent and both
        // fields keep what was typed.
        QTest::newRow("9 characters after trimming")
            << QStringLiteral(" \n一二三四五六七八九\u3000\n") << accepted << QString() << warning << FAILED
            << QStringLiteral("建议内容至少需要10个字") << false << false << false;
        QTest::newRow("10 characters, accepted") << TEN << accepted << QString() << info
                                                 << QStringLiteral("提交成功") << QStringLiteral("✅ 感谢您的建议！")
                                                 << true << true << false;
        // Nine characters plus one emoji that QString holds as a surrogate pair. The row expects
        // this to count as ten and be accepted.
        QTest::newRow("10 with an emoji outside the basic plane")
            << QStringLiteral("九个字的建议内容啊😀") << accepted << QString() << info << QStringLiteral("提交成功")
            << QStringLiteral("✅ 感谢您的建议！") << true << true << false;
        // A "success" value that is a non-empty string counts as success, just like true.
        QTest::newRow("success as a non-empty text")
            << TEN << json(200, R"({"success": "yes"})") << QString() << info << QStringLiteral("提交成功")
            << QStringLiteral("✅ 感谢您的建议！") << true << true << false;
        // A success body under status 201 still fails: only 200 is treated as success. The request
        // was sent, but the fields stay filled and no failure line is printed.
        QTest::newRow("status 201") << TEN << json(201, R"({"success": true})") << QString() << critical << FAILED
                                    << QStringLiteral("❌ 服务器错误: 201") << true << false << false;
        QTest::newRow("success false with message")
            << TEN << json(200, R"({"success": false, "message": "内容重复"})") << QString() << critical << FAILED
            << QStringLiteral("❌ 内容重复") << true << false << false;
        QTest::newRow("success false without message")
            << TEN << json(200, R"({"success": false})") << QString() << critical << FAILED
            << QStringLiteral("❌ 服务器处理失败") << true << false << false;
        // Zero counts as failure even when the object carries other fields. With no message field,
        // the generic text is shown.
        QTest::newRow("success as zero") << TEN << json(200, R"({"success": 0, "id": 5})") << QString() << critical
                                         << FAILED << QStringLiteral("❌ 服务器处理失败") << true << false << false;
        // A body that is not JSON gives the format message and, unlike the answers that parse,
        // prints the failure line.
        QTest::newRow("HTML body") << TEN << Route::respond(200, "<html><body>出错了</body></html>") << QString()
                                   << critical << FAILED << QStringLiteral("❌ 服务器返回格式错误") << true << false
                                   << true;
        QTest::newRow("JSON that is no object")
            << TEN << json(200, "[true]") << QString() << critical << FAILED
            << QStringLiteral("❌ 未知错误: 回答是 JSON，但不是对象") << true << false << true;
        QTest::newRow("a lone JSON value") << TEN << json(200, "42") << QString() << critical << FAILED
                                           << QStringLiteral("❌ 未知错误: 回答是 JSON，但不是对象") << true << false
                                           << true;
        // Four bodies that are not one JSON document: empty, whitespace only, two values joined by
        // a comma, and two objects in a row. Each one gives the format message.
        for (const char *body : {"", " \r\n\t ", "1, 2", "{} {}"}) {
            QTest::addRow("not JSON: \"%s\"", body)
                << TEN << json(200, body) << QString() << critical << FAILED << QStringLiteral("❌ 服务器返回格式错误")
                << true << false << true;
        }
        // The server closes the connection before the declared length is reached. The form reports
        // this as being unable to connect.
        QTest::newRow("connection closed before the answer's length")
            << TEN << Route::fault(Route::Truncate, R"({"success": true, "message": "感谢您的建议，我们会尽快处理。"})")
            << QString() << critical << FAILED << QStringLiteral("❌ 无法连接服务器") << true << false << true;
        // The server sends 64 KiB pieces without end. The client stops at its 1 MB cap, and the
        // form shows the client's own cap text after the unknown-error prefix.
        QTest::newRow("an answer without end")
            << TEN << Route::fault(Route::Endless, QByteArray(64 * 1024, ' ')) << QString() << critical << FAILED
            << QStringLiteral("❌ 未知错误: 回答超过 1 MB 的上限") << true << false << true;
        QTest::newRow("time-out") << TEN << Route::fault(Route::StallBeforeHeaders) << QString() << critical << FAILED
                                  << QStringLiteral("❌ 连接超时") << true << false << true;
        // Points the form at a port where nothing listens, so the fixture server records no
        // request and "sent" is false.
        QTest::newRow("connection refused")
            << TEN << Route() << QStringLiteral("http://127.0.0.1:%1/feedback_api.php").arg(FaultServer::closed_port())
            << critical << FAILED << QStringLiteral("❌ 无法连接服务器") << false << false << true;

        // Whatever the client's wording (here libcurl's, for a body that does not unpack), only
        // its first 50 characters are shown.
        const Route bad_coding = Route::respond(200, "not gzip at all", {{"Content-Encoding", "gzip"}});
        m_server.set_route("/bad_coding.php", bad_coding);
        // The client is asked directly for its error text, so the expected box follows whatever
        // wording the library produces.
        const QString long_text = net::HttpClient::post_form(m_server.url(QStringLiteral("/bad_coding.php")), {}).error_text;
        // Guarantees the text is longer than 50 characters, so that the row really tests the cut.
        QVERIFY2(long_text.size() > 50, qPrintable(long_text));
        QTest::newRow("long failure text cut at 50")
            << TEN << bad_coding << QString() << critical << FAILED << QStringLiteral("❌ 未知错误: ") + long_text.left(50)
            << true << false << true;
    }

    void outcome()
    {
        QFETCH(QString, content);
        QFETCH(Route, route);
        QFETCH(QString, url);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, sent);
        QFETCH(bool, cleared);
        QFETCH(bool, failure_line);
        // SCRIPT gets this row's answer. The form's URL stays the one set in init() unless the url
        // column overrides it.
        m_server.set_route(SCRIPT, route);
        if (!url.isEmpty())
            ToolboxApp::set_feedback_api_url_for_testing(url);
        // Padded on both sides, so the fields that are not cleared must hold exactly what was
        // typed, spaces included.
        const QString contact = QStringLiteral(" 微信 abc ");

        QList<testsupport::CaughtBox> boxes;
        QStringList lines;
        {
            // Ends before the checks, whose failure reports go to standard output too.
            StdoutCapture output;
            boxes = submit(contact, content);
            lines = diagnostic_lines(output);
        }

        // Each press shows exactly one box, whatever the outcome.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(int(boxes.first().icon), icon);
        QCOMPARE(boxes.first().title, title);
        QCOMPARE(boxes.first().text, text);
        // Each box offers only OK and is parented to the window.
        QCOMPARE(boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes.first().parent, m_window.get());
        // The refused row never reaches the fixture server, and the too-short row is rejected
        // before sending. Every other row makes exactly one post.
        QCOMPARE(m_server.request_count(SCRIPT), sent ? 1 : 0);
        // Only a successful submission empties both fields. Every failure leaves them as typed.
        QCOMPARE(m_window->contact_input->text(), cleared ? QString() : contact);
        QCOMPARE(m_window->content_input->toPlainText(), cleared ? QString() : content);
        // The failure line appears once and comes after any other diagnostic line of the press.
        QCOMPARE(lines.count(FAILURE_LINE), failure_line ? 1 : 0);
        if (failure_line)
            QCOMPARE(lines.last(), FAILURE_LINE);
    }

    void request_and_diagnostics_data()
    {
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("content");
        // The exact request body expected, with fields in order: action, contact, content.
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QString>("first_line");

        // The contact is trimmed to "wx: a&b", then encoded as "wx%3A+a%26b". The content is
        // trimmed only at its ends; the inner newline and "=" stay, and it is 12 characters long
        // (3+1+2+1+3+1+1).
        QTest::newRow("contact and suggestion trimmed")
            << QStringLiteral("\t wx: a&b \n") << QStringLiteral("\n  第一行 建议\n第二行=好 \n\n")
            << QByteArray("action=add_feedback&contact=wx%3A+a%26b&content=")
                   + QStringLiteral("第一行 建议\n第二行=好").toUtf8().toPercentEncoding(" *", "~").replace(' ', '+')
            << QStringLiteral("提交反馈 - 联系方式: wx: a&b, 内容长度: 12");
        // An empty contact is still sent as "contact=" and printed as nothing after the label.
        QTest::newRow("empty contact still sent")
            << QString() << TEN
            << QByteArray("action=add_feedback&contact=&content=") + TEN.toUtf8().toPercentEncoding()
            << QStringLiteral("提交反馈 - 联系方式: , 内容长度: 10");
        // The "%1" and "%2" go out as "%251" and "%252" and are printed literally, so the contact
        // is never used as a format string.
        QTest::newRow("placeholders in the contact stay as typed")
            << QStringLiteral("%1 and %2") << TEN
            << QByteArray("action=add_feedback&contact=%251+and+%252&content=") + TEN.toUtf8().toPercentEncoding()
            << QStringLiteral("提交反馈 - 联系方式: %1 and %2, 内容长度: 10");
    }

    void request_and_diagnostics()
    {
        QFETCH(QString, contact);
        QFETCH(QString, content);
        QFETCH(QByteArray, form);
        QFETCH(QString, first_line);
        // A success answer with an extra field. Its raw text must appear unchanged as the last
        // diagnostic line.
        const QByteArray answer = R"({"success": true, "note": "收到"})";
        m_server.set_route(SCRIPT, json(200, answer));

        int box_count = 0;
        QStringList lines;
        {
            StdoutCapture output;
            box_count = submit(contact, content).size();
            lines = diagnostic_lines(output);
        }
        QCOMPARE(box_count, 1);

        // Exactly one request per press. The checks that follow pin down its method, path, empty
        // query, form content type and the absence of User-Agent and Cookie headers.
        QCOMPARE(m_server.requests().size(), 1);
        const testsupport::RecordedRequest request = m_server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, SCRIPT);
        QCOMPARE(request.query, QByteArray());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("User-Agent"), QByteArray());
        QCOMPARE(request.header("Cookie"), QByteArray());
        QCOMPARE(request.body, form);

        // Exactly four lines in this order: what is submitted, where it goes, the status and the
        // raw answer. No other output is allowed.
        QCOMPARE(lines, QStringList({
                                     first_line,
                                     QStringLiteral("发送到: ") + m_server.url(QString::fromLatin1(SCRIPT)),
                                     QStringLiteral("响应状态码: 200"),
                                     QStringLiteral("响应内容: ") + QString::fromUtf8(answer),
                                 }));
    }
};

QTEST_MAIN(FeedbackTest)
#include "test_feedback.moc"
