// toolbox_host: the reference service host that the desktop toolbox talks to.
//
//   toolbox_host serve --catalogue DIR [--bind 127.0.0.1] [--port 18765] [--db FILE] [--public-url URL]
//   toolbox_host list-feedback --db FILE
//
// stdout carries the "listening on ..." line first, then one line per request; problems go to stderr.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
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

namespace {

constexpr int kDefaultPort = 18765;
constexpr const char *kDefaultBind = "127.0.0.1";
constexpr const char *kDefaultDb = "toolbox_host_feedback.sqlite3";

void print_usage(std::FILE *to)
{
    std::fputs("usage:\n"
               "  toolbox_host serve --catalogue DIR [--bind ADDRESS] [--port PORT] [--db FILE] [--public-url URL]\n"
               "  toolbox_host list-feedback --db FILE\n"
               "\n"
               "serve          answers /api.php, /feedback_api.php and /media/... from the catalogue directory DIR\n"
               "               (DIR/catalogue.json and DIR/media/). Defaults: --bind 127.0.0.1, --port 18765,\n"
               "               --db toolbox_host_feedback.sqlite3, --public-url http://BIND:PORT.\n"
               "               --port 0 picks a free port; the first line on stdout names it.\n"
               "list-feedback  prints the stored feedback, one entry a line: id, time, content, contact.\n",
        to);
}

// Options of the form "--name value"; anything else is an error.
bool parse_options(
    int argc, char **argv, int first, const std::vector<std::string> &allowed, std::map<std::string, std::string> &out)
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

// One row a line: tabs and line breaks inside a field are escaped so a row never spans lines.
std::string escape_field(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

int list_feedback(int argc, char **argv)
{
    std::map<std::string, std::string> options;
    if (!parse_options(argc, argv, 2, {"--db"}, options))
        return 2;
    if (options.count("--db") == 0) {
        std::fputs("toolbox_host: list-feedback needs --db FILE\n", stderr);
        return 2;
    }
    host::FeedbackStore store;
    std::string error;
    std::vector<host::FeedbackRow> rows;
    if (!store.open(options["--db"], host::FeedbackStore::Mode::ReadOnly, error) || !store.list(rows, error)) {
        std::fprintf(stderr, "toolbox_host: %s\n", error.c_str());
        return 1;
    }
    for (const auto &row : rows) {
        std::string line = std::to_string(row.id) + "\t" + row.created_at + "\t" + escape_field(row.content);
        if (!row.contact.empty())
            line += "\t" + escape_field(row.contact);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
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

int serve(int argc, char **argv)
{
    std::map<std::string, std::string> options;
    if (!parse_options(argc, argv, 2, {"--catalogue", "--bind", "--port", "--db", "--public-url"}, options))
        return 2;
    if (options.count("--catalogue") == 0) {
        std::fputs("toolbox_host: serve needs --catalogue DIR\n", stderr);
        return 2;
    }
    const std::string bind = options.count("--bind") ? options["--bind"] : kDefaultBind;
    int port = kDefaultPort;
    if (options.count("--port")) {
        const std::string &text = options["--port"];
        char *end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 0 || value > 65535) {
            std::fprintf(stderr, "toolbox_host: --port must be a number from 0 to 65535, not '%s'\n", text.c_str());
            return 2;
        }
        port = static_cast<int>(value);
    }
    if (options.count("--public-url")) {
        const std::string &url = options["--public-url"];
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
            std::fprintf(stderr, "toolbox_host: --public-url must start with http:// or https://\n");
            return 2;
        }
    }

    host::Catalogue catalogue;
    std::string error;
    std::vector<std::string> warnings;
    if (!host::load_catalogue(options["--catalogue"], catalogue, error, warnings)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const auto &warning : warnings)
        std::fprintf(stderr, "%s\n", warning.c_str());

    host::FeedbackStore store;
    const std::string db = options.count("--db") ? options["--db"] : kDefaultDb;
    if (!store.open(db, host::FeedbackStore::Mode::ReadWrite, error)) {
        std::fprintf(stderr, "toolbox_host: %s\n", error.c_str());
        return 1;
    }

    // Signals are taken by one waiting thread instead of a handler, so stopping runs ordinary code.
    // They are blocked before any thread exists, and every later thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::mutex log_mutex;
    host::HttpFrontEnd front([&log_mutex](const std::string &line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    const int bound_port = front.bind(bind, port);
    if (bound_port < 0) {
        std::fprintf(stderr, "toolbox_host: cannot listen on %s port %d\n", bind.c_str(), port);
        return 1;
    }
    const std::string base = "http://" + url_host(bind) + ":" + std::to_string(bound_port);
    const std::string public_url = options.count("--public-url") ? options["--public-url"] : base;
    const host::HostService service(std::move(catalogue), public_url, &store);

    std::atomic<bool> finished{false};
    std::thread signal_waiter([&front, &finished, signals] {
        int received = 0;
        sigwait(&signals, &received);
        // A stop that lands while the server is still starting is lost by the library; repeat it.
        while (!finished) {
            front.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    {
        std::lock_guard<std::mutex> lock(log_mutex);
        const std::string shown = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
        std::printf("listening on http://%s:%d\n", shown.c_str(), bound_port);
        std::fflush(stdout);
    }
    const bool ok = front.run(service);
    finished = true;
    // Wakes the waiting thread when the server ended on its own.
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
    if (!ok) {
        std::fputs("toolbox_host: the server stopped with an error\n", stderr);
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::puts("stopped");
        std::fflush(stdout);
    }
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
