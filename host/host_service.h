#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "http_util.h"

namespace host {

class FeedbackStore;

struct HostRequest {
    std::string method;
    std::string target;  // as in the request line: path and query, still percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A post not stored by then is refused and never stored later.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    // First header of that name, compared without regard to case; nullptr when absent.
    const std::string *header(std::string_view name) const;
};

// What tells one version of a file from another without reading it.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileVersion &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified_ns == other.modified_ns;
    }
};

// A file opened for one answer; closed when the last reader lets go of it.
class OpenFile {
public:
    OpenFile(int fd, const FileVersion &version, unsigned permissions)
        : m_fd(fd)
        , m_version(version)
        , m_permissions(permissions)
    { }
    // The file at `path` if it is a regular file that can be read, else null.
    static std::shared_ptr<const OpenFile> open_regular(const std::filesystem::path &path);
    // The file at `relative_path` under the folder `root`, if the path and its links stay inside
    // the folder and lead to a regular file; else null, with the reason in `error` (0 when the
    // file is not a regular one).
    static std::shared_ptr<const OpenFile> open_beneath(int root, const std::string &relative_path, int &error);
    ~OpenFile();
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    std::uint64_t size() const { return m_version.size; }
    const FileVersion &version() const { return m_version; }
    // The permission bits (rwx for owner, group and others) the file had when it was opened.
    unsigned permissions() const { return m_permissions; }
    // Reads up to `length` bytes at `offset`; returns the count, 0 at the end, -1 on error.
    long long read_at(std::uint64_t offset, char *buffer, std::size_t length) const;

private:
    static std::shared_ptr<const OpenFile> from_descriptor(int fd);

    int m_fd = -1;
    FileVersion m_version;
    unsigned m_permissions = 0;
};

// One piece of a file answer: `lead` (a part's own head in a multipart answer), then `length`
// bytes of the file from `offset`.
struct FileSegment {
    std::string lead;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct HostResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    // The same body gzip-compressed, for answers the service renders once; null for the others.
    std::shared_ptr<const std::string> gzip_body;
    std::vector<std::pair<std::string, std::string>> headers;
    // For media answers the body is made of these slices of `file` instead of `body`, followed by
    // `tail` (the closing boundary of a multipart answer).
    std::shared_ptr<const OpenFile> file;
    std::vector<FileSegment> segments;
    std::string tail;

    // The length of the body as sent without compression.
    std::uint64_t body_length() const;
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
    ~HostService();
    HostService(const HostService &) = delete;
    HostService &operator=(const HostService &) = delete;

    HostResponse handle(const HostRequest &request) const;

    const std::string &public_url() const { return m_public_url; }

private:
    // An answer rendered once at start, with its compressed form when that is smaller.
    struct RenderedAnswer {
        std::string json;
        std::shared_ptr<const std::string> gzip;
    };
    static RenderedAnswer render(const std::string &json);

    HostResponse handle_api(const HostRequest &request, std::string_view query) const;
    HostResponse handle_feedback(const HostRequest &request) const;
    HostResponse handle_media(const HostRequest &request, const std::string &relative_path) const;
    enum class MediaLookup { Found, Missing, Refused };
    MediaLookup open_media(const std::string &relative_path, std::shared_ptr<const OpenFile> &file) const;
    // The file's answer: whole, one range, or several as a multipart answer.
    HostResponse file_answer(
        std::shared_ptr<const OpenFile> file, const std::string &content_type, const ByteRanges &ranges) const;
    // Whether a text file is valid UTF-8, worked out once per version of the file.
    bool is_utf8_text(const std::string &key, const OpenFile &file) const;

    Catalogue m_catalogue;
    std::string m_public_url;
    FeedbackStore *m_store = nullptr;
    // The catalogue never changes while the host runs, so each answer is rendered once.
    RenderedAnswer m_nav_items;
    RenderedAnswer m_tool_data;
    RenderedAnswer m_notice;
    RenderedAnswer m_poster;
    RenderedAnswer m_contact;
    // The media folder, opened once; files are opened beneath it. -1 without one.
    int m_media_root_fd = -1;
    // Separates the parts of multipart range answers; chosen at random so no file is likely to hold it.
    std::string m_boundary;

    struct CheckedText {
        FileVersion version;
        bool utf8 = false;
    };
    // Guarded by m_texts_mutex; request threads share it. Bounded: cleared when it holds too many.
    mutable std::mutex m_texts_mutex;
    mutable std::unordered_map<std::string, CheckedText> m_checked_texts;
};

}  // namespace host
