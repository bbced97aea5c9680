#pragma once

// What the program sets up around its application object, in one place so that the
// benchmarks that measure the program's windows run them exactly as the program does.
namespace app_setup {

// Before the QApplication exists: the fallback fonts and the kind of event loop.
void before_application();

// Once it exists: the widget style and the interface font; the event loop's choice is taken
// back from the environment, so that child processes get the user's own. Call it before any
// other thread starts.
void after_application();

}  // namespace app_setup
