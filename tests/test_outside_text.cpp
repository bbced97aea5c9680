// Text from outside (the catalogue, a host's answers, addresses) shown in the window is data:
// whatever markup it holds shows as written, and nothing it names is read.

#include <QApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QtTest>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "support/fault_server.h"
#include "support/fifo_watch.h"
#include "support/message_boxes.h"
#include "support/window_leaks.h"
#include "video/ff_video_player.h"
#include "widgets/image_dialog.h"
#include "widgets/message_box.h"
#include "widgets/text_dialog.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::Route;

namespace {

// What a reader sees of a text that Qt shows in the given format.
QString seen(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString seen(const QLabel *label)
{
    return seen(label->text(), label->textFormat());
}

// Lays the widget out and paints it, as showing it would: a rich text loads its pictures then.
void show_and_paint(QWidget *widget)
{
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget));
    widget->grab();
}

}  // namespace

class OutsideTextTest : public QObject {
    Q_OBJECT

    enum Place {
        CardTitle,
        CardDescription,
        CardEmoji,
        CardTooltip,
        NavigationEntry,
        TextViewerHeading,
        ImageViewerStatus,
        OutcomeBox,
        FeedbackRefusal,
        PlayerLabel,
    };

    // What the place shows of `text`, once it is on screen; empty when it showed nothing.
    // What the place shows of `text`, once it is on screen; empty when it showed nothing.
    void shown_at(Place place, const QString &text, QString *shown)
    {
        // Long enough for the card's tooltip, which only a description cut short has.
        const QString long_description = text + QStringLiteral("，这是一段很长的工具说明文字");
        switch (place) {
        case CardTitle:
        case CardDescription:
        case CardEmoji: {
            ToolCard card(QStringLiteral("#165dff"), place == CardEmoji ? text : QStringLiteral("🎵"),
                          place == CardTitle ? text : QStringLiteral("标题"),
                          place == CardDescription ? text : QStringLiteral("说明"));
            show_and_paint(&card);
            *shown = seen(place == CardTitle ? card.title_label
                                           : place == CardDescription ? card.desc_label : card.icon_label);
            return;
        }
        case CardTooltip: {
            ToolCard card(QStringLiteral("#165dff"), QStringLiteral("🎵"), QStringLiteral("标题"), long_description);
            show_and_paint(&card);
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(&card, &enter);
            QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
            QString lines = seen(QToolTip::text(), Qt::AutoText);
            QToolTip::hideText();
            // The tooltip breaks the description into lines of its own.
            *shown = lines.remove(QLatin1Char('\n')).remove(long_description.mid(text.size()));
            return;
        }
        case NavigationEntry: {
            NavigationButton entry(text, QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>"));
            show_and_paint(&entry);
            *shown = seen(entry.findChild<QLabel *>());
            return;
        }
        case TextViewerHeading: {
            TextDialog dialog(m_server.url(QStringLiteral("/text.txt")), text);
            show_and_paint(&dialog);
            *shown = seen(dialog.title_label);
            return;
        }
        case ImageViewerStatus: {
            ImageDialog dialog(m_server.url(QStringLiteral("/picture.png")), QStringLiteral("图片"));
            show_and_paint(&dialog);
            // The dialog's own load (of a picture the server does not have) ends first, so
            // nothing writes over the text given next.
            QTRY_COMPARE_WITH_TIMEOUT(dialog.image_label->text(), QStringLiteral("❌ 图片加载失败"), 30000);
            dialog.on_load_failed(text);
            dialog.grab();
            *shown = seen(dialog.status_label);
            return;
        }
        case OutcomeBox: {
            testsupport::MessageBoxCatcher boxes;
            show_message_box(nullptr, QMessageBox::Critical, QStringLiteral("下载失败"), text);
            if (boxes.boxes().size() != 1)
                return;
            *shown = seen(boxes.boxes().first().text, boxes.boxes().first().format);
            return;
        }
        case FeedbackRefusal: {
            const QJsonDocument answer(QJsonObject{{"success", false}, {"message", text}});
            m_server.set_route("/feedback_api.php", Route::respond(200, answer.toJson(), {{"Content-Type", "application/json"}}));
            ToolboxApp::set_feedback_api_url_for_testing(m_server.url(QStringLiteral("/feedback_api.php")));
            ToolboxApp window;
            window.update_content(sections::FEEDBACK);
            window.contact_input->setText(QStringLiteral("微信 abc"));
            window.content_input->setPlainText(QStringLiteral("十个字的建议内容啊啊"));
            QPushButton *submit = nullptr;
            for (auto *button : window.content_container->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("提交建议"))
                    submit = button;
            }
            if (!submit)
                return;
            testsupport::MessageBoxCatcher boxes;
            submit->click();  // returns after the request and the box
            if (boxes.boxes().size() != 1)
                return;
            *shown = seen(boxes.boxes().first().text, boxes.boxes().first().format);
            return;
        }
        case PlayerLabel: {
            // An address the probe refuses comes back in its message as it was given.
            FFVideoPlayer player;
            show_and_paint(&player);
            player.load_video(text);
            QTRY_VERIFY_WITH_TIMEOUT(player.video_label->text().startsWith(QStringLiteral("❌")), 15000);
            player.video_label->grab();
            *shown = seen(player.video_label);
            return;
        }
        }
        return;
    }

    FaultServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listening());
        // The window's own catalogue calls: unknown paths answer 404 at once.
        DataService::set_api_base_url_for_testing(m_server.url(QStringLiteral("/api.php")));
    }

    void cleanup()
    {
        cache_manager().clear();
        testsupport::verify_no_leaked_windows();
    }

    // Every place that shows outside text, with a picture naming an idle pipe (which a reader
    // would wait on for ever) and with bold markup: both show as written, and the pipe is
    // never opened.
    void shown_as_written_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<QString>("text");  // "%1": the idle pipe
        const QList<QPair<Place, const char *>> places = {
            {CardTitle, "card title"},
            {CardDescription, "card description"},
            {CardEmoji, "card emoji"},
            {CardTooltip, "card tooltip"},
            {NavigationEntry, "navigation entry"},
            {TextViewerHeading, "text viewer heading"},
            {ImageViewerStatus, "image viewer status"},
            {OutcomeBox, "outcome box"},
            {FeedbackRefusal, "feedback refusal with the host's message"},
            {PlayerLabel, "player label with the refused address"},
        };
        for (const auto &place : places) {
            QTest::addRow("%s, <img src=PIPE>", place.second) << int(place.first) << QStringLiteral("<img src=\"%1\">");
            QTest::addRow("%s, <b>x</b>", place.second) << int(place.first) << QStringLiteral("<b>x</b>");
        }
    }
    void shown_as_written()
    {
        QFETCH(int, place);
        QFETCH(QString, text);
        testsupport::FifoWatch pipe;
        QVERIFY(pipe.valid());
        text = pipe.named_in(text);
        QString shown;
        shown_at(Place(place), text, &shown);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!pipe.was_read(), "the pipe was opened");
        // The card shows the first 11 characters of a longer description.
        const QString expected = place == CardDescription && text.size() > 11 ? text.left(11) + QStringLiteral("...") : text;
        QVERIFY2(shown.contains(expected), qPrintable(shown));
    }
};

QTEST_MAIN(OutsideTextTest)
#include "test_outside_text.moc"
