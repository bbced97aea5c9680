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
    Timeout,     // no connection or no response headers within the time-out
    Connection,  // not resolved, refused, reset before the response, TLS failure, or a body stalled mid-transfer
    Other,       // anything else, e.g. a body cut off part-way; see error_text
    Aborted,     // HttpTransfer::abort() or a chunk callback asked to stop
};

struct HttpOptions {
    // Covers name resolution, TCP and the TLS handshake of each connection.
    int connect_timeout_ms = 10000;
    // Longest quiet time while waiting for data; not a limit on the whole exchange.
    // 0 disables it.
    int read_timeout_ms = 10000;
    // Redirects followed before giving up with HttpFailure::Other; 0 refuses any redirect,
    // a negative value follows without limit.
    int max_redirects = 10;
    // One optional extra request header, e.g. {"User-Agent", "..."}.
    QByteArray header_name;
    QByteArray header_value;
    // Further request headers, e.g. Range and If-Range for a resumed download. One named
    // "Accept-Encoding" replaces the client's own offer of every coding it can undo.
    QList<QPair<QByteArray, QByteArray>> extra_headers;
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

    bool ok() const { return failure == HttpFailure::None; }
    // Case-insensitive lookup; the last occurrence wins. Empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool has_header(const QByteArray &name) const;
};

using FormFields = QList<QPair<QString, QString>>;

// Blocking HTTP(S) client on libcurl. Only http and https are spoken, also across redirects,
// and TLS peers are verified (certificate chain and host name, libcurl's defaults, never
// switched off). Safe to use from any thread; a POST that is redirected with 301, 302 or 303
// goes on as a GET, as browsers do.
class HttpClient {
public:
    static HttpResponse get(const QString &url, const HttpOptions &options = {});
    static HttpResponse post_form(const QString &url, const FormFields &fields,
                                  const HttpOptions &options = {});
};

// One streamed GET whose body is handed over in chunks as it arrives. run() blocks on the
// calling thread; abort() may be called from any other thread, before or during run(), and
// makes run() return at once with HttpFailure::Aborted. Exceptions thrown by the handlers
// leave run() after the transfer has been torn down.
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
