#include "widgets/tool_card.h"

#include <exception>

#include <QColor>
#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QHash>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include "app/config.h"
#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "app/video_signal_emitter.h"
#include "catalogue/models.h"
#include "common/diagnostics.h"
#include "common/web_address.h"
#include "widgets/outside_text.h"
#include "widgets/viewer_dialogs.h"

namespace {

constexpr int CARD_WIDTH = 250;
constexpr int CARD_HEIGHT = 70;
constexpr int TILE_SIZE = 48;
constexpr int DESC_MAX_HEIGHT = 40;
constexpr int SHORT_DESCRIPTION_LENGTH = 11;
constexpr int TOOLTIP_LINE_LENGTH = 15;
// Where the tooltip appears, in the card's own coordinates: 10 px above its bottom-left corner.
const QPoint TOOLTIP_ANCHOR(0, 60);

const QString MAIN_WIDGET_STYLE = QStringLiteral("background: transparent; border: none;");
const QString TILE_STYLE = QStringLiteral("background: %1; border-radius: 8px;");
const QString DEFAULT_TILE_COLOUR = QStringLiteral("#000000");
const QString ICON_STYLE = QStringLiteral("font-size: 20px; color: white; background: transparent;");
const QString TEXT_BLOCK_STYLE = QStringLiteral("background: transparent;");
const QString TITLE_STYLE = QStringLiteral(
    "font-size: 16px; font-weight: bold; color: #000000; background: transparent;");
const QString DESC_STYLE = QStringLiteral("font-size: 13px; color: #666666; background: transparent;");

// The tooltip's first line on a card a search found by pinyin, before the matched characters.
const QString PINYIN_MATCH_NOTE = QStringLiteral("拼音匹配：");

// What a failure that carries no text of its own reports.
const QString UNKNOWN_ERROR = QStringLiteral("未知错误");

// UTF-16 index just past `count` code points of `text` counted from `from`, or the text's
// length when fewer are left. A surrogate pair is one character, so an emoji outside the basic
// plane is never cut in half.
int advance_code_points(const QString &text, int from, int count)
{
    int index = from;
    while (count > 0 && index < text.size()) {
        const bool pair = text.at(index).isHighSurrogate() && index + 1 < text.size()
            && text.at(index + 1).isLowSurrogate();
        index += pair ? 2 : 1;
        --count;
    }
    return index;
}

bool longer_than_short_form(const QString &description)
{
    return advance_code_points(description, 0, SHORT_DESCRIPTION_LENGTH) < description.size();
}

QString shortened_description(const QString &description)
{
    if (!longer_than_short_form(description))
        return description;
    return description.left(advance_code_points(description, 0, SHORT_DESCRIPTION_LENGTH))
        + QStringLiteral("...");
}

QString tooltip_lines(const QString &description)
{
    QStringList lines;
    for (int start = 0; start < description.size();) {
        const int end = advance_code_points(description, start, TOOLTIP_LINE_LENGTH);
        lines << description.mid(start, end - start);
        start = end;
    }
    return lines.join(QLatin1Char('\n'));
}

// The tile's colour goes into a style sheet, so only a colour may: a value such as
// "#000; background-image: url(/dev/stdin)" would add a rule that reads a local file. Accepted:
// hex forms and colour names (as QColor reads them), and rgb(), rgba(), hsv(), hsva(), hsl() and
// hsla() of plain numbers. Anything else gets the default colour.
QString tile_colour(const QString &value)
{
    static const QRegularExpression NAME_OR_HEX(QStringLiteral("^#?[A-Za-z0-9]+$"));
    static const QRegularExpression FUNCTION(
        QStringLiteral("^(rgb|rgba|hsv|hsva|hsl|hsla)\\(\\s*[0-9.]+%?(\\s*,\\s*[0-9.]+%?){2,3}\\s*\\)$"),
        QRegularExpression::CaseInsensitiveOption);
    if ((NAME_OR_HEX.match(value).hasMatch() && QColor::isValidColor(value)) || FUNCTION.match(value).hasMatch())
        return value;
    return DEFAULT_TILE_COLOUR;
}

QString error_text(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// An inner widget of the card that shows no background of its own. Every inner widget's sheet
// makes it transparent and borderless, yet the style-sheet style still marks each one to have
// its background drawn, and so fills it with a transparent brush, through a rounded clip, on
// every paint of every card. Once the widget is polished that mark is dropped: the pixels are
// the same, and a page of cards paints noticeably faster. A later repolish sets it again,
// which costs time and changes nothing else. No Q_OBJECT: to style sheets this is its base
// class.
template <typename Base>
class SeeThrough : public Base {
public:
    using Base::Base;

protected:
    bool event(QEvent *event) override
    {
        const bool handled = Base::event(event);
        if (event->type() == QEvent::Polish)
            this->setAttribute(Qt::WA_StyledBackground, false);
        return handled;
    }
};

// The emoji label. An emoji is dear to lay out: where the emoji font is a colour bitmap font
// late in fontconfig's fallback list, every layout of the text first asks each earlier font,
// one by one, whether it has the character (some 60 µs on Linux), and every card measures its
// emoji for the tile's layout and lays it out again to paint it. What each depends on is
// small (the text, the font, the label's size and margins), so both are done once per
// combination and per process. It stays a QLabel in every other respect, and to style sheets.
class IconLabel : public SeeThrough<QLabel> {
public:
    using SeeThrough<QLabel>::SeeThrough;

    QSize sizeHint() const override { return measured(false); }
    QSize minimumSizeHint() const override { return measured(true); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (const QImage *picture = colour_picture())
            QPainter(this).drawImage(0, 0, *picture);
        else
            QLabel::paintEvent(event);
    }

private:
    // Tables of a few KiB per emoji and size; a catalogue that somehow holds thousands of
    // them starts the table afresh now and then.
    static constexpr int MAX_ENTRIES = 512;

    // The parts of the label's state that decide what it measures or draws. Built for every
    // paint, so no strings are formatted for it.
    struct Key {
        char kind;  // 's' size hint, 'm' minimum size hint, 'p' picture
        QSize size;
        QMargins margins;
        int frame;
        int margin;
        int indent;
        int alignment;
        QFont font;
        QString text;

        bool operator==(const Key &other) const
        {
            return kind == other.kind && size == other.size && margins == other.margins && frame == other.frame
                && margin == other.margin && indent == other.indent && alignment == other.alignment
                && font == other.font && text == other.text;
        }
        friend uint qHash(const Key &key, uint seed)
        {
            uint hash = qHash(key.text, seed) ^ qHash(key.font, seed);
            for (int value : {int(key.kind), key.size.width(), key.size.height(), key.margins.left(), key.margins.top(),
                              key.margins.right(), key.margins.bottom(), key.frame, key.margin, key.indent, key.alignment})
                hash = hash * 31 + uint(value);
            return hash;
        }
    };

    // The size is part of a picture's key only: the hints do not depend on it.
    Key key(char kind) const
    {
        return Key{kind, kind == 'p' ? size() : QSize(), contentsMargins(), frameWidth(), margin(), indent(),
                   int(alignment()), font(), text()};
    }

    QSize measured(bool minimum) const
    {
        ensurePolished();  // the style sheet's font first, as QLabel does
        // Widgets live on the GUI thread only, so one unguarded table serves.
        static QHash<Key, QSize> sizes;
        const Key key = this->key(minimum ? 'm' : 's');
        const auto found = sizes.constFind(key);
        if (found != sizes.constEnd())
            return *found;
        if (sizes.size() >= MAX_ENTRIES)
            sizes.clear();
        const QSize size = minimum ? QLabel::minimumSizeHint() : QLabel::sizeHint();
        sizes.insert(key, size);
        return size;
    }

    // What the label draws, as a transparent picture of its own size, where that picture can
    // stand in for the drawing. QLabel draws plain text with the painter's drawText, in its
    // contents rectangle when it has no margin, indent or frame, aligned and with the text's
    // direction forced. When every glyph of the text is a colour bitmap, the result is the
    // same whatever the pen and whatever lies beneath, which blends the glyphs as this
    // picture blends: then the picture laid at the label's origin gives exactly the pixels
    // the label's own drawing would. Otherwise (letters, a mix, rich text, a scaling screen)
    // null, and the label draws itself. Finding out takes two drawings, so a text is first
    // drawn as usual and only looked into when it comes again: a page whose emoji are all
    // different costs what it did.
    const QImage *colour_picture() const
    {
        const bool plain = textFormat() == Qt::PlainText
            || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
        if (!plain || wordWrap() || !isEnabled() || margin() != 0 || indent() > 0 || frameWidth() != 0
            || devicePixelRatioF() != 1.0)
            return nullptr;
        struct Picture {
            bool looked_into = false;
            QImage image;  // null: the label draws itself
        };
        static QHash<Key, Picture> pictures;
        const Key key = this->key('p');
        const auto found = pictures.find(key);
        if (found == pictures.end()) {
            if (pictures.size() >= MAX_ENTRIES)
                pictures.clear();
            pictures.insert(key, Picture());
            return nullptr;
        }
        if (!found->looked_into) {
            found->looked_into = true;
            const QImage black = drawn(Qt::black);
            if (black == drawn(Qt::white))
                found->image = black;
        }
        return found->image.isNull() ? nullptr : &found->image;
    }

    QImage drawn(Qt::GlobalColor pen) const
    {
        const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        const int flags = int(QStyle::visualAlignment(direction, alignment()))
            | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font());
        painter.setPen(pen);
        painter.drawText(contentsRect(), flags, text());
        return image;
    }
};

}  // namespace

