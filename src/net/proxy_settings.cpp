#include "net/proxy_settings.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVariant>

#include "common/diagnostics.h"
#include "common/settings_file.h"

namespace net {

namespace {

const QString MODE_KEY = QStringLiteral("proxy/mode");
const QString HOST_KEY = QStringLiteral("proxy/host");
const QString PORT_KEY = QStringLiteral("proxy/port");
const QString USER_KEY = QStringLiteral("proxy/user");
const QString PASSWORD_KEY = QStringLiteral("proxy/password");
const QString BYPASS_KEY = QStringLiteral("proxy/bypass");

// QSettings reads an unquoted value with commas as a list; either way it is one text here.
QString text_of(const QVariant &value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QStringList host_list(const QString &text)
{
    QStringList hosts;
    for (QString entry : text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        if (entry != QLatin1String("*")) {
            if (entry.startsWith(QLatin1Char('*')))
                entry.remove(0, 1);
            if (entry.startsWith(QLatin1Char('.')))
                entry.remove(0, 1);
        }
        if (!entry.isEmpty())
            hosts << entry.toLower();
    }
    return hosts;
}

bool valid_host(const QString &host)
{
    QUrl url;
    url.setHost(host, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

}  // namespace

ProxySettings ProxySettings::load()
{
    ProxySettings settings;
    const auto file = settings_file::open();
    const QString mode = text_of(file->value(MODE_KEY)).trimmed().toLower();
    if (mode.isEmpty() || mode == QLatin1String("system"))
        return settings;
    if (mode == QLatin1String("none")) {
        settings.mode = Mode::None;
        diag::line(QStringLiteral("代理设置: 所有请求直接连接，不经代理"));
        return settings;
    }
    const auto refuse = [](const QString &why) {
        diag::line(QStringLiteral("代理设置无效（%1），改用系统的代理设置").arg(why));
        return ProxySettings();
    };
    if (mode != QLatin1String("http") && mode != QLatin1String("socks5"))
        return refuse(QStringLiteral("未知的方式: %1").arg(diag::escaped(mode)));

    Proxy proxy;
    proxy.kind = mode == QLatin1String("http") ? Proxy::Kind::Http : Proxy::Kind::Socks5;
    proxy.host = text_of(file->value(HOST_KEY)).trimmed();
    if (!valid_host(proxy.host))
        return refuse(QStringLiteral("主机名无效: %1").arg(diag::escaped(proxy.host)));
    bool port_ok = false;
    const int port = text_of(file->value(PORT_KEY)).trimmed().toInt(&port_ok);
    if (!port_ok || port < 1 || port > 65535)
        return refuse(QStringLiteral("端口无效: %1").arg(diag::escaped(text_of(file->value(PORT_KEY)))));
    proxy.port = quint16(port);
    proxy.user = text_of(file->value(USER_KEY));
    proxy.password = text_of(file->value(PASSWORD_KEY));

    settings.mode = Mode::Manual;
    settings.proxy = proxy;
    settings.bypass = host_list(text_of(file->value(BYPASS_KEY)));
    diag::line(QStringLiteral("代理设置: 请求经 %1").arg(proxy.name()));
    return settings;
}

bool ProxySettings::bypasses(const QString &host) const
{
    const QString name = host.toLower();
    for (const QString &entry : bypass) {
        if (entry == QLatin1String("*") || name == entry
            || (name.endsWith(entry) && name.at(name.size() - entry.size() - 1) == QLatin1Char('.')))
            return true;
    }
    return false;
}

}  // namespace net
