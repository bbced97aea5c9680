// toolbox_host: the reference service host that the desktop toolbox talks to.
//
//   toolbox_host serve --catalogue DIR [--bind 127.0.0.1] [--port 18765] [--db FILE|URL] [--public-url URL]
//   toolbox_host export --catalogue DIR --out DIR [--public-url URL]
//   toolbox_host list-feedback --db FILE|URL
//
// stdout carries the "listening on ..." line first, then one line per request; problems go to stderr.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "feedback_store.h"
#include "host_service.h"
#include "http_front.h"
#include "static_export.h"
#include "text_util.h"

namespace {

constexpr int kDefaultPort = 18765;
constexpr const char *kDefaultBind = "127.0.0.1";
constexpr const char *kDefaultDb = "toolbox_host_feedback.sqlite3";
constexpr const char *kDefaultPublicUrl = "http://127.0.0.1:18765";

void print_usage(std::FILE *to)
{
    std::fputs("usage:\n"
               "  toolbox_host serve --catalogue DIR [--bind ADDRESS] [--port PORT] [--db FILE|URL] [--public-url URL]\n"
               "  toolbox_host export --catalogue DIR --out DIR [--public-url URL]\n"
               "  toolbox_host list-feedback --db FILE|URL\n"
               "\n"
               "serve          answers /api.php, /feedback_api.php and /media/... from the catalogue directory DIR\n"
               "               (DIR/catalogue.json and DIR/media/). Defaults: --bind 127.0.0.1, --port 18765,\n"
               "               --db toolbox_host_feedback.sqlite3, --public-url http://BIND:PORT.\n"
               "               --port 0 picks a free port; the first line on stdout names it.\n"
               "               --db postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE keeps the feedback in\n"
               "               PostgreSQL, which several hosts can share.\n"
               "export         writes the five catalogue answers and the media files as static files into DIR,\n"
               "               for a web server to serve (see deploy/). Default --public-url: http://127.0.0.1:18765.\n"
               "list-feedback  prints the stored feedback, one entry a line: id, time, content, contact.\n",
        to);
}

using Options = std::map<std::string, std::string>;

// Options of the form "--name value"; anything else is an error.
bool parse_options(int argc, char **argv, int first, const std::vector<std::string> &allowed, Options &out)
{
    for (int i = first; i < argc; ++i) {
        const std::string name = argv[i];
        bool known = false;
        for (const auto &option : allowed)
            known = known || option == name;
        if (!known) {
            std::fprintf(stderr, "toolbox_host: unknown option '%s'\n", name.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "toolbox_host: option '%s' needs a value\n", name.c_str());
            return false;
        }
        out[name] = argv[++i];
    }
    return true;
}

std::string option_or(const Options &options, const std::string &name, const std::string &fallback)
{
    const auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
}

bool require_option(const Options &options, const char *name, const char *command, const char *what)
{
    if (options.count(name) != 0)
        return true;
    std::fprintf(stderr, "toolbox_host: %s needs %s %s\n", command, name, what);
    return false;
}

bool valid_public_url(const Options &options)
{
    const auto found = options.find("--public-url");
    if (found == options.end() || found->second.rfind("http://", 0) == 0 || found->second.rfind("https://", 0) == 0)
        return true;
    std::fputs("toolbox_host: --public-url must start with http:// or https://\n", stderr);
    return false;
}

// The store named by --db, or null after saying why on stderr. Errors never show a password.
std::unique_ptr<host::FeedbackStore> open_store(const std::string &location, host::FeedbackStore::Mode mode)
{
    std::string error;
    std::unique_ptr<host::FeedbackStore> store = host::open_feedback_store(location, mode, error);
    if (!store)
        std::fprintf(stderr, "toolbox_host: %s\n", error.c_str());
    return store;
}

bool load_catalogue_reporting(const std::string &dir, host::Catalogue &catalogue)
{
    std::string error;
    std::vector<std::string> warnings;
    if (!host::load_catalogue(dir, catalogue, error, warnings)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    for (const auto &warning : warnings)
        std::fprintf(stderr, "%s\n", warning.c_str());
    return true;
}

int list_feedback(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, 2, {"--db"}, options))
        return 2;
    if (!require_option(options, "--db", "list-feedback", "FILE|URL"))
        return 2;
    const auto store = open_store(options["--db"], host::FeedbackStore::Mode::ReadOnly);
    std::string error;
    std::vector<host::FeedbackRow> rows;
    if (!store)
        return 1;
    if (!store->list(rows, error)) {
        std::fprintf(stderr, "toolbox_host: %s\n", error.c_str());
        return 1;
    }
    for (const auto &row : rows) {
        // Every stored character is shown, and none reaches the terminal as a control: a field
        // may hold anything a client sent.
        std::string line = std::to_string(row.id) + "\t" + row.created_at + "\t" + host::escape_for_listing(row.content);
        if (!row.contact.empty())
            line += "\t" + host::escape_for_listing(row.contact);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

int export_static(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, 2, {"--catalogue", "--out", "--public-url"}, options))
        return 2;
    if (!require_option(options, "--catalogue", "export", "DIR") || !require_option(options, "--out", "export", "DIR")
        || !valid_public_url(options))
        return 2;
    host::Catalogue catalogue;
    if (!load_catalogue_reporting(options["--catalogue"], catalogue))
        return 1;
    host::ExportSummary summary;
    std::string error;
    if (!host::export_static(catalogue, option_or(options, "--public-url", kDefaultPublicUrl), options["--out"],
            summary, error)) {
        std::fprintf(stderr, "toolbox_host: %s\n", error.c_str());
        return 1;
    }
    for (const auto &skipped : summary.skipped)
        std::fprintf(stderr, "toolbox_host: not exported: %s\n", skipped.c_str());
    std::printf("exported %zu answers and %zu media files to %s\n", summary.answers, summary.media_files,
        options["--out"].c_str());
    std::fflush(stdout);
    return 0;
}

