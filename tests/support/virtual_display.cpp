#include "support/virtual_display.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

// After Qt: Xlib defines macros (None, Bool, Type...) that clash with Qt's names.
#include <X11/Xlib.h>

namespace testsupport {

namespace {

// The handful of libX11 calls needed to send one client message.
struct X11 {
    void *library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    decltype(&XOpenDisplay) open_display = library ? reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(library, "XOpenDisplay")) : nullptr;
    decltype(&XInternAtom) intern_atom = library ? reinterpret_cast<decltype(&XInternAtom)>(dlsym(library, "XInternAtom")) : nullptr;
    decltype(&XSendEvent) send_event = library ? reinterpret_cast<decltype(&XSendEvent)>(dlsym(library, "XSendEvent")) : nullptr;
    decltype(&XFlush) flush = library ? reinterpret_cast<decltype(&XFlush)>(dlsym(library, "XFlush")) : nullptr;
    decltype(&XCloseDisplay) close_display = library ? reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(library, "XCloseDisplay")) : nullptr;
    decltype(&XQueryTree) query_tree = library ? reinterpret_cast<decltype(&XQueryTree)>(dlsym(library, "XQueryTree")) : nullptr;
    decltype(&XGetWindowAttributes) window_attributes = library ? reinterpret_cast<decltype(&XGetWindowAttributes)>(dlsym(library, "XGetWindowAttributes")) : nullptr;
    decltype(&XFree) free = library ? reinterpret_cast<decltype(&XFree)>(dlsym(library, "XFree")) : nullptr;

    bool usable() const
    {
        return open_display && intern_atom && send_event && flush && close_display && query_tree && window_attributes
            && free;
    }
};

const X11 &x11()
{
    static const X11 instance;
    return instance;
}

QProcessEnvironment environment_for(const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    return environment;
}

}  // namespace

VirtualDisplay::VirtualDisplay() = default;

VirtualDisplay::~VirtualDisplay()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
}

bool VirtualDisplay::start()
{
    for (int number = 90 + int(QCoreApplication::applicationPid() % 200); number < 400; number += 7) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
            || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        const QString name = QStringLiteral(":%1").arg(number);
        m_server.start(QStringLiteral("Xvfb"), {name, QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1440x900x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000))
            return false;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
                m_name = name;
                return true;
            }
            QThread::msleep(50);
        }
        m_server.kill();
        m_server.waitForFinished(2000);
    }
    return false;
}

unsigned long VirtualDisplay::wait_for_window(qint64 pid, int timeout_ms) const
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        QProcess search;
        search.setProcessEnvironment(environment_for(m_name));
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), QString::number(pid)});
        search.waitForFinished(5000);
        const QByteArray first = search.readAllStandardOutput().split('\n').value(0).trimmed();
        if (!first.isEmpty())
            return first.toULong();
        QThread::msleep(100);
    }
    return 0;
}

bool VirtualDisplay::close_window(unsigned long window) const
{
    const X11 &x = x11();
    if (!x.usable())
        return false;
    Display *display = x.open_display(m_name.toLatin1().constData());
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.intern_atom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(x.intern_atom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = x.send_event(display, window, False, NoEventMask, &event) != 0;
    x.flush(display);
    x.close_display(display);
    return sent;
}

unsigned long VirtualDisplay::top_window() const
{
    const X11 &x = x11();
    if (!x.usable())
        return 0;
    Display *display = x.open_display(m_name.toLatin1().constData());
    if (!display)
        return 0;
    Window root_return = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    unsigned long top = 0;
    // The root's children come bottom first; the last one shown is on top.
    if (x.query_tree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
        for (unsigned int i = count; i-- > 0 && top == 0;) {
            XWindowAttributes attributes{};
            if (x.window_attributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                top = children[i];
        }
        if (children)
            x.free(children);
    }
    x.close_display(display);
    return top;
}

bool VirtualDisplay::run_xdotool(const QStringList &arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment_for(m_name));
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool VirtualDisplay::screenshot(unsigned long window, const QString &path) const
{
    QProcess import;
    import.setProcessEnvironment(environment_for(m_name));
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window), path});
    return import.waitForFinished(20000) && import.exitCode() == 0;
}

}  // namespace testsupport
