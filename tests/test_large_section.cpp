// A section of 100,000 cards, once the catalogue is in the cache, through the real window: it
// opens, and it scrolls to its last card, by wheel, by page and by dragging the bar, without the
// window being held for long at any step, with a bounded number of card widgets and memory.
//
// The bound on each step is the GUI thread's CPU time, which other load on the machine hardly
// changes (a step is one turn of the event loop: the scroll, the rows it brings, one paint); it
// is checked in the plain build, as is the memory (a sanitizer build is many times slower, and
// keeps freed memory in quarantine). The wall times are printed with it. The tight figures
// (0.3 s to open, at most 100 MB more) are in bench/bench_catalogue.
#include <algorithm>
#include <functional>

#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "sections/card_grid.h"
#include "support/catalogue_wait.h"
#include "support/thread_clock.h"
#include "support/window_leaks.h"
#include "widgets/tool_card.h"

namespace {

const QString HOME = QStringLiteral("会员登录区域");
const QString LARGE = QStringLiteral("十万卡片");
constexpr int CARDS = 100000;

constexpr double STEP_CPU_WITHIN_MS = 100;
constexpr double OPEN_CPU_WITHIN_MS = 300;
constexpr double EXTRA_MIB_WITHIN = 100;
// The view and a screen of margin on each side, and what was kept beyond: a few hundred cards,
// whatever the length of the section.
constexpr int WIDGETS_WITHIN = 300;

// The GUI thread's CPU time and the wall time, read together.
struct Clock {
    double cpu_ms = 0;
    double wall_ms = 0;
    static Clock now() { return Clock{testsupport::thread_cpu_ms(), testsupport::monotonic_ms()}; }
    Clock operator-(const Clock &other) const { return Clock{cpu_ms - other.cpu_ms, wall_ms - other.wall_ms}; }
};

double rss_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// What the window does until the user sees the result of an input: the posted events (the
// layout, the deletions, the paint of what changed).
void to_the_next_picture()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
}

}  // namespace

class LargeSectionTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        cache_manager().clear();
        testsupport::verify_no_leaked_windows();
    }

    void opens_and_scrolls_to_the_end()
    {
        ToolCardList cards;
        cards.reserve(CARDS);
        for (int i = 0; i < CARDS; ++i) {
            cards << ToolCardData{QStringLiteral("#165dff"), QStringLiteral("🧰"), QStringLiteral("卡片 %1").arg(i),
                                  QStringLiteral("第%1张卡片的说明文字").arg(i), QStringLiteral("link"),
                                  QStringLiteral("https://example.com/%1").arg(i)};
        }
        CacheManager &cache = cache_manager();
        cache.set_nav_items({NavItem{QStringLiteral("<svg/>"), HOME}, NavItem{QStringLiteral("<svg/>"), LARGE}});
        cache.set_tool_data(HOME, {});
        cache.set_tool_data(LARGE, cards);
        cache.set_notice(QStringLiteral("公告"));
        cache.set_poster_url(QString());
        cache.set_contact_url(QString());
        cards.clear();  // the cache holds the only copy, as after a fetch

        ToolboxApp window;
        QVERIFY(!window.waiting_for_catalogue());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        to_the_next_picture();

        const double rss_before = rss_mib();
        const Clock open_start = Clock::now();
        QTest::mouseClick(window.nav_buttons.at(1), Qt::LeftButton);
        to_the_next_picture();
        const Clock open = Clock::now() - open_start;
        qInfo("opened in %.1f ms of the GUI thread (%.1f ms wall)", open.cpu_ms, open.wall_ms);
        if (testsupport::PLAIN_BUILD)
            QVERIFY2(open.cpu_ms <= OPEN_CPU_WITHIN_MS, qPrintable(QString::number(open.cpu_ms)));

        auto *area = qobject_cast<QScrollArea *>(window.content_layout->itemAt(0)->widget());
        QVERIFY(area);
        auto *grid = dynamic_cast<CardGrid *>(area->widget()->layout()->itemAt(0)->widget());
        QVERIFY(grid);
        QCOMPARE(grid->count(), CARDS);
        QScrollBar *bar = area->verticalScrollBar();
        QVERIFY(bar->isVisible());
        // The range of every row at its pitch: 33,334 rows of 70 px, 20 px apart.
        QVERIFY2(bar->maximum() > 33333 * 90 - area->viewport()->height(), qPrintable(QString::number(bar->maximum())));

        Clock longest;
        int most_widgets = 0;
        const auto step = [&](const std::function<void()> &input) {
            const Clock start = Clock::now();
            input();
            to_the_next_picture();
            const Clock took = Clock::now() - start;
            longest.cpu_ms = std::max(longest.cpu_ms, took.cpu_ms);
            longest.wall_ms = std::max(longest.wall_ms, took.wall_ms);
            most_widgets = std::max(most_widgets, int(grid->built_cards().size()));
            QCoreApplication::processEvents();  // idle time between inputs: the margin rows
        };
        // The wheel, a notch at a time, as the mouse sends it.
        for (int i = 0; i < 5; ++i) {
            step([&] {
                const QPoint at = area->viewport()->rect().center();
                QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(area->viewport(), &wheel);
            });
        }
        QVERIFY(bar->value() > 0);
        // Page by page.
        for (int i = 0; i < 5; ++i)
            step([&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); });
        // The handle dragged down the groove, to the end.
        for (int i = 1; i <= 40; ++i) {
            const int position = int(qint64(bar->maximum()) * i / 40);
            step([&] { bar->setSliderPosition(position); });
        }
        qInfo("scrolled to the end; the longest step took %.1f ms of the GUI thread (%.1f ms wall); at most %d card"
              " widgets", longest.cpu_ms, longest.wall_ms, most_widgets);
        if (testsupport::PLAIN_BUILD)
            QVERIFY2(longest.cpu_ms <= STEP_CPU_WITHIN_MS, qPrintable(QString::number(longest.cpu_ms)));
        QVERIFY2(most_widgets <= WIDGETS_WITHIN, qPrintable(QString::number(most_widgets)));

        // The last card is there, in its cell, in view: the last row holds one card, at the left.
        QCOMPARE(bar->value(), bar->maximum());
        ToolCard *last = grid->card_at(CARDS - 1);
        QVERIFY(last && last->isVisible());
        QCOMPARE(last->title, QStringLiteral("卡片 %1").arg(CARDS - 1));
        QCOMPARE(last->x(), grid->card_at(CARDS - 4)->x());
        QVERIFY(area->viewport()->rect().contains(QRect(last->mapTo(area->viewport(), QPoint(0, 0)), last->size())));
        // What a click there reaches.
        QWidget *hit = window.childAt(last->mapTo(&window, last->rect().center()));
        QVERIFY(hit == last || last->isAncestorOf(hit));

        const double extra = rss_mib() - rss_before;
        qInfo("%.1f MiB more than before the section was opened", extra);
        if (testsupport::PLAIN_BUILD)
            QVERIFY2(extra <= EXTRA_MIB_WITHIN, qPrintable(QString::number(extra)));
    }
};

QTEST_MAIN(LargeSectionTest)
#include "test_large_section.moc"
