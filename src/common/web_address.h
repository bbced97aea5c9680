#pragma once

#include <QByteArray>
#include <QString>

// The one rule for addresses that come from the catalogue. Everything the program fetches, and
// everything it hands to the desktop, goes through it: a remote catalogue must never make the
// program read a local file, run a local program or speak a protocol nobody asked for.
namespace web_address {

// The protocols the program fetches with, as libcurl's protocol lists spell them.
inline constexpr char FETCH_PROTOCOLS[] = "http,https";
// The same, with the transports FFmpeg needs under them, as its "protocol_whitelist" spells it.
inline constexpr char FFMPEG_PROTOCOLS[] = "http,https,tcp,tls,crypto";

enum class Use {
    Fetch,  // downloaded by the program itself: http and https only
    Open,   // handed to the desktop: http, https, and mailto (opens the mail client only)
};

// Whether `address`, read as a browser reads what it is given (spaces and non-ASCII allowed in
// the path), may be used for `use`. Web addresses need a host; a mail address needs a
// recipient and may carry only the usual header fields (subject, body, cc, bcc, to), never one
// that names a local file to attach. Control characters are never allowed.
bool allowed(const QString &address, Use use);

// allowed(); a refused address also writes one diagnostic line, for callers that otherwise
// refuse it silently.
bool check(const QString &address, Use use);

// The address as libcurl takes it: spaces and non-ASCII percent-encoded as a browser
// sends them. Only for addresses that allowed() accepts.
QByteArray encoded(const QString &address);

}  // namespace web_address
