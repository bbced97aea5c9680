// The navigation panel of the main window: brand header, scrolling entries, help card.
#include <utility>

#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QUrl>
#include <QtMath>
#include <QVBoxLayout>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "catalogue/services.h"
#include "common/app_files.h"
#include "common/web_address.h"
#include "sections/loading_hint.h"

namespace {

constexpr int PANEL_WIDTH = 300;
constexpr int LOGO_SIZE = 50;
constexpr int LOGO_RADIUS = 8;
// The panel's sheet gives every widget in it, the panel included, a 5 px margin, so the panel
// paints 5 px inside its edges, with 12 px rounded corners. The foot of the panel's layout stays
// clear of both, so the last separator is drawn on the panel, above its rounded bottom, not on
// the window beneath it.
constexpr int PANEL_SHEET_MARGIN = 5;
constexpr int PANEL_RADIUS = 12;

// The brand title: 24 px where it fits, smaller where it does not, down to this.
const QString BRAND_NAME = QStringLiteral("Qorvane跨境工具箱");
constexpr int BRAND_TITLE_PX = 24;
constexpr int BRAND_TITLE_FLOOR_PX = 16;

const QString PANEL_STYLE = QStringLiteral(
    "QWidget { background: #1e2b3d; border-radius: 12px; margin: 5px; }");

// The bar's margin is cleared, or the panel's 5 px margin on every widget would leave nothing of
// its 6 px.
const QString SCROLL_STYLE = QStringLiteral(
    "QScrollArea { border: none; background: transparent; }"
    "QScrollBar:vertical { width: 6px; background: transparent; margin: 0px; }"
    "QScrollBar::handle:vertical { background: #4a5568; min-height: 30px; border-radius: 3px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }");

const QString ENTRY_STYLE = QStringLiteral(
    "NavigationButton {"
    " background: transparent; border: none; text-align: left; padding: 12px 20px 12px 20px;"
    " color: #ffffff; font-size: 14px; font-weight: normal; border-radius: 6px;"
    " margin: 2px 15px 2px 15px; }"
    "NavigationButton:hover { background: #2a3a5f; color: #ffffff; border-radius: 6px; }"
    "NavigationButton:checked { background: #3b82f6; color: #ffffff; font-weight: 500; border-radius: 6px; }"
    "NavigationButton:checked QLabel { color: #ffffff; }");

const QString CONTACT_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background: #708090; color: white; border: none; border-radius: 6px;"
    " padding: 4px 8px 4px 8px; font-size: 12px; font-weight: bold; min-height: 25px; margin-top: 1px; }"
    "QPushButton:hover { background: #2563eb; }"
    "QPushButton:pressed { background: #1d4ed8; }");

QFrame *make_separator()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("background-color: #374151; height: 1px;"));
    return line;
}

// The logo scaled into a 50 x 50 rounded tile, or no picture when the file does not load.
QPixmap rounded_logo()
{
    QPixmap logo;
    const QString path = QDir(app_files::data_dir()).filePath(QStringLiteral("image/tool/logo.png"));
    if (!logo.load(path))
        return {};
    QPixmap tile(LOGO_SIZE, LOGO_SIZE);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(0, 0, LOGO_SIZE, LOGO_SIZE, LOGO_RADIUS, LOGO_RADIUS);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, logo.scaled(LOGO_SIZE, LOGO_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return tile;
}

// The two lines of the brand title. The name keeps its colour and weight and takes the largest
// size from 24 px down that fits the room the header leaves it, so it is never cut.
class BrandTitle : public QLabel {
public:
    BrandTitle()
    {
        setTextFormat(Qt::RichText);
        show_name_at(BRAND_TITLE_PX);
    }

    // The header gives the title the room that is left beside the logo, whatever its text wants.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        int size = BRAND_TITLE_PX;
        while (size > BRAND_TITLE_FLOOR_PX && name_width(size) > contentsRect().width())
            --size;
        show_name_at(size);
    }

private:
    static QString text_at(int name_px)
    {
        return QStringLiteral("<span style='font-weight:bold; color:#ffffff; font-size:%1px;'>")
                   .arg(name_px)
            + BRAND_NAME
            + QStringLiteral("</span><br><span style='font-weight:normal; color:#9ca3af; font-size:12px;'>"
                             "探索无限可能</span>");
    }

    // The name's width as the label lays it out, at `name_px`.
    int name_width(int name_px) const
    {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(font());
        document.setHtml(QStringLiteral("<span style='font-weight:bold; font-size:%1px;'>").arg(name_px) + BRAND_NAME
                         + QStringLiteral("</span>"));
        return qCeil(document.idealWidth());
    }

    void show_name_at(int name_px)
    {
        if (name_px == m_name_px)
            return;
        m_name_px = name_px;
        setText(text_at(name_px));
    }

    int m_name_px = 0;
};

