#include "http_session.h"

#include <ctime>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "host_service.h"
#include "http_util.h"

namespace host {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char *kJsonType = "application/json; charset=utf-8";
// What a client is told when the host cannot take its post now; the feedback form shows it.
constexpr const char *kBusyMessage = "服务器繁忙，请稍后再试";
// Room for a whole head plus one read beyond it; the parser takes body bytes out as they come.
constexpr std::size_t kReadBufferBytes = ConnectionLimits::kMaxHeadBytes + 64 * 1024;

std::string json_error(const std::string &message)
{
    return nlohmann::json{{"success", false}, {"message", message}}.dump();
}

// The methods the host knows. Any other is a malformed request.
bool is_known_method(http::verb verb)
{
    switch (verb) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post:
    case http::verb::put:
    case http::verb::delete_:
    case http::verb::options:
    case http::verb::patch:
        return true;
    default:
        return false;
    }
}

// Formatted once a second per thread: every answer carries the date.
std::string http_date()
{
    thread_local std::time_t shown = 0;
    thread_local char text[40] = {};
    const std::time_t now = std::time(nullptr);
    if (now != shown) {
        std::tm parts{};
        gmtime_r(&now, &parts);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        shown = now;
    }
    return text;
}

bool is_quiet_end(beast::error_code ec)
{
    return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout
        || ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, SessionContext &context)
    : m_stream(std::move(socket))
    , m_context(context)
    , m_buffer(kReadBufferBytes)
{ }

HttpSession::~HttpSession()
{
    release_body();
    std::lock_guard<std::mutex> lock(m_context.sessions_mutex);
    m_context.sessions.erase(this);
}

void HttpSession::start()
{
    {
        // Registered before its first step, which checks whether the host is stopping: stopping
        // sets its flag before it looks at the list, so no connection escapes both.
        std::lock_guard<std::mutex> lock(m_context.sessions_mutex);
        m_context.sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read_head(); });
}

void HttpSession::shut_down()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->on_stop(); });
}

void HttpSession::on_stop()
{
    m_keep_alive = false;
    switch (m_phase) {
    case Phase::Head:
    case Phase::Linger:
        // Between requests (or after the last one): nothing is owed to the client.
        close();
        break;
    case Phase::Handling:
        // A post still waiting for a blocking thread is answered now and never stored.
        if (m_claim && !m_claim->exchange(true)) {
            m_context.waiting_feedback.fetch_sub(1);
            m_claim.reset();
            refuse(503, kBusyMessage);
        }
        break;
    case Phase::Body:
    case Phase::Writing:
    case Phase::Closed:
        // Finishes, and the connection closes after its answer.
        break;
    }
}

void HttpSession::read_head()
{
    if (m_context.stopping) {
        close();
        return;
    }
    m_phase = Phase::Head;
    m_parser.emplace();
    m_parser->header_limit(ConnectionLimits::kMaxHeadBytes);
    m_parser->body_limit(ConnectionLimits::kMaxBodyBytes);
    m_method.clear();
    m_target.clear();
    m_body_unread = false;
    m_head_scanned = 0;
    m_head_end_seen = false;
    m_stream.expires_after(ConnectionLimits::kHeadDeadline);
    continue_head();
}

// The parser takes a head only once it is whole, so the unread bytes start with it and stay put
// until then; each look goes on from where the last one stopped.
bool HttpSession::head_has_folded_line()
{
    const auto *data = static_cast<const char *>(m_buffer.data().data());
    const std::size_t size = m_buffer.size();
    std::size_t i = m_head_scanned;
    for (; !m_head_end_seen && i + 2 < size; ++i) {
        if (data[i] != '\r' || data[i + 1] != '\n')
            continue;
        if (data[i + 2] == ' ' || data[i + 2] == '\t')
            return true;
        // "\r\n\r\n": the blank line; what follows is a body, where anything goes.
        if (i + 3 < size && data[i + 2] == '\r' && data[i + 3] == '\n')
            m_head_end_seen = true;
        else if (i + 3 >= size && data[i + 2] == '\r')
            break;
    }
    m_head_scanned = i;
    return false;
}

