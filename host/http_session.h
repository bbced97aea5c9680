#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "answer_body.h"

namespace host {

class HostService;

// The limits every connection is held to. A connection costs no thread while it waits, so idle
// and slow clients only cost their socket; these bound how long and how much each may take.
struct ConnectionLimits {
    // From the end of the previous answer (or the connection's start) to the end of the next
    // request's head: the keep-alive idle time and the head deadline in one.
    static constexpr std::chrono::seconds kHeadDeadline{10};
    // The whole body of one request.
    static constexpr std::chrono::seconds kBodyDeadline{30};
    // An answer that makes no progress for this long ends the connection.
    static constexpr std::chrono::seconds kWriteStall{30};
    // After refusing a request whose body was not read, what the client still sends is read and
    // dropped for this long, so the refusal reaches it before the connection closes.
    static constexpr std::chrono::seconds kLinger{5};
    // Request line and header fields together.
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    // For every framing: Content-Length, chunked, or anything else.
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
};

// What all connections of one front end share; it outlives them.
struct SessionContext {
    const HostService *service = nullptr;
    // Requests that may wait (the feedback store) run here, off the network threads.
    boost::asio::thread_pool *blocking = nullptr;
    std::function<void(const std::string &line)> log;
};

// One client connection: reads requests one after another, answers each through the service
// and writes the request log line once an answer has gone out. All of its steps run on the
// connection's strand, so its fields need no lock.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, const SessionContext &context);
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    void start();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<AnswerBody>;
    using Serializer = boost::beast::http::response_serializer<AnswerBody>;

    void read_head();
    void on_head(boost::beast::error_code ec);
    bool refuse_head(boost::beast::error_code ec);
    bool refuse_framing();
    void read_body();
    void on_body(boost::beast::error_code ec);
    void dispatch();
    void answer(HostResponse response);
    void refuse(int status, const std::string &message);
    void write_some();
    void on_written(boost::beast::error_code ec);
    void linger();
    void close();

    boost::beast::tcp_stream m_stream;
    const SessionContext &m_context;
    boost::beast::flat_buffer m_buffer;
    // File answers are read into this; made at the connection's first file answer.
    std::unique_ptr<char[]> m_file_buffer;
    std::optional<Parser> m_parser;
    std::optional<Response> m_response;
    std::optional<Serializer> m_serializer;
    // Of the request being answered, kept for its log line and its answer.
    std::string m_method;
    std::string m_target;
    unsigned m_version = 11;
    bool m_keep_alive = false;
    bool m_accepts_gzip = false;
    // The request's body was not read, so the connection cannot carry another request.
    bool m_body_unread = false;
};

}  // namespace host
