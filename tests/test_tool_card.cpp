// The tool card: its looks, its shortened description and tooltip, and its five actions.
#include <memory>

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

#include "app/config.h"
#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "app/video_signal_emitter.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "support/catalogue_wait.h"
#include "support/fault_server.h"
#include "support/fifo_watch.h"
#include "support/stdout_capture.h"
#include "support/window_leaks.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::Route;
using testsupport::StdoutCapture;

namespace {

// Catches addresses handed to the desktop, whatever their scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Sends every address handed to QDesktopServices for each scheme in SCHEMES, the empty one
    // included, to this object's open() instead of the desktop. The catcher therefore has to exist
    // before the card is clicked.
    UrlCatcher()
    {
        for (const QString &scheme : SCHEMES)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Removes each handler again, so no later test routes its addresses to a catcher that no
    // longer exists.
    ~UrlCatcher() override
    {
        for (const QString &scheme : SCHEMES)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // Every address received, in order and with repeats. A double-click that opens twice leaves
    // two equal entries, and the tests compare this whole list.
    QList<QUrl> urls;
public slots:
    // Found by its name "open" through setUrlHandler, so it must stay a slot taking a const QUrl
    // reference.
    void open(const QUrl &url) { urls << url; }

private:
    // Built by its default member initializer before the constructor body loops over it.
    const QStringList SCHEMES = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                 QStringLiteral("ms-settings"), QStringLiteral("mailto"), QString()};
};

// Concatenates `piece` `times` times; zero or fewer gives an empty string. With an emoji outside
// the basic plane, 11 copies are 22 UTF-16 units but 11 characters, which is what the shortening
// rows rely on.
QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

QByteArray json(const QJsonObject &object)
{
    // Compact JSON bytes, used as the body of each fake server route.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A catalogue whose sections are `nav`; the section "视频区" holds one video card.
void serve_catalogue(FaultServer &server, const QStringList &nav, const QString &video_url)
{
    // Each navigation item is a two-element array: an inline SVG icon first, then the section
    // text.
    QJsonArray items;
    for (const QString &text : nav)
        items.append(QJsonArray{QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>"), text});
    const QJsonObject card{{"icon_bg_color", "#ff4d4f"}, {"icon_emoji", "🎬"}, {"title", "教程视频"},
                           {"description", "一段视频"}, {"action_type", "video"}, {"action_value", video_url}};
    // The tool data maps section names to card arrays; only the "视频区" section has a card.
    const QJsonObject data{{QStringLiteral("视频区"), QJsonArray{card}}};
    // Each route answers one API action with `success` true. Poster and contact answer with an
    // empty url, so the window has no picture or link to fetch.
    server.set_route("/api.php?action=nav_items", Route::respond(200, json({{"success", true}, {"data", items}})));
    server.set_route("/api.php?action=tool_data", Route::respond(200, json({{"success", true}, {"data", data}})));
    server.set_route("/api.php?action=notice_content",
                     Route::respond(200, json({{"success", true}, {"content", "公告"}})));
    server.set_route("/api.php?action=poster_image", Route::respond(200, json({{"success", true}, {"url", ""}})));
    server.set_route("/api.php?action=contact_url", Route::respond(200, json({{"success", true}, {"url", ""}})));
}

// Returns the first navigation button whose text matches, or nullptr when none does. It searches
// the window's own list of buttons.
NavigationButton *entry(ToolboxApp &window, const QString &text)
{
    for (NavigationButton *button : window.nav_buttons) {
        if (button->text == text)
            return button;
    }
    return nullptr;
}

}  // namespace

// Each private slot is one test; the `_data` slots feed rows to the test of the same name. The
// `cleanup` slot runs after every row, so each row starts with no tooltip on screen and no windows
// left over.
class ToolCardTest : public QObject {
    Q_OBJECT

private slots:
    // Hides any tooltip a row left behind and waits until it is gone, so the next row's
    // `isVisible` checks start clean. It then runs pending deferred deletes so that windows
    // already scheduled for deletion are gone before the leak check.
    void cleanup()
    {
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::verify_no_leaked_windows();
    }

    // The rows show the rules: at most 11 characters are shown, and a longer text is cut with
    // "...". The tooltip is only given for cut text and wraps every 15 characters. Characters are
    // counted as code points, not UTF-16 units.
    void description_and_tooltip_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("tooltip");  // empty: no tooltip

        // Eleven characters, the longest text that is shown whole.
        const QString eleven = QStringLiteral("一二三四五六七八九十一");
        QTest::newRow("11 characters: whole, no tooltip") << eleven << eleven << QString();
        QTest::newRow("12 characters: cut with ..., one tooltip line")
            << QStringLiteral("abcdefghijkl") << QStringLiteral("abcdefghijk...") << QStringLiteral("abcdefghijkl");
        const QString line1 = QStringLiteral("ABCDEFGHIJKLMNO");
        const QString line2 = QStringLiteral("PQRSTUVWXYZ1234");
        // 31 characters make three tooltip lines: 15 + 15 + 1.
        QTest::newRow("31 characters: lines of 15, 15 and 1")
            << line1 + line2 + QStringLiteral("5") << QStringLiteral("ABCDEFGHIJK...")
            << line1 + QStringLiteral("\n") + line2 + QStringLiteral("\n5");
        const QString emoji = QStringLiteral("😀");
        // Eleven such emoji are 22 UTF-16 units; they are still shown whole and get no tooltip.
        QTest::newRow("11 emoji outside the basic plane: whole, no tooltip")
            << repeated(emoji, 11) << repeated(emoji, 11) << QString();
        QTest::newRow("16 emoji: cut after 11, tooltip lines of 15 and 1")
            << repeated(emoji, 16) << repeated(emoji, 11) + QStringLiteral("...")
            << repeated(emoji, 15) + QStringLiteral("\n") + emoji;
        // Twelve characters where the 11th is the emoji. The cut keeps all of its surrogate pair
        // before the "...".
        QTest::newRow("emoji straddling the cut stays whole")
            << QStringLiteral("0123456789😀x") << QStringLiteral("0123456789😀...") << QStringLiteral("0123456789😀x");
        // Seventeen characters including the spaces. The label shows " 123456789a...", and the
        // tooltip's second line is "f " with its trailing space.
        QTest::newRow("spaces are kept, nothing trimmed")
            << QStringLiteral(" 123456789abcdef ") << QStringLiteral(" 123456789a...")
            << QStringLiteral(" 123456789abcde\nf ");
    }
    // An Enter event is sent straight to the card instead of moving the mouse, so the tooltip
    // depends only on the card's own Enter handling. Leave must hide the tooltip again.
    void description_and_tooltip()
    {
        QFETCH(QString, description);
        QFETCH(QString, shown);
        QFETCH(QString, tooltip);
        ToolCard card(QStringLiteral("#165dff"), QStringLiteral("🧰"), QStringLiteral("标题"), description);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.desc_label->text(), shown);
        // The label shows the shortened text, while the `description` field keeps the whole text.
        QCOMPARE(card.description, description);

        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&card, &enter);
        // Absence is checked at once. Presence is polled because the tooltip shows only after
        // event processing.
        if (tooltip.isEmpty()) {
            QVERIFY(!QToolTip::isVisible());
        } else {
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), tooltip);
        }
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&card, &leave);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // A card built with no arguments gets its defaults. Its fixed 250 x 70 size and 48 x 48 tile
    // are the coordinates the pixel tests below sample.
    void defaults()
    {
        ToolCard card;
        QCOMPARE(card.objectName(), QStringLiteral("ToolCard"));
        QCOMPARE(card.size(), QSize(250, 70));
        QVERIFY(card.text().isEmpty());
        QCOMPARE(card.icon_label->text(), QStringLiteral("🎵"));
        QCOMPARE(card.title_label->text(), QStringLiteral("功能标题"));
        QCOMPARE(card.desc_label->text(), QStringLiteral("功能描述"));
        QCOMPARE(card.icon_container->size(), QSize(48, 48));
        QCOMPARE(card.styleSheet(), config::STYLES.value(QStringLiteral("tool_card")));
        // All seven widgets, the card and its six inner widgets, must track the mouse so the card
        // sees moves over any of them.
        for (QWidget *widget : {static_cast<QWidget *>(&card), card.main_widget, card.icon_container,
                                static_cast<QWidget *>(card.icon_label), card.text_widget,
                                static_cast<QWidget *>(card.title_label), static_cast<QWidget *>(card.desc_label)})
            QVERIFY(widget->hasMouseTracking());

        // With no action type or address, a click opens nothing.
        UrlCatcher catcher;
        QTest::mouseClick(&card, Qt::LeftButton);
        QVERIFY(catcher.urls.isEmpty());
    }

    // Each emoji is measured for its own text, wherever the same text was measured before,
    // and sits centred on its tile.
    void emoji_sits_centred_on_the_tile()
    {
        // Four cards in one window: "x", then the wider "WWWW", then "x" again, then an emoji.
        QWidget area;
        auto *layout = new QVBoxLayout(&area);
        QList<ToolCard *> cards;
        for (const QString &emoji : {QStringLiteral("x"), QStringLiteral("WWWW"), QStringLiteral("x"), QStringLiteral("🎵")}) {
            cards << new ToolCard(QStringLiteral("#000"), emoji);
            layout->addWidget(cards.last());
        }
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // The label's width follows its own text, so "WWWW" is wider than "x".
        QVERIFY(cards.at(1)->icon_label->width() > cards.at(0)->icon_label->width());
        // The second "x", measured after "WWWW", must get the first "x"'s size.
        QCOMPARE(cards.at(2)->icon_label->size(), cards.at(0)->icon_label->size());
        for (ToolCard *card : cards) {
            // The label's centre against the tile's centre. A difference of up to 1 pixel is
            // allowed for rounding, e.g. an odd label width in an even tile.
            const QPoint offset = card->icon_label->geometry().center() - card->icon_container->rect().center();
            QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, qPrintable(card->icon_emoji));
            // The label never grows past the 48 x 48 tile.
            QVERIFY(card->icon_label->width() <= 48 && card->icon_label->height() <= 48);
        }
    }

    // The emoji on the tile, against a plain label with the card's sheets on a plain tile:
    // the card may keep an emoji's picture and lay it over the tile instead of drawing the
    // text again, but only where that gives the very same pixels. Each card is painted twice,
    // so a kept picture is compared too.
    void emoji_pixels_data()
    {
        QTest::addColumn<QString>("emoji");
        QTest::newRow("colour emoji") << QStringLiteral("🎵");
        QTest::newRow("emoji a symbol font may draw") << QStringLiteral("🎬");
        QTest::newRow("joined sequence") << QStringLiteral("👨‍👩‍👧");
        QTest::newRow("letter") << QStringLiteral("x");
        QTest::newRow("letter and emoji") << QStringLiteral("x🎵");
        QTest::newRow("Chinese") << QStringLiteral("工");
        QTest::newRow("empty") << QString();
    }
    // The reference tile is placed at (300, 100), outside the card's layout, so it overlaps
    // nothing. Grabbing a widget paints it only, so the placement does not affect the compared
    // pixels.
    void emoji_pixels()
    {
        QFETCH(QString, emoji);
        const QString tile_sheet = QStringLiteral("background: #2255aa; border-radius: 8px;");
        const QString label_sheet = QStringLiteral("font-size: 20px; color: white; background: transparent;");
        QWidget area;
        // This rule reaches every QWidget in the area, the reference tile and label included;
        // their own sheets must override it just as the card's do.
        area.setStyleSheet(QStringLiteral("QWidget { background: white; border-radius: 12px; }"));
        auto *layout = new QVBoxLayout(&area);
        auto *card = new ToolCard(QStringLiteral("#2255aa"), emoji);
        layout->addWidget(card);
        // The reference: a tile and a label built the plain way, where the card's are.
        auto *tile = new QWidget(&area);
        auto *plain = new QLabel(emoji, tile);
        plain->setAlignment(Qt::AlignCenter);
        tile->setStyleSheet(tile_sheet);
        plain->setStyleSheet(label_sheet);
        area.resize(400, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Set only after the window is exposed, when the card's layout has given its tile and
        // label their final sizes.
        tile->setGeometry(QRect(QPoint(300, 100), card->icon_container->size()));
        plain->setGeometry(card->icon_label->geometry());
        const QImage expected = tile->grab().toImage();
        QCOMPARE(card->icon_container->grab().toImage(), expected);
        QCOMPARE(card->icon_container->grab().toImage(), expected);
    }

    // Pixels of a card inside a container that carries the content area's white rule: the
    // card's own sheet, the tile colour and the transparent inner widgets must all win.
    void looks_data()
    {
        // Each row gives the expected background and border for one hover state.
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("border");
        QTest::newRow("normal") << false << QColor(QStringLiteral("#FFFFFF")) << QColor(QStringLiteral("#e0e0e0"));
        QTest::newRow("hover") << true << QColor(QStringLiteral("#F5F5F5")) << QColor(QStringLiteral("#165dff"));
    }
    void looks()
    {
        QFETCH(bool, hovered);
        QFETCH(QColor, background);
        QFETCH(QColor, border);
        QWidget area;
        // The same white, rounded rule for every QWidget as in the pixel test above. The card's
        // own sheet must still decide its colours.
        area.setStyleSheet(QStringLiteral("QWidget { background: white; border-radius: 12px; }"));
        auto *layout = new QVBoxLayout(&area);
        auto *card = new ToolCard(QStringLiteral("#00aa00"), QStringLiteral("x"), QStringLiteral("T"),
                                  QStringLiteral("d"));
        layout->addWidget(card);
        area.resize(400, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        if (hovered) {
            // Over an inner widget: the card counts as hovered all the same.
            QTest::mouseMove(card->title_label, QPoint(2, 2));
            // Moving onto the title label must make the card itself report underMouse.
            QTRY_VERIFY(card->underMouse());
        }
        // The grab is in the card's coordinates, so the sample points below are relative to the
        // card's top-left corner.
        const QImage image = card->grab().toImage();

        QCOMPARE(image.size(), QSize(250, 70));
        QCOMPARE(QColor(image.pixel(0, 35)), border);            // left edge
        QCOMPARE(QColor(image.pixel(125, 0)), border);           // top edge
        QCOMPARE(QColor(image.pixel(8, 35)), background);        // left of the tile
        QCOMPARE(QColor(image.pixel(240, 62)), background);      // below the text, right side
        QCOMPARE(QColor(image.pixel(70, 8)), background);        // above the text block
        QCOMPARE(QColor(image.pixel(18, 35)), QColor(QStringLiteral("#00aa00")));  // tile, left part
        QCOMPARE(QColor(image.pixel(40, 56)), QColor(QStringLiteral("#00aa00")));  // tile, bottom part
        QCOMPARE(QColor(image.pixel(16, 11)), background);       // the tile's rounded corner
        // The title is black and bold, the description grey; both somewhere in their labels.
        auto darkest = [&](QWidget *label) {
            // The label's rectangle is mapped into card coordinates to match the grabbed image.
            const QRect r(label->mapTo(card, QPoint(0, 0)), label->size());
            // Starts at white (255) and keeps the lowest grey value found. A black title brings it
            // under 40, and a grey description lands between 60 and 140.
            int best = 255;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    best = qMin(best, qGray(image.pixel(x, y)));
            return best;
        };
        QVERIFY2(darkest(card->title_label) < 40, "the title is drawn in black");
        const int desc = darkest(card->desc_label);
        QVERIFY2(desc > 60 && desc < 140, qPrintable(QStringLiteral("description grey level %1").arg(desc)));

        // The inner widgets leave out their transparent backgrounds; drawing them changes nothing.
        const QList<QWidget *> inner{card->main_widget, card->text_widget, card->icon_label, card->title_label,
                                     card->desc_label};
        for (QWidget *widget : inner) {
            // Each inner widget must start without a styled background. Turning it on must then
            // leave the grab unchanged, which shows their backgrounds are transparent.
            QVERIFY(!widget->testAttribute(Qt::WA_StyledBackground));
            widget->setAttribute(Qt::WA_StyledBackground, true);
        }
        QCOMPARE(card->grab().toImage(), image);
    }

    // `opened` is how many times the address reaches the desktop. `refused` means exactly one
    // diagnostic line naming the address.
    void press_actions_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("double_click");
        QTest::addColumn<int>("opened");
        QTest::addColumn<bool>("refused");  // one diagnostic line says the address was refused

        const QString web = QStringLiteral("https://example.com/guide?a=1");
        const int left = Qt::LeftButton;
        QTest::newRow("link opens in the browser") << "link" << web << left << false << 1 << false;
        QTest::newRow("double-click opens twice") << "link" << web << left << true << 2 << false;
        QTest::newRow("right press does nothing") << "link" << web << int(Qt::RightButton) << false << 0 << false;
        QTest::newRow("middle press does nothing") << "link" << web << int(Qt::MiddleButton) << false << 0 << false;
        // Only the exact lowercase type "link" opens an address; "web" and "Link" do nothing.
        QTest::newRow("unknown type") << "web" << web << left << false << 0 << false;
        QTest::newRow("capitalised type") << "Link" << web << left << false << 0 << false;
        // An address with a space is still opened and compared against QUrl(address).
        QTest::newRow("a space in the path") << "link" << "https://example.com/a b.html" << left << false << 1 << false;
        QTest::newRow("mail address opens the mail client")
            << "link" << "mailto:help@example.com?subject=Hi" << left << false << 1 << false;
        QTest::newRow("local file is not run") << "link" << "file:///C:/Windows/System32/calc.exe" << left << false
                                               << 0 << true;
        QTest::newRow("other scheme is not run") << "link" << "ms-settings:privacy" << left << false << 0 << true;
        // "https:/example.com" has one slash, so the address has no host and is refused.
        QTest::newRow("web address without a host") << "link" << "https:/example.com" << left << false << 0 << true;
        QTest::newRow("mail that attaches a local file")
            << "link" << "mailto:help@example.com?attach=/etc/passwd" << left << false << 0 << true;
        // One row per action type with an empty address: nothing opens and nothing is printed.
        for (const char *type : {"link", "image", "text", "video", "download"}) {
            QTest::addRow("%s without address does nothing", type)
                << QString::fromLatin1(type) << QString() << left << false << 0 << false;
        }
    }
    // Each row builds a card with its type and address and presses it with the row's button,
    // optionally adding a double-click.
    void press_actions()
    {
        QFETCH(QString, type);
        QFETCH(QString, address);
        QFETCH(int, button);
        QFETCH(bool, double_click);
        QFETCH(int, opened);
        QFETCH(bool, refused);

        UrlCatcher catcher;
        // Held in a unique_ptr so the capture can be ended before the comparisons write their own
        // report.
        auto capture = std::make_unique<StdoutCapture>();
        QSignalSpy played(&video_signal_emitter(), &VideoSignalEmitter::play_video_signal);
        ToolCard card(QStringLiteral("#3b82f6"), QStringLiteral("🔗"), QStringLiteral("标题"),
                      QStringLiteral("描述"), type, address);
        QSignalSpy clicked(&card, &QPushButton::clicked);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        // A plain press and release. For the double-click rows, mouseDClick then adds the second
        // event.
        QTest::mouseClick(&card, Qt::MouseButton(button));
        // What a real double-click adds after the first click.
        if (double_click)
            QTest::mouseDClick(&card, Qt::MouseButton(button));

        const QStringList lines = capture->lines();
        capture.reset();  // the test's own report goes to standard output too

        QList<QUrl> expected;
        // The expected list holds `opened` copies of the same QUrl, in the same order the catcher
        // records them.
        for (int i = 0; i < opened; ++i)
            expected << QUrl(address);
        QCOMPARE(catcher.urls, expected);
        QCOMPARE(clicked.count(), 0);  // the press never goes through the button's own handling
        // The card must not be left in the pressed state after the click.
        QVERIFY(!card.isDown());
        QCOMPARE(played.count(), 0);
        // Refused rows print exactly one line: the fixed message followed by the address as given.
        // Every other row prints nothing.
        QCOMPARE(lines, refused ? QStringList{QStringLiteral("已拒绝打开地址（只接受 http、https 和 mailto 地址）: ") + address}
                                : QStringList());
    }

    // The tile's colour goes into a style sheet: only a colour gets there, anything else gives
    // the default black tile, and nothing the value names is read.
    void tile_colour_data()
    {
        // In some rows `%1` marks where a file path goes inside a url(). The rows check that such
        // values leave a black tile.
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QColor>("tile");
        const QColor black(Qt::black);
        QTest::newRow("#rrggbb") << "#165dff" << QColor(QStringLiteral("#165dff"));
        // Three-digit hex is expanded, so "#0a0" gives #00aa00.
        QTest::newRow("#rgb") << "#0a0" << QColor(QStringLiteral("#00aa00"));
        QTest::newRow("a colour name") << "orange" << QColor(QStringLiteral("orange"));
        QTest::newRow("rgb()") << "rgb(22, 93, 255)" << QColor(22, 93, 255);
        QTest::newRow("rgba(), opaque") << "rgba(255, 125, 0, 255)" << QColor(255, 125, 0);
        QTest::newRow("a second rule reading a local file") << "#00aa00; background-image: url(%1)" << black;
        // Tries to close the card's rule and open one for every QWidget. It must still give the
        // black default tile.
        QTest::newRow("a rule for every widget") << "red } QWidget { background-image: url(%1)" << black;
        QTest::newRow("a picture instead of a colour") << "url(%1)" << black;
        // Five hex digits is no valid colour, so it gives black.
        QTest::newRow("not a colour") << "#12345" << black;
        QTest::newRow("empty") << "" << black;
    }
    void tile_colour()
    {
        QFETCH(QString, colour);
        QFETCH(QColor, tile);
        // The pipe records whether anything opened it. was_read() then shows whether the card
        // followed a path named in the colour value.
        testsupport::FifoWatch pipe;
        QVERIFY(pipe.valid());
        // The colour is rewritten by the pipe before use; the card's field must keep that
        // rewritten value.
        colour = pipe.named_in(colour);
        QWidget area;
        area.setStyleSheet(QStringLiteral("QWidget { background: white; }"));
        auto *layout = new QVBoxLayout(&area);
        auto *card = new ToolCard(colour, QStringLiteral("x"), QStringLiteral("T"), QStringLiteral("d"));
        layout->addWidget(card);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QImage image = card->grab().toImage();
        // (18, 35) lies on the tile and (8, 35) beside it, as in the looks test.
        QCOMPARE(QColor(image.pixel(18, 35)), tile);
        QCOMPARE(QColor(image.pixel(8, 35)), QColor(Qt::white));  // the card around the tile
        QVERIFY(!pipe.was_read());
        QCOMPARE(card->icon_bg_color, colour);  // the card's field keeps what the catalogue said
    }

    // Each row gives the catalogue's sections and which section should be current once the video
    // request goes out.
    void video_card_data()
    {
        QTest::addColumn<QStringList>("nav");
        QTest::addColumn<QString>("section_after");
        QTest::newRow("switches to the player entry")
            << QStringList{QStringLiteral("会员登录区域"), QStringLiteral("视频区"), QStringLiteral("播放页")}
            << QStringLiteral("播放页");
        QTest::newRow("no player entry: section stays, request still sent")
            << QStringList{QStringLiteral("会员登录区域"), QStringLiteral("视频区")} << QStringLiteral("视频区");
    }
    void video_card()
    {
        QFETCH(QStringList, nav);
        QFETCH(QString, section_after);
        FaultServer server;
        // Points the data service at the fake server for this test.
        DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
        // Cleared so the catalogue comes from this server and not from an earlier test's cache.
        cache_manager().clear();
        // Nothing listens there, so a player that starts loading fails fast.
        const QString video = QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(FaultServer::closed_port());
        serve_catalogue(server, nav, video);

        ToolboxApp window;
        window.show();
        // The first wait covers the initial catalogue load. After selecting "视频区", the second wait
        // covers that section's content.
        QVERIFY(testsupport::wait_for_catalogue(window));
        window.on_nav_clicked(entry(window, QStringLiteral("视频区")), QStringLiteral("视频区"));
        QVERIFY(testsupport::wait_for_catalogue(window));
        const QList<ToolCard *> cards = window.content_container->findChildren<ToolCard *>();
        // The video section holds exactly the one card `serve_catalogue` put there.
        QCOMPARE(cards.size(), 1);

        QSignalSpy played(&video_signal_emitter(), &VideoSignalEmitter::play_video_signal);
        QString section_at_emit;
        // Records the current section at the moment the signal is emitted. This shows the section
        // switch happens before the request goes out.
        connect(&video_signal_emitter(), &VideoSignalEmitter::play_video_signal, &window,
                [&] { section_at_emit = window.current_nav_text.value_or(QString()); });
        // A press alone triggers the card's action.
        QTest::mousePress(cards.first(), Qt::LeftButton);

        // Exactly one request, carrying the card's address unchanged.
        QCOMPARE(played.count(), 1);
        QCOMPARE(played.first().first().toString(), video);
        QCOMPARE(section_at_emit, section_after);  // the switch comes before the request
        QCOMPARE(window.current_nav_text, std::optional<QString>(section_after));
        QCOMPARE(window.current_button.data(), entry(window, section_after));
        window.update_content(QStringLiteral("视频区"));  // stops any playback before the window goes
        cache_manager().clear();
    }

    // A video card whose parent is a plain widget, with no toolbox window above it.
    void video_card_outside_a_window()
    {
        QSignalSpy played(&video_signal_emitter(), &VideoSignalEmitter::play_video_signal);
        QWidget holder;
        auto *card = new ToolCard(QStringLiteral("#000"), QStringLiteral("🎬"), QStringLiteral("视频"),
                                  QStringLiteral("d"), QStringLiteral("video"), QStringLiteral("http://v/a.mp4"), &holder);
        QStringList lines;
        {
            StdoutCapture capture;
            // Called directly instead of clicking. With no main window found, it prints one line
            // and emits nothing.
            card->handle_click_action();
            lines = capture.lines();
        }
        QCOMPARE(played.count(), 0);
        QCOMPARE(lines, QStringList{QStringLiteral("无法找到主窗口实例")});
    }
};

// QTEST_MAIN creates an application, which the widget tests need.
QTEST_MAIN(ToolCardTest)
#include "test_tool_card.moc"