ToolCard::ToolCard(const QString &icon_bg_color, const QString &icon_emoji, const QString &title,
                   const QString &description, const QString &action_type,
                   const QString &action_value, QWidget *parent)
    : QPushButton(parent), icon_bg_color(icon_bg_color), icon_emoji(icon_emoji), title(title),
      description(description), action_type(action_type), action_value(action_value)
{
    setup_ui();
}

void ToolCard::setup_ui()
{
    setObjectName(QStringLiteral("ToolCard"));
    setFixedSize(CARD_WIDTH, CARD_HEIGHT);

    // Every widget is made with its parent and the sheets come last, from the card down. A
    // sheet set on a widget that already has styled children, or a styled child added to a
    // styled parent, makes Qt polish it again at once; in this order no widget of the card is
    // polished while it is built, and each is polished once when first shown.
    auto *card_layout = new QHBoxLayout(this);
    card_layout->setContentsMargins(0, 0, 0, 0);

    main_widget = new SeeThrough<QWidget>(this);
    auto *main_layout = new QHBoxLayout(main_widget);
    main_layout->setContentsMargins(16, 11, 16, 11);
    main_layout->setSpacing(12);
    main_layout->setAlignment(Qt::AlignVCenter);

    icon_container = new QWidget(main_widget);
    icon_container->setFixedSize(TILE_SIZE, TILE_SIZE);
    auto *icon_layout = new QVBoxLayout(icon_container);
    icon_layout->setContentsMargins(0, 0, 0, 0);
    icon_layout->setAlignment(Qt::AlignCenter);
    icon_label = outside_text::plain_label(new IconLabel(icon_emoji, icon_container));
    icon_label->setAlignment(Qt::AlignCenter);
    icon_layout->addWidget(icon_label);

    text_widget = new SeeThrough<QWidget>(main_widget);
    auto *text_layout = new QVBoxLayout(text_widget);
    text_layout->setContentsMargins(0, 0, 0, 0);
    text_layout->setSpacing(6);
    text_layout->setAlignment(Qt::AlignTop);
    title_label = outside_text::plain_label(new SeeThrough<QLabel>(title, text_widget));
    desc_label = outside_text::plain_label(new SeeThrough<QLabel>(shortened_description(description), text_widget));
    desc_label->setWordWrap(true);
    desc_label->setMaximumHeight(DESC_MAX_HEIGHT);
    text_layout->addWidget(title_label);
    text_layout->addWidget(desc_label);
    text_layout->addStretch();

    main_layout->addWidget(icon_container);
    main_layout->addWidget(text_widget, 1);
    card_layout->addWidget(main_widget);

    for (QWidget *widget : {static_cast<QWidget *>(this), main_widget, icon_container,
                            static_cast<QWidget *>(icon_label), text_widget,
                            static_cast<QWidget *>(title_label), static_cast<QWidget *>(desc_label)})
        widget->setMouseTracking(true);

    setStyleSheet(config::STYLES.value(QStringLiteral("tool_card")));
    main_widget->setStyleSheet(MAIN_WIDGET_STYLE);
    icon_container->setStyleSheet(TILE_STYLE.arg(tile_colour(icon_bg_color)));
    icon_label->setStyleSheet(ICON_STYLE);
    text_widget->setStyleSheet(TEXT_BLOCK_STYLE);
    title_label->setStyleSheet(TITLE_STYLE);
    desc_label->setStyleSheet(DESC_STYLE);
}

