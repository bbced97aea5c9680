#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/tied_process.h"

namespace testsupport {

// Squid as an HTTP proxy of the test's own, started in the foreground on two free loopback
// ports: one open to every client, one that lets only the given user with the given password
// through (Basic authentication; every other request gets 407). Nothing is cached, so every
// request reaches its server. Its access log names every request it carried.
class SquidProxy {
public:
    SquidProxy();
    ~SquidProxy();
    SquidProxy(const SquidProxy &) = delete;
    SquidProxy &operator=(const SquidProxy &) = delete;

    bool start(const QString &user, const QString &password);
    void stop();

    quint16 open_port() const { return m_open_port; }
    quint16 auth_port() const { return m_auth_port; }
    // The access log, one request a line: "METHOD ADDRESS USER STATUS", with "-" for no user
    // and the status as squid gives it ("TCP_MISS/200", "TCP_DENIED/407").
    QStringList requests() const;
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    TiedProcess m_squid;
    quint16 m_open_port = 0;
    quint16 m_auth_port = 0;
    QString m_error;
};

// MicroSocks as a SOCKS5 proxy of the test's own on a free loopback port, asking for a user
// and a password. Its log names every connection it made for a client.
class SocksProxy {
public:
    SocksProxy() = default;
    ~SocksProxy();
    SocksProxy(const SocksProxy &) = delete;
    SocksProxy &operator=(const SocksProxy &) = delete;

    bool start(const QString &user, const QString &password);
    void stop();

    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT" for every connection made on a client's behalf, in order.
    QStringList connections();
    QString error() const { return m_error; }

private:
    TiedProcess m_socks;
    QByteArray m_log;
    quint16 m_port = 0;
    QString m_error;
};

}  // namespace testsupport
