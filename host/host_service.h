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
  const std::string* header(std::string_view name) const;
};

// A file opened for one answer; closed when the last reader lets go of it.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  // The file at `path` if it is a regular file that can be read, else null.
  static std::shared_ptr<const OpenFile> open_regular(const std::filesystem::path& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads up to `length` bytes at `offset`; returns the count, 0 at the end, -1 on error.
  long long read_at(std::uint64_t offset, char* buffer, std::size_t length) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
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
  HostService(Catalogue catalogue, std::string public_url, FeedbackStore* store);
  HostService(const HostService&) = delete;
  HostService& operator=(const HostService&) = delete;

  HostResponse handle(const HostRequest& request) const;

  const std::string& public_url() const { return public_url_; }

 private:
  HostResponse handle_api(const HostRequest& request, std::string_view query) const;
  HostResponse handle_feedback(const HostRequest& request) const;
  HostResponse handle_media(const HostRequest& request, const std::string& relative_path) const;

  Catalogue catalogue_;
  std::string public_url_;
  FeedbackStore* store_ = nullptr;
  // The catalogue never changes while the host runs, so each answer is rendered once.
  std::string nav_items_json_;
  std::string tool_data_json_;
  std::string notice_json_;
  std::string poster_json_;
  std::string contact_json_;
};

}  // namespace host
