// The home page, the tool section grid and the card search, against a real local catalogue.
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "sections/card_grid.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/fifo_watch.h"
#include "support/image_bytes.h"
#include "support/stuck_resolver.h"
#include "support/stdout_capture.h"
#include "support/window_leaks.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::Route;
using testsupport::StdoutCapture;
using testsupport::wait_for_catalogue;

Q_DECLARE_METATYPE(testsupport::Route)

namespace {

const QString HOME = QStringLiteral("会员登录区域");
const QString TOOLS_A = QStringLiteral("工具A");
const QString TOOLS_B = QStringLiteral("工具B");
const QString PLAYER = QStringLiteral("播放页");
const QString FEEDBACK = QStringLiteral("我要提建议");

ToolCardData card(const QString &title, const QString &description = QStringLiteral("d"))
{
    return ToolCardData{QStringLiteral("#165dff"), QStringLiteral("🧰"), title, description,
                        QStringLiteral("link"), QStringLiteral("https://example.com/") + title};
}

ToolCardList numbered(int count, const QString &prefix = QStringLiteral("卡片"))
{
    ToolCardList cards;
    for (int i = 0; i < count; ++i)
        cards << card(prefix + QString::number(i));
    return cards;
}

QStringList titles(const ToolCardList &cards)
{
    QStringList out;
    for (const ToolCardData &data : cards)
        out << data.title;
    return out;
}

// The card widgets of a page's grid that are built, in list order. For the short lists here
// that is every card.
QList<ToolCard *> cards_of(const CardGrid *grid)
{
    return grid ? grid->built_cards() : QList<ToolCard *>();
}

// The grid of a card page: the first item in the scroll area's content.
CardGrid *grid_of(const QScrollArea *area)
{
    QLayout *content = area && area->widget() ? area->widget()->layout() : nullptr;
    return content && content->count() > 0 ? dynamic_cast<CardGrid *>(content->itemAt(0)->widget()) : nullptr;
}

QStringList titles(const QList<ToolCard *> &cards)
{
    QStringList out;
    for (const ToolCard *tool_card : cards)
        out << tool_card->title;
    return out;
}

bool shows_picture(const QLabel *label)
{
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Three vertical stripes: red, green and blue, of the given widths.
QByteArray striped_png(int left, int middle, int right, int height)
{
    QImage image(left + middle + right, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, left, height, Qt::red);
    painter.fillRect(left, 0, middle, height, Qt::green);
    painter.fillRect(left + middle, 0, right, height, Qt::blue);
    painter.end();
    return testsupport::image_bytes(image);
}

QByteArray banded_png(int top, int middle, int bottom, int width)
{
    QImage image(width, top + middle + bottom, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width, top, Qt::red);
    painter.fillRect(0, top, width, middle, Qt::green);
    painter.fillRect(0, top + middle, width, bottom, Qt::blue);
    painter.end();
    return testsupport::image_bytes(image);
}


// Cards with long descriptions too, so that some are cut and carry a tooltip.
ToolCardList varied(int count, const QString &prefix)
{
    ToolCardList cards;
    for (int i = 0; i < count; ++i) {
        ToolCardData data = card(prefix + QString::number(i),
                                 i % 2 ? QStringLiteral("第%1张卡片的说明，长得要被截断的那种").arg(i) : QStringLiteral("短说明"));
        data.icon_bg_color = QStringList{"#165dff", "#00b42a", "#f53f3f"}.at(i % 3);
        data.action_type = QStringList{"link", "image", "text", "download", "video"}.at(i % 5);
        cards << data;
    }
    return cards;
}

// What a user meets in a card page's scroll area at one scroll position: the picture, the
// scroll range and bar, and every card in view with its place and what it carries.
struct Sight {
    QImage picture;
    int maximum = 0;
    int page_step = 0;
    bool bar_shown = false;
    Qt::ScrollBarPolicy policy = Qt::ScrollBarAsNeeded;
    QStringList cards;
};

Sight sight(QScrollArea *area, int value, const std::function<QList<ToolCard *>()> &cards_now)
{
    area->verticalScrollBar()->setValue(value);
    const QList<ToolCard *> cards = cards_now();
    Sight out;
    out.picture = area->grab().toImage();
    out.maximum = area->verticalScrollBar()->maximum();
    out.page_step = area->verticalScrollBar()->pageStep();
    out.bar_shown = area->verticalScrollBar()->isVisible();
    out.policy = area->verticalScrollBarPolicy();
    const QRect view(area->viewport()->mapTo(area, QPoint(0, 0)), area->viewport()->size());
    for (const ToolCard *tool_card : cards) {
        const QRect place(tool_card->mapTo(area, QPoint(0, 0)), tool_card->size());
        if (!tool_card->isVisible() || !place.intersects(view))
            continue;
        out.cards << QStringLiteral("%1,%2 %3x%4 %5 | %6 | %7 %8")
                         .arg(place.x())
                         .arg(place.y())
                         .arg(place.width())
                         .arg(place.height())
                         .arg(tool_card->title, tool_card->description, tool_card->action_type, tool_card->action_value);
    }
    return out;
}

// Puts a grid that builds every card at once in the place of `grid`: the page as a full build
// gives it, to compare with. Gives that grid's cards, in list order.
QList<ToolCard *> swap_in_full_build(QScrollArea *area, CardGrid *grid)
{
    auto *reference = new QWidget;
    auto *layout = new QGridLayout(reference);
    layout->setHorizontalSpacing(20);
    layout->setVerticalSpacing(20);
    layout->setAlignment(Qt::AlignTop);
    delete area->widget()->layout()->replaceWidget(grid, reference);
    grid->hide();
    card_grid::place_cards(layout, grid->cards());
    reference->show();
    card_grid::lay_out_now(area, layout);
    return reference->findChildren<ToolCard *>(QString(), Qt::FindDirectChildrenOnly);
}

bool in_view(const QScrollArea *area, const QWidget *widget)
{
    return area->viewport()->rect().contains(QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size()));
}

}  // namespace

class SectionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FaultServer> m_server;
    int m_tool_data_stall_ms = 0;  // > 0: every tool_data answer waits this long
    // Set: every tool_data answer waits while it reads false.
    std::shared_ptr<std::atomic<bool>> m_tool_data_gate;

    // The catalogue script's five answers. `sections` is the tool_data payload, in order.
    void serve(const QStringList &nav, const QList<QPair<QString, ToolCardList>> &sections,
               const QString &poster = QString(), const QString &notice = QStringLiteral("系统维护通知"))
    {
        QJsonArray items;
        for (const QString &text : nav)
            items.append(QJsonArray{QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>"), text});
        QJsonObject data;
        for (const auto &section : sections) {
            QJsonArray cards;
            for (const ToolCardData &c : section.second) {
                cards.append(QJsonObject{{"icon_bg_color", c.icon_bg_color}, {"icon_emoji", c.icon_emoji},
                                         {"title", c.title}, {"description", c.description},
                                         {"action_type", c.action_type}, {"action_value", c.action_value}});
            }
            data.insert(section.first, cards);
        }
        m_server->set_route("/api.php?action=nav_items", Route::respond(200, json({{"success", true}, {"data", items}})));
        Route tool_data = Route::respond(200, json({{"success", true}, {"data", data}}));
        if (m_tool_data_stall_ms > 0) {
            tool_data.kind = Route::StallBeforeHeaders;
            tool_data.stall_ms = m_tool_data_stall_ms;
        }
        if (m_tool_data_gate) {
            tool_data.kind = Route::StallBeforeHeaders;
            tool_data.gate = m_tool_data_gate;
        }
        m_server->set_route("/api.php?action=tool_data", tool_data);
        m_server->set_route("/api.php?action=notice_content",
                            Route::respond(200, json({{"success", true}, {"content", notice}})));
        m_server->set_route("/api.php?action=poster_image",
                            Route::respond(200, json({{"success", true}, {"url", poster}})));
        m_server->set_route("/api.php?action=contact_url", Route::respond(200, json({{"success", true}, {"url", ""}})));
    }

    // A catalogue for the search: the home section, two tool sections sharing one card, and
    // the player and feedback sections, whose cards must never be searched.
    void serve_search_catalogue()
    {
        const ToolCardData shared = card(QStringLiteral("Shared"), QStringLiteral("listed twice"));
        serve({HOME, TOOLS_A, TOOLS_B, PLAYER, FEEDBACK},
              {{HOME, {card(QStringLiteral("首页卡片"), QStringLiteral("欢迎使用"))}},
               {TOOLS_A, {card(QStringLiteral("abc1")), card(QStringLiteral("ab1")), card(QStringLiteral("a1")), shared,
                          card(QStringLiteral("长描述"), QStringLiteral("这是一段很长的描述文字，关键词藏在最后：secretword"))}},
               {TOOLS_B, {shared, card(QStringLiteral("Mixed CaSe Title")), card(QStringLiteral("ab c")),
                          card(QStringLiteral("Ärger Über"), QStringLiteral("umlaut"))}},
               {PLAYER, {card(QStringLiteral("abc player"))}},
               {FEEDBACK, {card(QStringLiteral("abc feedback"))}}});
    }

    // From here on every catalogue read misses the cache, so each search costs exactly one
    // request for the navigation items and the requests count the searches.
    void expire_cache_on_every_read()
    {
        auto now = std::make_shared<double>(double(QDateTime::currentSecsSinceEpoch()));
        cache_manager().set_clock([now] { return *now += 3 * CacheManager::CACHE_24H; });
        m_server->reset_counts();
    }

    int searches() const { return m_server->request_count("/api.php?action=nav_items"); }

    static QStringList featured(ToolboxApp &window) { return titles(cards_of(window.cards_grid_widget)); }

    static void route(ToolboxApp &window, const QString &section)
    {
        window.update_content(section);
        QVERIFY(wait_for_catalogue(window));
    }

private slots:
    void init()
    {
        m_tool_data_stall_ms = 0;
        m_tool_data_gate.reset();
        m_server = std::make_unique<FaultServer>();
        DataService::set_api_base_url_for_testing(m_server->url(QStringLiteral("/api.php")));
        cache_manager().clear();
    }
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server.reset();
        cache_manager().set_clock(nullptr);
        cache_manager().clear();
        testsupport::verify_no_leaked_windows();
    }

    // --- three-column placement ---

    void placement_data()
    {
        QTest::addColumn<ToolCardList>("cards");
        QTest::newRow("no cards") << ToolCardList();
        QTest::newRow("three fill row 0") << numbered(3);
        QTest::newRow("a fourth starts row 1") << numbered(4);
        QTest::newRow("seven leave one in row 2") << numbered(7);
        QTest::newRow("duplicates kept") << (ToolCardList() << card(QStringLiteral("同一张")) << card(QStringLiteral("另一张"))
                                                            << card(QStringLiteral("同一张")));
    }
    void placement()
    {
        QFETCH(ToolCardList, cards);
        QWidget holder;
        auto *grid = new QGridLayout(&holder);
        card_grid::place_cards(grid, cards);

        QCOMPARE(grid->count(), cards.size());
        for (int i = 0; i < cards.size(); ++i) {
            auto *placed = qobject_cast<ToolCard *>(grid->itemAtPosition(i / 3, i % 3)->widget());
            QVERIFY(placed);
            QCOMPARE(placed->parentWidget(), &holder);
            QCOMPARE(placed->title, cards.at(i).title);
            QCOMPARE(placed->description, cards.at(i).description);
            QCOMPARE(placed->action_value, cards.at(i).action_value);
        }
        // Nothing beyond the last card.
        if (cards.size() % 3 != 0)
            QVERIFY(!grid->itemAtPosition(cards.size() / 3, cards.size() % 3));
        QVERIFY(!grid->itemAtPosition(cards.size() / 3 + 1, 0));
    }

    // --- tool section grid ---

    void tool_page_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("empty section: an empty scroll area") << 0 << false;
        QTest::newRow("seven cards stay at the top") << 7 << false;
        QTest::newRow("rows taller than the area scroll") << 30 << true;
    }
    void tool_page()
    {
        QFETCH(int, count);
        QFETCH(bool, scrolls);
        serve({HOME, TOOLS_A}, {{TOOLS_A, numbered(count)}});
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        route(window, TOOLS_A);

        QCOMPARE(window.content_layout->count(), 1);
        auto *area = qobject_cast<QScrollArea *>(window.content_layout->itemAt(0)->widget());
        QVERIFY(area);
        QVERIFY(area->widgetResizable());
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        CardGrid *grid = grid_of(area);
        QVERIFY(grid);
        QCOMPARE(grid->grid_layout()->horizontalSpacing(), 20);
        QCOMPARE(grid->grid_layout()->verticalSpacing(), 20);
        QCOMPARE(grid->grid_layout()->alignment(), Qt::AlignTop);
        QCOMPARE(titles(cards_of(grid)), titles(numbered(count)));
        QTRY_COMPARE(area->verticalScrollBar()->isVisible(), scrolls);
        QVERIFY(!area->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly));  // no loading hint left
        if (count > 0) {
            // The grid sits at the top and the cards keep their size, three to a row.
            const ToolCard *first = cards_of(grid).first();
            QCOMPARE(first->size(), QSize(250, 70));
            QVERIFY(first->mapTo(area->widget(), QPoint(0, 0)).y() < 20);
            if (count > 3)
                QCOMPARE(cards_of(grid).at(3)->x(), first->x());
        }
    }


    // --- a grid that builds only what can be seen ---

    // The page's grid and scroll area, shown: the tool page or the home page's featured cards.
    static void open_grid(ToolboxApp &window, const QString &page, QScrollArea **area, CardGrid **grid)
    {
        if (page == QLatin1String("tools")) {
            route(window, TOOLS_A);
            *area = qobject_cast<QScrollArea *>(window.content_layout->itemAt(0)->widget());
            *grid = grid_of(*area);
        } else {
            *area = window.cards_scroll_area;
            *grid = window.cards_grid_widget;
        }
    }

    void lazy_grid_looks_and_acts_as_a_full_one_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("most_built");  // card widgets at most, at any scroll position
        QTest::newRow("tool page, 1 card") << "tools" << 1 << 1;
        QTest::newRow("tool page, 2 cards") << "tools" << 2 << 2;
        QTest::newRow("tool page, 4 cards") << "tools" << 4 << 4;
        QTest::newRow("tool page, 30 cards") << "tools" << 30 << 30;
        QTest::newRow("tool page, 200 cards") << "tools" << 200 << 180;
        QTest::newRow("featured, 6 cards") << "featured" << 6 << 6;
        QTest::newRow("featured, 7 cards") << "featured" << 7 << 7;
        QTest::newRow("featured, 100 cards") << "featured" << 100 << 45;
    }
    void lazy_grid_looks_and_acts_as_a_full_one()
    {
        QFETCH(QString, page);
        QFETCH(int, count);
        QFETCH(int, most_built);
        const ToolCardList cards = varied(count, page);
        serve({HOME, TOOLS_A}, {{HOME, page == QLatin1String("featured") ? cards : numbered(1)}, {TOOLS_A, cards}});
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(wait_for_catalogue(window));
        QScrollArea *area = nullptr;
        CardGrid *grid = nullptr;
        open_grid(window, page, &area, &grid);
        QVERIFY(area && grid);
        QCOMPARE(grid->cards(), cards);

        const int maximum = area->verticalScrollBar()->maximum();
        const QList<int> positions = {0, maximum / 3, maximum / 2 + 7, maximum};
        QList<Sight> lazy;
        for (int position : positions) {
            lazy << sight(area, position, [grid] { return grid->built_cards(); });
            QVERIFY2(grid->built_cards().size() <= most_built, qPrintable(QString::number(grid->built_cards().size())));
        }

        const QList<ToolCard *> all = swap_in_full_build(area, grid);
        QCOMPARE(all.size(), count);
        for (int i = 0; i < positions.size(); ++i) {
            const Sight full = sight(area, positions.at(i), [&all] { return all; });
            QCOMPARE(lazy.at(i).maximum, full.maximum);
            QCOMPARE(lazy.at(i).page_step, full.page_step);
            QCOMPARE(lazy.at(i).bar_shown, full.bar_shown);
            QCOMPARE(lazy.at(i).policy, full.policy);
            QVERIFY2(lazy.at(i).cards == full.cards, qPrintable(QStringLiteral("at %1 of %2: %3 cards against %4")
                                                                   .arg(positions.at(i)).arg(maximum).arg(lazy.at(i).cards.size()).arg(full.cards.size())));
            if (lazy.at(i).picture != full.picture) {
                const QString where = QDir::temp().filePath(QStringLiteral("lazy-grid-%1-%2-%3").arg(page).arg(count).arg(i));
                lazy.at(i).picture.save(where + QStringLiteral("-lazy.png"));
                full.picture.save(where + QStringLiteral("-full.png"));
                QFAIL(qPrintable(QStringLiteral("the pictures differ; both are in %1-*.png").arg(where)));
            }
        }
    }

    // Tab walks every card in list order, as through a grid that holds them all, building each
    // card as it is reached and scrolling it into view; from the last one it leaves the grid
    // for the same widget.
    void tab_walks_every_card_in_order()
    {
        const int count = 60;
        serve({HOME, TOOLS_A}, {{TOOLS_A, numbered(count)}});
        ToolboxApp window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(wait_for_catalogue(window));
        QScrollArea *area = nullptr;
        CardGrid *grid = nullptr;
        open_grid(window, QStringLiteral("tools"), &area, &grid);
        QVERIFY(grid->built_cards().size() < count);

        const auto walk = [&](QWidget *first) {
            QStringList seen;
            first->setFocus(Qt::TabFocusReason);
            for (int step = 0; step < count + 2; ++step) {
                QWidget *focus = QApplication::focusWidget();
                if (!focus)
                    return seen << QStringLiteral("no focus");
                const auto *focused_card = qobject_cast<const ToolCard *>(focus);
                seen << (focused_card ? focused_card->title + (in_view(area, focus) ? QString() : QStringLiteral(" out of view"))
                                      : QString::fromLatin1(focus->metaObject()->className()));
                QTest::keyClick(focus, Qt::Key_Tab);
            }
            for (int step = 0; step < 5; ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
                const auto *focused_card = qobject_cast<const ToolCard *>(QApplication::focusWidget());
                seen << (focused_card ? focused_card->title : QStringLiteral("other"));
            }
            return seen;
        };
        const QStringList lazy = walk(grid->card_at(0));
        area->verticalScrollBar()->setValue(0);
        const QList<ToolCard *> all = swap_in_full_build(area, grid);
        area->verticalScrollBar()->setValue(0);
        const QStringList full = walk(all.first());
        QCOMPARE(lazy, full);
        QCOMPARE(lazy.mid(0, count), titles(numbered(count)));
    }

    // --- home page ---

    void home_page_order()
    {
        serve({HOME}, {{HOME, numbered(2)}});
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(wait_for_catalogue(window));
        QVBoxLayout *page = window.content_layout;
        QCOMPARE(page->count(), 8);
        QCOMPARE(page->itemAt(0)->widget(), window.search_input->parentWidget());
        QCOMPARE(page->itemAt(1)->spacerItem()->sizeHint().height(), 10);
        QCOMPARE(page->itemAt(2)->widget(), window.poster_label.data());
        QCOMPARE(page->itemAt(3)->spacerItem()->sizeHint().height(), 20);
        QCOMPARE(page->itemAt(4)->widget(), window.cards_scroll_area.data());
        QCOMPARE(page->itemAt(5)->spacerItem()->sizeHint().height(), 5);
        QWidget *notice_board = page->itemAt(6)->widget();
        QCOMPARE(page->itemAt(7)->spacerItem()->sizeHint().height(), 5);

        QCOMPARE(window.poster_label->size(), QSize(820, 300));
        QCOMPARE(window.cards_scroll_area->height(), 180);
        QCOMPARE(notice_board->height(), 180);
        QCOMPARE(window.search_input->width(), 300);
        QCOMPARE(window.search_status_label->width(), 80);
        QCOMPARE(featured(window), titles(numbered(2)));
        bool notice_shown = false;
        for (QLabel *label : notice_board->findChildren<QLabel *>())
            notice_shown = notice_shown || label->text() == QStringLiteral("系统维护通知");
        QVERIFY(notice_shown);
    }

    void featured_cards_scroll_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("no cards") << 0 << false;
        QTest::newRow("six cards, two rows") << 6 << false;
        QTest::newRow("seven cards, a third row") << 7 << true;
    }
    void featured_cards_scroll()
    {
        QFETCH(int, count);
        QFETCH(bool, scrolls);
        serve({HOME}, {{HOME, numbered(count)}});
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(featured(window), titles(numbered(count)));
        QCOMPARE(window.cards_scroll_area->verticalScrollBarPolicy(),
                 scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        QTRY_COMPARE(window.cards_scroll_area->verticalScrollBar()->isVisible(), scrolls);
    }

    void stored_poster_sends_no_request_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QPoint>("left_or_top");
        QTest::addColumn<QPoint>("right_or_bottom");
        // 1640 x 300 is wider than the banner: its height fits and 410 px go on each side.
        QTest::newRow("wider poster loses equal parts at the sides")
            << striped_png(420, 800, 420, 300) << QPoint(4, 150) << QPoint(815, 150);
        // 820 x 600 is taller: its width fits and 150 px go at the top and at the bottom.
        QTest::newRow("taller poster loses equal parts at top and bottom")
            << banded_png(160, 280, 160, 820) << QPoint(410, 4) << QPoint(410, 295);
    }
    void stored_poster_sends_no_request()
    {
        QFETCH(QByteArray, png);
        QFETCH(QPoint, left_or_top);
        QFETCH(QPoint, right_or_bottom);
        m_server->set_route("/poster.png", Route::respond(200, png, {{"Content-Type", "image/png"}}));
        serve({HOME, TOOLS_A}, {}, m_server->url(QStringLiteral("/poster.png")));
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!window.poster_pixmap.isNull());

        route(window, TOOLS_A);
        route(window, HOME);
        // Shown at once from the stored image: no second request, nothing outstanding.
        QVERIFY(shows_picture(window.poster_label));
        QVERIFY(!window.poster_loading);
        QCOMPARE(m_server->request_count("/poster.png"), 1);

        const QImage banner = window.poster_label->grab().toImage();
        QCOMPARE(banner.size(), QSize(820, 300));
        // Only a sliver of red and blue is left, the same on both sides; green in between.
        QCOMPARE(QColor(banner.pixel(left_or_top)), QColor(Qt::red));
        QCOMPARE(QColor(banner.pixel(right_or_bottom)), QColor(Qt::blue));
        QCOMPARE(QColor(banner.pixel(410, 150)), QColor(Qt::green));
        QCOMPARE(QColor(banner.pixel(left_or_top + (left_or_top.x() < 10 ? QPoint(8, 0) : QPoint(0, 8)))),
                 QColor(Qt::green));
    }

    void empty_poster_address()
    {
        serve({HOME, TOOLS_A}, {});
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(window.poster_label->text(), QStringLiteral("海报图片加载失败"));
        QVERIFY(!window.poster_loading);
        route(window, TOOLS_A);
        route(window, HOME);
        QCOMPARE(window.poster_label->text(), QStringLiteral("海报图片加载失败"));
        QVERIFY(!shows_picture(window.poster_label));
        QCOMPARE(m_server->requests().size(), m_server->request_count("/api.php"));  // nothing but the catalogue
    }

    void late_poster_data()
    {
        QTest::addColumn<bool>("back_before_answer");
        QTest::newRow("back home before the answer: it fills the new banner") << true;
        QTest::newRow("answer while a tool section is shown: kept for the next home page") << false;
    }
    void late_poster()
    {
        QFETCH(bool, back_before_answer);
        // The poster's answer waits until the test lets it go.
        Route held = Route::fault(Route::StallBeforeHeaders, striped_png(0, 820, 0, 300));
        held.gate = std::make_shared<std::atomic<bool>>(false);
        m_server->set_route("/poster.png", held);
        serve({HOME, TOOLS_A}, {}, m_server->url(QStringLiteral("/poster.png")));
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        QVERIFY(window.poster_loading);
        route(window, TOOLS_A);
        QVERIFY(!window.poster_label);  // the first banner is gone

        if (back_before_answer) {
            route(window, HOME);
            QVERIFY(window.poster_loading);
            QVERIFY(!shows_picture(window.poster_label));
            held.gate->store(true);
            QTRY_VERIFY_WITH_TIMEOUT(shows_picture(window.poster_label), 10000);
        } else {
            held.gate->store(true);
            QTRY_VERIFY_WITH_TIMEOUT(!window.poster_pixmap.isNull(), 10000);
            route(window, HOME);
            QVERIFY(shows_picture(window.poster_label));
        }
        QCOMPARE(window.poster_label->styleSheet(),
                 QStringLiteral("background: transparent; border-radius: 12px; border: none;"));
        QCOMPARE(m_server->request_count("/poster.png"), 1);
    }

    void failed_poster_data()
    {
        QTest::addColumn<Route>("answer");
        QTest::addColumn<QString>("line");
        QTest::newRow("bytes that are no image")
            << Route::respond(200, "<html>not a picture</html>", {{"Content-Type", "image/png"}})
            << QStringLiteral("海报图片格式不支持");
        QTest::newRow("HTTP error") << Route::respond(404, "missing") << QStringLiteral("加载海报图片失败: ");
        // Hostile posters: each ends in a failed load before it can take memory.
        QTest::newRow("a poster without end")
            << Route::fault(Route::Endless, QByteArray(64 * 1024, '\0'))
            << QStringLiteral("加载海报图片失败: 海报图片超过 32 MB 的上限");
        QTest::newRow("gzip: 1 GB once decoded")
            << Route::respond(200, testsupport::gzip_of_zeros(qint64(1) << 30),
                              {{"Content-Type", "image/png"}, {"Content-Encoding", "gzip"}})
            << QStringLiteral("加载海报图片失败: 海报图片超过 32 MB 的上限");
        QTest::newRow("a 30,000 x 30,000 PNG, refused before decoding")
            << Route::respond(200, testsupport::png_of_zeros(30000, 30000), {{"Content-Type", "image/png"}})
            << QStringLiteral("处理海报图片时出错: 图片过大（30000 × 30000 像素）");
    }
    void failed_poster()
    {
        QFETCH(Route, answer);
        QFETCH(QString, line);
        m_server->set_route("/poster.png", answer);
        serve({HOME, TOOLS_A}, {}, m_server->url(QStringLiteral("/poster.png")));

        auto capture = std::make_unique<StdoutCapture>();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        QTRY_VERIFY(!window.poster_loading);
        const QStringList lines = capture->lines();
        capture.reset();

        QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('/'))));
        QVERIFY2(lines.first().startsWith(line), qPrintable(lines.first()));
        QVERIFY(window.poster_pixmap.isNull());
        QVERIFY(window.poster_label->text().isEmpty());
        QCOMPARE(window.poster_label->styleSheet(),
                 QStringLiteral("background: #f5f7fa; border-radius: 12px; border: 1px solid #e0e0e0;"));

        // Back to idle: the next home page asks again.
        capture = std::make_unique<StdoutCapture>();
        route(window, TOOLS_A);
        route(window, HOME);
        QTRY_COMPARE(m_server->request_count("/poster.png"), 2);
        QTRY_VERIFY(!window.poster_loading);
        capture.reset();
    }

    // A poster address the program does not fetch is as good as none: nothing is read or sent,
    // the banner says the poster failed, and one line says why.
    void refused_poster_address_data()
    {
        QTest::addColumn<QString>("address");  // "%1": the idle pipe
        QTest::newRow("a local file") << QStringLiteral("file://%1");
        QTest::newRow("a bare path") << QStringLiteral("%1");
        QTest::newRow("another protocol") << QStringLiteral("ftp://127.0.0.1/poster.png");
    }
    void refused_poster_address()
    {
        QFETCH(QString, address);
        testsupport::FifoWatch pipe;
        QVERIFY(pipe.valid());
        address = pipe.named_in(address);
        serve({HOME, TOOLS_A}, {}, address);
        StdoutCapture capture;
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(100);
        QCOMPARE(window.poster_label->text(), QStringLiteral("海报图片加载失败"));
        QVERIFY(!window.poster_loading);
        QVERIFY(!pipe.was_read());
        QCOMPARE(m_server->requests().size(), m_server->request_count("/api.php"));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("已拒绝加载地址（只接受 http 和 https 地址）: ") + address});
    }

    // Qt waits at exit for every name lookup it started; the poster's counts as background work
    // until it returns, so that closing the window never waits for a name server that does not
    // answer (main() ends at once while background work runs). So does the lookup of the host a
    // redirect leads to.
    void closing_while_the_poster_host_is_looked_up_data()
    {
        QTest::addColumn<bool>("redirected");
        QTest::newRow("the poster's own host") << false;
        QTest::newRow("the host a redirect leads to") << true;
    }
    void closing_while_the_poster_host_is_looked_up()
    {
        QFETCH(bool, redirected);
        namespace stuck = testsupport::stuck_resolver;
        const QString stuck_poster = stuck::url(QStringLiteral("poster"), QStringLiteral("/poster.png"));
        m_server->set_route("/moved.png", Route::redirect(302, stuck_poster.toUtf8()));
        serve({HOME, TOOLS_A}, {}, redirected ? m_server->url(QStringLiteral("/moved.png")) : stuck_poster);
        // A failure must not leave the lookup stuck: Qt would wait for it at exit.
        const auto release = qScopeGuard([] { stuck::release_all(); });
        const int before = background_work::running().load();
        {
            ToolboxApp window;
            QTRY_VERIFY(stuck::waiting() >= 1);
            QVERIFY(window.poster_loading);
        }
        // The window's catalogue calls, off the GUI thread, end by themselves; the poster's
        // lookup stays counted.
        QTRY_COMPARE(background_work::running().load(), before + 1);
        stuck::release_all();
        QTRY_COMPARE(background_work::running().load(), before);
    }

    // An SVG poster is drawn at a bounded size, not at the width it declares, and without any
    // <image> that names a file.
    void svg_poster()
    {
        testsupport::FifoWatch pipe;
        QVERIFY(pipe.valid());
        const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
                               " width='30000' height='30000'><rect width='30000' height='30000' fill='#00ff00'/>"
                               "<image width='30000' height='30000' xlink:href='"
            + QFile::encodeName(pipe.path()) + "'/></svg>";
        m_server->set_route("/poster.svg", Route::respond(200, svg, {{"Content-Type", "image/svg+xml"}}));
        serve({HOME, TOOLS_A}, {}, m_server->url(QStringLiteral("/poster.svg")));
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!window.poster_pixmap.isNull());
        QCOMPARE(window.poster_pixmap.size(), QSize(5792, 5792));
        QCOMPARE(QColor(window.poster_label->grab().toImage().pixel(410, 150)), QColor(Qt::green));
        QVERIFY(!pipe.was_read());
    }

    // The notice board lays out at most 5,000 characters, with a note where the rest was cut,
    // and markup never makes it read a local file: pictures, background pictures and style
    // sheets it names are left out. A notice that names nothing is shown as it came.
    void notice_board_data()
    {
        QTest::addColumn<QString>("notice");   // "%1": the idle pipe
        QTest::addColumn<QString>("words");    // what the board must show
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("as_it_came");  // the label holds the notice unchanged
        const QString line = QStringLiteral("系统将于每周日例行维护，期间部分功能可能无法访问。\n");
        QTest::newRow("600 KB of plain text") << line.repeated(8000) << line << true << false;
        QTest::newRow("a short plain text") << line << line << false << true;
        const QString markup = QStringLiteral("<p><b>欢迎使用！</b></p><ul><li>本周新增：<span style=\"color:#165dff\">模板</span></li></ul>");
        QTest::newRow("markup naming nothing") << markup << QStringLiteral("欢迎使用！") << false << true;
        QTest::newRow("a long markup") << QStringLiteral("<p>") + line.repeated(8000) + QStringLiteral("</p>")
                                       << QStringLiteral("系统将于每周日") << true << false;
        QTest::newRow("<img src> of a local file")
            << QStringLiteral("<p>公告<img src=\"%1\" width=\"50\" height=\"50\">正文</p>") << QStringLiteral("公告正文")
            << false << false;
        QTest::newRow("a background picture")
            << QStringLiteral("<table background=\"%1\"><tr><td style=\"background-image: url(%1)\">表格</td></tr></table>"
                              "<p style=\"background-image: url(%1)\">段落</p>")
            << QStringLiteral("段落") << false << false;
        QTest::newRow("a style sheet to load")
            << QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head><body><p>样式</p></body></html>")
            << QStringLiteral("样式") << false << false;
    }
    void notice_board()
    {
        QFETCH(QString, notice);
        QFETCH(QString, words);
        QFETCH(bool, cut);
        QFETCH(bool, as_it_came);
        testsupport::FifoWatch pipe;
        QVERIFY(pipe.valid());
        notice = pipe.named_in(notice);
        serve({HOME}, {}, QString(), notice);
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The notice comes off the GUI thread; the board makes its label when the text arrives.
        QVERIFY(wait_for_catalogue(window));
        auto *board = window.content_layout->itemAt(6)->widget()->findChild<QScrollArea *>();
        QVERIFY(board);
        auto *label = qobject_cast<QLabel *>(board->widget());
        QVERIFY(label);
        label->grab();  // laid out and painted, pictures and all
        QVERIFY(!pipe.was_read());
        if (as_it_came)
            QCOMPARE(label->text(), notice);
        QTextDocument shown;
        shown.setHtml(Qt::mightBeRichText(label->text()) ? label->text() : Qt::convertFromPlainText(label->text()));
        const QString text = shown.toPlainText();
        QVERIFY2(text.contains(words.trimmed()), qPrintable(text.left(200)));
        QCOMPARE(text.endsWith(QStringLiteral("……（公告过长，其余部分未显示）")), cut);
        QVERIFY(text.size() < 5100);
    }

    // --- card search ---

    void quick_keystrokes_give_one_search()
    {
        serve_search_catalogue();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        expire_cache_on_every_read();

        QTest::keyClick(window.search_input, Qt::Key_A);
        QCOMPARE(window.search_status_label->text(), QStringLiteral("搜索中..."));
        QTest::keyClicks(window.search_input, QStringLiteral("bc"));
        QCOMPARE(window.search_status_label->text(), QStringLiteral("搜索中..."));
        QCOMPARE(searches(), 0);

        QTRY_COMPARE(window.search_status_label->text(), QStringLiteral("找到1个结果"));
        QCOMPARE(featured(window), QStringList{QStringLiteral("abc1")});  // the full text, "abc"
        QCOMPARE(searches(), 1);
        QVERIFY(!window.search_timer || !window.search_timer->isActive());  // nothing else pending
    }

    void blank_text_shows_home_cards_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("cached: at once") << true;
        QTest::newRow("not cached: as soon as they come") << false;
    }
    void blank_text_shows_home_cards()
    {
        QFETCH(bool, cached);
        serve_search_catalogue();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        if (cached)
            m_server->reset_counts();
        else
            expire_cache_on_every_read();
        QTest::keyClicks(window.search_input, QStringLiteral("ab"));
        QVERIFY(window.search_timer && window.search_timer->isActive());

        window.search_input->setText(QStringLiteral("   "));
        QVERIFY(!window.search_timer || !window.search_timer->isActive());
        QCOMPARE(window.search_status_label->text(), QString());
        if (cached) {
            QCOMPARE(featured(window), QStringList{QStringLiteral("首页卡片")});
            QCOMPARE(m_server->requests().size(), 0);
        } else {
            QVERIFY(window.waiting_for_catalogue());
            QVERIFY(wait_for_catalogue(window));
            QCOMPARE(featured(window), QStringList{QStringLiteral("首页卡片")});
        }
        QCOMPARE(window.cards_scroll_area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(searches(), 0);
    }

    // A search whose catalogue had to be fetched answers late; the latest filling of the featured
    // cards stands, whichever answer comes last.
    void late_search_answer_is_dropped()
    {
        // Every section's cards take a while, so the search, which asks for all of them in turn,
        // answers well after the home cards.
        m_tool_data_stall_ms = 200;
        serve_search_catalogue();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        expire_cache_on_every_read();
        window.perform_search(QStringLiteral("a"));  // not cached: runs away from the window
        QVERIFY(window.waiting_for_catalogue());
        window.search_input->setText(QStringLiteral(" "));  // the home cards are asked for after it
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(featured(window), QStringList{QStringLiteral("首页卡片")});
        QCOMPARE(window.search_status_label->text(), QString());
    }

    // Typing on while a search of the older text runs away from the window cancels that search:
    // its answer, whenever it comes, never shows, and the newer text's search decides.
    void text_change_cancels_the_running_search()
    {
        m_tool_data_gate = std::make_shared<std::atomic<bool>>(true);
        const auto open = qScopeGuard([gate = m_tool_data_gate] { gate->store(true); });
        serve_search_catalogue();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        expire_cache_on_every_read();
        m_tool_data_gate->store(false);

        window.search_input->setText(QStringLiteral("a"));
        QTRY_VERIFY(window.waiting_for_catalogue());  // the search for "a" is held by the host
        window.search_input->setText(QStringLiteral("mixed"));
        QVERIFY(window.search_timer);
        window.search_timer->stop();  // the newer search waits until the older answer is in
        m_tool_data_gate->store(true);
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(featured(window), QStringList{QStringLiteral("首页卡片")});
        QCOMPARE(window.search_status_label->text(), QStringLiteral("搜索中..."));

        window.search_timer->start();
        QTRY_COMPARE(window.search_status_label->text(), QStringLiteral("找到1个结果"));
        QCOMPARE(featured(window), QStringList{QStringLiteral("Mixed CaSe Title")});
    }

    void matching_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("capitals and surrounding spaces") << QStringLiteral("  ABC1  ") << QStringList{"abc1"};
        QTest::newRow("mixed case in the card") << QStringLiteral("mixed case") << QStringList{"Mixed CaSe Title"};
        QTest::newRow("Unicode lower-casing") << QStringLiteral("ÄRGER") << QStringList{"Ärger Über"};
        QTest::newRow("a space inside must stand in the text") << QStringLiteral("ab c1") << QStringList();
        QTest::newRow("the inner space matches itself") << QStringLiteral("b c") << QStringList{"ab c"};
        QTest::newRow("only in the hidden part of a description")
            << QStringLiteral("SecretWord") << QStringList{QStringLiteral("长描述")};
        QTest::newRow("Chinese matches literally, home cards included")
            << QStringLiteral("首页") << QStringList{QStringLiteral("首页卡片")};
        QTest::newRow("a card in two sections is found twice") << QStringLiteral("listed twice")
                                                               << QStringList{"Shared", "Shared"};
        QTest::newRow("player and feedback cards never match") << QStringLiteral("abc") << QStringList{"abc1"};
        QTest::newRow("section order, then card order") << QStringLiteral("a")
            << QStringList{"abc1", "ab1", "a1", "Shared", "Shared", "Mixed CaSe Title", "ab c", "Ärger Über"};
        QTest::newRow("blank keyword gives the home cards") << QStringLiteral("  ") << QStringList{QStringLiteral("首页卡片")};
    }
    void matching()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, expected);
        serve_search_catalogue();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        cache_manager().clear();
        QCOMPARE(titles(window.search_tool_cards(keyword)), expected);
        // The player and feedback sections were never asked for their cards.
        QVERIFY(!cache_manager().exists(CacheManager::tool_data_key(PLAYER)));
        QVERIFY(!cache_manager().exists(CacheManager::tool_data_key(FEEDBACK)));
    }

    void search_outcome_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<int>("shown");
        QTest::newRow("found, duplicates counted") << QStringLiteral("listed twice") << QStringLiteral("找到2个结果")
                                                   << QStringLiteral("#52c41a") << 2;
        QTest::newRow("no match: empty area") << QStringLiteral("zzz") << QStringLiteral("无结果")
                                              << QStringLiteral("#ff4d4f") << 0;
        QTest::newRow("seven or more scroll") << QStringLiteral("a") << QStringLiteral("找到8个结果")
                                              << QStringLiteral("#52c41a") << 8;
    }
    void search_outcome()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, status);
        QFETCH(QString, colour);
        QFETCH(int, shown);
        serve_search_catalogue();
        ToolboxApp window;
        window.show();
        QVERIFY(wait_for_catalogue(window));
        // Only the home section is cached: the search fetches the others away from the window.
        window.perform_search(keyword);
        QCOMPARE(window.search_status_label->text(), QString());
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(window.search_status_label->text(), status);
        QVERIFY(window.search_status_label->styleSheet().contains(colour));
        QVERIFY(window.search_status_label->styleSheet().contains(QStringLiteral("bold")));
        QCOMPARE(featured(window).size(), shown);
        QCOMPARE(window.cards_scroll_area->verticalScrollBarPolicy(),
                 shown > 6 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        QCOMPARE(window.search_input->text(), QString());  // the search leaves the field alone
    }

    void routing_away_drops_the_pending_search()
    {
        serve_search_catalogue();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        expire_cache_on_every_read();
        QTest::keyClicks(window.search_input, QStringLiteral("abc"));
        QVERIFY(window.search_timer && window.search_timer->isActive());

        window.update_content(TOOLS_A);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.search_timer.isNull());  // died with its page; it can fire no more
        route(window, HOME);
        QVERIFY(window.search_timer.isNull());
        QCOMPARE(window.search_status_label->text(), QString());
        QCOMPARE(featured(window), QStringList{QStringLiteral("首页卡片")});
        QCOMPARE(searches(), 0);
    }

    void search_of_a_page_taken_out_does_not_run()
    {
        serve_search_catalogue();
        ToolboxApp window;
        QVERIFY(wait_for_catalogue(window));
        expire_cache_on_every_read();
        QTest::keyClicks(window.search_input, QStringLiteral("abc"));
        QPointer<QTimer> timer = window.search_timer;
        // Routing took the page out, but the event loop has not deleted it yet when the
        // timer fires: the search must still not run, neither here nor on the new page.
        window.update_content(HOME);
        QVERIFY(timer);
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
        QVERIFY(wait_for_catalogue(window));
        QCOMPARE(searches(), 0);
        QCOMPARE(window.search_status_label->text(), QString());
        QCOMPARE(featured(window), QStringList{QStringLiteral("首页卡片")});
    }
};

QTEST_MAIN(SectionsTest)
#include "test_sections.moc"
