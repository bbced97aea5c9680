// The home section: search bar, poster banner, featured cards and notice board.
#include <exception>
#include <functional>
#include <optional>

#include <QGridLayout>
#include <QHostAddress>
#include <QHostInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "app/config.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/offline_copies.h"
#include "catalogue/services.h"
#include "common/diagnostics.h"
#include "common/background_work.h"
#include "common/web_address.h"
#include "net/proxy.h"
#include "net/proxy_resolver.h"
#include "sections/card_grid.h"
#include "sections/loading_hint.h"
#include "sections/notice_text.h"
#include "sections/search_status.h"
#include "widgets/safe_picture.h"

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
// The poster's bytes as they come, compressed, at most; a longer answer is a failed load.
constexpr qint64 POSTER_MAX_BODY_BYTES = 32 * 1024 * 1024;
// Why the program ended a poster request itself, kept on the reply for on_poster_loaded, and
// whether that was the total time running out (which, unlike the size cap, is the host's fault).
constexpr char POSTER_GIVEN_UP[] = "toolbox_poster_given_up";
constexpr char POSTER_TIMED_OUT[] = "toolbox_poster_timed_out";
// The proxy the request went through (its name), kept on the reply for on_poster_loaded.
constexpr char POSTER_PROXY[] = "toolbox_poster_proxy";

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

// Ends the request, with its reason, once its body passes the cap or the total limit runs out.
void limit_poster_reply(QNetworkReply *reply)
{
    const auto give_up = [reply](const QString &why, bool timed_out) {
        if (!reply->isFinished() && !reply->property(POSTER_GIVEN_UP).isValid()) {
            reply->setProperty(POSTER_GIVEN_UP, why);
            reply->setProperty(POSTER_TIMED_OUT, timed_out);
            reply->abort();
        }
    };
    // The body is read only at the end, so the reply holds it all; a bounded buffer stops Qt's
    // network thread from reading past it even while the GUI thread is busy elsewhere.
    reply->setReadBufferSize(POSTER_MAX_BODY_BYTES + 1024 * 1024);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, give_up] {
        if (reply->bytesAvailable() > POSTER_MAX_BODY_BYTES)
            give_up(QStringLiteral("海报图片超过 %1 MB 的上限").arg(POSTER_MAX_BODY_BYTES / (1024 * 1024)), false);
    });
    QTimer::singleShot(ToolboxApp::POSTER_TOTAL_TIMEOUT_MS, reply, [give_up] {
        give_up(QStringLiteral("整个请求超过 %1 秒的总时限").arg(ToolboxApp::POSTER_TOTAL_TIMEOUT_MS / 1000), true);
    });
}

// Runs `then` on the GUI thread once `host` has been looked up, however the lookup ended.
// Qt waits at exit for every name lookup it has started, for as long as a broken name server
// takes to give up; main() does not wait for background work, so until the lookup returns it
// counts as such, and closing the window never waits for it. The request that follows finds
// the name in Qt's cache. An address needs no lookup: `then` runs at once.
void after_lookup(const QString &host, std::function<void()> then)
{
    if (QHostAddress().setAddress(host)) {
        then();
        return;
    }
    auto *waiter = new QObject;  // outlives the window if need be: it goes when the lookup returns
    auto *running = new background_work::Scope;
    QHostInfo::lookupHost(host, waiter, [waiter, running, then = std::move(then)](const QHostInfo &) {
        delete running;
        waiter->deleteLater();
        then();
    });
}

// Whether a poster request failed for want of its server (no connection, a time-out, an answer
// that broke off, a 5xx status) rather than by the server's own word, so that the last good
// copy may stand in.
bool poster_server_unreachable(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 500 && status <= 599)
        return true;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:  // the proxy's word, not the host's
        return true;
    default:
        return false;
    }
}