void HttpSession::continue_head()
{
    if (m_buffer.size() > 0) {
        // A header line folded onto the one before is refused, as nginx refuses it: a reader that
        // took it for a field of its own would see a different request.
        if (head_has_folded_line()) {
            m_body_unread = true;
            m_method.clear();
            m_target.clear();
            m_version = 11;
            refuse(400, "folded header line");
            return;
        }
        beast::error_code ec;
        const std::size_t used = m_parser->put(m_buffer.data(), ec);
        m_buffer.consume(used);
        if (ec != http::error::need_more) {
            on_head(ec);
            return;
        }
    }
    const std::size_t room = std::min<std::size_t>(64 * 1024, m_buffer.max_size() - m_buffer.size());
    if (room == 0) {
        on_head(http::error::header_limit);
        return;
    }
    m_stream.async_read_some(m_buffer.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec == asio::error::eof && self->m_buffer.size() == 0)
            ec = http::error::end_of_stream;
        if (ec) {
            self->on_head(ec);
            return;
        }
        self->m_buffer.commit(n);
        self->continue_head();
    });
}

void HttpSession::on_head(beast::error_code ec)
{
    if (ec) {
        if (!refuse_head(ec))
            close();
        return;
    }
    const auto &request = m_parser->get();
    m_method = std::string(request.method_string());
    m_target = std::string(request.target());
    m_version = request.version();
    m_keep_alive = request.keep_alive();
    const auto accept_encoding = request.find(http::field::accept_encoding);
    m_accepts_gzip = accept_encoding != request.end() && accepts_gzip(accept_encoding->value());
    if (!is_known_method(request.method())) {
        m_body_unread = true;
        refuse(400, "unknown method");
        return;
    }
    if (refuse_host() || refuse_framing())
        return;
    if (m_parser->is_done()) {
        dispatch();
        return;
    }
    const auto expect = request.find(http::field::expect);
    if (expect == request.end() || !beast::iequals(expect->value(), "100-continue")) {
        read_body();
        return;
    }
    // The client waits for leave to send its body.
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    m_stream.expires_after(ConnectionLimits::kWriteStall);
    asio::async_write(m_stream, asio::buffer(kContinue),
        [self = shared_from_this()](beast::error_code write_error, std::size_t) {
            if (write_error)
                self->close();
            else
                self->read_body();
        });
}

// Answers a head that could not be read; false when the connection should just close.
bool HttpSession::refuse_head(beast::error_code ec)
{
    if (is_quiet_end(ec))
        return false;
    m_body_unread = true;
    const auto &request = m_parser->get();
    m_method = std::string(request.method_string());
    m_target = std::string(request.target());
    m_version = 11;
    if (ec == http::error::header_limit) {
        // The request line is known once it has been read whole; without it the target was too long.
        if (m_method.empty())
            refuse(414, "request target too long");
        else
            refuse(431, "request header fields too large");
    } else if (ec == http::error::body_limit) {
        refuse(413, "request body over 1 MiB");
    } else {
        refuse(400, "malformed request");
    }
    return true;
}

// HTTP/1.1 asks for exactly one Host field (HTTP/1.0 for at most one): with two, a proxy and the
// host could each take a different one.
bool HttpSession::refuse_host()
{
    const auto &request = m_parser->get();
    const auto hosts = request.equal_range(http::field::host);
    const auto count = std::distance(hosts.first, hosts.second);
    if (count == 1 || (count == 0 && m_version < 11))
        return false;
    m_body_unread = true;
    refuse(400, count == 0 ? "missing Host header" : "more than one Host header");
    return true;
}

