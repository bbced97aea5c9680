// The search over the cards of every searchable section.
#include "app/toolbox_app.h"

void ToolboxApp::on_search_text_changed(const QString &) {}
void ToolboxApp::perform_search(const QString &) {}
ToolCardList ToolboxApp::search_tool_cards(const QString &) { return {}; }