QSize ToolCard::sizeHint() const
{
    return QSize(CARD_WIDTH, CARD_HEIGHT);
}

QSize ToolCard::minimumSizeHint() const
{
    return sizeHint();
}

QString ToolCard::tooltip_text() const
{
    QStringList parts;
    if (!m_pinyin_match.isEmpty())
        parts << PINYIN_MATCH_NOTE + m_pinyin_match;
    if (longer_than_short_form(description))
        parts << tooltip_lines(description);
    return parts.join(QLatin1Char('\n'));
}

void ToolCard::enterEvent(QEvent *event)
{
    QPushButton::enterEvent(event);
    const QString text = tooltip_text();
    if (text.isEmpty())
        return;
    QToolTip::showText(mapToGlobal(TOOLTIP_ANCHOR), outside_text::tooltip(text), this);
}

void ToolCard::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    QToolTip::hideText();
}

void ToolCard::mousePressEvent(QMouseEvent *event)
{
    // The button's own press handling is skipped on purpose: no pressed look, no clicked().
    if (event->button() == Qt::LeftButton) {
        handle_click_action();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void ToolCard::handle_click_action()
{
    if (action_value.isEmpty())
        return;

    if (action_type == QLatin1String("link")) {
        open_link();
    } else if (action_type == QLatin1String("image")) {
        try {
            show_image_dialog(action_value, title, this);
        } catch (const std::exception &error) {
            diag::line(QStringLiteral("图片弹窗创建失败: ") + error_text(error));
        } catch (...) {
            diag::line(QStringLiteral("图片弹窗创建失败: ") + UNKNOWN_ERROR);
        }
    } else if (action_type == QLatin1String("video")) {
        play_video();
    } else if (action_type == QLatin1String("download")) {
        handle_download();
    } else if (action_type == QLatin1String("text")) {
        try {
            show_text_dialog(action_value, title, this);
        } catch (const std::exception &error) {
            diag::line(QStringLiteral("文本弹窗创建失败: ") + error_text(error));
        } catch (...) {
            diag::line(QStringLiteral("文本弹窗创建失败: ") + UNKNOWN_ERROR);
        }
    }
}

void ToolCard::open_link()
{
    // The catalogue comes from a remote host, and the desktop's handler would also run local
    // programs (file:, UNC paths, custom schemes): only web and mail addresses go to it.
    if (web_address::check(action_value, web_address::Use::Open))
        QDesktopServices::openUrl(QUrl(action_value, QUrl::TolerantMode));
}

void ToolCard::play_video()
{
    try {
        ToolboxApp *window = nullptr;
        for (QWidget *ancestor = parentWidget(); ancestor && !window; ancestor = ancestor->parentWidget())
            window = qobject_cast<ToolboxApp *>(ancestor);
        if (!window) {
            diag::line(QStringLiteral("无法找到主窗口实例"));
            return;
        }

        // Switching sections schedules this card for deletion; the address is taken first so
        // nothing below reads the card.
        const QString video_url = action_value;
        const QList<NavigationButton *> entries = window->nav_buttons;
        for (NavigationButton *entry : entries) {
            if (entry && entry->text == sections::PLAYER) {
                window->on_nav_clicked(entry, sections::PLAYER);
                break;
            }
        }
        emit video_signal_emitter().play_video_signal(video_url);
    } catch (const std::exception &error) {
        diag::line(QStringLiteral("跳转到播放页失败: ") + error_text(error));
    } catch (...) {
        diag::line(QStringLiteral("跳转到播放页失败: ") + UNKNOWN_ERROR);
    }
}