// Framing that two readers could take differently is refused, so nothing in front of the host
// can see a different request than the host does. The parser has already refused two different
// lengths and a length together with chunked coding; what is left is a transfer coding that does
// not end in chunked, and a transfer coding in an HTTP/1.0 request.
bool HttpSession::refuse_framing()
{
    const auto &request = m_parser->get();
    const auto fields = request.equal_range(http::field::transfer_encoding);
    if (fields.first == fields.second)
        return false;
    // Every coding of every Transfer-Encoding field, in order. Only chunked alone is understood:
    // a body in gzip (or anything else) under the chunks is refused with 501, not taken as plain.
    std::size_t codings = 0;
    bool only_chunked = true;
    for (auto field = fields.first; field != fields.second; ++field) {
        const std::string_view value = field->value();
        std::size_t start = 0;
        while (start <= value.size()) {
            const std::size_t end = std::min(value.find(',', start), value.size());
            std::string_view coding = value.substr(start, end - start);
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
                coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
                coding.remove_suffix(1);
            if (!coding.empty()) {
                ++codings;
                only_chunked = only_chunked && beast::iequals(coding, "chunked");
            }
            start = end + 1;
        }
    }
    m_body_unread = true;
    if (!m_parser->chunked() || m_version < 11) {
        refuse(400, "unsupported transfer coding");
        return true;
    }
    if (codings != 1 || !only_chunked) {
        refuse(501, "transfer coding not implemented");
        return true;
    }
    m_body_unread = false;
    return false;
}

