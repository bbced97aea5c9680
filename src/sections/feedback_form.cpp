// The feedback form and its post to the feedback script.
#include "app/toolbox_app.h"

void ToolboxApp::create_feedback_content() {}
void ToolboxApp::submit_feedback() {}
