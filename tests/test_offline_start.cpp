// The window started without its service host, from the last good catalogue on disk: what it
// shows, the quiet hint, and what happens when the host (or only the poster's server) answers
// again while the window is open.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QtTest>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "sections/card_grid.h"
#include "sections/offline_hint.h"
#include "support/catalogue_calls.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/image_bytes.h"
#include "support/window_leaks.h"

using testsupport::FaultServer;
using testsupport::Route;
using testsupport::wait_for_catalogue;

Q_DECLARE_METATYPE(testsupport::Route)

namespace {

const QString TOOLS = QStringLiteral("跨境工具");
const QString NEW_SECTION = QStringLiteral("新分类");

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject card(const QString &title)
{
    return {{"icon_bg_color", "#3b82f6"}, {"icon_emoji", "🧰"}, {"title", title}, {"description", "d"},
            {"action_type", "link"}, {"action_value", "https://example.com/" + title}};
}

QColor poster_colour(char tag)
{
    return tag == 'A' ? QColor(200, 30, 30) : QColor(30, 30, 200);
}

QStringList nav_texts(const ToolboxApp &window)
{
    QStringList out;
    for (const NavigationButton *button : window.nav_buttons)
        out << button->text;
    return out;
}

QStringList checked_texts(const ToolboxApp &window)
{
    QStringList out;
    for (const NavigationButton *button : window.nav_buttons) {
        if (button->isChecked())
            out << button->text;
    }
    return out;
}

QStringList titles(const ToolCardList &cards)
{
    QStringList out;
    for (const ToolCardData &data : cards)
        out << data.title;
    return out;
}

// The cards of the page shown: the featured cards on the home page, else the tool grid's.
QStringList page_cards(const ToolboxApp &window)
{
    if (window.current_nav_text == sections::HOME)
        return window.cards_grid_widget ? titles(window.cards_grid_widget->cards()) : QStringList();
    // CardGrid has no meta-object of its own, so findChildren cannot tell it from any widget.
    for (const QWidget *widget : window.content_container->findChildren<QWidget *>()) {
        const auto *grid = dynamic_cast<const CardGrid *>(widget);
        if (grid && grid->isVisibleTo(window.content_container))
            return titles(grid->cards());
    }
    return {};
}

QString notice_text(const ToolboxApp &window)
{
    for (const QScrollArea *area : window.content_container->findChildren<QScrollArea *>()) {
        if (const auto *label = qobject_cast<const QLabel *>(area->widget()))
            return label->text();
    }
    return {};
}

QColor banner_colour(const ToolboxApp &window)
{
    if (!window.poster_label || window.poster_label->pixmap(Qt::ReturnByValue).isNull())
        return {};
    const QImage shown = window.poster_label->pixmap(Qt::ReturnByValue).toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

bool hint_shown(const ToolboxApp &window)
{
    return window.offline_hint && window.offline_hint->isVisibleTo(window.content_container);
}

}  // namespace

class OfflineStartTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::VanishingHost> m_host;

    FaultServer &server() { return *m_host->server(); }

    // The catalogue of one moment, every text carrying `tag`; B adds a section.
    void serve(char tag)
    {
        const QString t = QString(QLatin1Char(tag));
        QJsonArray nav{QJsonArray{"<svg/>", sections::HOME}, QJsonArray{"<svg/>", TOOLS}};
        if (tag == 'B')
            nav.append(QJsonArray{"<svg/>", NEW_SECTION});
        nav.append(QJsonArray{"<svg/>", sections::PLAYER});
        const QJsonObject data{{sections::HOME, QJsonArray{card("首页" + t)}},
                               {TOOLS, QJsonArray{card("工具" + t + "1"), card("工具" + t + "2")}},
                               {NEW_SECTION, QJsonArray{card("新" + t)}}};
        server().set_route("/api.php?action=nav_items", Route::respond(200, json({{"success", true}, {"data", nav}})));
        server().set_route("/api.php?action=tool_data", Route::respond(200, json({{"success", true}, {"data", data}})));
        server().set_route("/api.php?action=notice_content",
                           Route::respond(200, json({{"success", true}, {"content", "公告" + t}})));
        server().set_route("/api.php?action=poster_image",
                           Route::respond(200, json({{"success", true}, {"url", server().url("/poster.png")}})));
        server().set_route("/api.php?action=contact_url",
                           Route::respond(200, json({{"success", true}, {"url", "https://help.example/" + t}})));
        QImage poster(1640, 600, QImage::Format_RGB32);
        poster.fill(poster_colour(tag));
        server().set_route("/poster.png", Route::respond(200, testsupport::image_bytes(poster),
                                                         {{"Content-Type", "image/png"}}));
    }

