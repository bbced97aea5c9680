#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/tied_process.h"

namespace testsupport {

// A loopback port that nothing listened on a moment ago.
quint16 free_port();

// A PostgreSQL server of the test's own: a new cluster in a temporary folder, on a free loopback
// port, with its socket in that folder, and gone with the object. The server refuses to run as
// root, so a test run by root starts it as the unprivileged "postgres" account.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    bool start();
    void stop();
    // After stop(): the same server again, on the same port with the same data.
    bool start_again();
    // Stops every process of the server where it stands (SIGSTOP), as a server that hangs, or lets
    // them go on.
    void freeze(bool frozen);
    // Makes an empty database; false when the server refused.
    bool create_database(const QString &name);

    // postgresql://toolbox[:PASSWORD]@127.0.0.1:PORT/DATABASE; the server trusts loopback clients,
    // so a password is carried but never checked.
    QString url(const QString &database = QStringLiteral("postgres"), const QString &password = QString()) const;
    quint16 port() const { return m_port; }
    // Why start() failed, with the server's own log.
    QString error() const { return m_error; }

private:
    // The program from the server's folder, run as the server's account when the test is root.
    bool run_tool(const QString &tool, const QStringList &arguments, QByteArray &output);
    void use_server_account(QProcess &process, const QString &program, const QStringList &arguments) const;

    bool launch();

    QTemporaryDir m_dir;
    TiedProcess m_server;
    QString m_bin;
    QString m_data;
    quint16 m_port = 0;
    QString m_error;
};

// nginx with the shipped configuration (deploy/nginx), rendered for a run folder of its own, in
// front of an export and the given hosts. Started in the foreground as a process of the test.
class NginxServer {
public:
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // `port` 0 picks a free one. `export_dir` must be readable by nginx's workers.
    bool start(quint16 port, const QString &export_dir, const QStringList &hosts);
    void stop();

    quint16 port() const { return m_port; }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The request log: "METHOD TARGET STATUS", one line a request, like the host's.
    QStringList access_log() const;
    QByteArray error_log() const;
    QString error() const { return m_error; }

private:
    QTemporaryDir m_run;
    TiedProcess m_nginx;
    quint16 m_port = 0;
    QString m_error;
};

// Lets every account read a folder and what it holds, as the workers of a server started by
// root run under another account.
bool open_for_reading(const QString &dir);

}  // namespace testsupport
