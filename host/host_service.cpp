#include "host_service.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <system_error>

#include "feedback_store.h"
#include "http_util.h"
#include "text_util.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *kJsonType = "application/json; charset=utf-8";
// What the feedback form shows when a post could not be kept, and when the host is too busy to try.
constexpr const char *kNotStoredMessage = "建议暂时无法保存，请稍后再试";
constexpr const char *kBusyMessage = "服务器繁忙，请稍后再试";
constexpr std::uint64_t kMaxCharsetSniffBytes = 4 * 1024 * 1024;
// Text files whose charset check is remembered; more are forgotten all at once.
constexpr std::size_t kMaxCheckedTexts = 4096;

// A strong entity tag for one version of a file: a download client that kept part of it can ask
// for the rest with If-Range and be sure the parts belong together.
std::string entity_tag(const FileVersion &version)
{
    char tag[80];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(version.inode),
                  static_cast<unsigned long long>(version.size), static_cast<unsigned long long>(version.modified_ns));
    return tag;
}

// The IMF-fixdate of a modification time, spelled out by hand: strftime's names follow the locale.
std::string http_date(std::int64_t modified_ns)
{
    static constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = static_cast<std::time_t>(modified_ns / 1000000000);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr)
        return std::string();
    char date[40];
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return date;
}

// If-Range (RFC 9110, 13.1.5): the range applies only while the validator the client kept still
// names this version, by a strong tag or by the exact date; otherwise the whole file is sent.
bool if_range_holds(const std::string &if_range, const std::string &tag, const std::string &date)
{
    if (!if_range.empty() && if_range.front() == '"')
        return if_range == tag;
    return !date.empty() && if_range == date;
}

// One line on stderr, the host's log for what its operator must see; escaped, since it may quote
// what a database or a client said.
void log_problem(const std::string &what)
{
    static std::mutex mutex;
    const std::string line = "toolbox_host: " + escape_for_listing(what) + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// A target in absolute form ("http://host/api.php?..."), which a server must accept, as the path
// and query it names; any other target as it is.
std::string origin_form(const std::string &target)
{
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() < scheme.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(target[i])) == scheme[i];
        if (!same)
            continue;
        const std::size_t path = target.find_first_of("/?#", scheme.size());
        if (path == std::string::npos || target[path] == '#')
            return "/";
        return target[path] == '?' ? "/" + target.substr(path) : target.substr(path);
    }
    return target;
}

std::string dump(const Json &json)
{
    // Replacing broken UTF-8 instead of throwing keeps echoed request text from failing an answer.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HostResponse json_answer(int status, const Json &body)
{
    HostResponse response;
    response.status = status;
    response.content_type = kJsonType;
    response.body = dump(body);
    return response;
}

HostResponse error_answer(int status, const std::string &message)
{
    return json_answer(status, Json{{"success", false}, {"message", message}});
}

HostResponse method_not_allowed(const char *allowed)
{
    HostResponse response = error_answer(405, std::string("method not allowed here; use ") + allowed);
    response.headers.emplace_back("Allow", allowed);
    return response;
}

// Request text quoted back in an error message, kept short.
std::string quote(const std::string &text)
{
    return is_valid_utf8(text) ? first_code_points(text, 64) : std::string("(not UTF-8)");
}

Json card_json(const CatalogueCard &card, const std::string &public_url)
{
    Json json{{"icon_bg_color", card.icon_bg_color}, {"icon_emoji", card.icon_emoji}, {"title", card.title},
        {"description", card.description}};
    if (card.action_type)
        json["action_type"] = *card.action_type;
    if (card.action_value)
        json["action_value"] = absolute_address(public_url, *card.action_value);
    return json;
}

bool is_text_type(const std::string &type)
{
    return type.rfind("text/", 0) == 0;
}

}  // namespace

const std::string *HostRequest::header(std::string_view name) const
{
    for (const auto &entry : headers) {
        if (entry.first.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(entry.first[i]))
                == std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same)
            return &entry.second;
    }
    return nullptr;
}

