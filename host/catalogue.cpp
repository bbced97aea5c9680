/*
 * Loads and checks a catalogue directory. load_catalogue reads catalogue.json within a size limit,
 * and parse_catalogue builds a JSON tree that CatalogueReader walks into a Catalogue. Reading
 * stops at the first problem, with one "label:line: reason" message written into the caller's
 * error string. Icons come through the IconReader callback, so parsing alone needs no files.
 * Afterwards the folder and its media subfolder are resolved: a media folder leading outside is
 * refused, and media addresses naming no existing file only give warnings.
 */
#include "catalogue.h"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "json_lines.h"
#include "text_util.h"

namespace host {

namespace {

// Both limits are checked against the file size before anything is read, in read_small_file.
constexpr std::size_t kMaxIconBytes = 64 * 1024;
constexpr std::size_t kMaxCatalogueBytes = 8 * 1024 * 1024;

// The only accepted values of a card's action_type, matched exactly and case-sensitively in
// read_card.
constexpr std::array<const char *, 5> kActionTypes = {"link", "image", "text", "download", "video"};

// Holds references to the label, the icon reader and the caller's error string, so it must not
// outlive the parse_catalogue call that makes it. Every check writes the error and returns false,
// and each caller stops at the first false.
class CatalogueReader {
public:
    CatalogueReader(const std::string &label, const IconReader &read_icon, std::string &error)
        : m_label(label)
        , m_read_icon(read_icon)
        , m_error(error)
    { }

    // Checks run in a fixed order: unknown fields, notice, poster, contact_url, then sections. The
    // first problem in that order is the one reported. Sections are read in file order, and a name
    // already seen is refused at the line of the later section.
    bool read(const JsonValue &root, Catalogue &out)
    {
        if (!root.is_object())
            return fail(root.line, std::string("the top level must be an object, not ") + json_kind_name(root.kind));
        if (!known_fields(root, {"notice", "poster", "contact_url", "sections"}, "the top level"))
            return false;

        if (const JsonValue *notice = root.find("notice")) {
            if (!notice_text(*notice, out.notice))
                return false;
        }
        if (!optional_string(root, "poster", "the top level", out.poster))
            return false;
        // poster_line lets load_catalogue place its warning about a missing poster file; it stays
        // 0 when no poster is given.
        if (const JsonValue *poster = root.find("poster"))
            out.poster_line = poster->line;
        if (!optional_string(root, "contact_url", "the top level", out.contact_url))
            return false;

        const JsonValue *sections = root.find("sections");
        if (sections == nullptr)
            return fail(root.line, "missing field 'sections' at the top level");
        if (!sections->is_array())
            return wrong_type(*sections, "'sections'", "an array");
        // An empty array is refused like a missing one, so a parsed catalogue always has at least
        // one section.
        if (sections->items.empty())
            return fail(sections->line, "'sections' is empty");

        for (std::size_t i = 0; i < sections->items.size(); ++i) {
            CatalogueSection section;
            if (!read_section(sections->items[i], i + 1, section))
                return false;
            for (const auto &earlier : out.sections) {
                if (earlier.name == section.name) {
                    return fail(sections->items[i].line, "section '" + section.name + "' appears twice");
                }
            }
            out.sections.push_back(std::move(section));
        }
        return true;
    }

private:
    bool fail(int line, const std::string &reason)
    {
        m_error = m_label + ":" + std::to_string(line) + ": " + reason;
        return false;
    }

    bool wrong_type(const JsonValue &value, const std::string &what, const char *expected)
    {
        return fail(value.line, what + " must be " + expected + ", not " + json_kind_name(value.kind));
    }

    // Unknown fields are refused so that a misspelt name cannot silently drop a value.
    bool known_fields(const JsonValue &object, std::initializer_list<const char *> names, const std::string &where)
    {
        // Each member is compared with every allowed name, and the first unknown member in object
        // order is reported at its own line.
        for (const auto &member : object.members) {
            bool known = false;
            for (const char *name : names)
                known = known || member.first == name;
            if (!known)
                return fail(member.second.line, "unknown field '" + member.first + "' in " + where);
        }
        return true;
    }

    // An absent field succeeds and leaves out untouched. A present field of any type other than
    // string fails.
    bool optional_string(const JsonValue &object, const char *name, const std::string &where, std::string &out)
    {
        const JsonValue *value = object.find(name);
        if (value == nullptr)
            return true;
        if (!value->is_string())
            return wrong_type(*value, std::string("'") + name + "' in " + where, "a string");
        out = value->text;
        return true;
    }

    bool required_string(const JsonValue &object, const char *name, const std::string &where, std::string &out)
    {
        // A missing field has no line of its own, so it is reported at the line of the enclosing
        // object.
        if (object.find(name) == nullptr) {
            return fail(object.line, std::string("missing field '") + name + "' in " + where);
        }
        return optional_string(object, name, where, out);
    }

