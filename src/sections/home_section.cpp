// The home section: search bar, poster banner, featured cards and notice board.
#include <QNetworkReply>

#include "app/toolbox_app.h"

void ToolboxApp::create_home_content() {}
void ToolboxApp::create_search_section() {}
void ToolboxApp::create_tool_cards_scroll_area() {}
void ToolboxApp::display_tool_cards(const ToolCardList &) {}
void ToolboxApp::create_notice_column() {}
void ToolboxApp::load_poster_image() {}
void ToolboxApp::on_poster_loaded(QNetworkReply *) {}
