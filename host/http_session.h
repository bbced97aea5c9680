#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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
    // Request bodies held in memory by all connections together; a body that would pass it is
    // refused with 503, so a thousand clients that each hold a body just under the limit cannot
    // take a gigabyte.
    static constexpr std::size_t kMaxHeldBodyBytes = 64 * 1024 * 1024;
    // Feedback posts waiting for the store or being stored; more are refused with 503 at once
    // instead of waiting longer than a proxy in front would.
    static constexpr int kMaxWaitingFeedback = 64;
    // From a feedback post's arrival to the end of its store call, under nginx's 15 s: a post that
    // cannot be stored by then is answered 503 and never stored later.
    static constexpr std::chrono::seconds kFeedbackDeadline{8};
};

class HttpSession;

// What all connections of one front end share; it outlives them.
struct SessionContext {
    const HostService *service = nullptr;
    // Requests that may wait (the feedback store) run here, off the network threads.
    boost::asio::thread_pool *blocking = nullptr;
    std::function<void(const std::string &line)> log;

    // Set once the host stops: connections take no further request.
    std::atomic<bool> stopping{false};
    // Feedback posts handed to `blocking` and not yet answered.
    std::atomic<int> waiting_feedback{0};
    // Bytes of request bodies held by all connections.
    std::atomic<std::size_t> held_body_bytes{0};

    // Every open connection, so that stopping can reach each one.
    std::mutex sessions_mutex;
    std::unordered_map<const HttpSession *, std::weak_ptr<HttpSession>> sessions;
};

// One client connection: reads requests one after another, answers each through the service
// and writes the request log line once an answer has gone out. All of its steps run on the
// connection's strand, so its fields need no lock.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, SessionContext &context);
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    void start();
    // The host stops: a connection between requests closes, a request not yet started is answered
    // 503, one being read or answered finishes and then the connection closes. Any thread.
    void shut_down();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<AnswerBody>;
    using Serializer = boost::beast::http::response_serializer<AnswerBody>;

    void read_head();
    // Reads until the request head is whole, refusing folded header lines on the way.
    void continue_head();
    // True when the unread head (up to its blank line) has a line folded onto the one before.
    bool head_has_folded_line();
    void on_head(boost::beast::error_code ec);
    bool refuse_host();
    bool refuse_head(boost::beast::error_code ec);
    bool refuse_framing();
    void read_body();
    void on_body(boost::beast::error_code ec);
    // Charges the body's growth to the shared budget; false when the budget is spent.
    bool charge_body();
    void release_body();
    void dispatch();
    void on_stop();
    void answer(HostResponse response);
    void refuse(int status, const std::string &message);
    void write_some();
    void on_written(boost::beast::error_code ec);
    void linger();
    void close();

    // What the connection is doing, for stopping.
    enum class Phase { Head, Body, Handling, Writing, Linger, Closed };

    boost::beast::tcp_stream m_stream;
    SessionContext &m_context;
    Phase m_phase = Phase::Head;
    // How far the unread head has been looked through for folded lines, and whether its end was found.
    std::size_t m_head_scanned = 0;
    bool m_head_end_seen = false;
    // Bytes of the shared body budget this connection holds.
    std::size_t m_charged = 0;
    // A feedback post handed to the blocking threads: whoever sets it first (the thread that
    // stores it, or stopping, which answers 503) owns the answer.
    std::shared_ptr<std::atomic<bool>> m_claim;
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