    // A long notice reads better as an array of lines; they are joined with line feeds.
    bool notice_text(const JsonValue &value, std::string &out)
    {
        if (value.is_string()) {
            out = value.text;
            return true;
        }
        if (!value.is_array())
            return wrong_type(value, "'notice'", "a string or an array of strings");
        out.clear();
        // An empty array gives an empty notice. For ["a", "b"] the result is "a\nb", with no
        // trailing line feed.
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            const JsonValue &line = value.items[i];
            if (!line.is_string())
                return wrong_type(line, "line " + std::to_string(i + 1) + " of 'notice'", "a string");
            if (i > 0)
                out += '\n';
            out += line.text;
        }
        return true;
    }

    bool read_section(const JsonValue &value, std::size_t index, CatalogueSection &out)
    {
        const std::string where = "section " + std::to_string(index);
        if (!value.is_object())
            return wrong_type(value, where, "an object");
        if (!known_fields(value, {"name", "icon", "cards"}, where))
            return false;
        if (!required_string(value, "name", where, out.name))
            return false;
        // A name of only white space is refused, but the stored name keeps its untrimmed spelling,
        // so the duplicate check in read compares names exactly as written.
        if (trim_unicode_space(out.name).empty())
            return fail(value.find("name")->line, "empty 'name' in " + where);

        const std::string named = "section '" + out.name + "'";
        std::string icon_path;
        if (!required_string(value, "icon", named, icon_path))
            return false;
        // This find cannot return null: required_string has just proved the field present.
        const int icon_line = value.find("icon")->line;
        // The path is checked before the icon reader sees it, so the reader is only asked for
        // plain names below the directory.
        if (!is_safe_relative_path(icon_path)) {
            return fail(icon_line, "icon '" + icon_path + "' of " + named + " is not a plain relative path");
        }
        std::string why;
        if (!m_read_icon(icon_path, out.icon_svg, why)) {
            return fail(icon_line, "icon '" + icon_path + "' of " + named + ": " + why);
        }

        // A section without "cards" keeps has_cards false, while an empty "cards" array sets it
        // true with no cards, and the two are rendered differently.
        const JsonValue *cards = value.find("cards");
        if (cards == nullptr)
            return true;
        if (!cards->is_array())
            return wrong_type(*cards, "'cards' of " + named, "an array");
        out.has_cards = true;
        for (std::size_t i = 0; i < cards->items.size(); ++i) {
            CatalogueCard card;
            if (!read_card(cards->items[i], "card " + std::to_string(i + 1) + " of " + named, card))
                return false;
            out.cards.push_back(std::move(card));
        }
        return true;
    }

    bool read_card(const JsonValue &value, const std::string &where, CatalogueCard &out)
    {
        if (!value.is_object())
            return wrong_type(value, where, "an object");
        if (!known_fields(
                value, {"icon_bg_color", "icon_emoji", "title", "description", "action_type", "action_value"}, where)) {
            return false;
        }
        // The card's own line is kept so that load_catalogue can place a later warning about its
        // action_value.
        out.line = value.line;
        if (!required_string(value, "icon_bg_color", where, out.icon_bg_color))
            return false;
        if (!required_string(value, "icon_emoji", where, out.icon_emoji))
            return false;
        if (!required_string(value, "title", where, out.title))
            return false;
        if (!required_string(value, "description", where, out.description))
            return false;
        // action_type and action_value are optional and independent: either may appear without the
        // other, and an absent one stays an empty optional.
        if (const JsonValue *type = value.find("action_type")) {
            if (!type->is_string())
                return wrong_type(*type, "'action_type' in " + where, "a string");
            bool known = false;
            for (const char *name : kActionTypes)
                known = known || type->text == name;
            if (!known) {
                return fail(type->line,
                    "unknown action_type '" + type->text + "' in " + where
                        + " (use link, image, text, download or video)");
            }
            out.action_type = type->text;
        }
        if (const JsonValue *address = value.find("action_value")) {
            if (!address->is_string())
                return wrong_type(*address, "'action_value' in " + where, "a string");
            out.action_value = address->text;
        }
        return true;
    }

