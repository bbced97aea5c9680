#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The name of the file that describes a catalogue directory.
inline constexpr const char *kCatalogueFileName = "catalogue.json";
// Media files live in this subfolder and are served under "/media/".
inline constexpr const char *kMediaFolderName = "media";

struct CatalogueCard {
    std::string icon_bg_color;
    std::string icon_emoji;
    std::string title;
    std::string description;
    // Absent fields stay absent on the wire, so clients apply their own defaults.
    std::optional<std::string> action_type;
    std::optional<std::string> action_value;
    int line = 0;
};

struct CatalogueSection {
    std::string name;
    std::string icon_svg;
    // Sections without "cards" (the player and the feedback form) have no member in "tool_data".
    bool has_cards = false;
    std::vector<CatalogueCard> cards;
};

struct Catalogue {
    std::string notice;
    std::string poster;
    int poster_line = 0;
    std::string contact_url;
    std::vector<CatalogueSection> sections;
    // Both canonical. The media folder always lies inside the catalogue folder; empty when missing.
    std::filesystem::path dir;
    std::filesystem::path media_root;
};

// Reads an icon named by a relative path inside the catalogue directory. Returns false and says
// why when it cannot. Kept apart from the parser so that parsing can be driven without files.
using IconReader = std::function<bool(const std::string &relative_path, std::string &svg, std::string &why)>;

// Parses catalogue text. On failure `error` is "<file_label>:<line>: <reason>".
bool parse_catalogue(std::string_view text, const std::string &file_label, const IconReader &read_icon, Catalogue &out,
    std::string &error);

// Loads DIR/catalogue.json with its icons. `warnings` receives lines about card and poster
// addresses that point into the media folder at files that do not exist (such as a video
// not generated yet); they do not stop the host.
bool load_catalogue(
    const std::filesystem::path &dir, Catalogue &out, std::string &error, std::vector<std::string> &warnings);

// True for a relative path made only of plain names: no "..", ".", empty or hidden segment,
// no backslash, no NUL and no leading "/".
bool is_safe_relative_path(std::string_view path);

// True when `path` lies strictly below `root`; both are compared as they are, name by name.
bool path_is_inside(const std::filesystem::path &path, const std::filesystem::path &root);

}  // namespace host
