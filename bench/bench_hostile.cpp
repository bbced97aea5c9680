// What a hostile service host costs the program: each case serves one hostile answer on
// 127.0.0.1 to the real consumer (the catalogue client, the poster of a real window, the image
// and text viewers, the notice board, the HTTP client) in a process of its own, and reports how
// much that process grew (peak resident memory after the answer, less what it held just
// before), how long the consumer took, and how it ended. The parent polls each child's memory,
// so a child that grows without end is measured too: it is stopped at a time limit or at
// MEMORY_LIMIT_MB, and its figure then reads as "at least".
// Usage: bench_hostile [--case NAME] [--list]. Without --case, every case runs in turn.
// Runs offscreen unless QT_QPA_PLATFORM is set. It ends with a block of key=value lines.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTextEdit>
#include <QThread>

#include "app/app_setup.h"
#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "net/http_client.h"
#include "support/fault_server.h"
#include "support/stuck_resolver.h"
#include "widgets/image_dialog.h"
#include "widgets/text_dialog.h"

using testsupport::FaultServer;
using testsupport::Route;

namespace {

// One gibibyte, 1 << 30 = 1,073,741,824 bytes; catalogue_bomb uses 3 * GB for the size of the
// decoded zeros.
constexpr qint64 GB = qint64(1) << 30;
// A child is stopped when it holds this much, so that a runaway one cannot take the machine.
constexpr long MEMORY_LIMIT_MB = 6144;

// Finds the first line of a /proc status file that starts with `field` and returns the first token
// after it, so "VmRSS:   12345 kB" gives 12345 (kB). Returns -1 when the file cannot be opened,
// which is what happens once a child has ended, or when no line matches.
long status_kb(const QString &path, const char *field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // A plain prefix test: the field names passed in end with ':', so "VmRSS:" cannot match a
        // longer name that starts the same way.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Resident memory now, not the peak; the parent later subtracts this from the child's VmHWM peak.
long own_rss_kb() { return status_kb(QStringLiteral("/proc/self/status"), "VmRSS:"); }

// What a case reports to the parent, one line each.
void report(const char *key, const QString &value)
{
    // One key, one space, one value per line, the form measure() parses by prefix. The flush makes
    // each line reach the parent's pipe at once, so lines already written are not lost when the
    // parent kills a child at its limit.
    std::printf("%s %s\n", key, qPrintable(value));
    std::fflush(stdout);
}

// Marks the moment the hostile part begins: what the process holds now is its baseline.
void begin()
{
    // Taken after the case's setup, so that building the server's routes and bodies is not counted
    // as growth.
    report("BASE", QString::number(own_rss_kb()));
}

void end(const QString &outcome, qint64 ms)
{
    report("TIME", QString::number(ms));
    // simplified() folds any newline into a space; otherwise the parent, which splits the output
    // on '\n', would lose the rest of the outcome.
    report("OUTCOME", outcome.simplified());
}

bool wait_until(const std::function<bool()> &done, int ms)
{
    // Spins the event loop in slices of at most 20 ms, so network replies and paints go on while
    // the condition is polled.
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Checked once more after the loop, so a condition that came true just as the deadline passed
    // still counts as met.
    return done();
}

// A window whose cache holds everything but the poster, and whose poster is `poster_url`.
void fill_cache(const QString &poster_url, const QString &notice = QStringLiteral("公告"))
{
    CacheManager &cache = cache_manager();
    // Emptied first, so nothing already held in the cache mixes with the values set below.
    cache.clear();
    cache.set_nav_items({{QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>"), sections::HOME}});
    cache.set_tool_data(sections::HOME, {});
    cache.set_notice(notice);
    cache.set_contact_url(QString());
    cache.set_poster_url(poster_url);
}

QString pixels(const QSize &size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); }

// ------------------------------------------------------------------------------ the cases

void catalogue_answer(FaultServer &server, const Route &route)
{
    // The route key includes the query string, so only the tool_data request gets the hostile
    // answer.
    server.set_route("/api.php?action=tool_data", route);
    DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
    begin();
    QElapsedTimer clock;
    clock.start();
    // The consumer's call blocks until it has an answer or gives up; its size is the outcome.
    const ToolCardList cards = DataService::get_remote_tool_cards(sections::HOME);
    end(QStringLiteral("%1 cards").arg(cards.size()), clock.elapsed());
}

void catalogue_bomb(FaultServer &server)
{
    // The header names gzip twice, so the client is asked to undo two layers before it sees the
    // JSON.
    catalogue_answer(server, Route::respond(200, testsupport::gzip_of_zeros(3 * GB, 2),
                                            {{"Content-Encoding", "gzip, gzip"}}));
}

void catalogue_values(FaultServer &server)
{
    // One array of 15,000,001 zeros: "[0" plus 15,000,000 copies of ",0" comes to about 30 MB of
    // body.
    QByteArray body = "{\"success\":true,\"data\":{\"" + sections::HOME.toUtf8() + "\":[0";
    body += QByteArray(",0").repeated(15 * 1000 * 1000) + "]}}";
    catalogue_answer(server, Route::respond(200, body));
}

void catalogue_trickle(FaultServer &server)
{
    // 27 bytes of wrapper, 200 'x' and 2 closing bytes make 229 bytes; at one byte a second the
    // whole answer would take 229 s, far beyond the case's 100 s limit.
    Route trickle = Route::respond(200, QByteArray("{\"success\":true,\"content\":\"") + QByteArray(200, 'x') + "\"}");
    trickle.chunk_size = 1;
    trickle.chunk_delay_ms = 1000;
    server.set_route("/api.php?action=notice_content", trickle);
    DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
    begin();
    QElapsedTimer clock;
    clock.start();
    const QString notice = DataService::get_remote_notice();
    // "fallback" means the client gave up and returned its fallback text instead of the served
    // notice.
    end(notice == DataService::NOTICE_FALLBACK ? QStringLiteral("fallback") : QStringLiteral("the notice"),
        clock.elapsed());
}

void poster(FaultServer &server, const Route &route)
{
    server.set_route("/poster", route);
    DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
    fill_cache(server.url(QStringLiteral("/poster")));
    begin();
    QElapsedTimer clock;
    clock.start();
    // Built after begin(), so the window's own construction counts as part of the growth.
    ToolboxApp window;
    window.show();
    // The ten-minute deadline only bounds the loop; the parent's per-case limit (20 to 120 s) ends
    // a hung child far sooner.
    wait_until([&] { return !window.poster_loading; }, 600000);
    end(window.poster_pixmap.isNull() ? QStringLiteral("no poster")
                                      : QStringLiteral("poster of ") + pixels(window.poster_pixmap.size()),
        clock.elapsed());
}

// Route::Endless is given a 64 KiB block of zero bytes.
void poster_endless(FaultServer &server) { poster(server, Route::fault(Route::Endless, QByteArray(64 * 1024, '\0'))); }

void poster_huge(FaultServer &server)
{
    // 30,000 x 30,000 is 900 million pixels.
    poster(server, Route::respond(200, testsupport::png_of_zeros(30000, 30000), {{"Content-Type", "image/png"}}));
}

void poster_svg(FaultServer &server)
{
    // Only the declared width and height are large; the document itself is 103 bytes.
    poster(server, Route::respond(200, "<svg xmlns='http://www.w3.org/2000/svg' width='30000' height='30000'>"
                                       "<rect width='9' height='9'/></svg>",
                                  {{"Content-Type", "image/svg+xml"}}));
}

// Pictures opened one after another in the image viewer, as a user opens card after card.
void picture_series(FaultServer &server, const QSize &size, int count)
{
    // Encoded once and served under `count` paths, so each dialog fetches a fresh copy of the same
    // picture.
    const QByteArray png = testsupport::png_of_zeros(size.width(), size.height());
    for (int i = 0; i < count; ++i)
        server.set_route("/picture/" + QByteArray::number(i), Route::respond(200, png));
    begin();
    QElapsedTimer clock;
    clock.start();
    int shown = 0;
    QString failure;
    for (int i = 0; i < count; ++i) {
        // Each dialog lives for one pass of the loop, so the peak shows whether memory from
        // earlier pictures is given back before the next one opens.
        ImageDialog dialog(server.url(QStringLiteral("/picture/%1").arg(i)), QStringLiteral("图片"));
        dialog.show();
        wait_until([&] {
            const QString status = dialog.status_label->text();
            return status != QStringLiteral("正在连接服务器...") && status != QStringLiteral("正在下载图片...");
        }, 600000);
        // Only the last failure text is kept; the count tells how many failed.
        if (dialog.status_label->text() == QStringLiteral("图片加载成功"))
            ++shown;
        else
            failure = dialog.status_label->text();
    }
    end(QStringLiteral("%1 of %2 shown%3").arg(shown).arg(count).arg(failure.isEmpty() ? QString() : QStringLiteral(", ") + failure),
        clock.elapsed());
}

void pictures_huge(FaultServer &server) { picture_series(server, QSize(16000, 16000), 3); }
void pictures_many(FaultServer &server) { picture_series(server, QSize(5000, 5000), 10); }

void text_without_breaks(FaultServer &server)
{
    // 1 MiB of a..z repeating, with no space or line break anywhere.
    QByteArray text(1024 * 1024, 'a');
    for (int i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    server.set_route("/text", Route::respond(200, text));
    begin();
    QElapsedTimer clock;
    clock.start();
    TextDialog dialog(server.url(QStringLiteral("/text")), QStringLiteral("长文"));
    dialog.show();
    // The dialog is taken as loaded once the placeholder text has been replaced.
    wait_until([&] { return dialog.text_edit->toPlainText() != QStringLiteral("正在加载文本内容..."); }, 600000);
    dialog.repaint();  // the layout that the first paint needs
    end(QStringLiteral("%1 characters shown").arg(dialog.text_edit->toPlainText().size()), clock.elapsed());
}

void notice_of(int bytes)
{
    QString notice;
    // Whole sentences are appended until the UTF-8 size reaches `bytes`, so the notice may end a
    // little over the target; each of these characters takes 3 bytes in UTF-8.
    while (notice.toUtf8().size() < bytes)
        notice += QStringLiteral("系统将于每周日例行维护，期间部分功能可能无法访问，请提前做好准备。\n");
    fill_cache(QString(), notice);
    begin();
    QElapsedTimer clock;
    clock.start();
    ToolboxApp window;
    window.show();
    // Forces the first paint, so start_ms covers showing the window and not only building it.
    window.repaint();
    const qint64 start_ms = clock.elapsed();
    // Going to another section and back makes the home page, and its notice, be built again; that
    // second time is reported in the outcome only, while TIME carries start_ms.
    window.update_content(sections::PLAYER);
    clock.restart();
    window.update_content(sections::HOME);
    window.repaint();
    end(QStringLiteral("window shown in %1 ms; back home in %2 ms").arg(start_ms).arg(clock.elapsed()), start_ms);
}

void notice_plain(FaultServer &) { notice_of(600 * 1024); }
void notice_short(FaultServer &) { notice_of(200); }

void lookup_abort(FaultServer &)
{
    net::HttpTransfer transfer(testsupport::stuck_resolver::url(QStringLiteral("bench"), QStringLiteral("/file")));
    std::atomic<bool> done{false};
    // run() blocks in the lookup, so it runs on a thread of its own; its data callback accepts
    // every byte.
    std::thread runner([&] {
        transfer.run({}, [](const char *, size_t) { return true; });
        done = true;
    });
    // Waits until the resolver holds a lookup, so the abort below lands while the name is still
    // being looked up.
    while (testsupport::stuck_resolver::waiting() == 0)
        QThread::msleep(10);
    begin();
    QElapsedTimer clock;
    clock.start();
    transfer.abort();
    QDeadlineTimer deadline(10000);
    // Polls every 5 ms for up to 10 s for run() to return after the abort.
    while (!done.load() && !deadline.hasExpired())
        QThread::msleep(5);
    const qint64 waited = clock.elapsed();
    const bool returned = done.load();
    // Lets the stuck lookup go, so run() can return and join() does not block for good.
    testsupport::stuck_resolver::release_all();
    runner.join();
    end(returned ? QStringLiteral("returned") : QStringLiteral("still waiting for the lookup after 10 s"), waited);
}

qint64 monotonic_ms()
{
    // The parent subtracts this child reading from its own, which requires the steady clock to be
    // the same across processes on the machine.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The window closed while its poster's name is still being looked up, and the process ending as
// main() ends it; the parent times the end from the close.
void exit_during_lookup(FaultServer &)
{
    fill_cache(testsupport::stuck_resolver::url(QStringLiteral("poster"), QStringLiteral("/poster.png")));
    {
        ToolboxApp window;
        window.show();
        // Spins the event loop until the poster's lookup is held by the resolver, so the window
        // closes mid-lookup.
        while (testsupport::stuck_resolver::waiting() == 0)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        begin();
    }
    // Written after the window's destructor has run; the parent measures from here to its own
    // end-of-process reading.
    report("CLOSED_AT", QString::number(monotonic_ms()));
    // While background work is still counted as running, _Exit ends the process without running
    // destructors, QApplication's included. The flush is needed first because _Exit does not flush
    // stdio, and code 0 keeps the parent from reading it as a crash.
    if (background_work::running().load() > 0) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    // Returning runs QApplication's destructor, which waits for Qt's name lookups.
}

struct Case {
    const char *name;
    const char *what;
    int limit_s;  // the parent stops the child after this long
    void (*run)(FaultServer &);
};

// Runs in this order without --case; each name is what --case expects and what the key=value lines
// are named after.
const Case CASES[] = {
    {"catalogue_bomb", "catalogue answer, gzip, gzip, 3 GB once decoded", 120, catalogue_bomb},
    {"catalogue_values", "catalogue answer of 15 million JSON values (30 MB)", 300, catalogue_values},
    {"catalogue_trickle", "catalogue answer trickling one byte a second", 100, catalogue_trickle},
    {"poster_endless", "poster that streams without end", 20, poster_endless},
    {"poster_huge", "poster PNG of 30,000 x 30,000", 120, poster_huge},
    {"poster_svg", "poster SVG of 103 bytes, 30,000 wide", 120, poster_svg},
    {"pictures_huge", "3 pictures of 16,000 x 16,000 in the image viewer", 300, pictures_huge},
    {"pictures_many", "10 pictures of 5,000 x 5,000 in the image viewer", 300, pictures_many},
    {"text_without_breaks", "text card of 1 MB without a line break", 300, text_without_breaks},
    {"notice_short", "plain notice of 200 bytes (for comparison)", 300, notice_short},
    {"notice_plain", "plain notice of 600 KB", 300, notice_plain},
    {"lookup_abort", "abort of a transfer whose name lookup never returns", 30, lookup_abort},
    {"exit_during_lookup", "window closed while the poster's name lookup never returns", 30, exit_during_lookup},
};

int run_case(const QString &name)
{
    for (const Case &c : CASES) {
        if (name == QLatin1String(c.name)) {
            // A fresh server for each case; its routes are set by the case.
            FaultServer server;
            c.run(server);
            return 0;
        }
    }
    std::fprintf(stderr, "no case %s\n", qPrintable(name));
    // Exit code 2 for an unknown name; measure() then reports it as crashed.
    return 2;
}

struct Result {
    // -1 in base_kb, peak_kb and ms means the figure was never learned.
    long base_kb = -1;
    long peak_kb = -1;
    qint64 ms = -1;
    QString outcome;
    bool stopped = false;
    QString stop_reason;
};

// Runs one case in a child, polling its memory.
Result measure(const Case &c)
{
    Result result;
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The child is this same program, run with --case and the case's name.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), QString::fromLatin1(c.name)});
    if (!child.waitForStarted(10000)) {
        result.outcome = QStringLiteral("did not start");
        return result;
    }
    const QString status = QStringLiteral("/proc/%1/status").arg(child.processId());
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    qint64 closed_at = -1;
    // Wakes about every 100 ms to drain the child's output, so its pipe does not fill, and to
    // sample its memory.
    while (!child.waitForFinished(100)) {
        out += child.readAllStandardOutput();
        // VmHWM is the child's peak resident memory; once the child is gone it reads -1, and
        // std::max keeps the last real peak.
        const long hwm = status_kb(status, "VmHWM:");
        const long rss = status_kb(status, "VmRSS:");
        result.peak_kb = std::max(result.peak_kb, hwm);
        // The limit in kB: 6144 * 1024 = 6,291,456 kB, compared against current resident memory,
        // not the peak.
        if (rss > MEMORY_LIMIT_MB * 1024 || clock.elapsed() > c.limit_s * 1000LL) {
            result.stopped = true;
            result.stop_reason = rss > MEMORY_LIMIT_MB * 1024 ? QStringLiteral("stopped at %1 MB").arg(rss / 1024)
                                                              : QStringLiteral("stopped after %1 s").arg(c.limit_s);
            child.kill();
            child.waitForFinished(10000);
            break;
        }
    }
    // Taken right after the child ended or was killed, so that for exit_during_lookup the time
    // runs from CLOSED_AT to the end of the process.
    const qint64 ended_at = monotonic_ms();
    out += child.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String("BASE ")))
            result.base_kb = text.mid(5).toLong();
        else if (text.startsWith(QLatin1String("TIME ")))
            result.ms = text.mid(5).toLongLong();
        else if (text.startsWith(QLatin1String("OUTCOME ")))
            result.outcome = text.mid(8);
        else if (text.startsWith(QLatin1String("CLOSED_AT ")))
            closed_at = text.mid(10).toLongLong();
    }
    // Only exit_during_lookup writes CLOSED_AT; its time is then from the close to the end of the
    // process, not the TIME it reported.
    if (closed_at >= 0 && !result.stopped) {
        result.ms = ended_at - closed_at;
        result.outcome = QStringLiteral("the process ended");
    }
    // A stop at a limit outranks everything the child reported; otherwise any abnormal exit or
    // nonzero code reads as a crash, with the last 80 characters of its stderr.
    if (result.stopped) {
        result.outcome = result.stop_reason;
        result.ms = clock.elapsed();
    } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        result.outcome = QStringLiteral("crashed (%1)").arg(QString::fromUtf8(child.readAllStandardError()).simplified().right(80));
        result.ms = clock.elapsed();
    }
    return result;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Set before QApplication exists; an explicit QT_QPA_PLATFORM is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    app_setup::before_application();
    QApplication app(argc, argv);
    app_setup::after_application();
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(QStringLiteral("--case"));
    // A trailing --case without a name falls through to running every case.
    if (at >= 0 && at + 1 < args.size())
        return run_case(args.at(at + 1));
    if (args.contains(QStringLiteral("--list"))) {
        for (const Case &c : CASES)
            std::printf("%s\t%s\n", c.name, c.what);
        return 0;
    }

    // A Markdown table header; one row follows for each case.
    std::printf("| case | growth (MB) | time (s) | outcome |\n|---|---:|---:|---|\n");
    QStringList keys;
    for (const Case &c : CASES) {
        const Result r = measure(c);
        // Peak minus baseline, in MB: a base of 80,000 kB and a peak of 1,104,000 kB give 1000 MB;
        // -1 when either figure is missing.
        const double growth = r.base_kb >= 0 && r.peak_kb >= 0 ? (r.peak_kb - r.base_kb) / 1024.0 : -1;
        // "≥ " marks a child stopped at a limit, whose true growth could have been larger.
        std::printf("| %s | %s%.0f | %.1f | %s |\n", c.what, r.stopped ? "≥ " : "", growth, r.ms / 1000.0,
                    qPrintable(r.outcome));
        std::fflush(stdout);
        keys << QStringLiteral("%1_growth_mb=%2").arg(QString::fromLatin1(c.name)).arg(growth, 0, 'f', 0)
             << QStringLiteral("%1_seconds=%2").arg(QString::fromLatin1(c.name)).arg(r.ms / 1000.0, 0, 'f', 1);
    }
    // The key=value block, after the table and a blank line.
    std::printf("\n%s\n", qPrintable(keys.join(QLatin1Char('\n'))));
    return 0;
}
