#include "http_front.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "host_service.h"
#include "http_session.h"

namespace host {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Threads that only wait on the feedback store; a few are enough for a form that people fill in.
constexpr int kBlockingThreads = 4;
// After the process ran out of descriptors, accepting waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};
// From the stop to the end of the network threads: what is in flight finishes within it (a post
// within its own deadline), and whatever is still open then is cut.
constexpr std::chrono::seconds kStopGrace{10};
// How often stopping looks whether every connection has ended.
constexpr std::chrono::milliseconds kStopPoll{20};

int network_threads()
{
    return static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
}

bool is_out_of_resources(const boost::system::error_code &ec)
{
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory
        || ec.value() == ENFILE;
}

}  // namespace

struct HttpFrontEnd::Server {
    explicit Server(LogSink log)
        : io(network_threads())
    {
        context.log = std::move(log);
        context.blocking = &blocking;
    }

    void accept_next();
    void run_network_thread();
    void begin_stop();
    void wait_for_connections();

    // Declared first so that it outlives everything: connections left in the io_context's queues
    // leave its list of connections when the io_context destroys them.
    SessionContext context;
    // Declared in this order so that the blocking threads, which hand answers back to the network
    // threads, are gone before the io_context is.
    asio::io_context io;
    // Accepting and stopping take turns here, so the acceptor is never closed under a running accept.
    asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_pause{io};
    asio::steady_timer stop_timer{io};
    std::chrono::steady_clock::time_point stop_deadline;
    bool stop_begun = false;  // only touched by handlers on io, one at a time before the stop
    asio::thread_pool blocking{kBlockingThreads};
};

// Stops accepting at once (the port is free for a new host), closes the connections that wait
// between requests, answers the posts still queued with 503, lets what is in flight finish, and
// ends the network threads when every connection is gone or the grace is over.
void HttpFrontEnd::Server::begin_stop()
{
    if (stop_begun)
        return;
    stop_begun = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    context.stopping = true;
    std::vector<std::shared_ptr<HttpSession>> open;
    {
        std::lock_guard<std::mutex> lock(context.sessions_mutex);
        for (const auto &entry : context.sessions) {
            if (auto session = entry.second.lock())
                open.push_back(std::move(session));
        }
    }
    for (const auto &session : open)
        session->shut_down();
    stop_deadline = std::chrono::steady_clock::now() + kStopGrace;
    wait_for_connections();
}

void HttpFrontEnd::Server::wait_for_connections()
{
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(context.sessions_mutex);
        gone = context.sessions.empty();
    }
    if ((gone && context.waiting_feedback == 0) || std::chrono::steady_clock::now() >= stop_deadline) {
        io.stop();
        return;
    }
    stop_timer.expires_after(kStopPoll);
    stop_timer.async_wait(asio::bind_executor(accept_strand, [this](boost::system::error_code) { wait_for_connections(); }));
}

void HttpFrontEnd::Server::accept_next()
{
    // Each connection gets a strand of its own, so its steps never run on two threads at once.
    acceptor.async_accept(asio::make_strand(io), asio::bind_executor(accept_strand, [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (is_out_of_resources(ec)) {
            accept_pause.expires_after(kAcceptPause);
            accept_pause.async_wait(asio::bind_executor(accept_strand, [this](boost::system::error_code wait_error) {
                if (!wait_error && acceptor.is_open())
                    accept_next();
            }));
            return;
        }
        if (!ec) {
            // Without it a head and a body written apart wait for the client's delayed ACK.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(socket), context)->start();
        }
        accept_next();
    }));
}

void HttpFrontEnd::Server::run_network_thread()
{
    // A handler that throws ends only its own connection; the thread goes on serving the others.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "toolbox_host: a connection failed: %s\n", e.what());
        }
    }
}

HttpFrontEnd::HttpFrontEnd(LogSink log)
    : m_server(std::make_unique<Server>(std::move(log)))
{ }

HttpFrontEnd::~HttpFrontEnd() = default;

int HttpFrontEnd::bind(const std::string &address, int port)
{
    boost::system::error_code ec;
    tcp::resolver resolver(m_server->io);
    const auto endpoints
        = resolver.resolve(address, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec)
        return -1;
    tcp::acceptor &acceptor = m_server->acceptor;
    for (const auto &entry : endpoints) {
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec)
            continue;
        // SO_REUSEADDR only: a second host on the same port fails to start instead of sharing it.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(kListenBacklog, ec);
        if (!ec)
            return acceptor.local_endpoint().port();
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return -1;
}

bool HttpFrontEnd::run(const HostService &service)
{
    if (!m_server->acceptor.is_open())
        return false;
    m_server->context.service = &service;
    m_server->accept_next();
    std::vector<std::thread> threads;
    for (int i = 1; i < network_threads(); ++i)
        threads.emplace_back([this] { m_server->run_network_thread(); });
    m_server->run_network_thread();
    for (auto &thread : threads)
        thread.join();
    // Answers still being worked out finish; they are never sent, since the network has stopped.
    m_server->blocking.join();
    boost::system::error_code ignored;
    m_server->acceptor.close(ignored);
    return true;
}

void HttpFrontEnd::stop()
{
    asio::post(m_server->accept_strand, [server = m_server.get()] { server->begin_stop(); });
}

}  // namespace host
