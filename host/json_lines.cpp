#include "json_lines.h"

#include "text_util.h"

namespace host {

namespace {

constexpr int kMaxDepth = 64;

class Reader {
public:
    Reader(std::string_view input, JsonParseError &error)
        : m_in(input)
        , m_error(error)
    { }

    bool document(JsonValue &out)
    {
        if (m_in.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
        if (!is_valid_utf8(m_in)) {
            locate_invalid_utf8();
            return fail("the text is not valid UTF-8");
        }
        skip_space();
        if (!value(out, 0))
            return false;
        skip_space();
        if (m_pos != m_in.size())
            return fail("unexpected text after the JSON value");
        return true;
    }

private:
    bool fail(const std::string &message)
    {
        if (m_error.message.empty()) {
            m_error.line = m_line;
            m_error.column = static_cast<int>(m_pos - m_line_start) + 1;
            m_error.message = message;
        }
        return false;
    }

    void locate_invalid_utf8()
    {
        // Reports the line of the first bad byte rather than the top of the file.
        std::size_t good = m_pos;
        while (good < m_in.size()) {
            const auto c = static_cast<unsigned char>(m_in[good]);
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (good + len > m_in.size() || !is_valid_utf8(m_in.substr(good, len)))
                break;
            if (c == '\n') {
                ++m_line;
                m_line_start = good + 1;
            }
            good += len;
        }
        m_pos = good;
    }

    bool at_end() const { return m_pos >= m_in.size(); }
    char peek() const { return at_end() ? '\0' : m_in[m_pos]; }

    void skip_space()
    {
        while (!at_end()) {
            const char c = m_in[m_pos];
            if (c == '\n') {
                ++m_line;
                m_line_start = m_pos + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++m_pos;
        }
    }

    bool literal(std::string_view word)
    {
        if (m_in.substr(m_pos, word.size()) != word)
            return fail("invalid literal");
        m_pos += word.size();
        return true;
    }

    bool value(JsonValue &out, int depth)
    {
        out.line = m_line;
        switch (peek()) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': out.kind = JsonValue::Kind::String; return string(out.text);
        case 't':
            out.kind = JsonValue::Kind::Bool;
            out.boolean = true;
            return literal("true");
        case 'f': out.kind = JsonValue::Kind::Bool; return literal("false");
        case 'n': out.kind = JsonValue::Kind::Null; return literal("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return number(out);
            return fail(at_end() ? "unexpected end of text" : "expected a JSON value");
        }
    }

    bool digits()
    {
        const std::size_t start = m_pos;
        while (!at_end() && m_in[m_pos] >= '0' && m_in[m_pos] <= '9')
            ++m_pos;
        return m_pos > start;
    }

    bool number(JsonValue &out)
    {
        const std::size_t start = m_pos;
        if (peek() == '-')
            ++m_pos;
        if (peek() == '0') {
            ++m_pos;
        } else if (!digits()) {
            return fail("invalid number");
        }
        if (peek() == '.') {
            ++m_pos;
            if (!digits())
                return fail("invalid number");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!digits())
                return fail("invalid number");
        }
        out.kind = JsonValue::Kind::Number;
        out.text = std::string(m_in.substr(start, m_pos - start));
        return true;
    }

    bool hex4(char32_t &out)
    {
        if (m_in.size() - m_pos < 4)
            return fail("incomplete \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_in[m_pos++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<char32_t>(c - 'A' + 10);
            else
                return fail("invalid \\u escape");
        }
        return true;
    }

    bool string(std::string &out)
    {
        ++m_pos;  // opening quote
        out.clear();
        for (;;) {
            if (at_end())
                return fail("unterminated string");
            const char c = m_in[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail(c == '\n' ? "line break inside a string" : "control character inside a string");
            }
            if (c != '\\') {
                out += c;
                ++m_pos;
                continue;
            }
            ++m_pos;
            if (at_end())
                return fail("unterminated string");
            const char e = m_in[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail("lone low surrogate in \\u escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (m_in.substr(m_pos, 2) != "\\u")
                        return fail("lone high surrogate in \\u escape");
                    m_pos += 2;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("lone high surrogate in \\u escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: --m_pos; return fail("invalid escape in string");
            }
        }
    }

    bool array(JsonValue &out, int depth)
    {
        if (depth >= kMaxDepth)
            return fail("nesting too deep");
        out.kind = JsonValue::Kind::Array;
        ++m_pos;
        skip_space();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skip_space();
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1))
                return false;
            skip_space();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            return fail("expected ',' or ']' in array");
        }
    }

    bool object(JsonValue &out, int depth)
    {
        if (depth >= kMaxDepth)
            return fail("nesting too deep");
        out.kind = JsonValue::Kind::Object;
        ++m_pos;
        skip_space();
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skip_space();
            if (peek() != '"')
                return fail("expected a field name in double quotes");
            std::string key;
            if (!string(key))
                return false;
            if (out.find(key) != nullptr)
                return fail("duplicate field '" + key + "'");
            skip_space();
            if (peek() != ':')
                return fail("expected ':' after field name");
            ++m_pos;
            skip_space();
            JsonValue member;
            if (!value(member, depth + 1))
                return false;
            out.members.emplace_back(std::move(key), std::move(member));
            skip_space();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            return fail("expected ',' or '}' in object");
        }
    }

    std::string_view m_in;
    JsonParseError &m_error;
    std::size_t m_pos = 0;
    std::size_t m_line_start = 0;
    int m_line = 1;
};

}  // namespace

const JsonValue *JsonValue::find(std::string_view key) const
{
    for (const auto &member : members) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

const char *json_kind_name(JsonValue::Kind kind)
{
    switch (kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "a boolean";
    case JsonValue::Kind::Number: return "a number";
    case JsonValue::Kind::String: return "a string";
    case JsonValue::Kind::Array: return "an array";
    case JsonValue::Kind::Object: return "an object";
    }
    return "?";
}

bool parse_json(std::string_view input, JsonValue &out, JsonParseError &error)
{
    error = JsonParseError{};
    out = JsonValue{};
    Reader reader(input, error);
    return reader.document(out);
}

}  // namespace host
