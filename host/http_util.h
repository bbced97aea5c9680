#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

using FieldList = std::vector<std::pair<std::string, std::string>>;

// Undoes %XX escapes (and "+" as a space in form data). False on a broken escape.
bool percent_decode(std::string_view in, bool plus_is_space, std::string &out);

// Splits "a=1&b=2" (a query or a form body) into decoded pairs, in order. False on a broken escape.
bool parse_form_fields(std::string_view text, FieldList &out);

// The value of the first field with that name, or nullptr.
const std::string *find_field(const FieldList &fields, std::string_view name);

// How a Range header applies to a file of a given size: the parts to send, in file order, with
// overlapping and adjacent ranges joined.
struct ByteRanges {
    enum class Kind { Whole, Parts, Unsatisfiable };
    struct Part {
        std::uint64_t first = 0;
        std::uint64_t length = 0;
    };
    Kind kind = Kind::Whole;
    std::vector<Part> parts;
};

// More ranges than this in one header are ignored (the whole file is sent), so a header of
// thousands of one-byte ranges cannot make an answer of thousands of parts.
inline constexpr std::size_t kMaxRangesPerRequest = 64;

// "bytes=" ranges are answered with their parts. Other units and malformed headers are ignored and
// the whole file is sent, as HTTP allows. Ranges that start past the end (or zero-length suffixes)
// are dropped; when none is left the request cannot be satisfied.
ByteRanges resolve_ranges(std::string_view header, std::uint64_t size);

// Content type from the file name's extension, without a charset.
std::string content_type_for(std::string_view file_name);

// True when the address starts with a URI scheme ("https:", "mailto:"...).
bool has_uri_scheme(std::string_view address);

// Makes a catalogue address absolute: addresses with a scheme and empty addresses stay as they are;
// others are taken as paths on this host, joined to public_url, with characters that may not
// appear in a URL percent-encoded.
std::string absolute_address(std::string_view public_url, std::string_view address);

// The request log line: "METHOD TARGET STATUS", with control and non-ASCII bytes escaped as %XX
// so a request cannot forge extra log lines.
std::string format_log_line(std::string_view method, std::string_view target, int status);

// True when an Accept-Encoding value accepts gzip (named without "q=0").
bool accepts_gzip(std::string_view accept_encoding);

// The data as one gzip member.
std::string gzip_compress(std::string_view data);

}  // namespace host