    const std::string &m_label;
    const IconReader &m_read_icon;
    std::string &m_error;
};

// Fails with a short reason for a missing or non-regular path, an unreadable size, a size over the
// limit or a failed open. For example, with a limit of 65536, a file of 65536 bytes passes and one
// of 65537 fails.
bool read_small_file(const std::filesystem::path &path, std::size_t limit, std::string &out, std::string &why)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        why = "no such file";
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    if (size > limit) {
        why = "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be opened";
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// Addresses of the form "media/..." name files that this host serves itself.
void check_media_address(const std::filesystem::path &dir, const std::string &address, int line,
    const std::string &what, std::vector<std::string> &warnings)
{
    // Only addresses under media/, with or without one leading slash, are checked; any other
    // address, such as a full URL or an empty poster, is left alone. A query or fragment is cut
    // off first, so "media/a.mp4?t=1" looks for media/a.mp4.
    std::string_view path = address;
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    const std::string prefix = std::string(kMediaFolderName) + "/";
    if (path.substr(0, prefix.size()) != prefix)
        return;
    path = path.substr(0, path.find_first_of("?#"));
    std::error_code ec;
    // A path that is not plain, such as one containing "..", gets the same warning as a missing
    // file. No warning stops loading.
    if (!is_safe_relative_path(path) || !std::filesystem::is_regular_file(dir / std::string(path), ec)) {
        warnings.push_back(std::string(kCatalogueFileName) + ":" + std::to_string(line) + ": warning: " + what
            + " points at " + std::string(path) + ", which does not exist");
    }
}

}  // namespace

// Splits on every slash and checks each piece, including the empty one after a trailing slash.
// Example: "a/b" passes; "a//b" and "a/" fail on an empty piece; ".x" and "a/../b" fail on a
// leading dot.
bool is_safe_relative_path(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment.front() == '.')
            return false;
        if (segment.find('\\') != std::string_view::npos || segment.find('\0') != std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

// Nothing is resolved, so both paths should already be canonical. The root must be a full prefix
// and the path needs at least one more name, so a path equal to the root is not inside it.
bool path_is_inside(const std::filesystem::path &path, const std::filesystem::path &root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r)
            return false;
    }
    return p != path.end();
}

bool parse_catalogue(std::string_view text, const std::string &file_label, const IconReader &read_icon, Catalogue &out,
    std::string &error)
{
    // out is reset first. On failure it holds only what the reader filled before the first error,
    // never data from an earlier call.
    out = Catalogue{};
    JsonValue root;
    JsonParseError parse_error;
    if (!parse_json(text, root, parse_error)) {
        error = file_label + ":" + std::to_string(parse_error.line) + ": " + parse_error.message + " (column "
            + std::to_string(parse_error.column) + ")";
        return false;
    }
    CatalogueReader reader(file_label, read_icon, error);
    return reader.read(root, out);
}

bool load_catalogue(
    const std::filesystem::path &dir, Catalogue &out, std::string &error, std::vector<std::string> &warnings)
{
    std::string text;
    std::string why;
    const std::filesystem::path file = dir / kCatalogueFileName;
    if (!read_small_file(file, kMaxCatalogueBytes, text, why)) {
        error = file.string() + ": " + why;
        return false;
    }
    // Captures dir by reference; it is only called inside parse_catalogue, within this call. An
    // icon counts as SVG when it is valid UTF-8 and contains "<svg" anywhere.
    const IconReader read_icon = [&dir](const std::string &relative, std::string &svg, std::string &reason) {
        if (!read_small_file(dir / relative, kMaxIconBytes, svg, reason))
            return false;
        if (!is_valid_utf8(svg) || svg.find("<svg") == std::string::npos) {
            reason = "not an SVG text";
            return false;
        }
        return true;
    };
    if (!parse_catalogue(text, kCatalogueFileName, read_icon, out, error))
        return false;

    std::error_code ec;
    out.dir = std::filesystem::canonical(dir, ec);
    // If the media folder cannot be resolved, ec is set: the escape check below is skipped and the
    // folder is treated as missing.
    out.media_root = std::filesystem::canonical(dir / kMediaFolderName, ec);
    // A media folder that is a link is resolved and held like every path below it: one that leads
    // out of the catalogue would serve (and export) whatever it names, such as /etc.
    if (!ec && !path_is_inside(out.media_root, out.dir)) {
        error = (dir / kMediaFolderName).string() + ": the media folder leads out of the catalogue folder (to "
            + out.media_root.string() + ")";
        return false;
    }
    // A missing media folder only warns and clears media_root, so nothing is served under /media/,
    // and loading still succeeds.
    if (ec || !std::filesystem::is_directory(out.media_root, ec)) {
        out.media_root.clear();
        warnings.push_back(
            (dir / kMediaFolderName).string() + ": warning: no media folder, nothing is served under /media/");
    }

    // Each warning uses the line stored while parsing; cards without action_value are skipped.
    check_media_address(dir, out.poster, out.poster_line, "the poster", warnings);
    for (const auto &section : out.sections) {
        for (std::size_t i = 0; i < section.cards.size(); ++i) {
            const auto &card = section.cards[i];
            if (card.action_value) {
                check_media_address(dir, *card.action_value, card.line,
                    "card " + std::to_string(i + 1) + " of section '" + section.name + "'", warnings);
            }
        }
    }
    return true;
}

}  // namespace host