// Lets each redirect of the poster request go on once the next host's name has been looked up
// (so that Qt's own lookup of it, which it would wait for at exit, finds it cached), and refuses
// one from https down to http.
void follow_poster_redirects(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (reply->url().scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
            reply->setProperty(POSTER_GIVEN_UP, QStringLiteral("重定向从 https 降到了 http"));
            reply->abort();
            return;
        }
        // Through a proxy, the proxy looks the name up.
        if (!reply->property(POSTER_PROXY).toString().isEmpty()) {
            reply->redirectAllowed();
            return;
        }
        const QPointer<QNetworkReply> guarded = reply;
        after_lookup(target.host(), [guarded] {
            if (guarded && !guarded->isFinished())
                guarded->redirectAllowed();
        });
    });
}

// Runs `then` on `receiver`'s thread with the proxy decision for `url`: at once when it is
// known, otherwise once a background thread has it. The GUI thread never waits for it. A
// decision that does not come within the poster's whole time is none (`then` gets nothing).
void with_proxy(QObject *receiver, const QString &url, std::function<void(std::optional<net::Proxy>)> then)
{
    if (std::optional<net::Proxy> known = net::ProxyResolver::instance().known(url)) {
        then(known);
        return;
    }
    DataService::run_in_background<std::optional<net::Proxy>>(
        receiver,
        [url] { return net::ProxyResolver::instance().decide(url, ToolboxApp::POSTER_TOTAL_TIMEOUT_MS); },
        std::nullopt, std::move(then));
}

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
    if (!poster_pixmap.isNull())
        show_poster(poster_label, poster_pixmap);
    // A poster shown from its copy is asked for again once the catalogue has come back; while
    // the host cannot be reached, the retries of the offline refresh do the asking.
    if (poster_pixmap.isNull() || (poster_from_copy && DataService::copies_in_use().empty())) {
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
    display_tool_cards(cards, {});
}

void ToolboxApp::display_tool_cards(const ToolCardList &cards, const QVector<QString> &pinyin_spans)
{
    // Nothing to fill once the page is gone.
    if (!cards_grid_widget || !cards_scroll_area)
        return;
    LoadingHint::dismiss(cards_scroll_area);

    cards_grid_widget->set_cards(cards, pinyin_spans);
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
        // Qt::AutoText: a notice that looks like markup is shown as rich text, cut to what the
        // board can lay out quickly and never reading local files (see notice_text).
        auto *notice = new QLabel;
        notice->setStyleSheet(NOTICE_TEXT_STYLE);
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        notice->setTextFormat(Qt::AutoText);
        notice->ensurePolished();
        notice->setText(notice_text::shown(text, notice->font()));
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
        // An address the program does not fetch (a local file, say) is as good as none; the
        // refusal writes its own line.
        if (url.isEmpty() || !web_address::check(url, web_address::Use::Fetch)) {
            // The host's word now, which a poster from the copy does not outlast.
            if (poster_from_copy) {
                poster_pixmap = QPixmap();
                poster_from_copy = false;
                update_offline_hint();
            }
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

        // The address is itself the last good copy, so its server was out of reach a moment
        // ago: the poster's copy shows at once, and the request waits for the offline refresh.
        if (!poster_from_copy && DataService::copy_in_use(CacheManager::KEY_POSTER_URL)) {
            show_poster_copy(url, [this, url](bool shown) {
                poster_loading = false;
                if (!shown)
                    send_poster_request(url);
            });
            return;
        }
        poster_loading = false;
        send_poster_request(url);
    } catch (const std::exception &error) {
        diag::line(QStringLiteral("加载海报图片失败: ") + QString::fromUtf8(error.what()));
        poster_loading = false;
    }
}

