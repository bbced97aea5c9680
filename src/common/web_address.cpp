/*
 * Checks addresses against the program's address rule and prepares them for fetching. allowed()
 * refuses empty text and control characters, parses tolerantly, and accepts a web scheme with a
 * host, or for Use::Open only a mailto with a recipient and plain header fields. check() wraps
 * allowed() and logs each refusal as one line. encoded() returns printable ASCII as it stands and
 * percent-encodes anything else through QUrl.
 */
#include "common/web_address.h"

#include <algorithm>

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include "common/diagnostics.h"

namespace web_address {

namespace {

bool has_control_character(const QString &address)
{
    return std::any_of(address.cbegin(), address.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
}

bool is_web_scheme(const QString &scheme)
{
    // Split once, on the first call, from FETCH_PROTOCOLS, so this check and the fetcher name the
    // same schemes.
    static const QStringList SCHEMES = QString::fromLatin1(FETCH_PROTOCOLS).split(QLatin1Char(','));
    return SCHEMES.contains(scheme);
}

// A mail client reads some query fields as instructions (some attach the file that "attach"
// names); only the fields every client treats as plain text pass.
bool is_plain_mail_address(const QUrl &url)
{
    if (url.path().isEmpty() || !url.host().isEmpty())
        return false;
    static const QStringList HEADER_FIELDS = {QStringLiteral("subject"), QStringLiteral("body"),
                                              QStringLiteral("cc"), QStringLiteral("bcc"),
                                              QStringLiteral("to")};
    const auto fields = QUrlQuery(url).queryItems();
    return std::all_of(fields.cbegin(), fields.cend(), [](const QPair<QString, QString> &field) {
        // Names are lowered first: "Subject" passes, while "ATTACH" becomes "attach" and is
        // refused.
        return HEADER_FIELDS.contains(field.first.toLower());
    });
}

QString one_line(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return text;
}

}  // namespace

bool allowed(const QString &address, Use use)
{
    if (address.isEmpty() || has_control_character(address))
        return false;
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    // Lowered so that "HTTPS:" matches the list's "https".
    const QString scheme = url.scheme().toLower();
    if (is_web_scheme(scheme))
        return !url.host().isEmpty();
    return use == Use::Open && scheme == QLatin1String("mailto") && is_plain_mail_address(url);
}

bool check(const QString &address, Use use)
{
    if (allowed(address, use))
        return true;
    diag::line((use == Use::Fetch ? QStringLiteral("已拒绝加载地址（只接受 http 和 https 地址）: ")
                                  : QStringLiteral("已拒绝打开地址（只接受 http、https 和 mailto 地址）: "))
               + one_line(address));
    return false;
}

QByteArray encoded(const QString &address)
{
    // Bytes 0x21 to 0x7e pass unchanged; a space or a non-ASCII character sends the address
    // through QUrl, where a space becomes %20.
    const bool plain = std::all_of(address.cbegin(), address.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f;
    });
    if (plain)
        return address.toUtf8();
    return QUrl(address, QUrl::TolerantMode).toEncoded();
}

}  // namespace web_address
