#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue.h"

namespace host {

// The file in an export that marks the folder as one, so a later export may replace it.
inline constexpr const char *kExportMarkerName = ".toolbox-export";
// Beside the answers: the media paths whose text is UTF-8, as lines of an nginx "map" block.
inline constexpr const char *kCharsetMapName = "media_charsets.map";

struct ExportSummary {
    std::size_t answers = 0;
    std::size_t media_files = 0;
    std::vector<std::string> skipped;  // media entries the host would not serve, with the reason
};

// Writes the catalogue as static files for a web server in front of the host:
//   OUT/api/ACTION.json     the host's own answer to /api.php?action=ACTION, with addresses under public_url
//   OUT/media/...           every file the host serves under /media/, byte for byte
//   OUT/media_charsets.map  "/media/PATH" utf-8; for each text file the host labels UTF-8
// The host itself decides every answer and every file, so the export serves what the host serves.
// OUT must be new, empty or an earlier export (which is replaced).
bool export_static(const Catalogue &catalogue, const std::string &public_url, const std::filesystem::path &out,
    ExportSummary &summary, std::string &error);

}  // namespace host
