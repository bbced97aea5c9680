#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "app/windows_shell.h"

namespace {

const QByteArray ACTIVATE = QByteArrayLiteral("activate\n");
const QByteArray ACTIVATED = QByteArrayLiteral("ok\n");
// Between two tries to reach a program that holds the lock but does not listen yet.
constexpr int RETRY_MS = 50;

QString user_identity()
{
#ifdef Q_OS_WIN
    const QString account = qEnvironmentVariable("USERDOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("USERNAME");
#elif defined(Q_OS_UNIX)
    const QString account = QString::number(qulonglong(::getuid()));
#else
    const QString account;
#endif
    return account + QLatin1Char('\n') + QDir::homePath();
}

QString session_identity()
{
#ifdef Q_OS_WIN
    return QString::number(windows_shell::session_id());
#else
    // ":0" and ":0.0" are the same display.
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY").remove(QRegularExpression(QStringLiteral("\\.\\d+$")));
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('\n') + display;
#endif
}

// The socket's name: on Windows a pipe name (which the system keeps per machine, so the key
// tells users and sessions apart); elsewhere a path in the user's runtime folder, or in the
// temporary folder where there is none (the key again tells users apart, and only the user
// may connect).
QString socket_name()
{
    const QString name = QStringLiteral("qorvane-toolbox-") + SingleInstance::session_key();
#ifdef Q_OS_WIN
    return name;
#else
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    return QDir(folder).filePath(name + QStringLiteral(".sock"));
#endif
}

QString lock_path()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(folder).filePath(QStringLiteral("instance-") + SingleInstance::session_key() + QStringLiteral(".lock"));
}

}  // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::session_key()
{
    const QString identity = QSysInfo::machineHostName() + QLatin1Char('\n') + user_identity() + QLatin1Char('\n')
        + session_identity();
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

SingleInstance::Role SingleInstance::claim()
{
    const QString path = lock_path();
    QDir().mkpath(QFileInfo(path).path());
    m_lock = std::make_unique<QLockFile>(path);
    // Never stale by age: a program may run for weeks. A holder that is gone is found by its
    // process number, which the lock file records.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(HANDOVER_TIMEOUT_MS);
    while (true) {
        if (m_lock->tryLock(0)) {
            // Qt takes a lock for gone when its process is gone or, by name, another program's
            // (a renamed executable); a program that still answers on the socket is not gone.
            if (hand_over()) {
                m_lock.reset();
                return Role::Handed;
            }
            return listen() ? Role::First : Role::Alone;
        }
        if (m_lock->error() != QLockFile::LockFailedError)
            return Role::Alone;  // the folder cannot be written: run as before
        if (hand_over())
            return Role::Handed;
        // The holder starts up and does not listen yet, or it just ended.
        if (deadline.hasExpired())
            return Role::Alone;
        QThread::msleep(RETRY_MS);
    }
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by a program that crashed; the lock says none runs.
    QLocalServer::removeServer(socket_name());
    if (!m_server->listen(socket_name()))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == ACTIVATE) {
                    emit activation_requested();
                    socket->write(ACTIVATED);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::hand_over()
{
    // Windows gives the foreground only to the program the user launched last (this one); it
    // passes that right on to the running program before asking it to come forward.
    qint64 pid = 0;
    QString host;
    QString app;
    if (m_lock->getLockInfo(&pid, &host, &app) && pid > 0)
        windows_shell::allow_set_foreground_window(pid);

    QLocalSocket socket;
    socket.connectToServer(socket_name());
    if (!socket.waitForConnected(HANDOVER_TIMEOUT_MS / 5))
        return false;
    socket.write(ACTIVATE);
    if (!socket.waitForBytesWritten(HANDOVER_TIMEOUT_MS / 5))
        return false;
    const QDeadlineTimer deadline(HANDOVER_TIMEOUT_MS / 2);
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    return socket.canReadLine() && socket.readLine(64) == ACTIVATED;
}

void SingleInstance::release()
{
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

void SingleInstance::bring_to_front(QWidget *window)
{
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
