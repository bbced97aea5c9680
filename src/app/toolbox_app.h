#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QVector>

#include "catalogue/models.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QScrollArea;
class QTextEdit;
class QTimer;
class QVBoxLayout;
class QWidget;
class CardGrid;
class FFVideoPlayer;
class NavigationButton;

// The one main window: the navigation panel on the left and the routed content area on the
// right. Section pages are built by the create_* operations, each kept in a file of its own:
// the shell and panel here and in navigation_panel.cpp, the sections under src/sections/,
// the player section in src/video/player_section.cpp.
class ToolboxApp : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolboxApp)

public:
    explicit ToolboxApp(QWidget *parent = nullptr);
    ~ToolboxApp() override;

    // --- shell (toolbox_app.cpp) ---
    void init_ui();
    void setup_icons();
    static std::optional<QString> get_icon_path();
    void create_content_container(QHBoxLayout *main_layout);
    void update_content(const QString &nav_text);
    // True while some part of the window waits for a catalogue answer.
    bool waiting_for_catalogue() const { return pending_answers > 0; }

    // --- navigation panel (navigation_panel.cpp) ---
    void create_navigation_container(QHBoxLayout *main_layout);
    QWidget *create_help_widget();
    void add_nav_entries(const NavItemList &items);

    // --- home section (src/sections/home_section.cpp) ---
    void create_home_content();
    void create_search_section();
    void create_tool_cards_scroll_area();
    void display_tool_cards(const ToolCardList &cards);
    // A search's matches: `pinyin_spans` holds, per card, the title's characters its pinyin
    // matched (empty for a literal match), which the card's tooltip names.
    void display_tool_cards(const ToolCardList &cards, const QVector<QString> &pinyin_spans);
    // The home section's own cards into the featured cards area, as soon as they are there.
    void fill_featured_cards_with_home_cards();
    void create_notice_column();
    void load_poster_image();
    // The rest of a poster request, once the poster's address is known.
    void request_poster(const QString &url);
    // The request itself, through `poster_network_manager`.
    void send_poster_request(const QString &url);

    // --- card search (src/sections/card_search.cpp) ---
    void perform_search(const QString &keyword);
    ToolCardList search_tool_cards(const QString &keyword);

    // --- tool section grid (src/sections/tools_section.cpp) ---
    void create_tools_content(const QString &nav_text);

    // The poster request has no time-out for each wait, but it does end: a slow link (1 Mbit/s)
    // still brings 32 MB within this.
    static constexpr int POSTER_TOTAL_TIMEOUT_MS = 300000;

    // --- feedback form (src/sections/feedback_form.cpp) ---
    // Connecting, and each wait for data, of the feedback post.
    static constexpr int FEEDBACK_WAIT_TIMEOUT_MS = 10000;
    // The window waits for the answer, so however steadily it trickles in, the wait ends.
    static constexpr int FEEDBACK_TOTAL_TIMEOUT_MS = 60000;
    void create_feedback_content();
    // The feedback script's address, FEEDBACK_API_URL unless a test pointed it elsewhere.
    static QString feedback_api_url();
    // Test seam: call before the first submission.
    static void set_feedback_api_url_for_testing(const QString &url);

    // --- player section (src/video/player_section.cpp) ---
    void create_video_player_content();
    void stop_video_playback();

public slots:
    void on_nav_clicked(NavigationButton *button, const QString &text);
    void on_search_text_changed(const QString &text);
    void on_poster_loaded(QNetworkReply *reply);
    void submit_feedback();
    void on_video_play_requested(const QString &video_url);
    void update_video_player_url();
    void on_play_video_signal(const QString &video_url);

public:
    // --- shell and panel ---
    QPointer<NavigationButton> current_button;
    QList<NavigationButton *> nav_buttons;
    QWidget *content_container = nullptr;
    QVBoxLayout *content_layout = nullptr;
    std::optional<QString> current_nav_text;

    // --- home section; the widgets are replaced at every home build ---
    QPointer<QLineEdit> search_input;
    QPointer<QLabel> search_status_label;
    QPointer<QLabel> poster_label;  // read when a poster answer arrives, maybe after its page is gone
    QPointer<QScrollArea> cards_scroll_area;
    QPointer<QWidget> scroll_content;
    QPointer<QVBoxLayout> scroll_layout;
    QPointer<CardGrid> cards_grid_widget;
    QPointer<QGridLayout> cards_grid_layout;
    QPixmap poster_pixmap;
    bool poster_loading = false;
    QNetworkAccessManager *poster_network_manager = nullptr;

    // Each new filling of the featured cards (the home cards, a search) takes the next number;
    // an answer that comes back for an older one is dropped.
    int featured_fill = 0;

    // --- card search ---
    QPointer<QTimer> search_timer;

    // --- feedback form ---
    QPointer<QLineEdit> contact_input;
    QPointer<QTextEdit> content_input;

    // --- player section ---
    std::optional<QString> current_video_url;
    QPointer<FFVideoPlayer> video_player;

    // --- the last good catalogue while the host cannot be reached (src/app/offline_refresh.cpp) ---
    // How often the window asks whether the host answers again while it shows copies.
    static constexpr int OFFLINE_RETRY_MS = 15000;
    // Shows or takes away the quiet hint that the window shows copies, with the oldest copy's
    // time, and starts or stops the retries to match.
    void update_offline_hint();
    // One retry: asks the host again on a background thread; what it brings replaces the copies.
    void refresh_offline_copies();
    // The host answered again: the panel, the contact address, the poster and the page shown
    // are built anew from the fresh answers.
    void on_catalogue_back();
    void replace_nav_entries(const NavItemList &items);
    // Asks for the poster again while the banner shows its copy; drops the copy when no banner
    // is shown.
    void retry_poster();
    QPointer<QLabel> offline_hint;
    QPointer<QTimer> offline_refresh_timer;
    bool offline_refresh_running = false;
    // The poster shown is the last good copy of its bytes, saved at that time.
    bool poster_from_copy = false;
    QDateTime poster_copy_saved_at;
    // The poster's copy into `poster_pixmap` (and the banner, if shown), read on a background
    // thread; `then` runs on the GUI thread afterwards, told whether there was one.
    void show_poster_copy(const QString &url, std::function<void(bool shown)> then);

    // --- waiting for the service host (toolbox_app.cpp) ---
    // Catalogue answers asked for and not yet handed over.
    int pending_answers = 0;
    // Set once the navigation items have come; until then the panel has no entries.
    bool nav_entries_ready = false;
    QPointer<QVBoxLayout> nav_list_layout;
    QPointer<QScrollArea> nav_scroll_area;
    // Play requests made before the navigation entries came, handed on once they are there.
    QStringList play_requests_waiting;
    // The contact address once it has come; a click before that opens it when it comes.
    std::optional<QString> contact_url;
    bool contact_click_waiting = false;

    // Wraps the handler of one catalogue answer so that `pending_answers` counts it until it runs.
    template <typename T>
    std::function<void(const T &)> counted(std::function<void(const T &)> take);
    // Whether `part`, a widget of the page that routing built last, is still in the content area.
    // An answer for a page that was left only fills the cache.
    bool still_shown(const QWidget *part) const;
};

template <typename T>
std::function<void(const T &)> ToolboxApp::counted(std::function<void(const T &)> take)
{
    ++pending_answers;
    return [this, take = std::move(take)](const T &value) {
        --pending_answers;
        take(value);
        // The answer may have been a copy, or the first real one after copies.
        update_offline_hint();
    };
}
