// The player section: hosts one FFVideoPlayer and takes play requests.
#include <exception>

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/navigation_button.h"
#include "app/toolbox_app.h"
#include "common/diagnostics.h"
#include "media/media_engine.h"
#include "video/ff_video_player.h"

namespace {

constexpr int PLAYER_HEIGHT = 600;
constexpr int DEFERRED_LOAD_MS = 100;

}  // namespace

void ToolboxApp::create_video_player_content()
{
    // FFmpeg stays silent from the first use of the video subsystem on.
    video::MediaEngine::init_once();

    auto *player = new FFVideoPlayer;
    video_player = player;
    player->setWindowFlags(Qt::Widget);
    if (current_video_url && !current_video_url->isEmpty())
        player->load_video(*current_video_url);
    else
        player->video_label->setText(QStringLiteral("请选择一个视频进行播放"));
    player->setFixedHeight(PLAYER_HEIGHT);
    content_layout->addWidget(player);
    content_layout->addStretch();
    // The player's keys work from the moment the section shows, not only after a click into it.
    // The layout shows the new player from the event loop; it takes the focus once shown.
    QTimer::singleShot(0, player, [player] { player->setFocus(Qt::OtherFocusReason); });
}

void ToolboxApp::stop_video_playback()
{
    if (!video_player)
        return;
    try {
        video_player->stop_current_video();
        diag::line(QStringLiteral("已停止视频播放"));
    } catch (const std::exception &error) {
        diag::line(QStringLiteral("停止视频播放时出错: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        diag::line(QStringLiteral("停止视频播放时出错: 未知错误"));
    }
}

void ToolboxApp::on_video_play_requested(const QString &video_url)
{
    diag::line(QStringLiteral("收到视频播放请求: ") + video_url);
    current_video_url = video_url;

    if (!current_button || current_button->text != sections::PLAYER) {
        for (NavigationButton *button : qAsConst(nav_buttons)) {
            if (button->text == sections::PLAYER) {
                on_nav_clicked(button, sections::PLAYER);
                break;
            }
        }
    }
    QTimer::singleShot(DEFERRED_LOAD_MS, this, &ToolboxApp::update_video_player_url);
}

void ToolboxApp::update_video_player_url()
{
    // A player whose page was replaced within the 100 ms is only waiting for its deferred
    // delete; it must not start loading.
    if (current_nav_text != sections::PLAYER)
        return;
    if (video_player && current_video_url && !current_video_url->isEmpty())
        video_player->load_video(*current_video_url);
}
