#include "net/proxy.h"

#include <QList>
#include <QNetworkProxy>
#include <QUrl>

#include "common/diagnostics.h"

namespace net {

namespace {

QUrl address_of(const Proxy &proxy, const QString &scheme)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(proxy.host);
    url.setPort(proxy.port);
    return url;
}

QString scheme_of(Proxy::Kind kind)
{
    return kind == Proxy::Kind::Socks5 ? QStringLiteral("socks5") : QStringLiteral("http");
}

}  // namespace

QString Proxy::name() const
{
    if (direct())
        return QString();
    const QUrl url = address_of(*this, scheme_of(kind));
    // An address Qt refuses still gets a name, from its parts.
    const QString text = url.isValid() ? url.toString(QUrl::FullyEncoded)
                                       : scheme_of(kind) + QStringLiteral("://") + host + QLatin1Char(':')
                                             + QString::number(port);
    // Settings are checked before they become a proxy, and Qt's answers come from parsed
    // addresses; this only keeps a line whole should anything odd slip through.
    return diag::escaped(text);
}

QByteArray Proxy::curl_address() const
{
    if (direct())
        return QByteArray();
    return address_of(*this, kind == Kind::Socks5 ? QStringLiteral("socks5h") : QStringLiteral("http"))
        .toEncoded();
}

QByteArray Proxy::http_proxy_url() const
{
    if (kind != Kind::Http)
        return QByteArray();
    QUrl url = address_of(*this, QStringLiteral("http"));
    if (!user.isEmpty()) {
        url.setUserName(user, QUrl::DecodedMode);
        url.setPassword(password, QUrl::DecodedMode);
    }
    return url.toEncoded();
}

Proxy Proxy::from_system_answer(const QList<QNetworkProxy> &answer)
{
    for (const QNetworkProxy &entry : answer) {
        Proxy proxy;
        switch (entry.type()) {
        case QNetworkProxy::NoProxy:
            return proxy;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            proxy.kind = Kind::Http;
            break;
        case QNetworkProxy::Socks5Proxy:
            proxy.kind = Kind::Socks5;
            break;
        default:  // an FTP proxy, or "the application's default", which a system answer never is
            continue;
        }
        proxy.host = entry.hostName();
        proxy.port = entry.port();
        proxy.user = entry.user();
        proxy.password = entry.password();
        return proxy;
    }
    return Proxy();
}

QNetworkProxy Proxy::to_qt() const
{
    switch (kind) {
    case Kind::Direct:
        break;
    case Kind::Http:
        return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, user, password);
    case Kind::Socks5:
        return QNetworkProxy(QNetworkProxy::Socks5Proxy, host, port, user, password);
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

bool Proxy::operator==(const Proxy &other) const
{
    return kind == other.kind && host == other.host && port == other.port && user == other.user
        && password == other.password;
}

}  // namespace net
