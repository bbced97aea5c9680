// How fast a card's download runs: a file served by the reference host over loopback is
// downloaded by the real worker with the real progress dialog, side by side in the same run
// with `curl -o` of the same file, and the process's peak memory is read after a small and
// after a large download, to show that it does not grow with the file's size.
// Usage: bench_download [--mib N] [--small-mib N] [--rounds R] [--tmp DIR]. Defaults: 1024, 64, 3,
// the system's temporary folder. A folder on tmpfs (/dev/shm) keeps the disk's write-back out
// of the figures, which leaves the CPU that the download costs.
// Runs offscreen unless QT_QPA_PLATFORM is set. A download's time runs from the press to the
// success box, so it includes everything the GUI thread still had to handle; each figure is the
// best of R rounds, curl and the card taking turns.
// Then resuming: the same file served by a server that cuts the connection at half of the body
// and serves validators and If-Range (the tests' scriptable server; the reference host sends no
// validators), downloaded by the card, cut, and downloaded again, which resumes; the bytes the
// server sent for the second download are counted, and the result is compared byte for byte.
// `curl -C -` does the same as the peer.
// The figures end with a block of key=value lines for scripts/bench.sh.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app_setup.h"
#include "support/fault_server.h"
#include "widgets/download_thread.h"
#include "widgets/tool_card.h"

#include "bench_host.h"

namespace {

constexpr qint64 MIB = 1024 * 1024;

// Writes `mib` MiB of incompressible bytes, a block at a time.
bool write_payload(const QString &path, qint64 mib)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(MIB, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 b = 0; b < mib; ++b) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qint64 i = 0; i < MIB / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

bool write_catalogue(const QString &dir)
{
    QFile icon(dir + QStringLiteral("/icon.svg"));
    QFile catalogue(dir + QStringLiteral("/catalogue.json"));
    if (!icon.open(QIODevice::WriteOnly) || !catalogue.open(QIODevice::WriteOnly))
        return false;
    icon.write(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
    catalogue.write(R"({"notice": "bench", "poster": "", "contact_url": "",)"
                    R"( "sections": [{"name": "工具", "icon": "icon.svg", "cards": []}]})");
    return QDir(dir).mkpath(QStringLiteral("media"));
}

double peak_rss_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double process_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Notes when a message box shows and answers it, so the card's outcome box ends the run.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer() { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }
    Q_DISABLE_COPY_MOVE(BoxAnswerer)

    QElapsedTimer *clock = nullptr;
    qint64 shown_at_ms = -1;
    std::function<void()> on_shown;
    QString title;
    QString text;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                shown_at_ms = clock ? clock->elapsed() : 0;
                title = box->windowTitle();
                text = box->text();
                QTimer::singleShot(0, box, &QMessageBox::accept);
                if (on_shown)
                    on_shown();
            }
        }
        return false;
    }
};

struct CardRun {
    QString title;  // of the outcome box
    double wall_ms = -1;
    double gui_cpu_ms = 0;
    double other_cpu_ms = 0;  // the worker and Qt's helpers: everything but the GUI thread
    int progress_events = 0;
    double worker_done_ms = -1;  // when the worker sent download_complete
    bool ok = false;
};

// A download through the card; `expect_success` false for one that the server cuts off. The
// saved file is removed unless `keep` is set.
CardRun run_card(const QString &url, const QString &saved, qint64 bytes, bool expect_success = true,
                 bool keep = false)
{
    CardRun run;
    std::atomic<int> progress_events{0};
    ToolCard card(QStringLiteral("#165dff"), QStringLiteral("⬇"), QStringLiteral("大文件"), QStringLiteral("下载"),
                  QStringLiteral("download"), url);
    BoxAnswerer boxes;
    QElapsedTimer clock;
    boxes.clock = &clock;
    const double gui_start = thread_cpu_ms();
    const double process_start = process_cpu_ms();
    clock.start();
    card.handle_download();
    if (card.download_thread) {
        // Counted on the worker's thread, so that counting adds nothing to the GUI thread's work.
        QObject::connect(card.download_thread, &DownloadThread::download_progress, &card,
                         [&progress_events](int) { progress_events.fetch_add(1, std::memory_order_relaxed); },
                         Qt::DirectConnection);
        QObject::connect(card.download_thread, &DownloadThread::download_complete, &card,
                         [&run, &clock] { run.worker_done_ms = double(clock.elapsed()); }, Qt::DirectConnection);
    }
    // A real event loop that sleeps between events, as the application's own does.
    QEventLoop loop;
    boxes.on_shown = [&loop] { loop.quit(); };
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double gui = thread_cpu_ms() - gui_start;
    const double process = process_cpu_ms() - process_start;
    // Let the box close and the clean-up run before the next round.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    run.title = boxes.title;
    run.wall_ms = double(boxes.shown_at_ms);
    run.progress_events = progress_events.load();
    run.gui_cpu_ms = gui;
    run.other_cpu_ms = process - gui;
    run.ok = expect_success ? boxes.title == QStringLiteral("下载成功") && QFileInfo(saved).size() == bytes
                            : boxes.title == QStringLiteral("下载失败");
    if (!run.ok)
        std::fprintf(stderr, "card download ended unexpectedly: %s %s\n", qPrintable(boxes.title), qPrintable(boxes.text));
    if (!keep)
        QFile::remove(saved);
    return run;
}