void HttpSession::read_body()
{
    m_phase = Phase::Body;
    m_stream.expires_after(ConnectionLimits::kBodyDeadline);
    // Read a piece at a time, so that what the body holds is charged to the shared budget as it grows.
    http::async_read_some(m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

bool HttpSession::charge_body()
{
    // The capacity, not the size: the parser reserves a declared Content-Length at once.
    const std::size_t held = m_parser->get().body().capacity();
    if (held <= m_charged)
        return true;
    const std::size_t more = held - m_charged;
    if (m_context.held_body_bytes.fetch_add(more) + more > ConnectionLimits::kMaxHeldBodyBytes) {
        m_context.held_body_bytes.fetch_sub(more);
        return false;
    }
    m_charged = held;
    return true;
}

void HttpSession::release_body()
{
    if (m_charged == 0)
        return;
    m_context.held_body_bytes.fetch_sub(m_charged);
    m_charged = 0;
}

void HttpSession::on_body(beast::error_code ec)
{
    if (!ec && !charge_body()) {
        m_parser.reset();
        release_body();
        m_body_unread = true;
        refuse(503, kBusyMessage);
        return;
    }
    if (!ec) {
        if (m_parser->is_done())
            dispatch();
        else
            http::async_read_some(m_stream, m_buffer, *m_parser,
                [self = shared_from_this()](beast::error_code next, std::size_t) { self->on_body(next); });
        return;
    }
    if (is_quiet_end(ec)) {
        close();
        return;
    }
    m_body_unread = true;
    if (ec == http::error::body_limit)
        refuse(413, "request body over 1 MiB");
    else
        refuse(400, "malformed request body");
}

void HttpSession::dispatch()
{
    auto &request = m_parser->get();
    HostRequest host_request;
    host_request.method = m_method;
    host_request.target = m_target;
    for (const auto &field : request)
        host_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    host_request.body = std::move(request.body());
    m_parser.reset();
    m_phase = Phase::Handling;

    // Catalogue answers and files are ready at once; only a request with a body (the feedback)
    // may wait on its store, so only those leave the network threads.
    if (m_method == "GET" || m_method == "HEAD") {
        answer(m_context.service->handle(host_request));
        return;
    }
    // A post is either taken now, with time left to store it before a proxy gives up on it, or
    // refused at once; none waits in an endless queue, and none is stored after its answer said no.
    if (m_context.stopping) {
        refuse(503, kBusyMessage);
        return;
    }
    if (m_context.waiting_feedback.fetch_add(1) >= ConnectionLimits::kMaxWaitingFeedback) {
        m_context.waiting_feedback.fetch_sub(1);
        refuse(503, kBusyMessage);
        return;
    }
    host_request.deadline = std::chrono::steady_clock::now() + ConnectionLimits::kFeedbackDeadline;
    m_claim = std::make_shared<std::atomic<bool>>(false);
    asio::post(*m_context.blocking,
        [self = shared_from_this(), strand = m_stream.get_executor(), claim = m_claim,
            host_request = std::move(host_request)] {
            if (claim->exchange(true))
                return;  // stopping has answered it
            HostResponse response;
            if (self->m_context.stopping || std::chrono::steady_clock::now() >= host_request.deadline) {
                response.status = 503;
                response.content_type = kJsonType;
                response.body = json_error(kBusyMessage);
            } else {
                response = self->m_context.service->handle(host_request);
            }
            self->m_context.waiting_feedback.fetch_sub(1);
            asio::post(strand, [self, response = std::move(response)]() mutable { self->answer(std::move(response)); });
        });
}

void HttpSession::answer(HostResponse response)
{
    m_phase = Phase::Writing;
    m_claim.reset();
    release_body();
    auto &message = m_response.emplace();
    message.version(m_version);
    message.result(static_cast<unsigned>(response.status));
    message.set(http::field::date, http_date());
    if (!response.content_type.empty())
        message.set(http::field::content_type, response.content_type);
    for (const auto &header : response.headers)
        message.insert(header.first, header.second);

    auto &body = message.body();
    std::uint64_t length = response.body_length();
    if (response.gzip_body) {
        message.set(http::field::vary, "Accept-Encoding");
        if (m_accepts_gzip) {
            message.set(http::field::content_encoding, "gzip");
            body.shared_text = response.gzip_body;
            length = response.gzip_body->size();
        }
    }
    if (!body.shared_text) {
        body.text = std::move(response.body);
        body.file = std::move(response.file);
        body.segments = std::move(response.segments);
        body.tail = std::move(response.tail);
    }
    if (body.file) {
        if (!m_file_buffer)
            m_file_buffer.reset(new char[AnswerBody::kChunk]);
        body.buffer = m_file_buffer.get();
    }
    body.omitted = m_method == "HEAD";
    message.content_length(length);
    message.keep_alive(m_keep_alive && !m_body_unread && !m_context.stopping);
    m_serializer.emplace(message);
    write_some();
}

void HttpSession::refuse(int status, const std::string &message)
{
    HostResponse response;
    response.status = status;
    response.content_type = kJsonType;
    response.body = json_error(message);
    answer(std::move(response));
}

void HttpSession::write_some()
{
    // Renewed before every step, so only an answer that stops moving ends the connection.
    m_stream.expires_after(ConnectionLimits::kWriteStall);
    http::async_write_some(m_stream, *m_serializer,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

void HttpSession::on_written(beast::error_code ec)
{
    if (ec) {
        close();
        return;
    }
    if (!m_serializer->is_done()) {
        write_some();
        return;
    }
    const int status = static_cast<int>(m_response->result_int());
    const bool keep_alive = m_response->keep_alive();
    m_serializer.reset();
    m_response.reset();
    if (m_context.log)
        m_context.log(format_log_line(m_method.empty() ? "-" : m_method, m_target.empty() ? "-" : m_target, status));
    if (keep_alive && !m_context.stopping)
        read_head();
    else if (m_body_unread)
        linger();
    else
        close();
}

// Reads and drops what the client still sends, for a while, before closing: closing a socket with
// unread data resets the connection, and the reset can destroy the answer before the client has
// read it.
void HttpSession::linger()
{
    m_phase = Phase::Linger;
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_stream.expires_after(ConnectionLimits::kLinger);
    m_buffer.clear();
    struct Drain {
        std::shared_ptr<HttpSession> self;
        void operator()(beast::error_code ec, std::size_t)
        {
            if (ec) {
                self->close();
                return;
            }
            self->m_buffer.clear();
            self->m_stream.async_read_some(self->m_buffer.prepare(64 * 1024), std::move(*this));
        }
    };
    m_stream.async_read_some(m_buffer.prepare(64 * 1024), Drain{shared_from_this()});
}

void HttpSession::close()
{
    m_phase = Phase::Closed;
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

}  // namespace host
