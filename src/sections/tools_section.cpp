// A tool section: every card of the section in a three-column grid.
#include "app/toolbox_app.h"

void ToolboxApp::create_tools_content(const QString &) {}
