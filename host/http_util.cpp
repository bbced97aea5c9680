/*
 * Helpers for the HTTP layer, each working alone on the text it is given: percent-decoding and
 * form fields, resolving a Range header against a file size into sorted, joined byte parts,
 * picking a content type by file extension, making an address absolute under a public URL,
 * formatting and escaping a request log line, reading Accept-Encoding for gzip, and one-shot gzip
 * compression through zlib. They share only the small helpers at the top: hex digits, ASCII
 * lowering, space-and-tab trimming, decimal parsing and upper-case %XX escaping. HttpSession uses
 * accepts_gzip when it reads a head and format_log_line after each answer.
 */
#include "http_util.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

namespace host {

namespace {

// Returns -1 for any character that is not a hex digit; percent_decode treats that as a malformed
// escape.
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

// Only spaces and tabs count as optional whitespace here; other control characters are kept.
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
        // True exactly when out * 10 + digit would pass the maximum: for "18446744073709551616"
        // the last step has out = 1844674407370955161, above (max - 6) / 10 = 1844674407370955160,
        // so the result saturates.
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

// Decodes into `out`, which is cleared first; the whole input fails on the first bad escape,
// leaving `out` partly filled.
bool percent_decode(std::string_view in, bool plus_is_space, std::string &out)
{
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // A '%' needs two more characters: in "a%4" the escape at index 1 runs past the end,
            // so the input is refused; "%2F" becomes '/'.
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

// Splits on '&', drops empty pairs and keeps the order and any duplicate names; a pair without '='
// gets an empty value. An empty text gives an empty list and true; one bad escape anywhere makes
// the whole call false.
bool parse_form_fields(std::string_view text, FieldList &out)
{
    out.clear();
    std::size_t start = 0;
    // The `<=` lets a final empty piece be seen, so "a=1&" yields the pair "a=1" and then a
    // skipped empty pair.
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

// The first field with exactly this name, compared case-sensitively, or nullptr; the pointer stays
// valid only while `fields` is unchanged.
const std::string *find_field(const FieldList &fields, std::string_view name)
{
    for (const auto &field : fields) {
        if (field.first == name)
            return &field.second;
    }
    return nullptr;
}

namespace {

enum class RangeSpec { Satisfiable, Unsatisfiable, Malformed };

// One range-spec of a "bytes=" header against a file of `size` bytes.
RangeSpec resolve_one_range(std::string_view spec, std::uint64_t size, ByteRanges::Part &part)
{
    // For a 1000-byte file: "-200" gives first 800 and length 200, "500-" gives 500 and 500,
    // "900-2000" gives 900 and 100, "1000-" is unsatisfiable, and "5-3" or "abc" is malformed.
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return RangeSpec::Malformed;
    const std::string_view first_text = trim_ows(spec.substr(0, dash));
    const std::string_view last_text = trim_ows(spec.substr(dash + 1));
    if (first_text.empty()) {
        // "-N": the last N bytes.
        std::uint64_t suffix = 0;
        if (!parse_decimal(last_text, suffix))
            return RangeSpec::Malformed;
        if (suffix == 0 || size == 0)
            return RangeSpec::Unsatisfiable;
        // A suffix longer than the file selects the whole file.
        part.length = std::min(suffix, size);
        part.first = size - part.length;
        return RangeSpec::Satisfiable;
    }
    std::uint64_t first = 0;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!parse_decimal(first_text, first))
        return RangeSpec::Malformed;
    if (!last_text.empty() && (!parse_decimal(last_text, last) || last < first))
        return RangeSpec::Malformed;
    if (first >= size)
        return RangeSpec::Unsatisfiable;
    part.first = first;
    // `last` stays at the maximum when open-ended and is clamped to the final byte; `first < size`
    // keeps the length at least 1.
    part.length = std::min(last, size - 1) - first + 1;
    return RangeSpec::Satisfiable;
}

// Sorts the parts by position and joins those that overlap or touch.
std::vector<ByteRanges::Part> coalesce(std::vector<ByteRanges::Part> parts)
{
    std::sort(parts.begin(), parts.end(),
        [](const ByteRanges::Part &a, const ByteRanges::Part &b) { return a.first < b.first; });
    std::vector<ByteRanges::Part> joined;
    for (const auto &part : parts) {
        // Touching parts join too: first 0 length 100 followed by first 100 length 50 become first
        // 0 length 150. Each end is at most the file size, so the sums cannot overflow.
        if (!joined.empty() && part.first <= joined.back().first + joined.back().length) {
            auto &last = joined.back();
            last.length = std::max(last.first + last.length, part.first + part.length) - last.first;
        } else {
            joined.push_back(part);
        }
    }
    return joined;
}

}  // namespace

// Any header it cannot use returns the default ByteRanges: a unit other than "bytes", a malformed
// spec, too many specs, or no spec at all.
ByteRanges resolve_ranges(std::string_view header, std::uint64_t size)
{
    const ByteRanges whole;
    header = trim_ows(header);
    const std::size_t eq = header.find('=');
    if (eq == std::string_view::npos || lower_ascii(trim_ows(header.substr(0, eq))) != "bytes")
        return whole;
    std::vector<ByteRanges::Part> parts;
    std::size_t specs = 0;
    std::string_view rest = header.substr(eq + 1);
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view spec = trim_ows(rest.substr(0, comma));
        // HTTP lists may hold empty elements; they name no range.
        if (!spec.empty()) {
            // Unsatisfiable specs count toward the limit too, so a long list of ranges past the
            // end is still cut off.
            if (++specs > kMaxRangesPerRequest)
                return whole;
            ByteRanges::Part part;
            const RangeSpec outcome = resolve_one_range(spec, size, part);
            if (outcome == RangeSpec::Malformed)
                return whole;
            if (outcome == RangeSpec::Satisfiable)
                parts.push_back(part);
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (specs == 0)
        return whole;
    ByteRanges result;
    // Unsatisfiable only when every spec lay past the end; coalesce then returns an empty list.
    result.kind = parts.empty() ? ByteRanges::Kind::Unsatisfiable : ByteRanges::Kind::Parts;
    result.parts = coalesce(std::move(parts));
    return result;
}

std::string content_type_for(std::string_view file_name)
{
    // Only the text after the last dot is looked at, lowercased: "clip.MP4" is video/mp4, and
    // "a.tar.gz", "README" or "name." fall to application/octet-stream.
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

// A scheme is a letter followed by letters, digits, '+', '-' or '.', up to a ':': "a:b" has one,
// while "/img:1" and "img" do not.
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

// Joins with exactly one slash: "base/" and "/a b.png" give "base/a%20b.png". An empty address or
// one with a scheme is returned unchanged.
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

// Produces "method target status" with single spaces, such as "GET /a%20b 200"; spaces, control
// bytes and non-ASCII bytes become %XX, so a client cannot split a line or add fields to it.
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
    // The method is cut to 32 bytes and the target to 2048, with "..." marking a cut target.
    append(method.substr(0, 32));
    line += ' ';
    append(target.substr(0, kMaxTarget));
    if (target.size() > kMaxTarget)
        line += "...";
    line += ' ';
    line += std::to_string(status);
    return line;
}

// Only an item whose coding name is "gzip", in any case, decides; every other item is passed over,
// and a header without gzip gives false.
bool accepts_gzip(std::string_view accept_encoding)
{
    std::string_view rest = accept_encoding;
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::string_view item = trim_ows(rest.substr(0, comma));
        const std::size_t semicolon = item.find(';');
        if (lower_ascii(trim_ows(item.substr(0, semicolon))) == "gzip") {
            if (semicolon == std::string_view::npos)
                return true;
            // "q=0", "q=0.0", "q=0.000" refuse the coding; any other weight accepts it.
            const std::string params = lower_ascii(item.substr(semicolon + 1));
            const std::size_t q = params.find("q=");
            if (q == std::string::npos)
                return true;
            const std::string_view weight = trim_ows(std::string_view(params).substr(q + 2));
            // A weight made only of '0' and '.' refuses gzip, as does an empty weight; "0.5" or
            // "1" accepts it.
            return weight.find_first_not_of("0.") != std::string_view::npos && !weight.empty();
        }
        if (comma == std::string_view::npos)
            return false;
        rest.remove_prefix(comma + 1);
    }
}

std::string gzip_compress(std::string_view data)
{
    // Compresses in a single deflate call into a buffer sized by deflateBound, so Z_FINISH can
    // finish at once; a failure to start or to reach the stream's end throws std::runtime_error.
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib cannot start compressing");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    // The buffer is trimmed to what deflate wrote before the stream is freed.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("zlib cannot compress the answer");
    return out;
}

}  // namespace host
