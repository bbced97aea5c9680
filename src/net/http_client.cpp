#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

#include <curl/curl.h>

#include "common/diagnostics.h"
#include "common/result.h"
#include "common/web_address.h"
#include "net/proxy.h"
#include "net/proxy_resolver.h"

namespace net {

namespace {

using outcome::FailureKind;
using outcome::Result;

// Serialises the multi handle's lifetime against abort() from other threads:
// curl_multi_wakeup() is the only multi call that may come from another thread, and only
// while the handle exists.
struct WakeTarget {
    std::mutex mutex;
    CURLM *multi = nullptr;
};

using Clock = std::chrono::steady_clock;

// libcurl hands the body over in pieces of at most this size; large pieces keep the number of
// callbacks (and of the caller's chunk calls) low on fast links.
constexpr long RECEIVE_BUFFER_SIZE = 256 * 1024;
// Longest single wait of the transfer loop. Nothing depends on it: socket events, curl's own
// timers, the read and total deadlines and abort()'s wake-up all end a wait sooner; it only
// bounds the damage should one of them ever be missed.
constexpr int IDLE_POLL_MS = 5000;

// "32 MB", "64 KB", "100 B": a size as our messages give it.
QString size_text(qint64 bytes)
{
    constexpr qint64 KB = 1024;
    constexpr qint64 MB = 1024 * KB;
    if (bytes >= MB && bytes % MB == 0)
        return QStringLiteral("%1 MB").arg(bytes / MB);
    if (bytes >= KB && bytes % KB == 0)
        return QStringLiteral("%1 KB").arg(bytes / KB);
    return QStringLiteral("%1 B").arg(bytes);
}

// "60 秒", "1500 毫秒".
QString duration_text(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 秒").arg(ms / 1000) : QStringLiteral("%1 毫秒").arg(ms);
}

void ensure_curl_initialised()
{
    // Never cleaned up: the detached warm-up thread may still be inside a request while the
    // process exits, and curl_global_cleanup() would pull the ground from under it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// Where a whole body goes, and how much of it may come.
struct BodySink {
    QByteArray bytes;
    qint64 limit = 0;
    bool too_large = false;
    bool out_of_memory = false;

    // False when the piece must not be kept; libcurl's callback is C, so nothing may throw
    // through it.
    bool take(const char *data, size_t size) noexcept
    {
        if (qint64(size) > limit - qint64(bytes.size())) {
            too_large = true;
            return false;
        }
        try {
            bytes.append(data, static_cast<int>(size));
            return true;
        } catch (...) {
            out_of_memory = true;
            return false;
        }
    }
};

// Everything one exchange needs inside libcurl's callbacks.
struct Exchange {
    const std::atomic<bool> *abort_flag = nullptr;
    const HttpTransfer::HeadHandler *on_head = nullptr;
    const HttpTransfer::ChunkHandler *on_chunk = nullptr;
    BodySink *sink = nullptr;
    Proxy proxy;  // how the request goes out

    // The current response is an HTTP proxy's refusal (407): not the answer, and its body is
    // dropped. libcurl may answer it with credentials and go on; if it is the last, the
    // request failed.
    bool proxy_refused = false;

    HttpResponse response;
    bool in_header_block = false;
    bool head_complete = false;  // the final response's header block has ended
    bool head_delivered = false;
    bool stopped_by_handler = false;
    std::exception_ptr handler_error;

    // The read time-out runs from the moment a connection is ready (curl's connect time-out
    // covers everything before) and restarts with every byte that moves.
    bool connected = false;
    Clock::time_point last_activity;
    curl_off_t last_dl = -1;
    curl_off_t last_ul = -1;

    char error_buffer[CURL_ERROR_SIZE] = {};

    bool abort_requested() const
    {
        return abort_flag && abort_flag->load(std::memory_order_relaxed);
    }
};

// The multi handle of one exchange, torn down on every way out of perform(), an exception
// included, so that neither the handle nor its connection outlives the call.
class MultiScope {
public:
    MultiScope(CURL *easy, WakeTarget *published) : m_easy(easy), m_published(published)
    {
        m_multi = curl_multi_init();
        if (!m_multi)
            return;
        curl_multi_add_handle(m_multi, m_easy);
        if (m_published) {
            std::lock_guard<std::mutex> lock(m_published->mutex);
            m_published->multi = m_multi;
        }
    }
    ~MultiScope()
    {
        if (!m_multi)
            return;
        if (m_published) {
            std::lock_guard<std::mutex> lock(m_published->mutex);
            m_published->multi = nullptr;
        }
        curl_multi_remove_handle(m_multi, m_easy);
        curl_multi_cleanup(m_multi);
    }
    MultiScope(const MultiScope &) = delete;
    MultiScope &operator=(const MultiScope &) = delete;

    CURLM *get() const { return m_multi; }

private:
    CURL *m_easy;
    WakeTarget *m_published;
    CURLM *m_multi = nullptr;
};

bool deliver_head(Exchange &ex) noexcept
{
    ex.head_delivered = true;
    if (!ex.on_head || !*ex.on_head)
        return true;
    try {
        const bool go_on = (*ex.on_head)(ex.response);
        ex.last_activity = Clock::now();
        if (go_on)
            return true;
    } catch (...) {
        ex.handler_error = std::current_exception();
    }
    ex.stopped_by_handler = true;
    return false;
}

int parse_status(const char *line, size_t size)
{
    // "HTTP/1.1 200 OK", "HTTP/2 404"
    const char *end = line + size;
    const char *p = static_cast<const char *>(std::memchr(line, ' ', size));
    if (!p)
        return 0;
    while (p < end && *p == ' ')
        ++p;
    int status = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 3) {
        status = status * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    return digits == 3 ? status : 0;
}

size_t read_header_line(Exchange &ex, char *data, size_t n)
{
    QByteArray line(data, static_cast<int>(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);

    if (line.startsWith("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): only the last one counts.
        ex.response.status = parse_status(line.constData(), static_cast<size_t>(line.size()));
        ex.response.headers.clear();
        ex.in_header_block = true;
        ex.proxy_refused = false;
        return n;
    }
    if (!ex.in_header_block)
        return n;  // trailers after a chunked body

    if (line.isEmpty()) {
        ex.in_header_block = false;
        const int status = ex.response.status;
        // Only an HTTP proxy speaks HTTP to us; behind a SOCKS proxy a 407 is the server's.
        if (status == 407 && ex.proxy.kind == Proxy::Kind::Http) {
            ex.proxy_refused = true;
            return n;
        }
        const bool interim = status >= 100 && status < 200;
        // libcurl follows every 3xx that names a Location, and throws its body away.
        const bool followed = status >= 300 && status < 400 && ex.response.has_header("Location");
        if (interim || followed)
            return n;
        ex.head_complete = true;
        return deliver_head(ex) ? n : 0;
    }

    if ((line.startsWith(' ') || line.startsWith('\t')) && !ex.response.headers.isEmpty()) {
        // Obsolete line folding continues the previous value.
        auto &last = ex.response.headers.last().second;
        last.append(' ').append(line.trimmed());
        return n;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return n;
    ex.response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return n;
}

// The exchange a libcurl callback serves, with its activity noted; null when an abort was asked
// for, which the callback answers by refusing the data.
Exchange *active_exchange(void *user)
{
    auto *ex = static_cast<Exchange *>(user);
    ex->last_activity = Clock::now();
    return ex->abort_requested() ? nullptr : ex;
}

size_t on_header(char *data, size_t size, size_t count, void *user)
{
    Exchange *ex = active_exchange(user);
    if (!ex)
        return 0;
    // libcurl is C: an exception must not unwind through it.
    try {
        return read_header_line(*ex, data, size * count);
    } catch (...) {
        ex->handler_error = std::current_exception();
        ex->stopped_by_handler = true;
        return 0;
    }
}

size_t on_body(char *data, size_t size, size_t count, void *user)
{
    Exchange *active = active_exchange(user);
    if (!active)
        return 0;
    Exchange &ex = *active;
    const size_t n = size * count;
    if (ex.proxy_refused)
        return n;
    if (!ex.head_delivered && !deliver_head(ex))
        return 0;
    if (ex.sink)
        return ex.sink->take(data, n) ? n : 0;
    if (ex.on_chunk && *ex.on_chunk && n > 0) {
        try {
            if (!(*ex.on_chunk)(data, n)) {
                ex.stopped_by_handler = true;
                return 0;
            }
        } catch (...) {
            ex.handler_error = std::current_exception();
            ex.stopped_by_handler = true;
            return 0;
        }
        // Time spent by the receiver (a slow disk) is no silence of the peer.
        ex.last_activity = Clock::now();
    }
    return n;
}

int on_progress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto &ex = *static_cast<Exchange *>(user);
    // Counts bytes the write callback never sees too: upload, and bodies of followed redirects.
    if (dlnow != ex.last_dl || ulnow != ex.last_ul) {
        ex.last_dl = dlnow;
        ex.last_ul = ulnow;
        ex.last_activity = Clock::now();
    }
    return ex.abort_requested() ? 1 : 0;
}

int on_connection_ready(void *user, char *, char *, int, int)
{
    auto &ex = *static_cast<Exchange *>(user);
    ex.connected = true;
    ex.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

QString one_line(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

HttpFailure failure_kind(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return HttpFailure::None;
    case CURLE_OPERATION_TIMEDOUT:  // only the connect time-out is handed to curl
        return HttpFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:  // closed before any response
    case CURLE_SEND_ERROR:
    // A reset is a broken connection wherever it happens, also mid-body: the peer went away,
    // unlike a clean close before the announced length (CURLE_PARTIAL_FILE, Other).
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:  // the proxy's handshake failed (SOCKS5 credentials refused, say)
        return HttpFailure::Connection;
    default:
        return HttpFailure::Other;
    }
}

void set_failure(HttpResponse &r, HttpFailure kind, QString text)
{
    r.failure = kind;
    r.error_text = one_line(std::move(text));
    r.body.clear();
}

// How the transfer loop ended.
struct LoopEnd {
    bool no_transfer = false;       // the multi handle could not be made
    bool stalled = false;           // the read time-out ran out ...
    bool stalled_mid_body = false;  // ... after the final response's head
    bool over_time = false;         // the total limit ran out
    bool finished = false;          // libcurl reported the transfer done, with `code`
    CURLcode code = CURLE_OK;
    long connect_code = 0;          // an HTTP proxy's answer to CONNECT (https through it)
    CURLMcode multi_error = CURLM_OK;
};

// Drives the transfer until it ends, a deadline passes or an abort is asked for. `published`
// receives the multi handle while it exists, so that abort() can wake the wait.
LoopEnd drive_transfer(CURL *easy, Exchange &ex, const HttpOptions &options, int total_timeout_ms,
                       WakeTarget *published)
{
    LoopEnd end;
    MultiScope multi(easy, published);
    if (!multi.get()) {
        end.no_transfer = true;
        return end;
    }
    const auto read_timeout = std::chrono::milliseconds(options.read_timeout_ms);
    const auto deadline = Clock::now() + std::chrono::milliseconds(total_timeout_ms);
    for (;;) {
        int running = 0;
        end.multi_error = curl_multi_perform(multi.get(), &running);
        if (end.multi_error != CURLM_OK || running == 0 || ex.abort_requested())
            break;

        int wait_ms = IDLE_POLL_MS;
        const auto now = Clock::now();
        if (total_timeout_ms > 0) {
            if (now >= deadline) {
                end.over_time = true;
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            wait_ms = static_cast<int>(std::min<long long>(left.count(), wait_ms));
        }
        if (ex.connected && options.read_timeout_ms > 0) {
            const auto idle = now - ex.last_activity;
            if (idle >= read_timeout) {
                end.stalled = true;
                end.stalled_mid_body = ex.head_complete;
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(read_timeout - idle);
            wait_ms = static_cast<int>(std::min<long long>(left.count(), wait_ms));
        }
        end.multi_error = curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
        if (end.multi_error != CURLM_OK)
            break;
    }

    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            end.code = msg->data.result;
            end.finished = true;
        }
    }
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &end.connect_code);
    return end;
}

// Whether a failure with `code` is the proxy's: nothing but the proxy is connected to, so not
// reaching it, or its handshake failing, is the proxy failing.
bool proxy_unreachable(const Exchange &ex, CURLcode code)
{
    if (ex.proxy.direct())
        return false;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
        return true;
    case CURLE_OPERATION_TIMEDOUT:  // the connect time-out: the proxy never answered
        return !ex.connected;
    default:
        return false;
    }
}

// A request the proxy failed is worth a line of its own: the consumers' messages ("网络连接失败")
// do not say that the proxy is the one to look at.
void report_proxy_failure(const HttpResponse &r)
{
    diag::line(r.error_text);
}

// Sets the response's failure, if any, from how the loop ended; the first cause that applies
// names it. Rethrows what a handler threw.
void settle_response(Exchange &ex, const LoopEnd &end, const HttpOptions &options, int total_timeout_ms)
{
    HttpResponse &r = ex.response;
    const QString curl_text = QString::fromUtf8(ex.error_buffer).trimmed().isEmpty()
        ? QString::fromUtf8(curl_easy_strerror(end.code))
        : QString::fromUtf8(ex.error_buffer);

    if (ex.abort_requested()) {
        set_failure(r, HttpFailure::Aborted, QStringLiteral("传输已中止"));
    } else if (ex.stopped_by_handler) {
        set_failure(r, HttpFailure::Aborted, QStringLiteral("传输被接收方停止"));
    } else if (ex.proxy_refused || end.connect_code == 407) {
        set_failure(r, HttpFailure::Connection,
                    QStringLiteral("代理 %1 拒绝了请求: 需要身份验证 (407)").arg(ex.proxy.name()));
        report_proxy_failure(r);
    } else if (ex.sink && ex.sink->too_large) {
        r.too_large = true;
        set_failure(r, HttpFailure::Other, QStringLiteral("回答超过 %1 的上限").arg(size_text(ex.sink->limit)));
    } else if (ex.sink && ex.sink->out_of_memory) {
        set_failure(r, HttpFailure::Other, QStringLiteral("内存不足，无法接收回答"));
    } else if (end.over_time) {
        r.timed_out = true;
        set_failure(r, HttpFailure::Timeout,
                    QStringLiteral("整个请求超过 %1的总时限").arg(duration_text(total_timeout_ms)));
    } else if (end.stalled) {
        r.timed_out = true;
        if (end.stalled_mid_body)
            set_failure(r, HttpFailure::Connection,
                        QStringLiteral("回答传到一半后 %1没有收到数据").arg(duration_text(options.read_timeout_ms)));
        else
            set_failure(r, HttpFailure::Timeout,
                        QStringLiteral("%1内没有收到回答").arg(duration_text(options.read_timeout_ms)));
    } else if (end.multi_error != CURLM_OK) {
        set_failure(r, HttpFailure::Other, QString::fromUtf8(curl_multi_strerror(end.multi_error)));
    } else if (!end.finished) {
        set_failure(r, HttpFailure::Other, QStringLiteral("传输结束但没有结果"));
    } else if (end.code != CURLE_OK) {
        set_failure(r, failure_kind(end.code), curl_text);
        r.timed_out = end.code == CURLE_OPERATION_TIMEDOUT;
        r.closed_early = end.code == CURLE_PARTIAL_FILE;
        if (proxy_unreachable(ex, end.code)) {
            r.error_text = QStringLiteral("无法经代理 %1 连接: %2").arg(ex.proxy.name(), r.error_text);
            report_proxy_failure(r);
        }
    } else if (!ex.head_delivered && !deliver_head(ex)) {
        // A response without a body whose head was not recognised as final on the way.
        if (ex.handler_error)
            std::rethrow_exception(ex.handler_error);
        set_failure(r, HttpFailure::Aborted, QStringLiteral("传输被接收方停止"));
    }
}

// Runs one prepared easy handle to its end on the calling thread. `published` receives the
// multi handle while it exists, so that abort() can wake the wait. `total_timeout_ms` > 0
// limits the whole exchange.
HttpResponse perform(CURL *easy, Exchange &ex, const HttpOptions &options, int total_timeout_ms,
                     WakeTarget *published)
{
    const LoopEnd end = drive_transfer(easy, ex, options, total_timeout_ms, published);
    if (end.no_transfer) {
        set_failure(ex.response, HttpFailure::Other, QStringLiteral("无法建立传输"));
        return std::move(ex.response);
    }
    if (ex.handler_error)
        std::rethrow_exception(ex.handler_error);
    settle_response(ex, end, options, total_timeout_ms);
    return std::move(ex.response);
}

// The way the request goes out, as the resolver decided; libcurl's own reading of the
// environment must not second-guess it, and would never see Windows' settings anyway.
void use_proxy(CURL *h, const Proxy &proxy)
{
    if (proxy.direct()) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");  // "": no proxy, whatever http_proxy says
        return;
    }
    const QByteArray address = proxy.curl_address();
    curl_easy_setopt(h, CURLOPT_PROXY, address.constData());  // libcurl keeps a copy
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // "": every host, whatever no_proxy says
    if (!proxy.user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.toUtf8().constData());
        // Sent only once the proxy asks (407), by the best scheme it offers.
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
}

// Sets up everything common to all requests. Returns null when libcurl cannot make a handle.
std::unique_ptr<CURL, EasyDeleter> prepare(const QByteArray &encoded_url, const HttpOptions &options,
                                           Exchange &ex, curl_slist *headers)
{
    ensure_curl_initialised();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return easy;
    CURL *h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, encoded_url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs on a thread of libcurl's own, and tearing a transfer down would wait
    // for it to return, which a broken name server may put off for a minute. With this, a
    // transfer given up leaves the lookup behind (it ends and frees itself later), so abort(),
    // a time-out and every caller's stop return at once.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);

    // Only web addresses, also where a redirect points.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, web_address::FETCH_PROTOCOLS);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, web_address::FETCH_PROTOCOLS);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(options.max_redirects, -1)));
    // Peer and host name are verified; these are libcurl's defaults, set here so that nobody
    // mistakes their absence for an oversight.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(options.connect_timeout_ms, 0)));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can undo
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_SIZE);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is no response
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    use_proxy(h, ex.proxy);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connection_ready);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
    return easy;
}

// The proxy decision for a request, or why there is none: the resolver did not decide within
// the connect time-out (Timeout), or the request was aborted meanwhile (Cancelled).
Result<Proxy> request_route(const QString &url, const HttpOptions &options, const std::atomic<bool> *abort_flag)
{
    ProxyResolver &resolver = ProxyResolver::instance();
    if (options.proxy_known_only)
        return resolver.known(url).value_or(Proxy());
    // curl's own rule for a connect time-out of 0: five minutes.
    const int bound_ms = options.connect_timeout_ms > 0 ? options.connect_timeout_ms : 300000;
    const std::optional<Proxy> proxy = resolver.decide(url, bound_ms, [abort_flag] {
        return abort_flag && abort_flag->load(std::memory_order_relaxed);
    });
    if (proxy)
        return *proxy;
    if (abort_flag && abort_flag->load())
        return outcome::fail(QStringLiteral("传输已中止"), FailureKind::Cancelled);
    return outcome::fail(QStringLiteral("%1内没有确定代理设置").arg(duration_text(bound_ms)), FailureKind::Timeout);
}

// The response of a request that ended before it went out, for want of a proxy decision.
HttpResponse unrouted(const outcome::Failure &failure)
{
    HttpResponse r;
    r.failure = failure.kind == FailureKind::Cancelled ? HttpFailure::Aborted : HttpFailure::Timeout;
    r.timed_out = r.failure == HttpFailure::Timeout;
    r.error_text = failure.message;
    return r;
}

std::unique_ptr<curl_slist, SlistDeleter> request_headers(const HttpOptions &options)
{
    // No "Expect: 100-continue" on larger forms: servers that ignore it would cost a second.
    curl_slist *list = curl_slist_append(nullptr, "Expect:");
    if (!options.header_name.isEmpty()) {
        // "Name;" is curl's way to send a header with an empty value.
        const QByteArray line = options.header_value.isEmpty()
            ? options.header_name + ';'
            : options.header_name + ": " + options.header_value;
        if (curl_slist *grown = curl_slist_append(list, line.constData()))
            list = grown;
    }
    for (const auto &header : options.extra_headers) {
        const QByteArray line = header.first + ": " + header.second;
        if (curl_slist *grown = curl_slist_append(list, line.constData()))
            list = grown;
    }
    return std::unique_ptr<curl_slist, SlistDeleter>(list);
}

HttpResponse failure(QString text)
{
    HttpResponse r;
    r.failure = HttpFailure::Other;
    r.error_text = std::move(text);
    return r;
}

HttpResponse setup_failure()
{
    return failure(QStringLiteral("无法建立传输"));
}

HttpResponse refused_address()
{
    return failure(QStringLiteral("不是可用的 http 或 https 地址"));
}

HttpResponse fetch_whole(const QString &url, const HttpOptions &options, const QByteArray *form) noexcept
{
    try {
        if (!web_address::allowed(url, web_address::Use::Fetch))
            return refused_address();
        const Result<Proxy> route = request_route(url, options, nullptr);
        if (!route.ok())
            return unrouted(route.failure());
        Exchange ex;
        ex.proxy = route.value();
        ex.response.proxy = ex.proxy.name();
        BodySink body;
        body.limit = std::max<qint64>(options.max_body_bytes, 0);
        ex.sink = &body;
        const QByteArray encoded_url = web_address::encoded(url);
        auto headers = request_headers(options);
        auto easy = prepare(encoded_url, options, ex, headers.get());
        if (!easy)
            return setup_failure();
        if (form) {
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, form->constData());
        }
        HttpResponse r = perform(easy.get(), ex, options, options.total_timeout_ms, nullptr);
        if (r.ok())
            r.body = std::move(body.bytes);
        return r;
    } catch (...) {
        // Only an allocation can fail here; the handle and its socket are gone already.
        return failure(QStringLiteral("内存不足，无法完成请求"));
    }
}

