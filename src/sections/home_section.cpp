// The home section: search bar, poster banner, featured cards and notice board.
#include <exception>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "app/config.h"
#include "app/toolbox_app.h"
#include "catalogue/services.h"
#include "common/diagnostics.h"
#include "sections/card_grid.h"
#include "sections/loading_hint.h"
#include "sections/search_status.h"

namespace {

constexpr int SEARCH_SPACING_AFTER = 10;
constexpr int POSTER_WIDTH = 820;
constexpr int POSTER_HEIGHT = 300;
constexpr int POSTER_SPACING_AFTER = 20;
constexpr int CARDS_AREA_HEIGHT = 180;
constexpr int NOTICE_HEIGHT = 180;
constexpr int BLOCK_SPACING = 5;
constexpr int SEARCH_INPUT_WIDTH = 300;
constexpr int SEARCH_STATUS_WIDTH = 80;
// Up to two rows of three fit the 180 px area; only a third row needs the scroll bar.
constexpr int CARDS_WITHOUT_SCROLLING = 6;

const QString SEARCH_INPUT_STYLE = QStringLiteral(
    "QLineEdit { padding: 8px 12px; border: 2px solid #e0e0e0; border-radius: 8px;"
    " font-size: 14px; background: white; }"
    "QLineEdit:focus { border-color: #165dff; }");
const QString POSTER_EMPTY_STYLE = QStringLiteral(
    "background: #f5f7fa; border-radius: 12px; border: 1px solid #e0e0e0;");
const QString POSTER_FILLED_STYLE = QStringLiteral(
    "background: transparent; border-radius: 12px; border: none;");
const QString CARDS_AREA_STYLE = QStringLiteral("QScrollArea { border: none; background: transparent; }");
const QString NOTICE_BOARD_STYLE = QStringLiteral("QWidget { background: #f8f9fa; border-radius: 12px; }");
const QString NOTICE_TITLE_STYLE = QStringLiteral(
    "font-size: 16px; font-weight: bold; color: #333333; padding-bottom: 5px;"
    " border-bottom: 2px solid #f0f0f0;");
// The board's own QWidget rule would reach its scroll bar; the content area's one look for
// scroll bars (6 px on #f0f0f0, a #c0c0c0 handle with a 3 px radius) is set again nearer.
const QString NOTICE_SCROLL_STYLE = QStringLiteral("QScrollArea { border: none; background: transparent; }");
const QString NOTICE_TEXT_STYLE = QStringLiteral("font-size: 13px; color: #666666;");

// A failure inside the poster request, carrying the text of its diagnostic line.
struct PosterFailure : std::exception {
    explicit PosterFailure(const char *text) : text(text) {}
    const char *what() const noexcept override { return text; }
    const char *text;
};

void show_poster(QLabel *banner, const QPixmap &poster)
{
    // Covers the whole banner; the centred label cuts what overhangs equally on both sides.
    banner->setPixmap(poster.scaled(POSTER_WIDTH, POSTER_HEIGHT, Qt::KeepAspectRatioByExpanding,
                                    Qt::SmoothTransformation));
    banner->setAlignment(Qt::AlignCenter);
    banner->setStyleSheet(POSTER_FILLED_STYLE);
}

}  // namespace

void ToolboxApp::create_home_content()
{
    create_search_section();
    content_layout->addSpacing(SEARCH_SPACING_AFTER);

    poster_label = new QLabel;
    poster_label->setFixedSize(POSTER_WIDTH, POSTER_HEIGHT);
    poster_label->setAlignment(Qt::AlignCenter);
    poster_label->setStyleSheet(POSTER_EMPTY_STYLE);
    poster_label->setText(QString());
    // In the page before its request starts, so that an address that comes later finds the
    // banner that asked for it still shown.
    content_layout->addWidget(poster_label);
    if (!poster_pixmap.isNull()) {
        show_poster(poster_label, poster_pixmap);
    } else {
        if (!poster_network_manager) {
            poster_network_manager = new QNetworkAccessManager(this);
            connect(poster_network_manager, &QNetworkAccessManager::finished, this,
                    &ToolboxApp::on_poster_loaded);
        }
        load_poster_image();
    }
    content_layout->addSpacing(POSTER_SPACING_AFTER);

    create_tool_cards_scroll_area();
    content_layout->addSpacing(BLOCK_SPACING);
    create_notice_column();
    content_layout->addSpacing(BLOCK_SPACING);
}

