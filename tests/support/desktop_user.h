#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace testsupport {

class VirtualDisplay;

// A user at the keyboard and mouse of a VirtualDisplay: real X input events (xdotool, through
// the XTEST extension) at coordinates inside a window, and what the screen then shows.
class DesktopUser {
public:
    explicit DesktopUser(const VirtualDisplay &display);

    // Windows are X window ids. Coordinates are relative to the window's top-left corner.
    bool click(unsigned long window, int x, int y) const;
    // Presses the left button at (x0, y), moves to x1 in steps, and lets go: a drag of a handle.
    bool drag(unsigned long window, int x0, int x1, int y) const;
    // Gives the window the keyboard, then types or presses keys ("Return", "ctrl+a BackSpace").
    bool type(unsigned long window, const QString &text) const;
    bool keys(unsigned long window, const QString &keys) const;

    // The visible windows of the process, and those among them with exactly this title.
    QList<unsigned long> windows_of(qint64 pid) const;
    QList<unsigned long> windows_titled(const QString &title) const;
    QSize size_of(unsigned long window) const;

    // What the window shows now, also kept as `path` (a PNG); a null image when it failed.
    QImage screenshot(unsigned long window, const QString &path) const;

    // The xdotool commands run so far that failed, for a failure message.
    QStringList errors() const { return m_errors; }

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) const;

    const VirtualDisplay &m_display;
    mutable QStringList m_errors;
};

}  // namespace testsupport
