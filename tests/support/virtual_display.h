#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/tied_process.h"

namespace testsupport {

// An Xvfb server of the test's own, for driving the real executable as a user would.
// X11 is reached through libX11 loaded at run time, so the tests link no X library.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Starts Xvfb on a free display number; false when none could be started.
    bool start();
    QString name() const { return m_name; }  // e.g. ":93"

    // The first visible top-level window of the process, or 0 after the time-out.
    unsigned long wait_for_window(qint64 pid, int timeout_ms) const;
    // Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
    bool close_window(unsigned long window) const;
    // The top-level window shown on top of all others, or 0. There is no window manager, so a
    // program's own window is a child of the root.
    unsigned long top_window() const;
    // Runs xdotool on this display (windowfocus, windowraise ...); true when it succeeded.
    bool run_xdotool(const QStringList &arguments) const;
    // Saves a picture of the window (ImageMagick's import).
    bool screenshot(unsigned long window, const QString &path) const;

private:
    TiedProcess m_server;
    QString m_name;
};

}  // namespace testsupport