bool form_keeps(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*'
        || c == '-' || c == '.' || c == '_';
}

void append_form_encoded(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if (form_keeps(c)) {
            out.append(ch);
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xf]);
        }
    }
}

}  // namespace

struct HttpTransfer::Impl : WakeTarget {
};

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    }
    return {};
}

bool HttpResponse::has_header(const QByteArray &name) const
{
    return std::any_of(headers.cbegin(), headers.cend(), [&name](const auto &h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

HttpResponse HttpClient::get(const QString &url, const HttpOptions &options)
{
    return fetch_whole(url, options, nullptr);
}

HttpResponse HttpClient::post_form(const QString &url, const FormFields &fields,
                                   const HttpOptions &options)
{
    const QByteArray form = encode_form(fields);
    return fetch_whole(url, options, &form);
}

HttpTransfer::HttpTransfer(QString url, HttpOptions options)
    : m_url(std::move(url)), m_options(std::move(options)), m_impl(std::make_unique<Impl>())
{
}

HttpTransfer::~HttpTransfer() = default;

HttpResponse HttpTransfer::run(const HeadHandler &on_head, const ChunkHandler &on_chunk)
{
    Exchange ex;
    ex.abort_flag = &m_aborted;
    ex.on_head = &on_head;
    ex.on_chunk = &on_chunk;
    if (m_aborted.load()) {
        ex.response.failure = HttpFailure::Aborted;
        ex.response.error_text = QStringLiteral("传输已中止");
        return std::move(ex.response);
    }
    if (!web_address::allowed(m_url, web_address::Use::Fetch))
        return refused_address();
    const Result<Proxy> route = request_route(m_url, m_options, &m_aborted);
    if (!route.ok())
        return unrouted(route.failure());
    ex.proxy = route.value();
    ex.response.proxy = ex.proxy.name();
    // libcurl refuses spaces and raw non-ASCII; addresses from the catalogue may carry both
    // (for example a Chinese file name), so they go out encoded as a browser sends them.
    const QByteArray encoded_url = web_address::encoded(m_url);
    auto headers = request_headers(m_options);
    auto easy = prepare(encoded_url, m_options, ex, headers.get());
    if (!easy)
        return setup_failure();
    return perform(easy.get(), ex, m_options, 0, m_impl.get());
}

void HttpTransfer::abort()
{
    m_aborted.store(true);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (m_impl->multi)
        curl_multi_wakeup(m_impl->multi);
}

QByteArray encode_form(const FormFields &fields)
{
    QByteArray out;
    for (const auto &field : fields) {
        if (!out.isEmpty())
            out.append('&');
        append_form_encoded(out, field.first);
        out.append('=');
        append_form_encoded(out, field.second);
    }
    return out;
}

}  // namespace net