void ToolboxApp::send_poster_request(const QString &url)
{
    try {
        if (poster_loading || !poster_network_manager)
            return;
        poster_loading = true;
        QNetworkRequest request{QUrl(url)};
        // Redirects are followed, but never from https down to http (what the deprecated
        // FollowRedirectsAttribute set to true means in Qt 5.15); each one only once its host
        // has been looked up, as the first (see follow_poster_redirects).
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        // Qt would unpack a compressed answer whole, all in memory, before anyone could look
        // (a 1 MB answer can hold gigabytes); asking for none makes it leave that to us.
        request.setRawHeader("Accept-Encoding", "identity");
        const QPointer<ToolboxApp> window = this;
        with_proxy(this, url, [window, request](const std::optional<net::Proxy> &proxy) {
            if (!window)
                return;
            if (!proxy) {
                diag::line(QStringLiteral("加载海报图片失败: %1 秒内没有确定代理设置")
                               .arg(ToolboxApp::POSTER_TOTAL_TIMEOUT_MS / 1000));
                window->poster_loading = false;
                return;
            }
            // Through a proxy only the proxy's own name is looked up here.
            after_lookup(proxy->direct() ? request.url().host() : proxy->host, [window, request, proxy] {
                // The window may have gone while the name was looked up.
                if (!window || !window->poster_network_manager)
                    return;
                try {
                    // One poster request at a time, so the manager's proxy is this request's.
                    window->poster_network_manager->setProxy(proxy->to_qt());
                    QNetworkReply *reply = window->poster_network_manager->get(request);
                    reply->setProperty(POSTER_PROXY, proxy->name());
                    limit_poster_reply(reply);
                    follow_poster_redirects(reply);
                } catch (const std::exception &error) {
                    diag::line(QStringLiteral("加载海报图片失败: ") + QString::fromUtf8(error.what()));
                    window->poster_loading = false;
                }
            });
        });
    } catch (const std::exception &error) {
        diag::line(QStringLiteral("加载海报图片失败: ") + QString::fromUtf8(error.what()));
        poster_loading = false;
    }
}

namespace {

// Qt's HTTP code can finish a reply as successful when the connection breaks mid-body (it
// takes the close for the end of a body without a length), so the announced length is
// checked here. Qt unpacks nothing (see load_poster_image), so the length is the body's.
bool body_cut_short(QNetworkReply *reply, const QByteArray &body)
{
    bool ok = false;
    const qint64 announced = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && body.size() < announced;
}

// "经代理 http://proxy:3128: " for a failure of the connection through a proxy: the only
// connection made is to the proxy, so it is the one to look at. Qt reports an HTTP proxy that
// cannot be reached as a plain network error, one that refuses the request as a proxy error.
QString proxy_error_prefix(QNetworkReply *reply)
{
    const int error = reply->error();
    const QString proxy = reply->property(POSTER_PROXY).toString();
    if (proxy.isEmpty() || error > QNetworkReply::UnknownProxyError)
        return QString();
    return QStringLiteral("经代理 %1: ").arg(proxy);
}

struct Poster {
    QPixmap picture;  // null on failure
    QByteArray bytes;  // the picture's bytes, without content coding, when it decoded
    QString failure;  // the diagnostic line
};

// The poster from the answer's body. The format is recognised from the bytes; a picture too
// large for memory is refused by the size it declares, before it is decoded.
Poster decode_poster(const QByteArray &body, const QByteArray &content_encoding)
{
    Poster poster;
    bool too_large = false;
    const std::optional<QByteArray> unpacked =
        safe_picture::without_content_coding(body, content_encoding, POSTER_MAX_BODY_BYTES, &too_large);
    if (!unpacked) {
        poster.failure = too_large ? QStringLiteral("加载海报图片失败: 海报图片超过 %1 MB 的上限")
                                         .arg(POSTER_MAX_BODY_BYTES / (1024 * 1024))
                                   : QStringLiteral("海报图片格式不支持");
        return poster;
    }
    const safe_picture::Picture picture = safe_picture::decode(*unpacked);
    switch (picture.outcome) {
    case safe_picture::Outcome::NotAPicture:
        poster.failure = QStringLiteral("海报图片格式不支持");
        break;
    case safe_picture::Outcome::TooLarge:
        poster.failure = picture.size.isValid() ? QStringLiteral("处理海报图片时出错: 图片过大（%1 × %2 像素）")
                                                      .arg(picture.size.width())
                                                      .arg(picture.size.height())
                                                : QStringLiteral("处理海报图片时出错: 图片过大");
        break;
    case safe_picture::Outcome::Decoded:
        poster.picture = QPixmap::fromImage(picture.image);
        poster.bytes = *unpacked;
        break;
    }
    return poster;
}

}  // namespace

