/*
 * Runs squid and microsocks as throwaway proxies for tests and reads back what they carried. Both
 * start on ports from free_port(), and start() polls until every port accepts a TCP connection;
 * end() kills the process rather than terminating it. SquidProxy writes a user:hash password file
 * and a generated squid.conf into its own temporary directory, then parses the access log.
 * SocksProxy collects microsocks's merged output and pulls out the addresses it connected to. When
 * start() fails it leaves a reason in error(), and the destructors stop the processes.
 */
#include "support/proxy_servers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include "support/service_processes.h"

namespace testsupport {

namespace {

// How long wait_until_listening() keeps trying before start() gives up.
constexpr int START_TIMEOUT_MS = 60000;

bool accepts_connections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // One second per attempt. A loopback port with no listener is refused at once, so the limit
    // matters only for a connect that stalls.
    return socket.waitForConnected(1000);
}

// Waits until every port accepts connections, or the process ends, or the time is up.
bool wait_until_listening(QProcess &process, const QList<quint16> &ports)
{
    const QDeadlineTimer deadline(START_TIMEOUT_MS);
    // Ends early when the process exits, for example on a bad configuration, so a failed start is
    // reported without waiting the full minute.
    while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        bool all = true;
        for (const quint16 port : ports)
            all = all && accepts_connections(port);
        if (all)
            return true;
        // Waits up to 100 ms between rounds of connection attempts, returning sooner if the
        // process ends.
        process.waitForFinished(100);
    }
    return false;
}

void end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Squid takes seconds to close its connections on SIGTERM; the test needs nothing kept.
    process.kill();
    process.waitForFinished(30000);
}

// An Apache MD5 hash of the password, as squid's basic_ncsa_auth reads a password file.
QByteArray password_hash(const QString &password, QString *error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("-stdin")});
    // With -stdin the password is read from standard input, so it never appears on a command line.
    openssl.write(password.toUtf8() + '\n');
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl passwd failed: ") + QString::fromUtf8(openssl.readAllStandardError());
        return QByteArray();
    }
    // trimmed() drops the trailing newline, so the password file line is exactly user:hash.
    return openssl.readAllStandardOutput().trimmed();
}

}  // namespace

// ------------------------------------------------------------------------------------ squid

SquidProxy::SquidProxy() = default;

SquidProxy::~SquidProxy()
{
    stop();
}