std::shared_ptr<const OpenFile> OpenFile::open_regular(const std::filesystem::path &path)
{
    // O_NOFOLLOW: a file swapped for a link after the path was checked is not followed.
    // O_NONBLOCK: opening a named pipe must not wait for a writer; reads of files are not affected.
    return from_descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

std::shared_ptr<const OpenFile> OpenFile::open_beneath(int root, const std::string &relative_path, int &error)
{
    // The kernel resolves the path and every link on it, and refuses (EXDEV) whatever would leave
    // the folder, in one call. Absolute links are refused as well.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, relative_path.c_str(), &how, sizeof how);
    error = fd < 0 ? errno : 0;
    return fd < 0 ? nullptr : from_descriptor(static_cast<int>(fd));
}

std::shared_ptr<const OpenFile> OpenFile::from_descriptor(int fd)
{
    if (fd < 0)
        return nullptr;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    FileVersion version;
    version.device = static_cast<std::uint64_t>(info.st_dev);
    version.inode = static_cast<std::uint64_t>(info.st_ino);
    version.size = static_cast<std::uint64_t>(info.st_size);
    version.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return std::make_shared<const OpenFile>(fd, version, static_cast<unsigned>(info.st_mode & 0777));
}

OpenFile::~OpenFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

long long OpenFile::read_at(std::uint64_t offset, char *buffer, std::size_t length) const
{
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer, length, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

std::uint64_t HostResponse::body_length() const
{
    if (!file)
        return body.size();
    std::uint64_t length = tail.size();
    for (const auto &segment : segments)
        length += segment.lead.size() + segment.length;
    return length;
}

HostService::RenderedAnswer HostService::render(const std::string &json)
{
    RenderedAnswer answer;
    answer.json = json;
    std::string compressed = gzip_compress(json);
    if (compressed.size() < json.size())
        answer.gzip = std::make_shared<const std::string>(std::move(compressed));
    return answer;
}

HostService::HostService(Catalogue catalogue, std::string public_url, FeedbackStore *store)
    : m_catalogue(std::move(catalogue))
    , m_public_url(std::move(public_url))
    , m_store(store)
{
    while (!m_public_url.empty() && m_public_url.back() == '/')
        m_public_url.pop_back();

    Json nav = Json::array();
    Json sections = Json::object();
    for (const auto &section : m_catalogue.sections) {
        nav.push_back(Json::array({section.icon_svg, section.name}));
        if (!section.has_cards)
            continue;
        Json cards = Json::array();
        for (const auto &card : section.cards)
            cards.push_back(card_json(card, m_public_url));
        sections[section.name] = std::move(cards);
    }
    m_nav_items = render(dump(Json{{"success", true}, {"data", std::move(nav)}}));
    m_tool_data = render(dump(Json{{"success", true}, {"data", std::move(sections)}}));
    m_notice = render(dump(Json{{"success", true}, {"content", m_catalogue.notice}}));
    m_poster = render(dump(Json{{"success", true}, {"url", absolute_address(m_public_url, m_catalogue.poster)}}));
    m_contact
        = render(dump(Json{{"success", true}, {"url", absolute_address(m_public_url, m_catalogue.contact_url)}}));

    if (!m_catalogue.media_root.empty()) {
        // The root is canonical, so no step of it may be a link: one put there since it was
        // resolved would lead the folder somewhere else.
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, m_catalogue.media_root.c_str(), &how, sizeof how);
        if (fd >= 0)
            m_media_root_fd = static_cast<int>(fd);
        else if (errno == ENOSYS)
            m_media_root_fd = ::open(m_catalogue.media_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    }

    std::random_device random;
    char boundary[32];
    std::snprintf(boundary, sizeof boundary, "toolbox-%08x%08x", random(), random());
    m_boundary = boundary;
}

HostService::~HostService()
{
    if (m_media_root_fd >= 0)
        ::close(m_media_root_fd);
}

HostResponse HostService::handle(const HostRequest &request) const
{
    try {
        const std::string target = origin_form(request.target);
        if (target.empty() || target.front() != '/')
            return error_answer(400, "the request target must be a path");
        const std::size_t question = target.find('?');
        const std::string_view raw_path = std::string_view(target).substr(0, question);
        const std::string_view query
            = question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1);
        std::string path;
        if (!percent_decode(raw_path, false, path))
            return error_answer(400, "broken percent escape in the path");
        if (path.find('\0') != std::string::npos)
            return error_answer(400, "NUL byte in the path");

        const bool is_get = request.method == "GET" || request.method == "HEAD";
        if (path == "/api.php") {
            return is_get ? handle_api(request, query) : method_not_allowed("GET, HEAD");
        }
        if (path == "/feedback_api.php") {
            return request.method == "POST" ? handle_feedback(request) : method_not_allowed("POST");
        }
        static const std::string kMediaPrefix = std::string("/") + kMediaFolderName + "/";
        if (path.rfind(kMediaPrefix, 0) == 0) {
            return is_get ? handle_media(request, path.substr(kMediaPrefix.size())) : method_not_allowed("GET, HEAD");
        }
        return error_answer(404, "no such resource: " + quote(path));
    } catch (const std::exception &e) {
        log_problem(std::string("internal error: ") + e.what());
        return error_answer(500, "internal error");
    }
}

HostResponse HostService::handle_api(const HostRequest &, std::string_view query) const
{
    FieldList fields;
    if (!parse_form_fields(query, fields))
        return error_answer(400, "broken percent escape in the query");
    const std::string *action = find_field(fields, "action");
    if (action == nullptr) {
        return error_answer(400,
            "missing parameter 'action' (one of nav_items, tool_data, notice_content, poster_image, "
            "contact_url)");
    }
    const RenderedAnswer *answer = nullptr;
    if (*action == "nav_items")
        answer = &m_nav_items;
    else if (*action == "tool_data")
        answer = &m_tool_data;
    else if (*action == "notice_content")
        answer = &m_notice;
    else if (*action == "poster_image")
        answer = &m_poster;
    else if (*action == "contact_url")
        answer = &m_contact;
    if (answer == nullptr)
        return error_answer(400, "unknown action '" + quote(*action) + "'");
    HostResponse response;
    response.content_type = kJsonType;
    response.body = answer->json;
    response.gzip_body = answer->gzip;
    return response;
}

HostResponse HostService::handle_feedback(const HostRequest &request) const
{
    if (const std::string *type = request.header("Content-Type")) {
        std::string media_type = type->substr(0, type->find(';'));
        while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t'))
            media_type.pop_back();
        for (auto &c : media_type)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (media_type != "application/x-www-form-urlencoded") {
            return error_answer(415, "the body must be application/x-www-form-urlencoded");
        }
    }
    FieldList fields;
    if (!parse_form_fields(request.body, fields))
        return error_answer(400, "broken percent escape in the body");
    const std::string *action = find_field(fields, "action");
    if (action == nullptr)
        return error_answer(400, "missing field 'action' (expected add_feedback)");
    if (*action != "add_feedback")
        return error_answer(400, "unknown action '" + quote(*action) + "'");
    const std::string *content = find_field(fields, "content");
    if (content == nullptr)
        return error_answer(400, "missing field 'content'");
    static const std::string kNoContact;
    const std::string *contact = find_field(fields, "contact");
    if (contact == nullptr)
        contact = &kNoContact;
    if (!is_valid_utf8(*content) || !is_valid_utf8(*contact)) {
        return error_answer(400, "the fields must be UTF-8 text");
    }
    // No store may hold a NUL in a text (PostgreSQL refuses it), so every store refuses it alike.
    if (content->find('\0') != std::string::npos) {
        return json_answer(200, Json{{"success", false}, {"message", "建议内容包含不支持的字符"}});
    }
    if (contact->find('\0') != std::string::npos) {
        return json_answer(200, Json{{"success", false}, {"message", "联系方式包含不支持的字符"}});
    }

    // The client counts code points after trimming Unicode white space; the host counts the same way,
    // so a text that the form lets through is never refused here for its length.
    const std::string trimmed_content = trim_unicode_space(*content);
    const std::string trimmed_contact = trim_unicode_space(*contact);
    const std::size_t length = count_code_points(trimmed_content);
    if (length < kMinFeedbackChars) {
        return json_answer(200, Json{{"success", false}, {"message", "建议内容至少需要10个字"}});
    }
    if (length > kMaxFeedbackChars) {
        return json_answer(200, Json{{"success", false}, {"message", "建议内容不能超过10000个字"}});
    }
    if (count_code_points(trimmed_contact) > kMaxContactChars) {
        return json_answer(200, Json{{"success", false}, {"message", "联系方式不能超过200个字"}});
    }
    if (m_store == nullptr) {
        log_problem("feedback not stored: this host has no store");
        return error_answer(500, kNotStoredMessage);
    }
    std::int64_t id = 0;
    std::string error;
    // The client is told only that it failed: the store's own words name the database, its
    // address and account, which are the operator's business. They go to the host's log.
    switch (m_store->add(trimmed_contact, trimmed_content, request.deadline, id, error)) {
    case FeedbackStore::Added::Stored:
        return json_answer(200, Json{{"success", true}, {"message", "感谢您的建议！"}, {"id", id}});
    case FeedbackStore::Added::Late:
        log_problem("feedback not stored in time: " + error);
        return error_answer(503, kBusyMessage);
    case FeedbackStore::Added::Failed:
        break;
    }
    log_problem("feedback not stored: " + error);
    return error_answer(500, kNotStoredMessage);
}

bool HostService::is_utf8_text(const std::string &key, const OpenFile &file) const
{
    {
        std::lock_guard<std::mutex> lock(m_texts_mutex);
        const auto found = m_checked_texts.find(key);
        if (found != m_checked_texts.end() && found->second.version == file.version())
            return found->second.utf8;
    }
    // Read and checked outside the lock; two threads that miss together both check, and agree.
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    const bool utf8 = file.read_at(0, text.data(), text.size()) == static_cast<long long>(text.size())
        && is_valid_utf8(text);
    std::lock_guard<std::mutex> lock(m_texts_mutex);
    if (m_checked_texts.size() >= kMaxCheckedTexts)
        m_checked_texts.clear();
    m_checked_texts[key] = CheckedText{file.version(), utf8};
    return utf8;
}

HostService::MediaLookup HostService::open_media(
    const std::string &relative_path, std::shared_ptr<const OpenFile> &file) const
{
    int error = ENOSYS;
    if (m_media_root_fd >= 0)
        file = OpenFile::open_beneath(m_media_root_fd, relative_path, error);
    if (file)
        return MediaLookup::Found;
    if (error == ENOENT || error == ENOTDIR || error == 0)
        return MediaLookup::Missing;
    // A link that leaves the folder or is absolute, or a kernel without openat2: the path is
    // resolved here. A link inside the media folder may point anywhere; only what resolves inside
    // is served.
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(m_catalogue.media_root / relative_path, ec);
    if (ec)
        return MediaLookup::Missing;
    if (!path_is_inside(resolved, m_catalogue.media_root))
        return MediaLookup::Refused;
    file = OpenFile::open_regular(resolved);
    return file ? MediaLookup::Found : MediaLookup::Missing;
}

HostResponse HostService::handle_media(const HostRequest &request, const std::string &relative_path) const
{
    if (m_catalogue.media_root.empty() || relative_path.empty())
        return error_answer(404, "no such file");
    if (!is_safe_relative_path(relative_path))
        return error_answer(403, "refused path: " + quote(relative_path));

    std::shared_ptr<const OpenFile> file;
    const MediaLookup found = open_media(relative_path, file);
    if (found == MediaLookup::Refused)
        return error_answer(403, "refused path: " + quote(relative_path));
    if (found == MediaLookup::Missing)
        return error_answer(404, "no such file: " + quote(relative_path));
    const std::uint64_t size = file->size();

    std::string content_type = content_type_for(relative_path);
    // Only a text that really is UTF-8 is labelled so; others (GBK...) carry no charset claim.
    if (is_text_type(content_type) && size <= kMaxCharsetSniffBytes && is_utf8_text(relative_path, *file))
        content_type += "; charset=utf-8";

    const std::string tag = entity_tag(file->version());
    const std::string date = http_date(file->version().modified_ns);
    const std::string *range_header = request.header("Range");
    const std::string *if_range = request.header("If-Range");
    const bool range_applies = range_header != nullptr && (if_range == nullptr || if_range_holds(*if_range, tag, date));
    const ByteRanges ranges = range_applies ? resolve_ranges(*range_header, size) : ByteRanges{};
    if (ranges.kind == ByteRanges::Kind::Unsatisfiable) {
        HostResponse refused = error_answer(416, "range not satisfiable");
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    HostResponse response = file_answer(std::move(file), content_type, ranges);
    response.headers.emplace_back("Accept-Ranges", "bytes");
    response.headers.emplace_back("ETag", tag);
    if (!date.empty())
        response.headers.emplace_back("Last-Modified", date);
    return response;
}

HostResponse HostService::file_answer(
    std::shared_ptr<const OpenFile> file, const std::string &content_type, const ByteRanges &ranges) const
{
    HostResponse response;
    const std::uint64_t size = file->size();
    response.file = std::move(file);
    response.content_type = content_type;
    if (ranges.kind == ByteRanges::Kind::Whole) {
        response.segments.push_back(FileSegment{std::string(), 0, size});
        return response;
    }
    const auto content_range = [size](const ByteRanges::Part &part) {
        return "bytes " + std::to_string(part.first) + "-" + std::to_string(part.first + part.length - 1) + "/"
            + std::to_string(size);
    };
    response.status = 206;
    if (ranges.parts.size() == 1) {
        response.headers.emplace_back("Content-Range", content_range(ranges.parts.front()));
        response.segments.push_back(FileSegment{std::string(), ranges.parts.front().first, ranges.parts.front().length});
        return response;
    }
    response.content_type = "multipart/byteranges; boundary=" + m_boundary;
    for (const auto &part : ranges.parts) {
        std::string lead = response.segments.empty() ? std::string() : std::string("\r\n");
        lead += "--" + m_boundary + "\r\nContent-Type: " + content_type + "\r\nContent-Range: " + content_range(part)
            + "\r\n\r\n";
        response.segments.push_back(FileSegment{std::move(lead), part.first, part.length});
    }
    response.tail = "\r\n--" + m_boundary + "--\r\n";
    return response;
}

}  // namespace host