void ToolboxApp::on_poster_loaded(QNetworkReply *reply)
{
    poster_loading = false;
    // Whether the server could not be reached, so that the copy may stand in; and the poster
    // (from a copy) the server's own word takes away.
    bool unreachable = false;
    bool refused = false;
    try {
        const QVariant given_up = reply->property(POSTER_GIVEN_UP);
        // An aborted reply is closed: its body is not read.
        const QByteArray body = given_up.isValid() ? QByteArray() : reply->readAll();
        if (given_up.isValid()) {
            diag::line(QStringLiteral("加载海报图片失败: ") + given_up.toString());
            unreachable = reply->property(POSTER_TIMED_OUT).toBool();
            refused = !unreachable;
        } else if (reply->error() != QNetworkReply::NoError) {
            diag::line(QStringLiteral("加载海报图片失败: ") + proxy_error_prefix(reply) + reply->errorString());
            unreachable = poster_server_unreachable(reply);
            refused = !unreachable;
        } else if (const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                   status != 0 && (status < 200 || status > 299)) {
            // Qt can end a chain of redirects with an interim or redirect answer and no error;
            // only a successful answer's body is a picture.
            diag::line(QStringLiteral("加载海报图片失败: 服务器的回答是 HTTP %1").arg(status));
            refused = true;
        } else if (body_cut_short(reply, body)) {
            diag::line(QStringLiteral("加载海报图片失败: 连接在图片传完之前断开"));
            unreachable = true;
        } else {
            const Poster poster = decode_poster(body, reply->rawHeader("Content-Encoding"));
            if (poster.picture.isNull()) {
                diag::line(poster.failure);
                refused = true;
            } else {
                poster_pixmap = poster.picture;
                poster_from_copy = false;
                // The page may be gone; the image then waits for the next home build.
                if (poster_label)
                    show_poster(poster_label, poster_pixmap);
                const QString key = offline_copies::poster_key(reply->request().url());
                const QByteArray bytes = poster.bytes;
                catalogue_async::start_detached([key, bytes] { offline_copies::save(key, bytes); });
                update_offline_hint();
            }
        }
    } catch (const std::exception &error) {
        diag::line(QStringLiteral("处理海报图片时出错: ") + QString::fromUtf8(error.what()));
    }
    if (unreachable && !poster_from_copy) {
        show_poster_copy(reply->request().url().toString(QUrl::FullyEncoded), nullptr);
    } else if (refused && poster_from_copy) {
        // The server answered and said no: its word stands, as for a poster never shown.
        poster_pixmap = QPixmap();
        poster_from_copy = false;
        if (poster_label) {
            poster_label->clear();
            poster_label->setStyleSheet(POSTER_EMPTY_STYLE);
        }
        update_offline_hint();
    }
    reply->deleteLater();
}

void ToolboxApp::show_poster_copy(const QString &url, std::function<void(bool shown)> then)
{
    struct Found {
        QImage image;
        QDateTime saved_at;
    };
    const QString key = offline_copies::poster_key(QUrl(url));
    // Read and decoded on a background thread: the copy may be megabytes.
    DataService::run_in_background<std::optional<Found>>(
        this,
        [key]() -> std::optional<Found> {
            const std::optional<offline_copies::Copy> copy = offline_copies::load(key);
            if (!copy)
                return std::nullopt;
            const safe_picture::Picture picture = safe_picture::decode(copy->payload);
            if (picture.outcome != safe_picture::Outcome::Decoded)
                return std::nullopt;
            return Found{picture.image, copy->saved_at};
        },
        std::nullopt,
        [this, then](const std::optional<Found> &found) {
            if (found) {
                poster_pixmap = QPixmap::fromImage(found->image);
                poster_from_copy = true;
                poster_copy_saved_at = found->saved_at;
                if (poster_label)
                    show_poster(poster_label, poster_pixmap);
                update_offline_hint();
            }
            if (then)
                then(found.has_value());
        });
}
