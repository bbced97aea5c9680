// Cards deleted while one of their modal loops runs. A modal loop runs the event loop, in which
// a search typed just before a press, or routing, replaces the cards: an outcome box of a
// download, a viewer dialog, and the modal progress dialog's setValue(). Against the real window
// and a real local server, with the home folder in a temporary directory. Not among the thread
// tests: the window's network access manager starts Qt's D-Bus thread, whose glib locks
// ThreadSanitizer cannot see.
#include <memory>

#include <QDir>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "sections/card_grid.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/message_boxes.h"
#include "support/window_leaks.h"
#include "widgets/download_thread.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::MessageBoxCatcher;
using testsupport::Route;

Q_DECLARE_METATYPE(testsupport::Route)

namespace {

constexpr int WAIT_MS = 20000;

}  // namespace

class CardModalLoopsTest : public QObject {
    Q_OBJECT

    FaultServer m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<MessageBoxCatcher> m_boxes;

    QStringList desktop_files() const
    {
        return QDir(m_home->path() + QStringLiteral("/Desktop"))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QByteArray read_desktop_file(const QString &name) const
    {
        QFile file(m_home->path() + QStringLiteral("/Desktop/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The launcher's catalogue with one home card of the given action.
    void serve_catalogue(const QString &action_type, const QString &action_value)
    {
        const QString home = QStringLiteral("会员登录区域");
        const QJsonObject card{{"icon_bg_color", "#165dff"}, {"icon_emoji", "⬇"}, {"title", "报告"},
                               {"description", "月度报告"}, {"action_type", action_type},
                               {"action_value", action_value}};
        const auto answer = [](const char *member, const QJsonValue &value) {
            return Route::respond(200, QJsonDocument(QJsonObject{{"success", true}, {member, value}}).toJson());
        };
        m_server.set_route("/api.php?action=nav_items",
                           answer("data", QJsonArray{QJsonArray{"<svg xmlns='http://www.w3.org/2000/svg'/>", home}}));
        m_server.set_route("/api.php?action=tool_data", answer("data", QJsonObject{{home, QJsonArray{card}}}));
        m_server.set_route("/api.php?action=notice_content", answer("content", "通知"));
        m_server.set_route("/api.php?action=poster_image", answer("url", ""));
        m_server.set_route("/api.php?action=contact_url", answer("url", ""));
        DataService::set_api_base_url_for_testing(m_server.url(QStringLiteral("/api.php")));
        cache_manager().clear();
    }

    static ToolCard *home_card(ToolboxApp &window)
    {
        if (!testsupport::wait_for_catalogue(window))
            return nullptr;
        if (!window.cards_grid_widget || window.cards_grid_widget->count() == 0)
            return nullptr;
        return window.cards_grid_widget->build_card(0);
    }

private slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", QFile::encodeName(m_home->path()));
        QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("Desktop")));
        m_boxes = std::make_unique<MessageBoxCatcher>();
    }

    void cleanup()
    {
        m_boxes.reset();
        QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, WAIT_MS);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        cache_manager().clear();
        m_home.reset();
        testsupport::verify_no_leaked_windows();
    }

    // A search typed just before a press replaces the cards while a modal loop of the pressed
    // card still runs: an outcome box, or a viewer dialog. The card is deleted under it; nothing
    // may be freed twice or touched afterwards.
    void modal_loop_outlives_its_card_data()
    {
        QTest::addColumn<QString>("action_type");
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("box");  // the outcome box's title; empty: a viewer dialog

        QTest::newRow("download failure box") << QStringLiteral("download") << Route::respond(404, "gone")
                                              << QStringLiteral("下载失败");
        QTest::newRow("download success box") << QStringLiteral("download") << Route::respond(200, "saved")
                                              << QStringLiteral("下载成功");
        QTest::newRow("image dialog") << QStringLiteral("image") << Route::respond(404, "gone") << QString();
        QTest::newRow("text dialog") << QStringLiteral("text") << Route::respond(404, "gone") << QString();
    }

