// The window built against the real reference host serving the demo catalogue.
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "support/catalogue_wait.h"
#include "support/demo_catalogue.h"
#include "support/reference_host.h"
#include "support/window_leaks.h"
#include "widgets/tool_card.h"

using testsupport::demo_sections;
using testsupport::DemoSection;

// The reference host lives as long as the test object, so every test function reads the same demo
// catalogue, started once in initTestCase.
class EndToEndTest : public QObject {
    Q_OBJECT

    testsupport::ReferenceHost m_host;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_host.serve_demo(), m_host.err().constData());
        // The data service points at the host and the cache is emptied before any window is built,
        // so the window takes its catalogue from the host and not from stored entries.
        DataService::set_api_base_url_for_testing(m_host.api_url());
        cache_manager().clear();
    }

    // Runs after each test function and fails it if a window outlives it.
    void cleanup() { testsupport::verify_no_leaked_windows(); }

    void window_shows_the_demo_catalogue()
    {
        const QList<DemoSection> sections = demo_sections();
        QVERIFY(sections.size() >= 6);

        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The catalogue arrives in the background, so the navigation and cards are read only once
        // this wait succeeds.
        QVERIFY(testsupport::wait_for_catalogue(window));

        QStringList expected_nav;
        for (const DemoSection &section : sections)
            expected_nav << section.name;
        QStringList nav;
        for (NavigationButton *button : window.nav_buttons)
            nav << button->text;
        QCOMPARE(nav, expected_nav);
        QVERIFY(window.current_button);
        QCOMPARE(window.current_button->text, QStringLiteral("会员登录区域"));
        QVERIFY(window.current_button->isChecked());

        // The home page: its own cards in the catalogue's order, the notice, and the poster
        // that arrives in the background.
        QVERIFY(window.search_input);
        QStringList titles;
        for (ToolCard *card : window.content_container->findChildren<ToolCard *>())
            titles << card->title;
        QCOMPARE(titles, sections.first().card_titles());
        // The poster loads separately, so this polls for up to 10 s until the label holds a
        // picture.
        QTRY_VERIFY_WITH_TIMEOUT(window.poster_label && !window.poster_label->pixmap(Qt::ReturnByValue).isNull(), 10000);
        QVERIFY(!window.poster_pixmap.isNull());

        // Every tool section shows its cards.
        for (int i = 0; i < window.nav_buttons.size(); ++i) {
            // Index i is valid because the comparison above made the button texts equal the
            // section names, so both lists have the same length.
            const DemoSection &section = sections.at(i);
            // These sections are skipped: the home page's cards were already checked above, and
            // the other two are not compared as card lists here.
            if (section.name == QStringLiteral("会员登录区域") || section.name == QStringLiteral("播放页")
                || section.name == QStringLiteral("我要提建议"))
                continue;
            QTest::mouseClick(window.nav_buttons.at(i), Qt::LeftButton);
            // A click rebuilds the content, so the test waits again before collecting the new card
            // titles.
            QVERIFY(testsupport::wait_for_catalogue(window));
            QStringList shown;
            for (ToolCard *card : window.content_container->findChildren<ToolCard *>())
                shown << card->title;
            QCOMPARE(shown, section.card_titles());
        }
    }
};

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
