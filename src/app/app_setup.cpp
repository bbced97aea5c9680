#include "app/app_setup.h"

#include <QApplication>
#include <QFont>
#include <QtGlobal>

#include "app/font_fallback.h"

namespace app_setup {
namespace {

// Set by before_application() for the application object's loop alone; taken back once that
// exists, so that no child (the browser, the mail program, ffprobe) inherits it.
bool g_chose_qt_loop = false;

}  // namespace

void before_application()
{
    font_fallback::prefer_installed_fallbacks();
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Qt's GLib-based loop wakes itself with a write to an eventfd for every event posted on
    // the GUI thread, and a page of cards posts several per widget as it is built and shown;
    // Qt's own loop wakes once until it has run. Nothing in the program needs GLib's loop
    // (no GTK dialogs). A value the user set is left alone. Windows has its own loop.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
        g_chose_qt_loop = true;
    }
#endif
}

void after_application()
{
    // The GUI thread's loop was chosen in the application object's constructor. No other
    // thread runs yet, so the environment may change here without a race.
    if (g_chose_qt_loop) {
        qunsetenv("QT_NO_GLIB");
        g_chose_qt_loop = false;
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
}

}  // namespace app_setup
