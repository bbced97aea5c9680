// The window shell and its navigation panel, built against a real local catalogue server.
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/fifo_watch.h"
#include "support/stdout_capture.h"
#include "support/window_leaks.h"
#include "video/ff_video_player.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::Route;
using testsupport::wait_for_catalogue;

namespace {

// JSON fixtures are written with single quotes, which keeps them readable in plain literals.
QByteArray J(const char *text)
{
    // Every single quote becomes a double quote, so a fixture cannot hold an apostrophe as text:
    // {'a': 'b'} turns into {"a": "b"}.
    return QByteArray(text).replace('\'', '"');
}

// Builds the nav_items answer as {"success":true,"data":[[icon, text], ...]}, one two-element
// array per text in the order given, all with the same small circle icon; an empty list gives
// "data":[].
QByteArray nav_body(const QStringList &texts)
{
    const QString svg = QStringLiteral(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='12' cy='12' r='8' fill='white'/></svg>");
    QJsonArray items;
    for (const QString &text : texts)
        items.append(QJsonArray{svg, text});
    return QJsonDocument(QJsonObject{{"success", true}, {"data", items}}).toJson(QJsonDocument::Compact);
}

// Reads each button's own text member, not the QPushButton caption, which stays empty; the order
// is the panel's.
QStringList texts_of(const QList<NavigationButton *> &buttons)
{
    QStringList out;
    for (const NavigationButton *button : buttons)
        out << button->text;
    return out;
}

// Only the texts of checked buttons, in panel order, so a test can compare the checked entries as
// a list; with none checked the list is empty.
QStringList checked_of(const QList<NavigationButton *> &buttons)
{
    QStringList out;
    for (const NavigationButton *button : buttons) {
        if (button->isChecked())
            out << button->text;
    }
    return out;
}

// Catches addresses handed to the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address handed over, in order and with repeats kept; tests compare it to a single
    // expected address or to nothing.
    QList<QUrl> urls;
public slots:
    // QDesktopServices::setUrlHandler calls this slot by the name "open", so the name and the QUrl
    // parameter must stay as they are.
    void open(const QUrl &url) { urls << url; }
};

}  // namespace

// Each test gets a fresh FaultServer, and DataService is pointed at it; routes are set before the
// window is built, so every request the window makes meets them.
class MainWindowTest : public QObject {
    Q_OBJECT

    FaultServer *m_server = nullptr;

    // The contact address is spliced in raw between the quotes J makes, so it must hold no double
    // quote or backslash for the answer to stay valid JSON.
    void serve_catalogue(const QStringList &nav, const QByteArray &contact = "https://help.example/chat")
    {
        // A route is keyed by path and query together, one key per catalogue action.
        m_server->set_route("/api.php?action=nav_items", Route::respond(200, nav_body(nav)));
        m_server->set_route("/api.php?action=contact_url",
                            Route::respond(200, J("{'success': true, 'url': '") + contact + "\"}"));
        // Only 跨境工具 has cards, two of them, which routing_by_section_text counts after switching
        // to that section.
        m_server->set_route("/api.php?action=tool_data", Route::respond(200, J("{'success': true, 'data': {"
"            '跨境工具': [{'icon_bg_color': '#3b82f6', 'icon_emoji': '🧰', 'title': '工具一', 'description': 'd', 'action_value': 'https://a'},"
"                        {'icon_bg_color': '#3b82f6', 'icon_emoji': '🧰', 'title': '工具二', 'description': 'd', 'action_value': 'https://b'}]}}")));
        m_server->set_route("/api.php?action=notice_content", Route::respond(200, J("{'success': true, 'content': '公告'}")));
        // An empty poster address, so no poster is fetched from this server.
        m_server->set_route("/api.php?action=poster_image", Route::respond(200, J("{'success': true, 'url': ''}")));
    }

private slots:
    // The cache is cleared here as well, so a window never starts from data an earlier test
    // stored.
    void init()
    {
        m_server = new FaultServer;
        DataService::set_api_base_url_for_testing(m_server->url(QStringLiteral("/api.php")));
        cache_manager().clear();
    }
    void cleanup()
    {
        // The server goes first and the cache after, then the deferred deletions run, so widgets
        // removed with deleteLater are gone before the leak check looks for open windows.
        delete m_server;
        cache_manager().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::verify_no_leaked_windows();
    }

