#include "widgets/tool_card.h"

#include <exception>

#include <QColor>
#include <QDesktopServices>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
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

// The emoji label. Measuring an emoji can be dear: where the emoji font is a colour bitmap
// font, FreeType decodes the glyph's picture for every measurement, and every card measures
// its own emoji for the tile's layout. The sizes depend only on the text, the font and the
// label's margins, so each such combination is measured once per process. It stays a QLabel
// in every other respect, and to style sheets.
class IconLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override { return measured(false); }
    QSize minimumSizeHint() const override { return measured(true); }

private:
    QSize measured(bool minimum) const
    {
        ensurePolished();  // the style sheet's font first, as QLabel does
        const QMargins margins = contentsMargins();
        // The catalogue's text goes last and is never run through arg(), so no "%1" in it can
        // change the key.
        const QString key = QStringLiteral("%1|%2,%3,%4,%5|%6|%7|")
                                .arg(minimum ? QLatin1Char('m') : QLatin1Char('s'))
                                .arg(margins.left())
                                .arg(margins.top())
                                .arg(margins.right())
                                .arg(margins.bottom())
                                .arg(frameWidth())
                                .arg(margin())
            + font().key() + QLatin1Char('|') + text();
        // Widgets live on the GUI thread only, so one unguarded table serves.
        static QHash<QString, QSize> sizes;
        const auto found = sizes.constFind(key);
        if (found != sizes.constEnd())
            return *found;
        const QSize size = minimum ? QLabel::minimumSizeHint() : QLabel::sizeHint();
        sizes.insert(key, size);
        return size;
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

    main_widget = new QWidget(this);
    auto *main_layout = new QHBoxLayout(main_widget);
    main_layout->setContentsMargins(16, 11, 16, 11);
    main_layout->setSpacing(12);
    main_layout->setAlignment(Qt::AlignVCenter);

    icon_container = new QWidget(main_widget);
    icon_container->setFixedSize(TILE_SIZE, TILE_SIZE);
    auto *icon_layout = new QVBoxLayout(icon_container);
    icon_layout->setContentsMargins(0, 0, 0, 0);
    icon_layout->setAlignment(Qt::AlignCenter);
    icon_label = new IconLabel(icon_emoji, icon_container);
    icon_label->setAlignment(Qt::AlignCenter);
    icon_layout->addWidget(icon_label);

    text_widget = new QWidget(main_widget);
    auto *text_layout = new QVBoxLayout(text_widget);
    text_layout->setContentsMargins(0, 0, 0, 0);
    text_layout->setSpacing(6);
    text_layout->setAlignment(Qt::AlignTop);
    title_label = new QLabel(title, text_widget);
    desc_label = new QLabel(shortened_description(description), text_widget);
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

void ToolCard::enterEvent(QEvent *event)
{
    QPushButton::enterEvent(event);
    if (!longer_than_short_form(description))
        return;
    QToolTip::showText(mapToGlobal(TOOLTIP_ANCHOR), tooltip_lines(description), this);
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
