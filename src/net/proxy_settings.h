#pragma once

#include <QString>
#include <QStringList>

#include "net/proxy.h"

namespace net {

// The proxy the user chose in the settings file (settings_file), over the system's. Its
// section, all keys optional:
//
//   [proxy]
//   mode=system | none | http | socks5
//   host=proxy.example
//   port=3128
//   user=name
//   password=secret
//   bypass=localhost, .intranet.example
//
// "system" (or no section) leaves the choice to the system's configuration; "none" sends every
// request directly; "http" and "socks5" send every request through host:port, with user and
// password if the proxy asks for them, except those for the hosts in bypass.
struct ProxySettings {
    enum class Mode { System, None, Manual };

    Mode mode = Mode::System;
    Proxy proxy;         // Manual only
    QStringList bypass;  // Manual only: the hosts that go directly, as no_proxy names them

    // Reads the settings file. A choice other than the system's writes one line that names it;
    // a section that cannot be used (an unknown mode, a proxy without a valid host or port)
    // writes one line that says why, and leaves the choice to the system.
    static ProxySettings load();

    // Whether `host` goes directly: "*" is every host, "example.com" that host and every host
    // under it, ".example.com" and "*.example.com" the same. Case does not matter.
    bool bypasses(const QString &host) const;
};

}  // namespace net
