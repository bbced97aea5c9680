#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace host {

class HostService;

// Puts a HostService on a socket with cpp-httplib. Everything the host answers is decided by
// the service; this class only translates requests and answers and writes the request log.
class HttpFrontEnd {
public:
    using LogSink = std::function<void(const std::string &line)>;

    explicit HttpFrontEnd(LogSink log);
    ~HttpFrontEnd();
    HttpFrontEnd(const HttpFrontEnd &) = delete;
    HttpFrontEnd &operator=(const HttpFrontEnd &) = delete;

    // Binds the listening socket; port 0 picks a free port. Returns the bound port, or -1.
    int bind(const std::string &address, int port);
    // Serves `service` until stop() is called. False if the server could not run. The service is
    // given here, after bind(), because its public address may name the port that bind() chose.
    bool run(const HostService &service);
    // Safe to call from any thread. A stop that lands while run() is still starting can be missed
    // by the library, so a caller that must be sure repeats it until run() has returned.
    void stop();

private:
    void answer(const httplib::Request &request, httplib::Response &response) const;

    const HostService *m_service = nullptr;
    LogSink m_log;
    std::atomic<bool> m_stop_requested{false};
    std::unique_ptr<httplib::Server> m_server;
};

}  // namespace host