struct ServeSettings {
    std::string catalogue;
    std::string bind = kDefaultBind;
    int port = kDefaultPort;
    std::string db = kDefaultDb;
    std::string public_url;  // empty: derived from the bound address
};

// Returns 0, or the exit code after saying what is wrong.
int parse_serve_settings(int argc, char **argv, ServeSettings &settings)
{
    Options options;
    if (!parse_options(argc, argv, 2, {"--catalogue", "--bind", "--port", "--db", "--public-url"}, options))
        return 2;
    if (!require_option(options, "--catalogue", "serve", "DIR") || !valid_public_url(options))
        return 2;
    settings.catalogue = options["--catalogue"];
    settings.bind = option_or(options, "--bind", kDefaultBind);
    settings.db = option_or(options, "--db", kDefaultDb);
    settings.public_url = option_or(options, "--public-url", "");
    if (options.count("--port")) {
        const std::string &text = options["--port"];
        char *end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 0 || value > 65535) {
            std::fprintf(stderr, "toolbox_host: --port must be a number from 0 to 65535, not '%s'\n", text.c_str());
            return 2;
        }
        settings.port = static_cast<int>(value);
    }
    return 0;
}

std::string url_host(const std::string &bind)
{
    if (bind == "0.0.0.0" || bind == "::" || bind.empty())
        return "127.0.0.1";
    if (bind.find(':') != std::string::npos)
        return "[" + bind + "]";
    return bind;
}

// Each connection holds a descriptor, and the usual soft limit of 1024 would turn away clients long
// before the machine runs out of anything.
void raise_open_file_limit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Serves until SIGINT or SIGTERM. Signals are taken by one waiting thread instead of a handler,
// so stopping runs ordinary code; they are blocked before any thread exists, and every later
// thread inherits the mask.
bool run_until_signal(host::HttpFrontEnd &front, const host::HostService &service, const sigset_t &signals)
{
    std::atomic<bool> finished{false};
    std::thread signal_waiter([&front, &finished, signals] {
        int received = 0;
        sigwait(&signals, &received);
        if (!finished)
            front.stop();
    });
    const bool ok = front.run(service);
    finished = true;
    // Wakes the waiting thread when the server ended on its own.
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
    return ok;
}

int serve(int argc, char **argv)
{
    ServeSettings settings;
    if (const int code = parse_serve_settings(argc, argv, settings))
        return code;
    host::Catalogue catalogue;
    if (!load_catalogue_reporting(settings.catalogue, catalogue))
        return 1;
    const auto store = open_store(settings.db, host::FeedbackStore::Mode::ReadWrite);
    if (!store)
        return 1;
    raise_open_file_limit();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::mutex log_mutex;
    const auto write_line = [&log_mutex](const std::string &line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    host::HttpFrontEnd front(write_line);
    const int bound_port = front.bind(settings.bind, settings.port);
    if (bound_port < 0) {
        std::fprintf(stderr, "toolbox_host: cannot listen on %s port %d\n", settings.bind.c_str(), settings.port);
        return 1;
    }
    const std::string base = "http://" + url_host(settings.bind) + ":" + std::to_string(bound_port);
    const host::HostService service(
        std::move(catalogue), settings.public_url.empty() ? base : settings.public_url, store.get());

    const std::string shown = settings.bind.find(':') != std::string::npos ? "[" + settings.bind + "]" : settings.bind;
    write_line("listening on http://" + shown + ":" + std::to_string(bound_port));
    if (!run_until_signal(front, service, signals)) {
        std::fputs("toolbox_host: the server stopped with an error\n", stderr);
        return 1;
    }
    write_line("stopped");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "serve")
        return serve(argc, argv);
    if (command == "export")
        return export_static(argc, argv);
    if (command == "list-feedback")
        return list_feedback(argc, argv);
    if (command == "--help" || command == "-h" || command == "help") {
        print_usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "toolbox_host: unknown command '%s'\n", command.c_str());
    print_usage(stderr);
    return 2;
}
