#include "static_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "host_service.h"
#include "text_util.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr const char *kActions[] = {"nav_items", "tool_data", "notice_content", "poster_image", "contact_url"};

// A request path for a file name: every byte but unreserved characters and "/" escaped.
std::string percent_encode_path(const std::string &path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || ch == '-' || ch == '.'
            || ch == '_' || ch == '~' || ch == '/') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool write_text(const fs::path &path, const std::string &text, std::string &error)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
        error = path.string() + ": cannot write";
        return false;
    }
    return true;
}

// Writes all of `data`, across short writes and interruptions.
bool write_all(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The copy is made with no permission for anyone else and then given the source's own bits: a
// file its owner keeps private (0600) stays private in the export, and nothing is ever readable
// by more accounts than the original.
bool copy_file(const OpenFile &source, const fs::path &to, std::string &error)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && ::fchmod(fd, source.permissions()) == 0;
    std::array<char, 64 * 1024> buffer{};
    std::uint64_t offset = 0;
    while (ok && offset < source.size()) {
        const long long got = source.read_at(offset, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        ok = write_all(fd, buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok || offset != source.size()) {
        error = to.string() + ": cannot copy the file";
        return false;
    }
    return true;
}

// Makes `out` ready: created when missing, emptied when it is an earlier export. Anything else
// that is not empty is left alone, so a mistyped folder is never wiped.
bool prepare_folder(const fs::path &out, std::string &error)
{
    std::error_code ec;
    if (fs::exists(out, ec) && !fs::is_empty(out, ec)) {
        if (!fs::exists(out / kExportMarkerName, ec)) {
            error = out.string() + " is neither empty nor an earlier export";
            return false;
        }
        for (const auto &entry : fs::directory_iterator(out, ec))
            fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(out / "api", ec);
    if (ec || !write_text(out / kExportMarkerName, "written by toolbox_host export\n", error)) {
        if (error.empty())
            error = out.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// An nginx "map" line for a path that the host labels UTF-8, or nothing for a name the
// configuration language could not quote plainly (it is then served without a charset).
std::string charset_map_line(const std::string &uri)
{
    std::string quoted;
    for (const char ch : uri) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            return std::string();
        if (ch == '"' || ch == '\\')
            quoted += '\\';
        quoted += ch;
    }
    return is_valid_utf8(uri) ? "\"" + quoted + "\" utf-8;\n" : std::string();
}

bool export_answers(const HostService &service, const fs::path &out, ExportSummary &summary, std::string &error)
{
    for (const char *action : kActions) {
        HostRequest request;
        request.method = "GET";
        request.target = std::string("/api.php?action=") + action;
        const HostResponse response = service.handle(request);
        if (response.status != 200) {
            error = std::string("the host did not answer ") + action + ": " + response.body;
            return false;
        }
        if (!write_text(out / "api" / (std::string(action) + ".json"), response.body, error))
            return false;
        ++summary.answers;
    }
    return true;
}

// Asks the host for one media file, as a client would, and copies what it would send.
bool export_media_file(const HostService &service, const std::string &relative, const fs::path &out,
    std::string &charset_map, ExportSummary &summary, std::string &error)
{
    HostRequest request;
    request.method = "GET";
    request.target = "/media/" + percent_encode_path(relative);
    const HostResponse response = service.handle(request);
    if (response.status != 200 || !response.file) {
        summary.skipped.push_back("media/" + relative + " (HTTP " + std::to_string(response.status) + ")");
        return true;
    }
    if (!copy_file(*response.file, out / "media" / relative, error))
        return false;
    if (response.content_type.find("; charset=utf-8") != std::string::npos)
        charset_map += charset_map_line("/media/" + relative);
    ++summary.media_files;
    return true;
}

bool export_media(const HostService &service, const fs::path &media_root, const fs::path &out,
    ExportSummary &summary, std::string &error)
{
    std::string charset_map;
    std::error_code ec;
    if (!media_root.empty()) {
        // Links to folders are not followed: the host serves through them, but a loop of links
        // would never end here.
        for (fs::recursive_directory_iterator it(media_root, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string relative = it->path().lexically_relative(media_root).generic_string();
            if (it->is_directory() && !it->is_symlink()) {
                // The host serves nothing under a hidden folder; it is not even read.
                if (it->path().filename().string().front() == '.') {
                    summary.skipped.push_back("media/" + relative + "/ (a hidden folder)");
                    it.disable_recursion_pending();
                }
                continue;
            }
            if (it->is_symlink() && it->is_directory()) {
                summary.skipped.push_back("media/" + relative + " (a link to a folder)");
                continue;
            }
            if (!export_media_file(service, relative, out, charset_map, summary, error))
                return false;
        }
    }
    if (ec) {
        error = media_root.string() + ": " + ec.message();
        return false;
    }
    fs::create_directories(out / "media", ec);
    return write_text(out / kCharsetMapName, charset_map, error);
}

}  // namespace

bool export_static(const Catalogue &catalogue, const std::string &public_url, const fs::path &out,
    ExportSummary &summary, std::string &error)
{
    // An export inside its own catalogue would find itself among the media files and copy itself
    // into itself until the path grows too long.
    std::error_code ec;
    const fs::path resolved_out = fs::weakly_canonical(fs::absolute(out, ec), ec);
    if (!catalogue.dir.empty() && (resolved_out == catalogue.dir || path_is_inside(resolved_out, catalogue.dir))) {
        error = out.string() + " lies inside the catalogue folder " + catalogue.dir.string();
        return false;
    }
    if (!prepare_folder(out, error))
        return false;
    const HostService service(catalogue, public_url, nullptr);
    return export_answers(service, out, summary, error)
        && export_media(service, catalogue.media_root, out, summary, error);
}

}  // namespace host
