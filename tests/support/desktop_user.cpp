/*
 * Acts on an X display as a user would, running the xdotool program once per action with DISPLAY
 * set to the VirtualDisplay's name. Every action goes through xdotool(), which returns success
 * and, on failure, appends the command and its stderr to m_errors. Searches return window ids read
 * one per output line, size_of() parses the geometry report, and screenshots come from the display
 * itself.
 */
#include "support/desktop_user.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "support/virtual_display.h"

namespace testsupport {

namespace {

// A single xdotool run may take up to 15 s before it counts as failed and is killed.
constexpr int XDOTOOL_WAIT_MS = 15000;
// A drag is split into this many moves so that the application sees intermediate motion.
constexpr int DRAG_STEPS = 8;

QString id(unsigned long window)
{
    return QString::number(window);
}

// Lines that do not parse as an unsigned number are skipped, so empty output gives an empty list.
QList<unsigned long> window_ids(const QByteArray &output)
{
    QList<unsigned long> ids;
    for (const QByteArray &line : output.split('\n')) {
        bool ok = false;
        const unsigned long window = line.trimmed().toULong(&ok);
        if (ok)
            ids << window;
    }
    return ids;
}

}  // namespace

DesktopUser::DesktopUser(const VirtualDisplay &display) : m_display(display) {}

bool DesktopUser::xdotool(const QStringList &arguments, QByteArray *output) const
{
    QProcess process;
    // Only DISPLAY is changed; the rest of the environment is inherited.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    const bool finished = process.waitForFinished(XDOTOOL_WAIT_MS);
    // Output is handed back even when the run failed.
    if (output)
        *output = process.readAllStandardOutput();
    // "search" exits with 1 when it finds nothing, which is an answer, not a failure.
    const bool searched = arguments.value(0) == QLatin1String("search");
    // For example, "search" with exit code 1 still counts as success, but any other command with a
    // nonzero code does not.
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit
        && (process.exitCode() == 0 || searched);
    // A run that timed out is killed, its stderr is recorded, and then it gets up to 2 s to end.
    if (!ok) {
        if (!finished)
            process.kill();
        m_errors << QStringLiteral("xdotool %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                        QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        process.waitForFinished(2000);
    }
    return ok;
}

bool DesktopUser::click(unsigned long window, int x, int y) const
{
    // Coordinates are relative to the window; the move and the click are chained in one xdotool
    // run.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id(window), QString::number(x),
                    QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

bool DesktopUser::drag(unsigned long window, int x0, int x1, int y) const
{
    QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--window"), id(window), QString::number(x0),
                          QString::number(y), QStringLiteral("mousedown"), QStringLiteral("1")};
    // Positions use integer division; for example, x0=0 and x1=80 give moves to 10, 20, ..., 80,
    // with 20 ms between them.
    for (int step = 1; step <= DRAG_STEPS; ++step) {
        arguments << QStringLiteral("sleep") << QStringLiteral("0.02") << QStringLiteral("mousemove")
                  << QStringLiteral("--window") << id(window) << QString::number(x0 + (x1 - x0) * step / DRAG_STEPS)
                  << QString::number(y);
    }
    arguments << QStringLiteral("mouseup") << QStringLiteral("1");
    return xdotool(arguments);
}

bool DesktopUser::type(unsigned long window, const QString &text) const
{
    // Typing goes to the focused window, so it runs only if focusing succeeded; --delay 30 sets
    // the time between keystrokes.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id(window)})
        && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

bool DesktopUser::keys(unsigned long window, const QString &keys) const
{
    // Key names are split on spaces; for example, "ctrl+a BackSpace" becomes two separate key
    // arguments.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id(window)})
        && xdotool(QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

QList<unsigned long> DesktopUser::windows_of(qint64 pid) const
{
    QByteArray output;
    // Only visible windows count; a process with none gives an empty list, not an error.
    xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
            &output);
    return window_ids(output);
}

QList<unsigned long> DesktopUser::windows_titled(const QString &title) const
{
    QByteArray output;
    // The title is escaped and anchored, so special characters match literally and only a whole,
    // exact title matches.
    xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')},
            &output);
    return window_ids(output);
}

QSize DesktopUser::size_of(unsigned long window) const
{
    QByteArray output;
    // A failed run, or a report without a Geometry line, gives an empty QSize.
    if (!xdotool({QStringLiteral("getwindowgeometry"), id(window)}, &output))
        return {};
    // "Window 123\n  Position: 0,0 (screen: 0)\n  Geometry: 1240x840\n"
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(QString::fromLatin1(output));
    // For example, "Geometry: 1240x840" gives QSize(1240, 840).
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

QImage DesktopUser::screenshot(unsigned long window, const QString &path) const
{
    if (!m_display.screenshot(window, path)) {
        m_errors << QStringLiteral("import -window %1 %2 failed").arg(window).arg(path);
        return {};
    }
    // On success the image is converted to RGB32, so pixel comparisons do not depend on the format
    // of the saved file.
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

}  // namespace testsupport
