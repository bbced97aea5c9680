#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/reference_host.h"
#include "support/service_processes.h"

namespace testsupport {

// The service side as an operator deploys it, all of it processes of the test: the demo catalogue
// exported as static files, nginx serving them on `port` with the shipped configuration, and
// reference hosts behind it that take the feedback into one PostgreSQL store.
class Deployment {
public:
    Deployment() = default;
    Deployment(const Deployment &) = delete;
    Deployment &operator=(const Deployment &) = delete;

    // `port` 0 picks a free one.
    bool start(quint16 port, int host_count = 2);
    void stop();

    QString base_url() const { return m_nginx.base_url(); }
    quint16 port() const { return m_nginx.port(); }
    QString export_dir() const { return m_dir.filePath(QStringLiteral("export")); }
    // The feedback store, for `toolbox_host list-feedback --db`.
    QString database_url() const { return m_database.url(); }
    // nginx's request log, in the host's format.
    QStringList request_log() const { return m_nginx.access_log(); }
    // What `toolbox_host list-feedback` prints for the shared store.
    QString list_feedback() const;

    ReferenceHost &host(int index) { return *m_hosts.at(std::size_t(index)); }
    int host_count() const { return int(m_hosts.size()); }
    PostgresServer &database() { return m_database; }
    NginxServer &nginx() { return m_nginx; }

    // Why start() failed.
    QString error() const { return m_error; }
    // Every part's log, for the artifacts of a failed test.
    QByteArray logs();

private:
    bool export_catalogue(const QString &public_url);

    QTemporaryDir m_dir;
    PostgresServer m_database;
    std::vector<std::unique_ptr<ReferenceHost>> m_hosts;
    NginxServer m_nginx;
    QString m_error;
};

}  // namespace testsupport
