#pragma once

#include <functional>
#include <memory>
#include <string>

namespace host {

class HostService;

// Puts a HostService on a socket. Everything the host answers is decided by the service; this
// class only reads requests, writes answers and the request log, and holds every connection to
// the limits in http_session.h. Connections are served by a few network threads that wait on
// all of them at once (Boost.Asio with Beast's HTTP parser), so idle and slow clients cost a
// socket each, never a thread.
class HttpFrontEnd {
public:
    using LogSink = std::function<void(const std::string &line)>;

    // Pending connections the kernel keeps before they are accepted.
    static constexpr int kListenBacklog = 1024;

    explicit HttpFrontEnd(LogSink log);
    ~HttpFrontEnd();
    HttpFrontEnd(const HttpFrontEnd &) = delete;
    HttpFrontEnd &operator=(const HttpFrontEnd &) = delete;

    // Binds the listening socket; port 0 picks a free port. Returns the bound port, or -1.
    int bind(const std::string &address, int port);
    // Serves `service` until stop() is called. False if the server could not run. The service is
    // given here, after bind(), because its public address may name the port that bind() chose.
    bool run(const HostService &service);
    // Safe to call from any thread, before or during run(); run() then returns soon.
    void stop();

private:
    struct Server;
    std::unique_ptr<Server> m_server;
};

}  // namespace host