QWidget *make_brand_header()
{
    auto *header = new QWidget;
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(1);

    auto *logo_label = new QLabel;
    const QPixmap logo = rounded_logo();
    if (logo.isNull())
        logo_label->setText(QStringLiteral("Q"));
    else
        logo_label->setPixmap(logo);
    logo_label->setStyleSheet(QStringLiteral(
        "background: transparent; border-radius: 8px; min-width: 50px; max-width: 50px;"
        " min-height: 50px; max-height: 50px; qproperty-alignment: AlignCenter;"));
    logo_label->setAlignment(Qt::AlignCenter);
    logo_label->setFixedSize(150, 150);

    auto *title = new BrandTitle;
    title->setStyleSheet(QStringLiteral("background: transparent;"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    layout->addWidget(logo_label);
    layout->addWidget(title);
    return header;
}

}  // namespace

void ToolboxApp::create_navigation_container(QHBoxLayout *main_layout)
{
    auto *panel = new QWidget;
    panel->setFixedWidth(PANEL_WIDTH);
    panel->setStyleSheet(PANEL_STYLE);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, PANEL_SHEET_MARGIN + PANEL_RADIUS);
    layout->setSpacing(0);

    layout->addWidget(make_brand_header());
    layout->addWidget(make_separator());
    layout->addSpacing(2);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(SCROLL_STYLE);
    auto *list = new QWidget;
    auto *list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->setSpacing(0);

    nav_buttons.clear();
    list_layout->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    nav_list_layout = list_layout;
    nav_scroll_area = scroll;
    // The entries come with the navigation items; until then the list shows that it waits.
    if (!DataService::request_nav_items(this, counted<NavItemList>([this](const NavItemList &items) {
            add_nav_entries(items);
        })))
        new LoadingHint(scroll);

    layout->addWidget(create_help_widget());
    layout->addWidget(make_separator());
    main_layout->addWidget(panel);
}

void ToolboxApp::add_nav_entries(const NavItemList &items)
{
    LoadingHint::dismiss(nav_scroll_area);
    for (const NavItem &item : items) {
        auto *button = new NavigationButton(item.text, item.svg_icon);
        const QString text = item.text;
        connect(button, &QPushButton::clicked, this, [this, button, text] { on_nav_clicked(button, text); });
        button->setStyleSheet(ENTRY_STYLE);
        // Above the stretch that keeps the entries at the top.
        nav_list_layout->insertWidget(nav_list_layout->count() - 1, button);
        nav_buttons.append(button);
        if (text == sections::HOME) {
            button->setChecked(true);
            current_button = button;
        }
    }
    nav_entries_ready = true;
    const QStringList waiting = std::exchange(play_requests_waiting, {});
    for (const QString &video_url : waiting)
        on_video_play_requested(video_url);
}

QWidget *ToolboxApp::create_help_widget()
{
    auto *outer = new QWidget;
    outer->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    auto *outer_layout = new QVBoxLayout(outer);
    outer_layout->setContentsMargins(20, 5, 20, 5);
    outer_layout->setSpacing(10);

    auto *card = new QWidget;
    card->setStyleSheet(QStringLiteral("QWidget { background: #2a3a5f; border-radius: 8px; }"));
    auto *card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(15, 15, 15, 15);
    card_layout->setSpacing(1);

    auto *title = new QLabel(QStringLiteral("需要帮助 ❓"));
    title->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: #ffffff; padding-bottom: 1px;"));
    auto *text = new QLabel(QStringLiteral("如果遇到访问权限问题<br>请联系社群小助手~"));
    text->setStyleSheet(QStringLiteral("font-size: 13px; color: #cbd5e0;"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft);

    auto *contact = new QPushButton(QStringLiteral("联系客服"));
    contact->setCursor(Qt::PointingHandCursor);
    contact->setStyleSheet(CONTACT_BUTTON_STYLE);
    // Kept from the first answer for the rest of the run, like the rest of the panel. A click
    // before the answer has come opens the address once it is there. Only a web or mail address
    // goes to the desktop; without an address the button opens nothing.
    const auto open_contact = [](const QString &contact_url) {
        if (!contact_url.isEmpty() && web_address::check(contact_url, web_address::Use::Open))
            QDesktopServices::openUrl(QUrl(contact_url, QUrl::TolerantMode));
    };
    connect(contact, &QPushButton::clicked, this, [this, open_contact] {
        if (contact_url)
            open_contact(*contact_url);
        else
            contact_click_waiting = true;
    });
    DataService::request_contact_url(this, counted<QString>([this, open_contact](const QString &url) {
        contact_url = url;
        if (std::exchange(contact_click_waiting, false))
            open_contact(url);
    }));

    card_layout->addWidget(title);
    card_layout->addWidget(text);
    card_layout->addWidget(contact);
    outer_layout->addWidget(card);
    return outer;
}
