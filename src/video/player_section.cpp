// The player section: hosts one FFVideoPlayer and takes play requests.
#include "app/toolbox_app.h"

void ToolboxApp::create_video_player_content() {}
void ToolboxApp::stop_video_playback() {}
void ToolboxApp::on_video_play_requested(const QString &) {}
void ToolboxApp::update_video_player_url() {}
