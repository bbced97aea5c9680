// The reference host's request handling, without sockets, on the demo catalogue. The input is
// written like an HTTP request: "METHOD TARGET" on the first line, "Name: value" header lines,
// an empty line, then the body. Line ends may be "\n" or "\r\n".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "sqlite_feedback_store.h"
#include "host_service.h"

namespace {

// Accepted feedback piles up in the in-memory store, so the store and the service are made
// anew after this many inputs, which keeps a long run's memory flat.
constexpr int kInputsPerStore = 20000;

struct Host {
    std::unique_ptr<host::SqliteFeedbackStore> store;
    std::unique_ptr<host::HostService> service;
};

const host::Catalogue &demo_catalogue()
{
    static const host::Catalogue catalogue = [] {
        host::Catalogue loaded;
        std::string error;
        std::vector<std::string> warnings;
        if (!host::load_catalogue(TOOLBOX_SOURCE_DIR "/host/demo", loaded, error, warnings)) {
            std::fprintf(stderr, "demo catalogue: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return catalogue;
}

Host make_host()
{
    Host made;
    made.store = std::make_unique<host::SqliteFeedbackStore>();
    std::string error;
    if (!made.store->open(":memory:", host::FeedbackStore::Mode::ReadWrite, error)) {
        std::fprintf(stderr, "feedback store: %s\n", error.c_str());
        std::abort();
    }
    made.service = std::make_unique<host::HostService>(demo_catalogue(), "http://127.0.0.1:18765", made.store.get());
    return made;
}

// Cuts the next line off `rest`, without its "\n" or "\r\n".
std::string_view next_line(std::string_view &rest)
{
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

host::HostRequest request_from(std::string_view input)
{
    host::HostRequest request;
    const std::string_view request_line = next_line(input);
    const std::size_t space = request_line.find(' ');
    request.method = std::string(request_line.substr(0, space));
    if (space != std::string_view::npos)
        request.target = std::string(request_line.substr(space + 1));
    while (!input.empty()) {
        const std::string_view line = next_line(input);
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = std::string(input);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Host current = make_host();
    static int inputs = 0;
    if (++inputs % kInputsPerStore == 0) {
        current.service.reset();
        current = make_host();
    }

    const host::HostRequest request = request_from(std::string_view(reinterpret_cast<const char *>(data), size));
    const host::HostResponse response = current.service->handle(request);

    if (response.status < 100 || response.status > 599)
        std::abort();
    if (response.file) {
        // A media answer is made of slices of its file, as the front end sends them: each slice must
        // lie inside the file, or the front end would send bytes that are not there.
        const std::uint64_t file_size = response.file->size();
        for (const auto &segment : response.segments) {
            if (segment.offset > file_size || segment.length > file_size - segment.offset)
                std::abort();
            char buffer[512];
            if (segment.length > 0 && response.file->read_at(segment.offset, buffer, sizeof buffer) <= 0)
                std::abort();
        }
    }
    return 0;
}
