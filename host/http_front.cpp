#include "http_front.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host_service.h"
#include "http_util.h"

namespace host {

namespace {

constexpr std::size_t kMaxRequestBody = 1024 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;

std::string json_error(const std::string &message)
{
    return nlohmann::json{{"success", false}, {"message", message}}.dump();
}

// The service has already cut the requested range out of a file, so the library must not cut
// the answer a second time (it would slice JSON answers too), nor compress a slice whose
// Content-Range counts the file's own bytes. The request object is the library's own
// non-const local, handed to handlers as const.
void keep_library_from_rewriting(const httplib::Request &request, bool is_file)
{
    auto &mutable_request = const_cast<httplib::Request &>(request);
    mutable_request.ranges.clear();
    if (is_file)
        mutable_request.headers.erase("Accept-Encoding");
}

}  // namespace

HttpFrontEnd::HttpFrontEnd(LogSink log)
    : m_log(std::move(log))
    , m_server(std::make_unique<httplib::Server>())
{
    auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        answer(request, response);
    };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);

    // Requests that the library refuses before routing (a malformed request line or Range header,
    // an oversized body) get a JSON body like every other refusal.
    m_server->set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request &request, httplib::Response &response) {
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            if (response.status == 416 && request.has_header("Range")) {
                // The library refuses a Range header that it cannot parse before any handler runs.
                // The service reads it itself: a malformed one is ignored, as HTTP allows, and a
                // valid one that starts past the end gets the service's own 416.
                answer(request, response);
                return httplib::Server::HandlerResponse::Handled;
            }
            keep_library_from_rewriting(request, false);
            response.set_content(json_error("bad request (HTTP " + std::to_string(response.status) + ")"),
                "application/json; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_server->set_exception_handler(
        [](const httplib::Request &request, httplib::Response &response, std::exception_ptr) {
            keep_library_from_rewriting(request, false);
            response.status = 500;
            response.set_content(json_error("internal error"), "application/json; charset=utf-8");
        });
    m_server->set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        if (m_log)
            m_log(format_log_line(request.method, request.target, response.status));
    });
    m_server->set_payload_max_length(kMaxRequestBody);
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second host
    // share the port silently instead of failing to start.
    m_server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
}

HttpFrontEnd::~HttpFrontEnd() = default;

void HttpFrontEnd::answer(const httplib::Request &request, httplib::Response &response) const
{
    HostRequest host_request;
    host_request.method = request.method;
    host_request.target = request.target;
    host_request.body = request.body;
    for (const auto &header : request.headers)
        host_request.headers.emplace_back(header.first, header.second);

    HostResponse answer = m_service->handle(host_request);
    keep_library_from_rewriting(request, answer.file != nullptr);

    response.status = answer.status;
    for (const auto &header : answer.headers)
        response.set_header(header.first, header.second);
    if (answer.file && answer.file_length > 0) {
        auto file = answer.file;
        const std::uint64_t base = answer.file_offset;
        response.set_content_provider(static_cast<std::size_t>(answer.file_length), answer.content_type,
            [file, base](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                std::array<char, kFileChunk> buffer{};
                const long long got = file->read_at(base + offset, buffer.data(), std::min(length, buffer.size()));
                // A file cut short while it is sent ends the connection rather than padding the answer.
                if (got <= 0)
                    return false;
                return sink.write(buffer.data(), static_cast<std::size_t>(got));
            });
    } else {
        response.set_content(answer.body, answer.content_type);
    }
}

int HttpFrontEnd::bind(const std::string &address, int port)
{
    if (port == 0)
        return m_server->bind_to_any_port(address);
    return m_server->bind_to_port(address, port) ? port : -1;
}

bool HttpFrontEnd::run(const HostService &service)
{
    m_service = &service;
    if (m_stop_requested)
        return true;
    return m_server->listen_after_bind();
}

void HttpFrontEnd::stop()
{
    m_stop_requested = true;
    m_server->stop();
}

}  // namespace host