void ToolboxApp::create_search_section()
{
    auto *bar = new QWidget;
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    search_input = new QLineEdit;
    search_input->setPlaceholderText(QStringLiteral("🔍 搜索教程、工具或文档..."));
    search_input->setFixedWidth(SEARCH_INPUT_WIDTH);
    search_input->setStyleSheet(SEARCH_INPUT_STYLE);

    search_status_label = new QLabel;
    search_status_label->setFixedWidth(SEARCH_STATUS_WIDTH);
    search_status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    search_status::show(search_status_label, search_status::State::Neutral);

    layout->addWidget(search_input);
    layout->addWidget(search_status_label);
    layout->addStretch();

    connect(search_input, &QLineEdit::textChanged, this, &ToolboxApp::on_search_text_changed);
    content_layout->addWidget(bar);
}

void ToolboxApp::create_tool_cards_scroll_area()
{
    cards_scroll_area = new QScrollArea;
    cards_scroll_area->setWidgetResizable(true);
    cards_scroll_area->setFixedHeight(CARDS_AREA_HEIGHT);
    cards_scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    cards_scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cards_scroll_area->setStyleSheet(CARDS_AREA_STYLE);

    scroll_content = new QWidget;
    scroll_layout = new QVBoxLayout(scroll_content);
    scroll_layout->setContentsMargins(0, 0, 5, 0);
    scroll_layout->setSpacing(0);

    cards_grid_widget = new CardGrid;
    cards_grid_layout = cards_grid_widget->grid_layout();
    cards_grid_widget->watch(cards_scroll_area);

    scroll_layout->addWidget(cards_grid_widget);
    scroll_layout->addStretch();
    cards_scroll_area->setWidget(scroll_content);
    content_layout->addWidget(cards_scroll_area);

    fill_featured_cards_with_home_cards();
}

void ToolboxApp::fill_featured_cards_with_home_cards()
{
    // Whatever filling was asked for last stands; an answer still on its way for an earlier one
    // is dropped when it comes.
    const int fill = ++featured_fill;
    QPointer<QScrollArea> area = cards_scroll_area;
    const bool now = DataService::request_remote_tool_cards(
        this, sections::HOME, counted<ToolCardList>([this, fill, area](const ToolCardList &cards) {
            // A search, or a page that was left, came in between: the answer only fills the cache.
            if (fill != featured_fill || !still_shown(area))
                return;
            LoadingHint::dismiss(area);
            display_tool_cards(cards);
        }));
    if (!now && area) {
        // The area shows that it waits, not what it showed before.
        display_tool_cards({});
        new LoadingHint(area);
    }
}

void ToolboxApp::display_tool_cards(const ToolCardList &cards)
{
    // Nothing to fill once the page is gone.
    if (!cards_grid_widget || !cards_scroll_area)
        return;
    LoadingHint::dismiss(cards_scroll_area);

    cards_grid_widget->set_cards(cards);
    cards_scroll_area->setVerticalScrollBarPolicy(cards.size() > CARDS_WITHOUT_SCROLLING
                                                      ? Qt::ScrollBarAsNeeded
                                                      : Qt::ScrollBarAlwaysOff);
    card_grid::lay_out_now(cards_scroll_area, cards_grid_widget);
    cards_scroll_area->ensureVisible(0, 0);
}

