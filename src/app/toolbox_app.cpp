/*
 * Builds the fixed-size main window with the navigation panel and content area side by side, sets
 * its icon, and routes the content area between section pages. update_content empties the content
 * layout and hands over to one create_* builder chosen by section name, stopping the player first
 * when leaving it. Cards ask for videos over the process-wide emitter; those asks are held back
 * until the navigation entries exist. still_shown lets late answers check whether their widget
 * belongs to the page routed last.
 */
#include "app/toolbox_app.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLayoutItem>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include "app/config.h"
#include "app/navigation_button.h"
#include "app/video_signal_emitter.h"
#include "app/windows_shell.h"
#include "common/app_files.h"

namespace {

const QString WINDOW_TITLE = QStringLiteral(
    "本作品仅供学习交流！不得用于任何商业以及非法用途，下载试用后请24小时之内自行删除。"
    "因使用软件造成的使用者以及任何平台的一切损失，皆由使用者承担");
constexpr int WINDOW_WIDTH = 1240;
constexpr int WINDOW_HEIGHT = 840;
constexpr int OUTER_MARGIN = 20;
constexpr int CONTENT_MARGIN = 30;
const QString APP_USER_MODEL_ID = QStringLiteral("tessmoor.crawler.v1");

}  // namespace

ToolboxApp::ToolboxApp(QWidget *parent) : QMainWindow(parent)
{
    // The widgets, content_layout among them, exist before any play request can reach
    // on_play_video_signal.
    init_ui();
    // Direct: the slot runs inside the card's emit, on the GUI thread.
    connect(&video_signal_emitter(), &VideoSignalEmitter::play_video_signal, this,
            &ToolboxApp::on_play_video_signal, Qt::DirectConnection);
}

ToolboxApp::~ToolboxApp() = default;

void ToolboxApp::init_ui()
{
    setWindowTitle(WINDOW_TITLE);
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    // With the size fixed, the maximise button is taken away as well.
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setStyleSheet(config::STYLES.value(QStringLiteral("main_window")));
    setup_icons();

    auto *central = new QWidget(this);
    auto *main_layout = new QHBoxLayout(central);
    main_layout->setContentsMargins(OUTER_MARGIN, OUTER_MARGIN, OUTER_MARGIN, OUTER_MARGIN);
    main_layout->setSpacing(OUTER_MARGIN);
    setCentralWidget(central);

    create_navigation_container(main_layout);
    create_content_container(main_layout);
}

// Looks in three folders in turn, and in each tries logo.ico before logo.png; the first file that
// exists wins, so an ico in the data folder beats a png in the current folder. Gives nullopt when
// none exists.
std::optional<QString> ToolboxApp::get_icon_path()
{
    const QString data_dir = app_files::data_dir();
    const QStringList directories = {
        QDir(data_dir).filePath(QStringLiteral("image/tool")),
        data_dir,
        QDir::currentPath(),
    };
    for (const QString &directory : directories) {
        for (const char *name : {"logo.ico", "logo.png"}) {
            const QString path = QDir(directory).filePath(QString::fromLatin1(name));
            if (QFileInfo::exists(path))
                return path;
        }
    }
    return std::nullopt;
}

void ToolboxApp::setup_icons()
{
    if (const std::optional<QString> path = get_icon_path()) {
        if (path->endsWith(QLatin1String(".ico"))) {
            setWindowIcon(QIcon(*path));
        } else {
            QPixmap picture;
            if (picture.load(*path))
                setWindowIcon(QIcon(picture));
        }
    }
    // Set even when no icon file was found.
    windows_shell::set_app_user_model_id(APP_USER_MODEL_ID);
}

void ToolboxApp::create_content_container(QHBoxLayout *main_layout)
{
    content_container = new QWidget;
    content_container->setStyleSheet(QStringLiteral("QWidget { background: white; border-radius: 12px; }")
                                     + config::content_scroll_bars());
    content_layout = new QVBoxLayout(content_container);
    content_layout->setContentsMargins(CONTENT_MARGIN, CONTENT_MARGIN, CONTENT_MARGIN, CONTENT_MARGIN);

    // Needs content_layout, made just above; the home page is built before the container joins the
    // main layout.
    update_content(sections::HOME);
    main_layout->addWidget(content_container, 1);
}

void ToolboxApp::update_content(const QString &nav_text)
{
    // On the very first routing current_nav_text is still empty, so nothing is stopped.
    if (current_nav_text == sections::PLAYER)
        stop_video_playback();

    // Old pages may still be on the call stack (a card's press handler routes), so they are
    // deleted later by the event loop.
    while (QLayoutItem *item = content_layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        // Deletes only the layout item; its widget stays alive until the event loop deletes it.
        delete item;
    }

    // Recorded before the builder runs.
    current_nav_text = nav_text;
    if (nav_text == sections::HOME)
        create_home_content();
    else if (nav_text == sections::PLAYER)
        create_video_player_content();
    else if (nav_text == sections::FEEDBACK)
        create_feedback_content();
    else
        create_tools_content(nav_text);
}

void ToolboxApp::on_play_video_signal(const QString &video_url)
{
    // A card can ask before the navigation entries have come; the request then waits for them,
    // so that it finds the player entry as it would have.
    if (!nav_entries_ready) {
        // Requests keep their order; the same address may be queued more than once.
        play_requests_waiting << video_url;
        return;
    }
    on_video_play_requested(video_url);
}

bool ToolboxApp::still_shown(const QWidget *part) const
{
    // Routing takes a page out of the content area at once and deletes it later, so being alive
    // is not enough.
    return part && content_layout && content_layout->indexOf(const_cast<QWidget *>(part)) >= 0;
}

void ToolboxApp::on_nav_clicked(NavigationButton *button, const QString &text)
{
    // Only one entry stays checked: the previous one is cleared unless it is the entry clicked
    // again.
    if (current_button && current_button != button)
        current_button->setChecked(false);
    button->setChecked(true);
    current_button = button;
    update_content(text);
}
