/*
 * Gives tests one table over the five catalogue routes: for each route it can call the matching
 * DataService operation and render the result as text, name its fallback and name its cache entry.
 * VanishingHost wraps a FaultServer whose port can disappear and come back. Its constructor points
 * DataService at the server's script URL and at a copies folder inside the host's own temporary
 * directory, then empties the cache. The destructor undoes this in turn. stop() drops the server,
 * and restart() binds a new one on the port the first one got.
 */
#include "support/catalogue_calls.h"

#include <QStringList>

#include "catalogue/cache_manager.h"
#include "catalogue/services.h"

namespace testsupport {

// Every single quote becomes a double quote, so a fixture cannot carry a literal apostrophe; for
// example J("{'a':1}") gives {"a":1}.
QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

const QByteArray NAV_ROUTE = "/api.php?action=nav_items";
const QByteArray TOOLS_ROUTE = "/api.php?action=tool_data";
const QByteArray NOTICE_ROUTE = "/api.php?action=notice_content";
const QByteArray POSTER_ROUTE = "/api.php?action=poster_image";
const QByteArray CONTACT_ROUTE = "/api.php?action=contact_url";
const QList<QByteArray> CATALOGUE_ROUTES = {NAV_ROUTE, TOOLS_ROUTE, NOTICE_ROUTE, POSTER_ROUTE, CONTACT_ROUTE};

// Lists render as joined text; for example, navigation items "A" and "B" give "A|B", and each home
// card gives "title,type,value" before the cards are joined with '|'.
QString call_operation(const QByteArray &route)
{
    if (route == NAV_ROUTE) {
        QStringList out;
        for (const NavItem &item : DataService::get_nav_items())
            out << item.text;
        return out.join('|');
    }
    if (route == TOOLS_ROUTE) {
        QStringList out;
        for (const ToolCardData &card : DataService::get_remote_tool_cards(sections::HOME))
            out << QStringList{card.title, card.action_type, card.action_value}.join(',');
        return out.join('|');
    }
    if (route == NOTICE_ROUTE)
        return DataService::get_remote_notice();
    if (route == POSTER_ROUTE)
        return DataService::get_poster_image_url();
    // Any route not matched above, including one outside CATALOGUE_ROUTES, is treated as the
    // contact route.
    return DataService::get_contact_url();
}

QString fallback_of(const QByteArray &route)
{
    // Only the notice has a fallback; for every other route the result is an empty QString.
    return route == NOTICE_ROUTE ? DataService::NOTICE_FALLBACK : QString();
}

QString cache_key_of(const QByteArray &route)
{
    if (route == NAV_ROUTE)
        return CacheManager::KEY_NAV_ITEMS;
    if (route == TOOLS_ROUTE)
        return CacheManager::tool_data_key(sections::HOME);
    if (route == NOTICE_ROUTE)
        return CacheManager::KEY_NOTICE;
    if (route == POSTER_ROUTE)
        return CacheManager::KEY_POSTER_URL;
    // As in call_operation(), an unmatched route falls through to the contact entry.
    return CacheManager::KEY_CONTACT_URL;
}

VanishingHost::VanishingHost() : m_server(std::make_unique<FaultServer>())
{
    // The port is kept so that restart() can bring the server back at the same address that
    // DataService was given.
    m_port = m_server->port();
    DataService::set_copies_folder(copies_folder());
    DataService::set_api_base_url_for_testing(m_server->url(QStringLiteral("/api.php")));
    forget_answers();
}

VanishingHost::~VanishingHost()
{
    // DataService is left with no copies folder because m_folder, the temporary directory holding
    // it, is removed once this object is gone.
    m_server.reset();
    forget_answers();
    DataService::set_copies_folder(QString());
}

bool VanishingHost::ready() const
{
    // This is false when the temporary directory could not be made, after stop(), or when the
    // server is not listening.
    return m_folder.isValid() && m_server && m_server->listening();
}

QString VanishingHost::copies_folder() const
{
    return m_folder.filePath(QStringLiteral("catalogue"));
}

void VanishingHost::stop()
{
    m_server.reset();
}

bool VanishingHost::restart()
{
    // The new server asks for the port that the first one was given; the result reports whether it
    // could listen there.
    m_server = std::make_unique<FaultServer>(m_port);
    return m_server->listening();
}

void VanishingHost::forget_answers()
{
    // The cache is emptied first, so that the following call finds no cached answer still using a
    // copy.
    cache_manager().clear();
    DataService::copies_in_use();  // lets go of the copies the cache no longer holds
}

}  // namespace testsupport
