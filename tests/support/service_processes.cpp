/*
 * Provides helpers for starting real services in tests, free_port() and open_for_reading(), and
 * two wrappers. PostgresServer creates a throwaway cluster with initdb and runs postgres on a free
 * loopback port. NginxServer renders a configuration with the project's deploy script and runs
 * nginx in the foreground. Both keep their files in a temporary directory, poll until the service
 * answers, and put its log into the error when it does not. When the test runs as root,
 * PostgreSQL's tools and server run under the postgres account through setpriv.
 */
#include "support/service_processes.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "support/test_env.h"

namespace testsupport {

namespace {

// The newest installed PostgreSQL's server programs (Debian keeps them apart from the client's).
QString postgres_bin_dir()
{
    // Directory names are version numbers. Numeric collation puts "9.6" before "10", so walking
    // from the end tries the newest first and stops at the first one with an executable postgres.
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), numeric);
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFileInfo(bin + QStringLiteral("/postgres")).isExecutable())
            return bin;
    }
    return QString();
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends the signal and waits; kills the process when it does not end in time.
void end_process(QProcess &process, int signal_number)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process.processId()), signal_number);
    // Allows 20 s for the signal to take effect, then sends SIGKILL and waits 5 s more.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool accepts_connections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A 200 ms limit per attempt; the callers retry in a loop.
    return socket.waitForConnected(200);
}

}  // namespace

quint16 free_port()
{
    QTcpServer server;
    // Port 0 lets the system choose. The listener closes when server goes out of scope here, so
    // the port is free but not held. Listening failure gives 0.
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool open_for_reading(const QString &dir)
{
    // Adds read access for group and others, and for directories also search access, keeping the
    // existing bits.
    const auto readable = [](const QString &path, bool is_dir) {
        QFileDevice::Permissions permissions = QFile::permissions(path) | QFile::ReadGroup | QFile::ReadOther;
        if (is_dir)
            permissions |= QFile::ExeGroup | QFile::ExeOther;
        return QFile::setPermissions(path, permissions);
    };
    bool ok = readable(dir, true);
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Every entry is tried even after a failure; ok ends false if any single change failed.
        ok = readable(it.filePath(), it.fileInfo().isDir()) && ok;
    }
    return ok;
}

// ------------------------------------------------------------------------------------ PostgreSQL

PostgresServer::PostgresServer()
    : m_bin(postgres_bin_dir())
{ }

PostgresServer::~PostgresServer()
{
    stop();
}

void PostgresServer::use_server_account(QProcess &process, const QString &program, const QStringList &arguments) const
{
    process.setWorkingDirectory(m_dir.path());
    // When not root, the program runs directly as the current user.
    if (::geteuid() != 0) {
        process.setProgram(program);
        process.setArguments(arguments);
        return;
    }
    // setpriv replaces itself with the program, so the process is the server itself and a signal
    // sent to it reaches the server.
    const passwd *account = ::getpwnam("postgres");
    process.setProgram(QStringLiteral("setpriv"));
    // Switches to the postgres account's uid and gid, with no supplementary groups, before running
    // the program.
    process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(account ? account->pw_uid : 0),
                             QStringLiteral("--regid=%1").arg(account ? account->pw_gid : 0),
                             QStringLiteral("--clear-groups"), QStringLiteral("--"), program}
        + arguments);
}