void ToolboxApp::create_notice_column()
{
    auto *board = new QWidget;
    board->setFixedHeight(NOTICE_HEIGHT);
    board->setStyleSheet(NOTICE_BOARD_STYLE);
    auto *layout = new QVBoxLayout(board);
    layout->setContentsMargins(20, 15, 20, 15);
    layout->setSpacing(5);

    auto *title = new QLabel(QStringLiteral("📢 系统公告"));
    title->setStyleSheet(NOTICE_TITLE_STYLE);

    auto *holder = new QWidget;
    auto *holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(0, 10, 0, 0);
    holder_layout->setSpacing(8);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(NOTICE_SCROLL_STYLE + config::content_scroll_bars());

    holder_layout->addWidget(scroll);
    holder_layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(holder);
    content_layout->addWidget(board);

    // The notice label is made with its text, whenever that comes: the scroll area measures
    // its widget once, and the board is laid out by that measure.
    QPointer<QWidget> shown_board = board;
    QPointer<QScrollArea> notice_area = scroll;
    const auto show_notice = [this, shown_board, notice_area](const QString &text) {
        if (!still_shown(shown_board) || !notice_area)
            return;
        LoadingHint::dismiss(notice_area);
        // Qt::AutoText: a notice that looks like markup is shown as rich text.
        auto *notice = new QLabel(text);
        notice->setStyleSheet(NOTICE_TEXT_STYLE);
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        notice->setTextFormat(Qt::AutoText);
        notice_area->setWidget(notice);
        notice_area->updateGeometry();
    };
    if (!DataService::request_remote_notice(this, counted<QString>(show_notice)))
        new LoadingHint(scroll);
}

void ToolboxApp::load_poster_image()
{
    // The address may still be on its way; the rest waits for it without holding the window.
    // Once it comes, the request goes on for the banner that asked, if that is still shown.
    QPointer<QLabel> banner = poster_label;
    DataService::request_poster_image_url(this, counted<QString>([this, banner](const QString &url) {
        if (banner && banner == poster_label && still_shown(banner))
            request_poster(url);
    }));
}

void ToolboxApp::request_poster(const QString &url)
{
    try {
        if (url.isEmpty()) {
            if (poster_label)
                poster_label->setText(QStringLiteral("海报图片加载失败"));
            return;
        }
        // The outstanding request fills whichever banner is current when it answers.
        if (poster_loading)
            return;
        if (!poster_network_manager)
            throw PosterFailure("网络管理器未创建");
        poster_loading = true;

        QNetworkRequest request{QUrl(url)};
        // Following redirects, but never from https down to http: what the deprecated
        // FollowRedirectsAttribute set to true means in Qt 5.15.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        poster_network_manager->get(request);
    } catch (const std::exception &error) {
        diag::line(QStringLiteral("加载海报图片失败: ") + QString::fromUtf8(error.what()));
        poster_loading = false;
    }
}

namespace {

// Qt's HTTP code can finish a reply as successful when the connection breaks mid-body (it
// takes the close for the end of a body without a length), so the announced length is
// checked here. A content coding changes the length, and then nothing can be checked.
bool body_cut_short(QNetworkReply *reply, const QByteArray &body)
{
    if (!reply->rawHeader("Content-Encoding").isEmpty())
        return false;
    bool ok = false;
    const qint64 announced = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && body.size() < announced;
}

}  // namespace

void ToolboxApp::on_poster_loaded(QNetworkReply *reply)
{
    poster_loading = false;
    try {
        const QByteArray body = reply->readAll();
        if (reply->error() == QNetworkReply::NoError && body_cut_short(reply, body)) {
            diag::line(QStringLiteral("加载海报图片失败: 连接在图片传完之前断开"));
        } else if (reply->error() == QNetworkReply::NoError) {
            QPixmap poster;
            if (poster.loadFromData(body)) {
                poster_pixmap = poster;
                // The page may be gone; the image then waits for the next home build.
                if (poster_label)
                    show_poster(poster_label, poster_pixmap);
            } else {
                diag::line(QStringLiteral("海报图片格式不支持"));
            }
        } else {
            diag::line(QStringLiteral("加载海报图片失败: ") + reply->errorString());
        }
    } catch (const std::exception &error) {
        diag::line(QStringLiteral("处理海报图片时出错: ") + QString::fromUtf8(error.what()));
    }
    reply->deleteLater();
}