    void window_frame()
    {
        serve_catalogue({QStringLiteral("会员登录区域")});
        ToolboxApp window;
        // A minimum size equal to the maximum size, together with the missing maximize hint, keeps
        // the window at a fixed 1240 by 840.
        QCOMPARE(window.size(), QSize(1240, 840));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("本作品仅供学习交流！")));
        QCOMPARE(window.styleSheet(), QStringLiteral("QMainWindow { background: #f5f7fa; }"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.content_container->size(), QSize(880, 800));
        // Waits for the catalogue, as the other tests do, before the window goes out of scope.
        QVERIFY(wait_for_catalogue(window));
    }

    // Rows: nothing served, a list without the home entry (so nothing is checked), and an order
    // that puts home third, which must be shown as served.
    void panel_follows_the_service_data()
    {
        QTest::addColumn<QStringList>("nav");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("empty list") << QStringList() << QStringList();
        QTest::newRow("no home entry") << QStringList{QStringLiteral("跨境工具"), QStringLiteral("播放页")} << QStringList();
        QTest::newRow("service order kept, player and feedback first")
            << QStringList{QStringLiteral("我要提建议"), QStringLiteral("播放页"), QStringLiteral("会员登录区域"), QStringLiteral("跨境工具")}
            << QStringList{QStringLiteral("会员登录区域")};
    }
    void panel_follows_the_service()
    {
        QFETCH(QStringList, nav);
        QFETCH(QStringList, checked);
        serve_catalogue(nav);
        ToolboxApp window;
        window.show();
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(texts_of(window.nav_buttons), nav);
        QCOMPARE(checked_of(window.nav_buttons), checked);
        // The current button is null exactly when no entry is checked.
        QCOMPARE(window.current_button.isNull(), checked.isEmpty());
        // The home section is shown whatever the list holds.
        QCOMPARE(window.current_nav_text, std::optional<QString>(QStringLiteral("会员登录区域")));
        for (NavigationButton *button : window.nav_buttons) {
            QVERIFY(button->QPushButton::text().isEmpty());  // the caption stays empty; a label shows the text
            QCOMPARE(button->height(), 50);
            QVERIFY(button->isVisible());
        }
    }

    // Clicking another entry moves the single check to it; clicking the checked one again leaves
    // the check and the current button where they were.
    void clicks_move_the_checked_entry()
    {
        serve_catalogue({QStringLiteral("会员登录区域"), QStringLiteral("跨境工具"), QStringLiteral("我要提建议")});
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(wait_for_catalogue(window));
        NavigationButton *tools = window.nav_buttons.at(1);
        QTest::mouseClick(tools, Qt::LeftButton);
        QCOMPARE(checked_of(window.nav_buttons), QStringList{QStringLiteral("跨境工具")});
        QCOMPARE(window.current_nav_text, std::optional<QString>(QStringLiteral("跨境工具")));
        // Clicking the checked entry keeps it checked and builds its section again.
        QTest::mouseClick(tools, Qt::LeftButton);
        QCOMPARE(checked_of(window.nav_buttons), QStringList{QStringLiteral("跨境工具")});
        QCOMPARE(window.current_button.data(), tools);
        QTest::mouseClick(window.nav_buttons.at(2), Qt::LeftButton);
        QCOMPARE(checked_of(window.nav_buttons), QStringList{QStringLiteral("我要提建议")});
        // Lets the section's catalogue requests finish before the window is destroyed.
        QVERIFY(wait_for_catalogue(window));
    }

    // Each section text builds its own page: search_input for home, content_input for 我要提建议,
    // video_player for 播放页, and a card grid for anything else. The old page's pointer reads null
    // only after its deletion, hence the deferred deletions sent before the checks.
    void routing_by_section_text()
    {
        serve_catalogue({QStringLiteral("会员登录区域"), QStringLiteral("跨境工具")});
        ToolboxApp window;
        QVERIFY(window.search_input);  // home at start
        window.show();
        QVERIFY(wait_for_catalogue(window));

        window.update_content(QStringLiteral("跨境工具"));
        QVERIFY(wait_for_catalogue(window));
        QVERIFY(!window.search_input);  // the old page is gone
        QCOMPARE(window.content_container->findChildren<ToolCard *>().size(), 2);

        window.update_content(QStringLiteral("我要提建议"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.content_input);
        QCOMPARE(window.content_container->findChildren<ToolCard *>().size(), 0);

        window.update_content(QStringLiteral("播放页"));
        QVERIFY(window.video_player);

        window.update_content(QStringLiteral("会员登录区域"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window.video_player);
        QVERIFY(window.search_input);

        // An unknown text is a tool section too, empty here.
        window.update_content(QStringLiteral("没有这个分类"));
        QVERIFY(wait_for_catalogue(window));
        QVERIFY(window.content_container->findChild<QScrollArea *>());
        QCOMPARE(window.content_container->findChildren<ToolCard *>().size(), 0);
    }

    // The contact address goes to the desktop only when it is a web or mail address; any other
    // is refused with one diagnostic line, and an empty one opens nothing.
    void contact_button_opens_the_address_data()
    {
        // Each row gives the served address, whether it reaches the desktop, whether one refusal
        // line is printed, and whether the click comes before the address has arrived.
        QTest::addColumn<QByteArray>("contact");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("click_before_the_answer");
        QTest::newRow("web address") << QByteArray("https://help.example/chat") << true << false << false;
        QTest::newRow("mail address") << QByteArray("mailto:help@example.com") << true << false << false;
        // An empty address neither opens nor prints a refusal.
        QTest::newRow("empty address opens nothing") << QByteArray() << false << false << false;
        QTest::newRow("local file") << QByteArray("file:///etc/passwd") << false << true << false;
        QTest::newRow("custom scheme") << QByteArray("ms-settings:privacy") << false << true << false;
        QTest::newRow("a bare anchor") << QByteArray("#") << false << true << false;
        // Here the contact route is stalled, and the click made before the answer must still open
        // the address once it comes.
        QTest::newRow("a click before the address came opens it once it is there")
            << QByteArray("https://help.example/chat") << true << false << true;
    }
    void contact_button_opens_the_address()
    {
        QFETCH(QByteArray, contact);
        QFETCH(bool, opened);
        QFETCH(bool, refused);
        QFETCH(bool, click_before_the_answer);
        serve_catalogue({QStringLiteral("会员登录区域")}, contact);
        if (click_before_the_answer) {
            // A 300 ms stall before the headers leaves time for the click to land while the
            // request is still waiting.
            Route slow = Route::respond(200, J("{'success': true, 'url': '") + contact + "\"}");
            slow.kind = Route::StallBeforeHeaders;
            slow.stall_ms = 300;
            m_server->set_route("/api.php?action=contact_url", slow);
        }
        UrlCatcher catcher;
        // The empty scheme is registered too, so an address without one, such as "#", would also
        // reach the catcher; an empty catcher then proves nothing was opened.
        const QStringList schemes = {QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("file"),
                                     QStringLiteral("ms-settings"), QString()};
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        ToolboxApp window;
        QPushButton *button = nullptr;
        // Finds the contact button by its caption; if several matched, the last would be used.
        for (QPushButton *candidate : window.findChildren<QPushButton *>()) {
            if (candidate->text() == QStringLiteral("联系客服"))
                button = candidate;
        }
        QVERIFY(button);
        QStringList lines;
        {
            // The capture ends with this block, so standard output is restored before the results
            // are compared; only refusal lines are kept.
            testsupport::StdoutCapture capture;
            if (click_before_the_answer) {
                button->click();
                QVERIFY(catcher.urls.isEmpty());
            }
            QVERIFY(wait_for_catalogue(window));
            if (!click_before_the_answer)
                button->click();
            lines = capture.lines().filter(QStringLiteral("已拒绝打开地址"));
        }
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
        // Exactly one address when it is opened, and none otherwise; a refusal is one exact line
        // that ends with the address as it was served.
        QCOMPARE(catcher.urls, opened ? QList<QUrl>{QUrl(QString::fromUtf8(contact))} : QList<QUrl>());
        QCOMPARE(lines, refused ? QStringList{QStringLiteral("已拒绝打开地址（只接受 http、https 和 mailto 地址）: ")
                                              + QString::fromUtf8(contact)}
                                : QStringList());
    }

    // An icon draws only what its own document holds: an <image> naming a local file is left
    // out (the idle pipe is never opened), and an icon too long to be one stays blank.
    void navigation_icons_read_nothing_outside_themselves()
    {
        // The FIFO named by the icon's <image> tells the test whether anything opened that path to
        // read from it.
        testsupport::FifoWatch pipe;
        QVERIFY(pipe.valid());
        const QString named = QStringLiteral(
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 24 24'>"
            "<circle cx='12' cy='12' r='8' fill='white'/><image width='24' height='24' xlink:href='%1'/></svg>")
                                  .arg(pipe.path());
        // Circles are appended until the text is longer than 16 × 1024 characters, each circle
        // adding 44, so the document ends just past that length.
        QString bulky = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>");
        while (bulky.size() <= 16 * 1024)
            bulky += QStringLiteral("<circle cx='12' cy='12' r='8' fill='white'/>");
        bulky += QStringLiteral("</svg>");
        const QJsonArray items{QJsonArray{named, QStringLiteral("会员登录区域")}, QJsonArray{bulky, QStringLiteral("播放页")}};
        // The full catalogue is served first; then the nav route is replaced by hand, because
        // nav_body gives every entry the same icon.
        serve_catalogue({});
        m_server->set_route("/api.php?action=nav_items",
                            Route::respond(200, QJsonDocument(QJsonObject{{"success", true}, {"data", items}})
                                                    .toJson(QJsonDocument::Compact)));
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(window.nav_buttons.size(), 2);
        const auto icon_of = [](NavigationButton *button) { return button->findChild<QSvgWidget *>(); };
        QVERIFY(icon_of(window.nav_buttons.at(0))->renderer()->isValid());   // the circle still shows
        QVERIFY(!icon_of(window.nav_buttons.at(1))->renderer()->isValid());  // blank
        QVERIFY(!pipe.was_read());
    }

    // The panel's foot line lies on the panel, above its rounded bottom; under the panel is the
    // window's own background. The brand name fits its room, bold and white.
    void panel_looks()
    {
        serve_catalogue({QStringLiteral("会员登录区域")});
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(wait_for_catalogue(window));
        // Rows 816 to 819, sampled every 13 px across the panel's width, must show the window's
        // background colour below the panel's rounded bottom.
        const QImage picture = window.grab().toImage();
        for (int y = 816; y < 820; ++y) {
            for (int x = 40; x < 300; x += 13)
                QCOMPARE(QColor(picture.pixel(x, y)), QColor(0xf5, 0xf7, 0xfa));
        }
        // The line itself, a little higher, on the panel.
        bool line_on_panel = false;
        // At least one pixel in column 160 between rows 780 and 814 must have the foot line's
        // colour.
        for (int y = 780; y < 815; ++y)
            line_on_panel = line_on_panel || QColor(picture.pixel(160, y)) == QColor(0x37, 0x41, 0x51);
        QVERIFY(line_on_panel);

        QLabel *title = nullptr;
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text().contains(QStringLiteral("Qorvane跨境工具箱")))
                title = label;
        }
        QVERIFY(title);
        QVERIFY(title->text().contains(QStringLiteral("font-weight:bold; color:#ffffff;")));
        // The first line of the title, up to <br>, is laid out in the label's font with no margin;
        // its ideal width must fit the label's contents width.
        QTextDocument name;
        name.setDocumentMargin(0);
        name.setDefaultFont(title->font());
        name.setHtml(title->text().section(QStringLiteral("<br>"), 0, 0));
        QVERIFY2(name.idealWidth() <= title->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(name.idealWidth()).arg(title->contentsRect().width())));
        // The size is the number between the first "font-size:" and "px"; if it is missing, toInt
        // gives 0 and the range check fails.
        const int size = title->text().section(QStringLiteral("font-size:"), 1, 1).section(QStringLiteral("px"), 0, 0).toInt();
        QVERIFY2(size >= 16 && size <= 24, qPrintable(QString::number(size)));
    }

    // A scroll bar in the content area: a light track with a rounded, grey handle, no arrows.
    void content_scroll_bars_have_one_look()
    {
        QStringList nav{QStringLiteral("会员登录区域")};
        // Twelve cards under home make the grid taller than its view, so the scroll bar appears.
        serve_catalogue(nav);
        QJsonArray cards;
        for (int i = 0; i < 12; ++i) {
            cards.append(QJsonObject{{"icon_bg_color", "#3b82f6"}, {"icon_emoji", "🧰"}, {"title", QString::number(i)},
                                     {"description", "d"}});
        }
        m_server->set_route("/api.php?action=tool_data",
                            Route::respond(200, QJsonDocument(QJsonObject{{"success", true},
                                                                          {"data", QJsonObject{{"会员登录区域", cards}}}})
                                                    .toJson(QJsonDocument::Compact)));
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(wait_for_catalogue(window));
        QScrollBar *bar = window.cards_scroll_area->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        // The bar is 6 px wide, and column 3 runs down its middle, where each row is counted as
        // track or handle by exact colour.
        QCOMPARE(bar->width(), 6);
        const QImage picture = bar->grab().toImage();
        int track = 0;
        int handle = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const QColor colour(picture.pixel(3, y));
            track += colour == QColor(0xf0, 0xf0, 0xf0) ? 1 : 0;
            handle += colour == QColor(0xc0, 0xc0, 0xc0) ? 1 : 0;
        }
        // The handle is a third of the bar here (two rows of four in view); the rest is track.
        QVERIFY2(handle >= 20 && track >= 20, qPrintable(QStringLiteral("handle %1, track %2").arg(handle).arg(track)));
    }

    // With no nav entries the home page is still built, and its header must show either the logo
    // picture or the letter Q.
    void header_shows_logo_or_q()
    {
        serve_catalogue({});
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        // The build copies the logo beside the executable; the label then holds a picture.
        const QString logo = QCoreApplication::applicationDirPath() + QStringLiteral("/image/tool/logo.png");
        QLabel *logo_label = nullptr;
        // The logo label is the one whose text is Q or that holds a pixmap; the last such label
        // found is used.
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("Q") || !label->pixmap(Qt::ReturnByValue).isNull())
                logo_label = label;
        }
        QVERIFY(logo_label);
        // Which check applies depends only on whether the logo file exists beside the executable.
        if (QFile::exists(logo))
            QVERIFY(!logo_label->pixmap(Qt::ReturnByValue).isNull());
        else
            QCOMPARE(logo_label->text(), QStringLiteral("Q"));
    }
};

// QTEST_MAIN makes a GUI application, which these tests need because they show real windows and
// grab their pixels.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
