#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// A JSON tree that remembers the line of every value, so a catalogue author is told where a
// field is wrong, not only that it is. General-purpose readers drop positions after parsing.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    int line = 0;
    bool boolean = false;
    std::string text;  // a string's UTF-8 value, or a number as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // in document order, keys unique

    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
    const JsonValue *find(std::string_view key) const;
};

struct JsonParseError {
    int line = 0;
    int column = 0;
    std::string message;
};

const char *json_kind_name(JsonValue::Kind kind);

// Strict RFC 8259 reading of UTF-8 text (a leading BOM is skipped). Duplicate keys and nesting
// deeper than 64 levels are refused, so hostile input can neither hide a field nor exhaust the stack.
bool parse_json(std::string_view input, JsonValue &out, JsonParseError &error);

}  // namespace host
