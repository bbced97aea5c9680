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

HttpSession::HttpSession(asio::ip::tcp::socket socket, const SessionContext &context)
    : m_stream(std::move(socket))
    , m_context(context)
    , m_buffer(kReadBufferBytes)
{ }

void HttpSession::start()
{
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read_head(); });
}

void HttpSession::read_head()
{
    m_parser.emplace();
    m_parser->header_limit(ConnectionLimits::kMaxHeadBytes);
    m_parser->body_limit(ConnectionLimits::kMaxBodyBytes);
    m_method.clear();
    m_target.clear();
    m_body_unread = false;
    m_stream.expires_after(ConnectionLimits::kHeadDeadline);
    http::async_read_header(m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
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
    if (refuse_framing())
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

// Framing that two readers could take differently is refused, so nothing in front of the host
// can see a different request than the host does. The parser has already refused two different
// lengths and a length together with chunked coding; what is left is a transfer coding that does
// not end in chunked, and a transfer coding in an HTTP/1.0 request.
bool HttpSession::refuse_framing()
{
    const auto &request = m_parser->get();
    if (request.find(http::field::transfer_encoding) == request.end())
        return false;
    if (m_parser->chunked() && m_version >= 11)
        return false;
    m_body_unread = true;
    refuse(400, "unsupported transfer coding");
    return true;
}

void HttpSession::read_body()
{
    m_stream.expires_after(ConnectionLimits::kBodyDeadline);
    http::async_read(m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void HttpSession::on_body(beast::error_code ec)
{
    if (!ec) {
        dispatch();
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

    // Catalogue answers and files are ready at once; only a request with a body (the feedback)
    // may wait on its store, so only those leave the network threads.
    if (m_method == "GET" || m_method == "HEAD") {
        answer(m_context.service->handle(host_request));
        return;
    }
    asio::post(*m_context.blocking,
        [self = shared_from_this(), strand = m_stream.get_executor(), host_request = std::move(host_request)] {
            HostResponse response = self->m_context.service->handle(host_request);
            asio::post(strand, [self, response = std::move(response)]() mutable { self->answer(std::move(response)); });
        });
}

void HttpSession::answer(HostResponse response)
{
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
    message.keep_alive(m_keep_alive && !m_body_unread);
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
    if (keep_alive)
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
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

}  // namespace host
