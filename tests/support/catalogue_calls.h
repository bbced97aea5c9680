#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "support/fault_server.h"

namespace testsupport {

// JSON fixtures are written with single quotes, which keeps them readable in plain literals.
QByteArray J(const char *text);

// The catalogue script's five routes, as a FaultServer keys them.
extern const QByteArray NAV_ROUTE;
extern const QByteArray TOOLS_ROUTE;
extern const QByteArray NOTICE_ROUTE;
extern const QByteArray POSTER_ROUTE;
extern const QByteArray CONTACT_ROUTE;
extern const QList<QByteArray> CATALOGUE_ROUTES;

// Calls the DataService operation of one route and renders its result as text, so one table
// covers all five: the navigation texts, the home section's cards as "title,type,value", or the
// text itself, each list joined with '|'.
QString call_operation(const QByteArray &route);
// The operation's fallback value, rendered the same way.
QString fallback_of(const QByteArray &route);
// The operation's cache entry.
QString cache_key_of(const QByteArray &route);

// A catalogue host for DataService that can go away (its port then refuses connections) and come
// back on the same port, with a folder of the test's own for the copies of its answers. Made in
// a test's init(), it points DataService at both and starts with an empty cache; gone, it leaves
// no folder named.
class VanishingHost {
public:
    VanishingHost();
    ~VanishingHost();
    VanishingHost(const VanishingHost &) = delete;
    VanishingHost &operator=(const VanishingHost &) = delete;

    bool ready() const;
    // The server while the host is there; null while it is away.
    FaultServer *server() const { return m_server.get(); }
    QString copies_folder() const;
    void stop();
    bool restart();
    // What a new start has: an empty cache, and no copy in use; the copies on disk stay.
    static void forget_answers();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<FaultServer> m_server;
    quint16 m_port = 0;
};

}  // namespace testsupport
