#include "http_util.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace host {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char to_lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), to_lower_ascii);
    return out;
}

std::string_view trim_ows(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Reads a decimal number; numbers too large for 64 bits saturate, which only makes a range
// larger than any file.
bool parse_decimal(std::string_view s, std::uint64_t &out)
{
    if (s.empty())
        return false;
    out = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            out = std::numeric_limits<std::uint64_t>::max();
        } else {
            out = out * 10 + digit;
        }
    }
    return true;
}

void append_hex_escape(std::string &out, unsigned char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

bool percent_decode(std::string_view in, bool plus_is_space, std::string &out)
{
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size())
                return false;
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

bool parse_form_fields(std::string_view text, FieldList &out)
{
    out.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        std::string name;
        std::string value;
        if (!percent_decode(pair.substr(0, eq), true, name))
            return false;
        if (eq != std::string_view::npos && !percent_decode(pair.substr(eq + 1), true, value))
            return false;
        out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

const std::string *find_field(const FieldList &fields, std::string_view name)
{
    for (const auto &field : fields) {
        if (field.first == name)
            return &field.second;
    }
    return nullptr;
}

ByteRange resolve_range(std::string_view header, std::uint64_t size)
{
    ByteRange whole;
    whole.length = size;
    header = trim_ows(header);
    const std::size_t eq = header.find('=');
    if (eq == std::string_view::npos || lower_ascii(trim_ows(header.substr(0, eq))) != "bytes")
        return whole;
    const std::string_view spec = trim_ows(header.substr(eq + 1));
    if (spec.find(',') != std::string_view::npos)
        return whole;
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    const std::string_view first_text = trim_ows(spec.substr(0, dash));
    const std::string_view last_text = trim_ows(spec.substr(dash + 1));

    ByteRange unsatisfiable;
    unsatisfiable.kind = ByteRange::Kind::Unsatisfiable;

    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (first_text.empty()) {
        // "-N": the last N bytes.
        std::uint64_t suffix = 0;
        if (!parse_decimal(last_text, suffix))
            return whole;
        if (suffix == 0 || size == 0)
            return unsatisfiable;
        ByteRange part;
        part.kind = ByteRange::Kind::Part;
        part.length = std::min(suffix, size);
        part.first = size - part.length;
        return part;
    }
    if (!parse_decimal(first_text, first))
        return whole;
    if (last_text.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else {
        if (!parse_decimal(last_text, last))
            return whole;
        if (last < first)
            return whole;
    }
    if (first >= size)
        return unsatisfiable;
    last = std::min(last, size - 1);
    ByteRange part;
    part.kind = ByteRange::Kind::Part;
    part.first = first;
    part.length = last - first + 1;
    return part;
}

std::string content_type_for(std::string_view file_name)
{
    const std::size_t dot = file_name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? std::string() : lower_ascii(file_name.substr(dot + 1));
    static const std::pair<const char *, const char *> kTypes[] = {
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"txt", "text/plain"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"csv", "text/csv"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"wav", "audio/wav"},
    };
    for (const auto &entry : kTypes) {
        if (ext == entry.first)
            return entry.second;
    }
    return "application/octet-stream";
}

bool has_uri_scheme(std::string_view address)
{
    if (address.empty() || !std::isalpha(static_cast<unsigned char>(address.front())))
        return false;
    for (std::size_t i = 1; i < address.size(); ++i) {
        const char c = address[i];
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

std::string absolute_address(std::string_view public_url, std::string_view address)
{
    if (address.empty() || has_uri_scheme(address))
        return std::string(address);
    while (!public_url.empty() && public_url.back() == '/')
        public_url.remove_suffix(1);
    while (!address.empty() && address.front() == '/')
        address.remove_prefix(1);
    std::string out(public_url);
    out += '/';
    for (const char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        // Everything a URL may hold stays as written, "%" included, so escapes the author wrote survive.
        if (c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '`'
            || ch == '{' || ch == '|' || ch == '}') {
            append_hex_escape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string format_log_line(std::string_view method, std::string_view target, int status)
{
    constexpr std::size_t kMaxTarget = 2048;
    std::string line;
    auto append = [&line](std::string_view text) {
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c <= 0x20 || c >= 0x7F) {
                append_hex_escape(line, c);
            } else {
                line += ch;
            }
        }
    };
    append(method.substr(0, 32));
    line += ' ';
    append(target.substr(0, kMaxTarget));
    if (target.size() > kMaxTarget)
        line += "...";
    line += ' ';
    line += std::to_string(status);
    return line;
}

}  // namespace host
