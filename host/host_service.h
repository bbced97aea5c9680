#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue.h"

namespace host {

class FeedbackStore;

struct HostRequest {
    std::string method;
    std::string target;  // as in the request line: path and query, still percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First header of that name, compared without regard to case; nullptr when absent.
    const std::string *header(std::string_view name) const;
};

// A file opened for one answer; closed when the last reader lets go of it.
class OpenFile {
public:
    OpenFile(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    { }
    // The file at `path` if it is a regular file that can be read, else null.
    static std::shared_ptr<const OpenFile> open_regular(const std::filesystem::path &path);
    ~OpenFile();
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    std::uint64_t size() const { return m_size; }
    // Reads up to `length` bytes at `offset`; returns the count, 0 at the end, -1 on error.
    long long read_at(std::uint64_t offset, char *buffer, std::size_t length) const;

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

struct HostResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // For media answers the body is a slice of this file instead of `body`.
    std::shared_ptr<const OpenFile> file;
    std::uint64_t file_offset = 0;
    std::uint64_t file_length = 0;
};

// Answers every request of the reference host without any socket: the catalogue script,
// the feedback script and the media files. Safe to call from several threads at once.
class HostService {
public:
    static constexpr std::size_t kMinFeedbackChars = 10;
    static constexpr std::size_t kMaxFeedbackChars = 10000;
    static constexpr std::size_t kMaxContactChars = 200;

    // `store` may be null; feedback is then refused with a server error.
    HostService(Catalogue catalogue, std::string public_url, FeedbackStore *store);
    HostService(const HostService &) = delete;
    HostService &operator=(const HostService &) = delete;

    HostResponse handle(const HostRequest &request) const;

    const std::string &public_url() const { return m_public_url; }

private:
    HostResponse handle_api(const HostRequest &request, std::string_view query) const;
    HostResponse handle_feedback(const HostRequest &request) const;
    HostResponse handle_media(const HostRequest &request, const std::string &relative_path) const;

    Catalogue m_catalogue;
    std::string m_public_url;
    FeedbackStore *m_store = nullptr;
    // The catalogue never changes while the host runs, so each answer is rendered once.
    std::string m_nav_items_json;
    std::string m_tool_data_json;
    std::string m_notice_json;
    std::string m_poster_json;
    std::string m_contact_json;
};

}  // namespace host