bool PostgresServer::run_tool(const QString &tool, const QStringList &arguments, QByteArray &output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    use_server_account(process, m_bin + QLatin1Char('/') + tool, arguments);
    process.start();
    // On a timeout the output read so far is still returned, and the result is false.
    const bool finished = process.waitForFinished(60000);
    output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresServer::start()
{
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server under /usr/lib/postgresql/*/bin (scripts/install_deps.sh installs it)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // As root, the temporary directory is handed to the postgres account so that initdb, running
    // as that account, can create the data directory in it.
    if (::geteuid() == 0) {
        const passwd *account = ::getpwnam("postgres");
        if (account == nullptr || ::chown(QFile::encodeName(m_dir.path()).constData(), account->pw_uid, account->pw_gid) != 0) {
            m_error = QStringLiteral("the test runs as root, and there is no \"postgres\" account to run the server as");
            return false;
        }
    }
    m_data = m_dir.filePath(QStringLiteral("data"));
    QByteArray output;
    // The cluster gets a superuser "toolbox" with trust authentication. UTF8 and the C locale keep
    // behaviour independent of the machine, and --no-sync skips flushing to disk.
    if (!run_tool(QStringLiteral("initdb"),
            {QStringLiteral("-D"), m_data, QStringLiteral("-U"), QStringLiteral("toolbox"), QStringLiteral("-A"),
                QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")},
            output)) {
        m_error = QStringLiteral("initdb failed: ") + QString::fromUtf8(output);
        return false;
    }
    // The port is drawn once. start_again() reuses it together with m_data, so a restarted server
    // keeps its databases and its URL.
    m_port = free_port();
    return launch();
}

bool PostgresServer::start_again()
{
    // Works only after a successful initdb and while the server is down, for example after stop().
    return !m_data.isEmpty() && m_server.state() == QProcess::NotRunning && launch();
}

bool PostgresServer::launch()
{
    const QString log = m_dir.filePath(QStringLiteral("server.log"));
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the log of earlier runs started by start_again().
    m_server.setStandardOutputFile(log, QIODevice::Append);
    // Durability buys nothing in a test and costs time.
    use_server_account(m_server, m_bin + QStringLiteral("/postgres"),
        {QStringLiteral("-D"), m_data, QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-k"), m_dir.path(),
            QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
            QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
            QStringLiteral("-c"), QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
            QStringLiteral("max_connections=50")});
    m_server.start();
    QByteArray output;
    const QDeadlineTimer deadline(30000);
    // pg_isready is asked about every 100 ms until it reports the server accepting connections;
    // the loop stops early if postgres exits.
    while (!deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
        if (run_tool(QStringLiteral("pg_isready"),
                {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                    QStringLiteral("-t"), QStringLiteral("1")},
                output))
            return true;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("the PostgreSQL server did not start: ") + QString::fromUtf8(read_all(log));
    // Ends a server that started but never became ready.
    stop();
    return false;
}

void PostgresServer::freeze(bool frozen)
{
    // processId() is 0 when no server runs, so freezing is then a no-op.
    const qint64 server = m_server.processId();
    if (server <= 0)
        return;
    // The server and the processes it started (one per connection, and its helpers).
    QList<pid_t> processes;
    // Only direct children of the server are found, those whose ppid equals its pid. The ppid is
    // read from /proc/PID/stat, where it is the second field after the last ')'.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        const QByteArray stat = read_all(QStringLiteral("/proc/%1/stat").arg(pid));
        const int after_name = stat.lastIndexOf(')');
        // "pid (name) state ppid ..."
        const QList<QByteArray> fields = stat.mid(after_name + 2).split(' ');
        // after_name > 0 skips processes that vanished before their stat was read.
        if (after_name > 0 && fields.size() > 1 && fields.at(1).toLongLong() == server)
            processes << pid;
    }
    // The server is signalled after its children.
    processes << pid_t(server);
    // SIGSTOP suspends every listed process, so connections hang instead of being refused; SIGCONT
    // resumes them.
    for (const pid_t pid : processes)
        ::kill(pid, frozen ? SIGSTOP : SIGCONT);
}

void PostgresServer::stop()
{
    // A frozen server takes no signal but SIGKILL; it is let go first.
    freeze(false);
    // SIGINT is the fast shutdown: clients still connected do not hold it up.
    end_process(m_server, SIGINT);
}

bool PostgresServer::create_database(const QString &name)
{
    QByteArray output;
    // Connects over TCP as the toolbox superuser; true only when createdb exits with code 0.
    return run_tool(QStringLiteral("createdb"),
        {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
            QStringLiteral("-U"), QStringLiteral("toolbox"), name},
        output);
}

QString PostgresServer::url(const QString &database, const QString &password) const
{
    const QString user = password.isEmpty() ? QStringLiteral("toolbox") : QStringLiteral("toolbox:") + password;
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user).arg(m_port).arg(database);
}

// ----------------------------------------------------------------------------------------- nginx

NginxServer::NginxServer() = default;

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::start(quint16 port, const QString &export_dir, const QStringList &hosts)
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/bin")});
    if (nginx.isEmpty() || !m_run.isValid()) {
        m_error = QStringLiteral("no nginx (scripts/install_deps.sh installs it)");
        return false;
    }
    // A port of 0 asks for a free one.
    m_port = port != 0 ? port : free_port();
    // Started by root, the workers run as another account, which creates its temporary folders here.
    open_for_reading(m_run.path());
    // The project's deploy script writes the configuration to nginx.conf in the run directory, and
    // each host adds one --host option.
    QStringList arguments{source_dir() + QStringLiteral("/deploy/render_nginx_conf.sh"), QStringLiteral("--listen"),
        QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--export"), export_dir, QStringLiteral("--run-dir"),
        m_run.path()};
    for (const QString &host : hosts)
        arguments += {QStringLiteral("--host"), host};
    QProcess render;
    render.setStandardOutputFile(m_run.filePath(QStringLiteral("nginx.conf")));
    render.start(QStringLiteral("bash"), arguments);
    // A script that runs past 20 s or exits non-zero fails the start and reports its stderr; its
    // stdout went to the configuration file.
    if (!render.waitForFinished(20000) || render.exitCode() != 0) {
        m_error = QStringLiteral("the configuration did not render: ") + QString::fromUtf8(render.readAllStandardError());
        return false;
    }
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.setStandardOutputFile(m_run.filePath(QStringLiteral("nginx.out")));
    // -p roots nginx's relative paths in the run directory, and -e sends its early errors to a
    // file there. "daemon off;" keeps nginx in the foreground, so m_nginx is the master process
    // and can be signalled directly.
    m_nginx.start(nginx,
        {QStringLiteral("-p"), m_run.path(), QStringLiteral("-c"), m_run.filePath(QStringLiteral("nginx.conf")),
            QStringLiteral("-e"), m_run.filePath(QStringLiteral("error.log")), QStringLiteral("-g"),
            QStringLiteral("daemon off;")});
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_nginx.state() != QProcess::NotRunning) {
        // Polls about every 50 ms until nginx accepts on the port or exits.
        if (accepts_connections(m_port))
            return true;
        m_nginx.waitForFinished(50);
    }
    // Both nginx.out and error.log go into the error, since startup errors may land in either.
    m_error = QStringLiteral("nginx did not start: ") + QString::fromUtf8(read_all(m_run.filePath(QStringLiteral("nginx.out"))))
        + QString::fromUtf8(error_log());
    stop();
    return false;
}

void NginxServer::stop()
{
    // SIGTERM asks nginx for a fast shutdown; after 20 s it is killed.
    end_process(m_nginx, SIGTERM);
}

QStringList NginxServer::access_log() const
{
    QStringList lines;
    // Empty lines, including the one after the final newline, are skipped.
    for (const QByteArray &line : read_all(m_run.filePath(QStringLiteral("access.log"))).split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    }
    return lines;
}

QByteArray NginxServer::error_log() const
{
    return read_all(m_run.filePath(QStringLiteral("error.log")));
}

}  // namespace testsupport
