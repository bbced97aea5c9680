#pragma once

class ToolboxApp;

namespace testsupport {

// Runs the event loop until every part of the window has the catalogue answer it asked for (or
// the time runs out); true when nothing waits any more. A window built while the cache lacks
// some of the catalogue fills in as the answers come, as it does for a user.
bool wait_for_catalogue(const ToolboxApp &window, int timeout_ms = 30000);

}  // namespace testsupport