bool SquidProxy::start(const QString &user, const QString &password)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // An empty hash means openssl failed; password_hash() has already filled m_error.
    const QByteArray hash = password_hash(password, &m_error);
    if (hash.isEmpty())
        return false;
    const QString passwd = m_dir.filePath(QStringLiteral("passwd"));
    QFile passwd_file(passwd);
    if (!passwd_file.open(QIODevice::WriteOnly) || passwd_file.write(user.toUtf8() + ':' + hash + '\n') < 0) {
        m_error = QStringLiteral("cannot write the password file");
        return false;
    }
    passwd_file.close();

    m_open_port = free_port();
    m_auth_port = free_port();
    // Each free_port() call closes its listener before returning, so two calls can give the same
    // port. The loop draws again until the two ports differ.
    while (m_auth_port == m_open_port)
        m_auth_port = free_port();
    const QString dir = m_dir.path();
    // The first http_port is open to every client. The second is matched by the acl auth_port, and
    // there requests without valid Basic credentials are denied. http_access rules are checked in
    // order, so "allow all" reaches only requests on the open port. "cache deny all" sends every
    // request on to its server, and "strip_query_terms off" keeps full URLs in the access log.
    const QString config = QStringLiteral(
        "http_port 127.0.0.1:%1\n"
        "http_port 127.0.0.1:%2\n"
        "visible_hostname toolbox-test-proxy\n"
        "pid_filename %3/squid.pid\n"
        "access_log stdio:%3/access.log squid\n"
        "cache_log %3/cache.log\n"
        "cache_store_log none\n"
        "netdb_filename none\n"
        "coredump_dir %3\n"
        "cache deny all\n"
        "strip_query_terms off\n"
        "shutdown_lifetime 0 seconds\n"
        "auth_param basic program /usr/lib/squid/basic_ncsa_auth %4\n"
        "auth_param basic children 2 startup=1\n"
        "auth_param basic realm toolbox-test\n"
        "acl auth_port localport %2\n"
        "acl authenticated proxy_auth REQUIRED\n"
        "http_access allow auth_port authenticated\n"
        "http_access deny auth_port\n"
        "http_access allow all\n")
                               .arg(m_open_port)
                               .arg(m_auth_port)
                               .arg(dir, passwd);
    const QString config_path = m_dir.filePath(QStringLiteral("squid.conf"));
    QFile config_file(config_path);
    if (!config_file.open(QIODevice::WriteOnly) || config_file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write squid.conf");
        return false;
    }
    config_file.close();
    // Started by root, squid works as its own account ("proxy"), which must write the logs here
    // and read the password file.
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    // Adds read access for group and others to every entry already in the directory, including the
    // password file written above.
    open_for_reading(dir);

    m_squid.setProcessChannelMode(QProcess::MergedChannels);
    // Squid's own output goes to a file in the temporary directory, which is read back only if
    // squid fails to start.
    m_squid.setStandardOutputFile(m_dir.filePath(QStringLiteral("squid.out")));
    // -n: a service name of its own, so that squids of other tests never share its resources.
    m_squid.start(QStringLiteral("squid"), {QStringLiteral("-N"), QStringLiteral("-n"),
                                            QStringLiteral("toolboxtest%1").arg(m_open_port), QStringLiteral("-f"),
                                            config_path});
    // On failure, both squid's startup output and its cache log go into the error, since a
    // configuration complaint may land in either.
    if (!wait_until_listening(m_squid, {m_open_port, m_auth_port})) {
        QFile out(m_dir.filePath(QStringLiteral("squid.out")));
        QFile log(m_dir.filePath(QStringLiteral("cache.log")));
        out.open(QIODevice::ReadOnly);
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("squid did not start: ") + QString::fromUtf8(out.readAll() + log.readAll());
        end(m_squid);
        return false;
    }
    return true;
}

void SquidProxy::stop()
{
    end(m_squid);
}

QStringList SquidProxy::requests() const
{
    QFile log(m_dir.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // "time elapsed client STATUS size METHOD ADDRESS USER hierarchy type"
    QStringList requests;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                  Qt::SkipEmptyParts);
        if (fields.size() >= 8)
            requests << QStringLiteral("%1 %2 %3 %4").arg(fields[5], fields[6], fields[7], fields[3]);
    }
    return requests;
}

// ------------------------------------------------------------------------------------ SOCKS5

SocksProxy::~SocksProxy()
{
    stop();
}

bool SocksProxy::start(const QString &user, const QString &password)
{
    // The port is chosen here and passed to microsocks. -i binds it to loopback only, and -u with
    // -P make it require the given user and password.
    m_port = free_port();
    m_socks.setProcessChannelMode(QProcess::MergedChannels);
    m_socks.start(QStringLiteral("microsocks"), {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                 QString::number(m_port), QStringLiteral("-u"), user,
                                                 QStringLiteral("-P"), password});
    if (!wait_until_listening(m_socks, {m_port})) {
        // readAll() reads the merged stdout and stderr, so the error carries microsocks's own
        // message.
        m_error = QStringLiteral("microsocks did not start: ") + QString::fromUtf8(m_socks.readAll());
        end(m_socks);
        return false;
    }
    return true;
}

void SocksProxy::stop()
{
    end(m_socks);
}

QStringList SocksProxy::connections()
{
    // Reading the process output consumes it, so the output is kept in m_log and each call parses
    // the whole log so far. The result therefore lists every connection since start, not just the
    // new ones.
    m_log += m_socks.readAll();
    // "client[5] 127.0.0.1: connected to 127.0.0.1:41234"
    QStringList connections;
    const QRegularExpression made(QStringLiteral("connected to (\\S+)"));
    for (const QByteArray &line : m_log.split('\n')) {
        const QRegularExpressionMatch match = made.match(QString::fromUtf8(line));
        if (match.hasMatch())
            connections << match.captured(1);
    }
    return connections;
}

}  // namespace testsupport