    void modal_loop_outlives_its_card()
    {
        QFETCH(QString, action_type);
        QFETCH(Route, route);
        QFETCH(QString, box);
        m_server.set_route("/files/report.txt", route);
        serve_catalogue(action_type, m_server.url(QStringLiteral("/files/report.txt")));
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The cards come off the GUI thread.
        QVERIFY(testsupport::wait_for_catalogue(window));
        QPointer<ToolCard> card = home_card(window);
        QVERIFY(card);

        // Typed into the home search: a search is due in 300 ms. It is held until the modal
        // loop runs, so that it fires inside it, as it does when the download ends first.
        QTest::keyClicks(window.search_input, QStringLiteral("x"));
        QVERIFY(window.search_timer && window.search_timer->isActive());
        window.search_timer->stop();
        QTimer release;
        connect(&release, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && !qobject_cast<QProgressDialog *>(modal) && window.search_timer) {
                window.search_timer->start(0);
                release.stop();
            }
        });
        release.start(10);
        m_boxes->answer_after(box.isEmpty() ? 0 : 500);

        // A viewer dialog runs its loop inside the press; an outcome box after it.
        QTest::mousePress(card.data(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(card.isNull(), WAIT_MS);
        if (!box.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, WAIT_MS);
            QCOMPARE(m_boxes->boxes().first().title, box);
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), WAIT_MS);
        }
        QCOMPARE(window.search_status_label->text(), QStringLiteral("无结果"));
    }

    // The progress dialog is modal, so its setValue() runs the event loop (once it has shown for
    // its minimum duration, 4 s). The search may replace the cards in there, and the deferred
    // deletions be carried out: the card goes while its dialog is inside setValue(). Modelled by
    // doing just that from the bar's valueChanged, which setValue() emits first. The download
    // belongs to the window, not to the card: it runs on to its outcome.
    void card_deleted_inside_the_dialogs_own_update()
    {
        const QByteArray body(200000, 'r');
        Route slow = Route::respond(200, body);
        slow.chunk_size = 8192;
        slow.chunk_delay_ms = 20;
        m_server.set_route("/files/report.bin", slow);
        serve_catalogue(QStringLiteral("download"), m_server.url(QStringLiteral("/files/report.bin")));
        ToolboxApp window;
        QVERIFY(testsupport::wait_for_catalogue(window));
        QPointer<ToolCard> card = home_card(window);
        QVERIFY(card);
        card->handle_download();
        QPointer<QProgressDialog> dialog = card->download_progress;
        QPointer<DownloadThread> worker = card->download_thread;
        auto *bar = dialog->findChild<QProgressBar *>();
        connect(bar, &QProgressBar::valueChanged, &window, [&window](int value) {
            if (value <= 0)
                return;
            window.perform_search(QStringLiteral("x"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        QTRY_VERIFY_WITH_TIMEOUT(card.isNull(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, WAIT_MS);
        QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("下载成功"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull() && worker.isNull(), WAIT_MS);
        QCOMPARE(desktop_files(), QStringList{QStringLiteral("report.bin")});
        QCOMPARE(read_desktop_file(QStringLiteral("report.bin")), body);
    }

    // A search result replaces the home cards while a download runs: searches finish in the
    // background, so a result can land long after the press. The download runs to its outcome
    // with its dialog and its box, and only the user's cancel removes what it kept.
    void download_outlives_its_card_data()
    {
        QTest::addColumn<bool>("cancel");  // the user cancels once the card is gone
        QTest::newRow("runs to its success") << false;
        QTest::newRow("the user's cancel still works") << true;
    }

    void download_outlives_its_card()
    {
        QFETCH(bool, cancel);
        const QByteArray body(200000, 'r');
        // Half of the body, then a pause (for ever, when the user is to cancel).
        Route held = Route::fault(Route::StallMidBody, body, cancel ? -1 : 1500);
        held.cut_after = 100000;
        m_server.set_route("/files/report.bin", held);
        serve_catalogue(QStringLiteral("download"), m_server.url(QStringLiteral("/files/report.bin")));
        ToolboxApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<ToolCard> card = home_card(window);
        QVERIFY(card);
        QTest::mousePress(card.data(), Qt::LeftButton);
        QPointer<QProgressDialog> dialog = card->download_progress;
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->value() > 0, WAIT_MS);

        window.perform_search(QStringLiteral("x"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(card.isNull());
        QCOMPARE(window.search_status_label->text(), QStringLiteral("无结果"));
        if (cancel) {
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(desktop_files(), (QStringList{QStringLiteral("report.bin.part"), QStringLiteral("report.bin.part.json")}));
            auto *button = dialog->findChild<QPushButton *>();
            QVERIFY(button);
            button->click();
            QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), WAIT_MS);
            QCOMPARE(desktop_files(), QStringList());
            QCOMPARE(m_boxes->boxes().size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, WAIT_MS);
            QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("下载成功"));
            QCOMPARE(m_boxes->boxes().first().text, QStringLiteral("✅ 文件已成功下载到桌面！"));
            QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), WAIT_MS);
            QCOMPARE(desktop_files(), QStringList{QStringLiteral("report.bin")});
            QCOMPARE(read_desktop_file(QStringLiteral("report.bin")), body);
        }
    }

    // The download's end may be delivered inside the dialog's setValue() (the worker sends it
    // right after the last percentage), and the clean-up's deferred deletions carried out there.
    void outcome_inside_the_dialogs_own_update()
    {
        m_server.set_route("/files/report.bin", Route::respond(200, QByteArray(20000, 'r')));
        auto card = std::make_unique<ToolCard>(QStringLiteral("#000"), QStringLiteral("⬇"), QStringLiteral("报告"),
                                               QStringLiteral("下载"), QStringLiteral("download"),
                                               m_server.url(QStringLiteral("/files/report.bin")));
        card->handle_download();
        QPointer<QProgressDialog> dialog = card->download_progress;
        QVERIFY(card->download_thread->wait(WAIT_MS));  // every report is waiting now
        auto *bar = dialog->findChild<QProgressBar *>();
        bool nested = false;
        connect(bar, &QProgressBar::valueChanged, this, [&nested](int value) {
            if (value <= 0 || nested)
                return;
            nested = true;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!card->download_thread && m_boxes->boxes().size() == 1, WAIT_MS);
        QVERIFY(nested);
        QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("下载成功"));
        QTRY_VERIFY(dialog.isNull());
    }
};

QTEST_MAIN(CardModalLoopsTest)
#include "test_card_modal_loops.moc"