    // A first run with the host: the home page with its poster, and the tool section visited,
    // so that every part of the catalogue was answered once and kept.
    void run_once_with_the_host()
    {
        ToolboxApp window;
        window.show();
        QVERIFY(wait_for_catalogue(window));
        QTRY_VERIFY_WITH_TIMEOUT(!window.poster_pixmap.isNull(), 20000);
        window.update_content(TOOLS);
        QVERIFY(wait_for_catalogue(window));
        QVERIFY(!hint_shown(window));
        // The poster's copy is written on a thread of its own.
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 20000);
    }

    // A run with the host keeps catalogue A; then the host goes, and the next start has only the
    // copies.
    void keep_copies_then_lose_the_host()
    {
        serve('A');
        run_once_with_the_host();
        if (QTest::currentTestFailed())
            return;
        m_host->stop();
        testsupport::VanishingHost::forget_answers();
    }

    // The window a start without the host shows, once everything it asked for came from disk.
    void wait_for_offline_start(ToolboxApp &window)
    {
        window.show();
        QVERIFY(wait_for_catalogue(window));
        QTRY_VERIFY_WITH_TIMEOUT(!window.poster_pixmap.isNull(), 20000);
        QTRY_VERIFY(hint_shown(window));
    }

private slots:
    void init()
    {
        m_host = std::make_unique<testsupport::VanishingHost>();
        QVERIFY(m_host->ready());
    }
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 20000);
        m_host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::verify_no_leaked_windows();
    }

    void starts_from_the_last_good_catalogue_without_the_host()
    {
        keep_copies_then_lose_the_host();
        if (QTest::currentTestFailed())
            return;

        ToolboxApp window;
        wait_for_offline_start(window);
        QCOMPARE(nav_texts(window), (QStringList{sections::HOME, TOOLS, sections::PLAYER}));
        QCOMPARE(checked_texts(window), QStringList{sections::HOME});
        QCOMPARE(page_cards(window), QStringList{QStringLiteral("首页A")});
        QCOMPARE(notice_text(window), QStringLiteral("公告A"));
        QCOMPARE(banner_colour(window), poster_colour('A'));
        QCOMPARE(window.contact_url, std::optional<QString>(QStringLiteral("https://help.example/A")));
        // The hint names the oldest copy's time, which is a moment ago.
        const std::optional<QDateTime> since = DataService::oldest_copy_in_use();
        QVERIFY(since && since->secsTo(QDateTime::currentDateTimeUtc()) < 600);
        QCOMPARE(window.offline_hint->text(), OfflineHint::text_for(*since));
        QVERIFY(window.offline_hint->text().startsWith(QStringLiteral("离线：显示 ")));

        // A section visited last time opens from its copy too, with the hint still there.
        QTest::mouseClick(window.nav_buttons.at(1), Qt::LeftButton);
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(page_cards(window), (QStringList{QStringLiteral("工具A1"), QStringLiteral("工具A2")}));
        QVERIFY(hint_shown(window));
    }

    void the_hint_shows_the_time_of_the_copy_data()
    {
        QTest::addColumn<QDateTime>("saved_at");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        const QDateTime now(QDate(2024, 12, 20), QTime(9, 0));
        QTest::newRow("this year") << QDateTime(QDate(2024, 12, 16), QTime(10, 32)) << now
                                   << QStringLiteral("离线：显示 12月16日 10:32 的内容");
        QTest::newRow("last year") << QDateTime(QDate(2023, 12, 30), QTime(8, 5)) << QDateTime(QDate(2024, 1, 2), QTime(9, 0))
                                   << QStringLiteral("离线：显示 2023年12月30日 08:05 的内容");
    }
    void the_hint_shows_the_time_of_the_copy()
    {
        QFETCH(QDateTime, saved_at);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QCOMPARE(OfflineHint::text_for(saved_at, now), text);
    }

    void the_host_coming_back_replaces_the_copies_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("on the home page") << sections::HOME;
        QTest::newRow("on a tool section") << TOOLS;
    }
    void the_host_coming_back_replaces_the_copies()
    {
        QFETCH(QString, shown);
        keep_copies_then_lose_the_host();
        if (QTest::currentTestFailed())
            return;

        ToolboxApp window;
        wait_for_offline_start(window);
        if (shown != sections::HOME) {
            QTest::mouseClick(window.nav_buttons.at(1), Qt::LeftButton);
            QVERIFY(wait_for_catalogue(window));
        }
        // A retry while the host is still away changes nothing.
        window.refresh_offline_copies();
        QTRY_VERIFY(!window.offline_refresh_running);
        QVERIFY(hint_shown(window));

        QVERIFY(m_host->restart());
        serve('B');
        window.offline_refresh_timer->start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!hint_shown(window), 20000);
        QVERIFY(!window.offline_refresh_timer->isActive());
        QTRY_COMPARE(nav_texts(window), (QStringList{sections::HOME, TOOLS, NEW_SECTION, sections::PLAYER}));
        QCOMPARE(checked_texts(window), QStringList{shown});
        QCOMPARE(window.contact_url, std::optional<QString>(QStringLiteral("https://help.example/B")));
        QVERIFY(wait_for_catalogue(window));
        if (shown == sections::HOME) {
            QCOMPARE(page_cards(window), QStringList{QStringLiteral("首页B")});
            QCOMPARE(notice_text(window), QStringLiteral("公告B"));
            QTRY_COMPARE_WITH_TIMEOUT(banner_colour(window), poster_colour('B'), 20000);
        } else {
            QCOMPARE(page_cards(window), (QStringList{QStringLiteral("工具B1"), QStringLiteral("工具B2")}));
            // The poster's copy waits for the next home page, which asks for the fresh one.
            QTest::mouseClick(window.nav_buttons.at(0), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(banner_colour(window), poster_colour('B'), 20000);
        }
        QVERIFY(!window.poster_from_copy);
        QVERIFY(!hint_shown(window));
        // The new section works like any other.
        QTest::mouseClick(window.nav_buttons.at(2), Qt::LeftButton);
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(page_cards(window), QStringList{QStringLiteral("新B")});
    }

    // The catalogue answers, the poster's server does not: the poster's copy stands in only when
    // the server could not be reached, not when it said no.
    void the_poster_copy_stands_in_for_an_unreachable_server_data()
    {
        QTest::addColumn<Route>("poster");
        QTest::addColumn<bool>("copy_shown");
        QTest::newRow("503") << Route::respond(503, "busy") << true;
        QTest::newRow("reset before the answer") << Route::fault(Route::ResetBeforeHeaders) << true;
        QTest::newRow("404") << Route::respond(404, "gone") << false;
        QTest::newRow("not a picture") << Route::respond(200, "<html/>") << false;
    }
    void the_poster_copy_stands_in_for_an_unreachable_server()
    {
        QFETCH(Route, poster);
        QFETCH(bool, copy_shown);
        serve('A');
        run_once_with_the_host();
        if (QTest::currentTestFailed())
            return;
        testsupport::VanishingHost::forget_answers();
        server().set_route("/poster.png", poster);

        ToolboxApp window;
        window.show();
        QVERIFY(wait_for_catalogue(window));
        // Qt asks again by itself after a reset, so the count is at least the second run's first.
        QTRY_VERIFY_WITH_TIMEOUT(server().request_count("/poster.png") >= 2, 20000);
        if (copy_shown) {
            QTRY_COMPARE_WITH_TIMEOUT(banner_colour(window), poster_colour('A'), 20000);
            QVERIFY(window.poster_from_copy);
            QTRY_VERIFY(hint_shown(window));
        } else {
            QTRY_VERIFY(!window.poster_loading);
            QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 20000);
            QVERIFY(window.poster_pixmap.isNull());
            QVERIFY(!hint_shown(window));
        }
    }
};

QTEST_MAIN(OfflineStartTest)
#include "test_offline_start.moc"
