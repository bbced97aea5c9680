#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QNetworkProxy;
template <typename T>
class QList;

namespace net {

// How a request to one address goes out: directly, or through one HTTP or SOCKS5 proxy. Each
// consumer turns it into its own form (libcurl's options, Qt's QNetworkProxy, FFmpeg's and the
// environment's http_proxy). The password is for the proxy alone: name() never shows it, and
// neither does any diagnostic line.
struct Proxy {
    enum class Kind { Direct, Http, Socks5 };

    Kind kind = Kind::Direct;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;

    bool direct() const { return kind == Kind::Direct; }

    // "http://proxy.example:3128", "socks5://[::1]:1080": the proxy as diagnostic lines name it,
    // without user or password and with anything unprintable escaped. Empty when direct.
    QString name() const;
    // libcurl's CURLOPT_PROXY: the same without credentials, a SOCKS5 proxy as "socks5h" so that
    // it resolves the names itself (the machine behind it may have no name server of its own).
    QByteArray curl_address() const;
    // What FFmpeg's http_proxy option and the http_proxy variable of a child take:
    // "http://user:password@host:port", credentials percent-encoded. Empty when direct, and for a
    // SOCKS5 proxy, which FFmpeg's HTTP cannot use.
    QByteArray http_proxy_url() const;

    // The first entry of a system answer that this program can use (DIRECT, an HTTP or a SOCKS5
    // proxy); direct when there is none.
    static Proxy from_system_answer(const QList<QNetworkProxy> &answer);
    // The same proxy as Qt's network manager takes it.
    QNetworkProxy to_qt() const;

    bool operator==(const Proxy &other) const;
    bool operator!=(const Proxy &other) const { return !(*this == other); }
};

}  // namespace net