// The worker alone, with no progress receiver: what the download costs without the GUI side.
double run_worker(const QString &url, const QString &folder, const QString &saved, qint64 bytes, double *cpu_ms)
{
    const double cpu_before = process_cpu_ms();
    DownloadThread worker(url, folder);
    bool ended = false;
    bool completed = false;
    QObject::connect(&worker, &DownloadThread::download_complete, qApp, [&] { completed = true; });
    QObject::connect(&worker, &QThread::finished, qApp, [&] { ended = true; });
    QElapsedTimer clock;
    clock.start();
    worker.start();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = double(clock.elapsed());
    *cpu_ms = process_cpu_ms() - cpu_before;
    const bool ok = completed && QFileInfo(saved).size() == bytes;
    QFile::remove(saved);
    return ok ? ms : -1;
}

double children_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

// Wall time; `cpu_ms` receives curl's own CPU time (user and system).
double run_curl(const QString &url, const QString &saved, qint64 bytes, double *cpu_ms)
{
    const double children_before = children_cpu_ms();
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), saved, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0 || QFileInfo(saved).size() != bytes) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    const double ms = double(clock.elapsed());
    *cpu_ms = children_cpu_ms() - children_before;
    QFile::remove(saved);
    return ms;
}

double mib_per_s(qint64 bytes, double ms)
{
    return double(bytes) / double(MIB) / (ms / 1000.0);
}

bool same_bytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(MIB) != second.read(MIB))
            return false;
    }
    return true;
}

// One cut-off download and its resumption.
struct Resume {
    qint64 kept = -1;   // bytes kept after the cut
    qint64 moved = -1;  // bytes the server sent while resuming, heads included
    double ms = -1;     // the resuming download, from its start to its end
    bool identical = false;
};

constexpr char RESUME_PATH[] = "/resume/large.bin";

// Serves `source` for the resume runs, cut off after `cut_after` bytes unless that is -1.
void serve_for_resume(testsupport::FaultServer &server, const QString &source, qint64 cut_after = -1)
{
    testsupport::Route route = testsupport::Route::file(source);
    route.cut_file_after = cut_after;
    server.set_route(RESUME_PATH, route);
}

// The card: a download that the server cuts at half, then the same address once more.
Resume resume_with_card(testsupport::FaultServer &server, const QString &source, const QString &url,
                        const QString &desktop, qint64 bytes)
{
    Resume resume;
    serve_for_resume(server, source, bytes / 2);
    const QString saved = desktop + QStringLiteral("/large.bin");
    if (!run_card(url, saved, bytes, false).ok)
        return resume;
    resume.kept = QFileInfo(desktop + QStringLiteral("/large.bin.part")).size();
    serve_for_resume(server, source);
    const qint64 before = server.bytes_sent();
    const CardRun run = run_card(url, saved, bytes, true, true);
    resume.moved = server.bytes_sent() - before;
    resume.ms = run.wall_ms;
    resume.identical = run.ok && same_bytes(source, saved);
    QFile::remove(saved);
    return resume;
}

