#pragma once

#include <optional>

#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>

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

    // --- navigation panel (navigation_panel.cpp) ---
    void create_navigation_container(QHBoxLayout *main_layout);
    QWidget *create_help_widget();

    // --- home section (src/sections/home_section.cpp) ---
    void create_home_content();
    void create_search_section();
    void create_tool_cards_scroll_area();
    void display_tool_cards(const ToolCardList &cards);
    void create_notice_column();
    void load_poster_image();

    // --- card search (src/sections/card_search.cpp) ---
    void perform_search(const QString &keyword);
    ToolCardList search_tool_cards(const QString &keyword);

    // --- tool section grid (src/sections/tools_section.cpp) ---
    void create_tools_content(const QString &nav_text);

    // --- feedback form (src/sections/feedback_form.cpp) ---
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
    QPointer<QWidget> cards_grid_widget;
    QPointer<QGridLayout> cards_grid_layout;
    QPixmap poster_pixmap;
    bool poster_loading = false;
    QNetworkAccessManager *poster_network_manager = nullptr;

    // --- card search ---
    QPointer<QTimer> search_timer;

    // --- feedback form ---
    QPointer<QLineEdit> contact_input;
    QPointer<QTextEdit> content_input;

    // --- player section ---
    std::optional<QString> current_video_url;
    QPointer<FFVideoPlayer> video_player;
};
