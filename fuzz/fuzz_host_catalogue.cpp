// The reference host's catalogue file parser, with icons read from memory instead of files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue.h"
#include "host_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const host::IconReader read_icon = [](const std::string &relative_path, std::string &svg, std::string &why) {
        if (!host::is_safe_relative_path(relative_path)) {
            why = "unsafe path";
            return false;
        }
        svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
        return true;
    };
    host::Catalogue catalogue;
    std::string error;
    if (!host::parse_catalogue(text, "catalogue.json", read_icon, catalogue, error)) {
        if (error.rfind("catalogue.json:", 0) != 0)
            std::abort();
        return 0;
    }
    // An accepted catalogue must also render as the host's answers.
    const host::HostService service(std::move(catalogue), "http://127.0.0.1:18765", nullptr);
    host::HostRequest request;
    request.method = "GET";
    request.target = "/api.php?action=tool_data";
    if (service.handle(request).status != 200)
        std::abort();
    return 0;
}