// The peer: `curl -o` cut at half, then `curl -C - -o` into the same file.
Resume resume_with_curl(testsupport::FaultServer &server, const QString &source, const QString &url,
                        const QString &saved, qint64 bytes)
{
    Resume resume;
    serve_for_resume(server, source, bytes / 2);
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), saved, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() == 0)
        return resume;
    resume.kept = QFileInfo(saved).size();
    serve_for_resume(server, source);
    const qint64 before = server.bytes_sent();
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-C"), QStringLiteral("-"),
                                        QStringLiteral("-o"), saved, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl -C - failed: %s\n", curl.readAllStandardError().constData());
        return resume;
    }
    resume.ms = double(clock.elapsed());
    resume.moved = server.bytes_sent() - before;
    resume.identical = same_bytes(source, saved);
    QFile::remove(saved);
    return resume;
}

double gib(qint64 bytes)
{
    return double(bytes) / double(1024 * MIB);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qint64 mib = 1024;
    qint64 small_mib = 64;
    int rounds = 3;
    QString parent_dir = QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        if (option == "--mib")
            mib = std::atoll(argv[i + 1]);
        else if (option == "--small-mib")
            small_mib = std::atoll(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--tmp")
            parent_dir = QString::fromLocal8Bit(argv[i + 1]);
    }

    QTemporaryDir work(parent_dir + QStringLiteral("/bench_download-XXXXXX"));
    const QString catalogue_dir = work.path() + QStringLiteral("/catalogue");
    const QString home = work.path() + QStringLiteral("/home");
    const QString curl_dir = work.path() + QStringLiteral("/curl");
    if (!QDir().mkpath(catalogue_dir) || !QDir().mkpath(home + QStringLiteral("/Desktop")) || !QDir().mkpath(curl_dir)
        || !write_catalogue(catalogue_dir)
        || !write_payload(catalogue_dir + QStringLiteral("/media/small.bin"), small_mib)
        || !write_payload(catalogue_dir + QStringLiteral("/media/large.bin"), mib)) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(work.path()));
        return 1;
    }
    // The card saves into $HOME/Desktop; the home folder is read afresh at each download.
    qputenv("HOME", QFile::encodeName(home));

    app_setup::before_application();
    QApplication app(argc, argv);
    app_setup::after_application();
    QProcess host;
    quint16 port = 0;
    if (!start_host(host, catalogue_dir, work.path(), port)) {
        std::fprintf(stderr, "the reference host did not start (%s)\n", TOOLBOX_HOST_EXE);
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/media/").arg(port);
    std::printf("download of %lld MiB over loopback from the reference host into %s, best of %d rounds\n", mib,
                qPrintable(work.path()), rounds);
    std::printf("peak memory before any download: %.1f MiB\n", peak_rss_mib());

    const CardRun small = run_card(base + QStringLiteral("small.bin"), home + QStringLiteral("/Desktop/small.bin"),
                                   small_mib * MIB);
    const double peak_small = peak_rss_mib();

    // Wall times suffer from whatever else the machine runs; CPU times far less, so both are kept.
    struct Best {
        double wall_ms = -1;
        double cpu_ms = 0;
        void offer(double wall, double cpu)
        {
            if (wall_ms < 0 || wall < wall_ms) {
                wall_ms = wall;
                cpu_ms = cpu;
            }
        }
    } best_curl, best_card, best_worker;
    double best_gui_cpu = 0;
    int progress_signals = 0;
    const QString large_url = base + QStringLiteral("large.bin");
    const QString desktop = home + QStringLiteral("/Desktop");
    for (int round = 0; round < rounds; ++round) {
        double curl_cpu = 0;
        double worker_cpu = 0;
        const double curl_ms = run_curl(large_url, curl_dir + QStringLiteral("/large.bin"), mib * MIB, &curl_cpu);
        const CardRun card = run_card(large_url, desktop + QStringLiteral("/large.bin"), mib * MIB);
        const double worker_ms = run_worker(large_url, desktop, desktop + QStringLiteral("/large.bin"), mib * MIB,
                                            &worker_cpu);
        if (curl_ms < 0 || !card.ok || worker_ms < 0)
            return 1;
        std::printf("  round %d: curl %.0f ms (CPU %.0f ms); card %.0f ms (CPU: GUI thread %.0f ms, other threads"
                    " %.0f ms); worker alone %.0f ms (CPU %.0f ms)\n",
                    round + 1, curl_ms, curl_cpu, card.wall_ms, card.gui_cpu_ms, card.other_cpu_ms, worker_ms,
                    worker_cpu);
        std::fflush(stdout);
        best_curl.offer(curl_ms, curl_cpu);
        best_worker.offer(worker_ms, worker_cpu);
        if (best_card.wall_ms < 0 || card.wall_ms < best_card.wall_ms) {
            best_gui_cpu = card.gui_cpu_ms;
            progress_signals = card.progress_events;
        }
        best_card.offer(card.wall_ms, card.gui_cpu_ms + card.other_cpu_ms);
    }
    const double peak_large = peak_rss_mib();

    testsupport::FaultServer cutting_server;
    const QString resume_url = cutting_server.url(QString::fromLatin1(RESUME_PATH));
    const QString source = catalogue_dir + QStringLiteral("/media/large.bin");
    const Resume ours = resume_with_card(cutting_server, source, resume_url, desktop, mib * MIB);
    const Resume peer = resume_with_curl(cutting_server, source, resume_url, curl_dir + QStringLiteral("/large.bin"),
                                         mib * MIB);

    const qint64 bytes = mib * MIB;
    std::printf("curl -o:          %8.1f MiB/s (%.0f ms, CPU %.0f ms)\n", mib_per_s(bytes, best_curl.wall_ms),
                best_curl.wall_ms, best_curl.cpu_ms);
    std::printf("card download:    %8.1f MiB/s (%.0f ms, CPU %.0f ms of which GUI thread %.0f ms), %d progress signals\n",
                mib_per_s(bytes, best_card.wall_ms), best_card.wall_ms, best_card.cpu_ms, best_gui_cpu,
                progress_signals);
    std::printf("worker alone:     %8.1f MiB/s (%.0f ms, CPU %.0f ms), no progress receiver\n",
                mib_per_s(bytes, best_worker.wall_ms), best_worker.wall_ms, best_worker.cpu_ms);
    std::printf("ratio card/curl:  %8.2f throughput, %.2f CPU\n", best_curl.wall_ms / best_card.wall_ms,
                best_card.cpu_ms / best_curl.cpu_ms);
    std::printf("peak memory: %.1f MiB after %lld MiB (%s), %.1f MiB after %lld MiB\n", peak_small, small_mib,
                small.ok ? "ok" : "failed", peak_large, mib);
    for (const auto &[who, run] : {std::pair<const char *, const Resume &>{"card", ours}, {"curl -C -", peer}}) {
        std::printf("resume, %-9s: cut at %.0f MiB, kept %.1f MiB, resumed moving %.3f GiB in %.0f ms, %s\n", who,
                    double(mib * MIB / 2) / double(MIB), double(run.kept) / double(MIB), gib(run.moved), run.ms,
                    run.identical ? "byte-identical" : "NOT identical");
    }

    // The same figures once more as key=value lines for scripts.
    std::printf("\nrounds=%d\nlarge_mib=%lld\nsmall_mib=%lld\nsmall_ok=%d\n", rounds, mib, small_mib, small.ok ? 1 : 0);
    std::printf("curl_mib_s=%.1f\ncurl_ms=%.0f\ncurl_cpu_ms=%.0f\n", mib_per_s(bytes, best_curl.wall_ms),
                best_curl.wall_ms, best_curl.cpu_ms);
    std::printf("card_mib_s=%.1f\ncard_ms=%.0f\ncard_cpu_ms=%.0f\ncard_gui_cpu_ms=%.0f\nprogress_signals=%d\n",
                mib_per_s(bytes, best_card.wall_ms), best_card.wall_ms, best_card.cpu_ms, best_gui_cpu,
                progress_signals);
    std::printf("worker_mib_s=%.1f\nworker_cpu_ms=%.0f\n", mib_per_s(bytes, best_worker.wall_ms), best_worker.cpu_ms);
    std::printf("peak_small_mib=%.1f\npeak_large_mib=%.1f\n", peak_small, peak_large);
    std::printf("resume_cut_mib=%.0f\n", double(mib * MIB / 2) / double(MIB));
    std::printf("resume_kept_mib=%.1f\nresume_moved_gib=%.3f\nresume_ms=%.0f\nresume_identical=%d\n",
                double(ours.kept) / double(MIB), gib(ours.moved), ours.ms, ours.identical ? 1 : 0);
    std::printf("curl_resume_kept_mib=%.1f\ncurl_resume_moved_gib=%.3f\ncurl_resume_ms=%.0f\ncurl_resume_identical=%d\n",
                double(peer.kept) / double(MIB), gib(peer.moved), peer.ms, peer.identical ? 1 : 0);

    host.terminate();
    host.waitForFinished(5000);
    return ours.identical ? 0 : 1;
}
