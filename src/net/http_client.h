#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

namespace net {

// How a request failed; callers map each kind to their own user message.
enum class HttpFailure {
    None,        // a response arrived (any status) and its body came whole
    Timeout,     // no connection or no response headers within the time-out, or the whole
                 // exchange outlasted its total limit
    Connection,  // not resolved, refused, reset before the response, TLS failure, or a body stalled mid-transfer
    Other,       // anything else, e.g. a body cut off part-way or too large; see error_text
    Aborted,     // HttpTransfer::abort() or a chunk callback asked to stop
};

struct HttpOptions {
    static constexpr int DEFAULT_TOTAL_TIMEOUT_MS = 120000;
    static constexpr qint64 DEFAULT_MAX_BODY_BYTES = 16 * 1024 * 1024;

    // Covers name resolution, TCP and the TLS handshake of each connection.
    int connect_timeout_ms = 10000;
    // Longest quiet time while waiting for data; not a limit on the whole exchange.
    // 0 disables it.
    int read_timeout_ms = 10000;
    // Longest the whole exchange may take, from the start to the body's last byte, however
    // steadily data trickles in. Whole-body requests (HttpClient) only; 0 disables it. A
    // streamed HttpTransfer has none: its receiver sees every piece and can stop it.
    int total_timeout_ms = DEFAULT_TOTAL_TIMEOUT_MS;
    // Largest body HttpClient keeps, counted after content decoding (gzip, deflate, br, zstd,
    // layered or not); a longer one fails with too_large as soon as it passes the mark, so a
    // small compressed answer can never unfold into memory. Whole-body requests only.
    qint64 max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    // Redirects followed before giving up with HttpFailure::Other; 0 refuses any redirect,
    // a negative value follows without limit.
    int max_redirects = 10;
    // One optional extra request header, e.g. {"User-Agent", "..."}.
    QByteArray header_name;
    QByteArray header_value;
    // Further request headers, e.g. Range and If-Range for a resumed download. One named
    // "Accept-Encoding" replaces the client's own offer of every coding it can undo.
    QList<QPair<QByteArray, QByteArray>> extra_headers;
    // Every request goes the way ProxyResolver decides for its address. A request waits for that
    // decision up to connect_timeout_ms (then it fails as a time-out); one made on the GUI
    // thread, which never waits on the resolver, sets this and takes the decision already known,
    // going directly while there is none.
    bool proxy_known_only = false;
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    QString error_text;  // one line, readable; empty when failure == None
    // Numeric HTTP status of the final response, 0 when its head never arrived. Status and
    // headers stay set when the body fails after the head.
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // of the final response, in arrival order
    // Whole body with content coding undone; empty for streamed transfers and on failure.
    QByteArray body;
    // A wait ran out: before the response (failure Timeout), or for data in the middle of the
    // body, which is reported as a lost connection (Connection) but is a time-out all the same
    // for a caller that tells the two apart.
    bool timed_out = false;
    // The body passed max_body_bytes (failure Other).
    bool too_large = false;
    // The connection closed cleanly before the announced end of the body (failure Other): the
    // connection broke, for a caller that reports it so.
    bool closed_early = false;
    // The proxy the request went through (Proxy::name()); empty when it went directly. A proxy
    // that cannot be reached or refuses the request (407) fails it as a lost connection, with an
    // error_text and a diagnostic line that name the proxy.
    QString proxy;

    bool ok() const { return failure == HttpFailure::None; }
    // Case-insensitive lookup; the last occurrence wins. Empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool has_header(const QByteArray &name) const;
};

using FormFields = QList<QPair<QString, QString>>;

// Blocking HTTP(S) client on libcurl, through the proxy ProxyResolver chooses (with proxy
// authentication when the proxy asks for it). Only addresses that web_address::allowed() accepts for
// fetching are asked for, only http and https are spoken, also across redirects, and TLS peers
// are verified (certificate chain and host name, libcurl's defaults, never switched off). Safe
// to use from any thread; a POST that is redirected with 301, 302 or 303 goes on as a GET, as
// browsers do. Never throws: every failure, running out of memory included, is a response.
// Nothing waits for a name lookup that does not return: a request given up (time-out, abort)
// leaves the lookup behind and returns at once.
class HttpClient {
public:
    static HttpResponse get(const QString &url, const HttpOptions &options = {});
    static HttpResponse post_form(const QString &url, const FormFields &fields,
                                  const HttpOptions &options = {});
};

// One streamed GET whose body is handed over in chunks as it arrives. run() blocks on the
// calling thread; abort() may be called from any other thread, before or during run(), also
// during a name lookup, and makes run() return at once with HttpFailure::Aborted. Exceptions
// thrown by the handlers leave run() after the transfer has been torn down: no handle and no
// socket outlives run().
class HttpTransfer {
public:
    // Called once when the final response's status and headers are known. Return false to stop.
    using HeadHandler = std::function<bool(const HttpResponse &head)>;
    // Called for every piece of the decoded body, in order, as libcurl hands it over (pieces
    // of up to a few hundred KiB, never empty). Return false to stop (Aborted).
    using ChunkHandler = std::function<bool(const char *data, size_t size)>;

    explicit HttpTransfer(QString url, HttpOptions options = {});
    ~HttpTransfer();
    Q_DISABLE_COPY_MOVE(HttpTransfer)

    // The returned response carries status and headers but no body.
    HttpResponse run(const HeadHandler &on_head, const ChunkHandler &on_chunk);
    void abort();
    bool aborted() const { return m_aborted.load(); }

private:
    struct Impl;
    QString m_url;
    HttpOptions m_options;
    std::atomic<bool> m_aborted{false};
    std::unique_ptr<Impl> m_impl;
};

// Joins "name=value" pairs with '&', percent-encoding both sides as forms do: UTF-8, letters,
// digits and "*-._" kept, space as '+', everything else as %XX.
QByteArray encode_form(const FormFields &fields);

}  // namespace net
