// How a large catalogue feels: a generated catalogue of 20 sections of 500 cards each, served
// by the reference host, then timed through the real window:
//   - opening one tool page of 500 cards up to its first complete picture (building, layout,
//     polish and paint), and the rows of margin built afterwards in idle time;
//   - one search over all 10,000 cards that matches 10, 100 and 1,000 of them, split into the
//     matching and the building of the result cards;
//   - a section of 100,000 cards already in the cache: opening it, the memory it adds, and the
//     longest the window is held while it is scrolled to the end;
//   - the start-up against a host that never answers and one that answers every catalogue
//     request after 3 s, each in a fresh process of the real program's make: when the window is
//     painted, when the home page is complete, and how long a click on a navigation entry takes
//     to change the content;
//   - the start from the last good catalogue on disk (the same catalogue, kept by an earlier
//     run) against a host that refuses connections and one that never answers: when the
//     window is complete with the navigation, the home cards, the notice, the poster and the
//     offline hint;
//   - the cost per card, and the process's peak memory.
// Usage: bench_catalogue [--reps N] [--only page|search|huge|start-up|offline] [--keep DIR]. Runs offscreen
// unless QT_QPA_PLATFORM is set.
// Times are the GUI thread's CPU time, which other load on the machine disturbs far less than
// the wall clock; everything measured runs on that thread. Each figure is the best of N runs,
// since load from elsewhere only ever adds time. Wall times follow in brackets.
// The figures end with a block of key=value lines for scripts/bench.sh.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QEventLoop>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/navigation_button.h"
#include "app/app_setup.h"
#include "app/toolbox_app.h"
#include "app/video_signal_emitter.h"
#include "app/warm_up.h"
#include "catalogue/cache_manager.h"
#include "catalogue/offline_copies.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "net/http_client.h"
#include "sections/card_grid.h"
#include "widgets/tool_card.h"

#include "bench_host.h"

namespace {

constexpr int SECTIONS = 20;
constexpr int CARDS_PER_SECTION = 500;
constexpr int HOME_CARDS = 6;

const QStringList EMOJI = {"🧰", "📦", "🚀", "📊", "🎬", "🔗", "📝", "💡", "🌐", "🛒"};
const QStringList COLOURS = {"#165dff", "#00b42a", "#f53f3f", "#ff7d00", "#722ed1", "#14c9c9", "#f7ba1e", "#eb2f96"};
const QStringList ACTIONS = {"link", "image", "text", "download", "video"};

QString section_name(int s)
{
    return QStringLiteral("工具分类%1").arg(s + 1, 2, 10, QLatin1Char('0'));
}

// Keywords that match exactly 10, 100 and 1,000 of the 10,000 tool cards. They sit in the
// part of the description that a card does not show, as a real search often finds them.
QString tags_for(int global_index)
{
    QString tags;
    if (global_index % 1000 == 0)
        tags += QStringLiteral(" alphatag");
    if (global_index % 100 == 0)
        tags += QStringLiteral(" betatag");
    if (global_index % 10 == 0)
        tags += QStringLiteral(" gammatag");
    return tags;
}

QJsonObject make_card(int global_index, const QString &title, bool tagged = true)
{
    const int i = global_index;
    const QString description = QStringLiteral("第%1号工具的说明文字，介绍它的用途与使用方法。").arg(i)
        + (tagged ? tags_for(i) : QString());
    const QString action = ACTIONS.at(i % ACTIONS.size());
    return QJsonObject{{"icon_bg_color", COLOURS.at(i % COLOURS.size())},
                       {"icon_emoji", EMOJI.at(i % EMOJI.size())},
                       {"title", title},
                       {"description", description},
                       {"action_type", action},
                       {"action_value", QStringLiteral("https://example.com/%1/%2").arg(action).arg(i)}};
}

bool write_catalogue(const QString &dir)
{
    QDir(dir).mkpath(QStringLiteral("icons"));
    QDir(dir).mkpath(QStringLiteral("media"));
    QFile icon(dir + QStringLiteral("/icons/section.svg"));
    if (!icon.open(QIODevice::WriteOnly))
        return false;
    icon.write("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><rect x='4' y='4' width='16' height='16' "
               "fill='white'/></svg>");
    icon.close();

    QJsonArray sections;
    QJsonArray home_cards;
    for (int c = 0; c < HOME_CARDS; ++c)
        home_cards.append(make_card(c, QStringLiteral("首页推荐 %1").arg(c + 1), false));
    sections.append(QJsonObject{{"name", sections::HOME}, {"icon", "icons/section.svg"}, {"cards", home_cards}});
    for (int s = 0; s < SECTIONS; ++s) {
        QJsonArray cards;
        for (int c = 0; c < CARDS_PER_SECTION; ++c) {
            const int global_index = s * CARDS_PER_SECTION + c;
            cards.append(make_card(global_index, QStringLiteral("工具 %1").arg(global_index)));
        }
        sections.append(QJsonObject{{"name", section_name(s)}, {"icon", "icons/section.svg"}, {"cards", cards}});
    }
    sections.append(QJsonObject{{"name", sections::PLAYER}, {"icon", "icons/section.svg"}});
    sections.append(QJsonObject{{"name", sections::FEEDBACK}, {"icon", "icons/section.svg"}});

    const QJsonObject root{{"notice", "基准测试用的公告。"}, {"poster", ""}, {"contact_url", ""}, {"sections", sections}};
    QFile file(dir + QStringLiteral("/catalogue.json"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    return true;
}

// CPU time of the calling thread and wall time, read together.
struct Clock {
    double cpu_ms = 0;
    double wall_ms = 0;

    static Clock now()
    {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        timespec wall{};
        clock_gettime(CLOCK_MONOTONIC, &wall);
        return Clock{cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6, wall.tv_sec * 1e3 + wall.tv_nsec / 1e6};
    }
    Clock operator-(const Clock &other) const { return Clock{cpu_ms - other.cpu_ms, wall_ms - other.wall_ms}; }
};

// The best of a series of measurements, CPU and wall apart.
struct Series {
    QVector<double> cpu;
    QVector<double> wall;
    void add(const Clock &c)
    {
        cpu << c.cpu_ms;
        wall << c.wall_ms;
    }
    double cpu_best() const { return cpu.isEmpty() ? 0 : *std::min_element(cpu.begin(), cpu.end()); }
    double wall_best() const { return wall.isEmpty() ? 0 : *std::min_element(wall.begin(), wall.end()); }
    Series best_after_first() const
    {
        Series rest;
        rest.cpu = cpu.mid(1);
        rest.wall = wall.mid(1);
        return rest;
    }
    QString text() const { return QStringLiteral("%1 ms [%2]").arg(cpu_best(), 0, 'f', 1).arg(wall_best(), 0, 'f', 1); }
};

// Lets the window do what a real run does before the user sees the page: deferred deletions,
// layout requests, polishing and one paint of what changed. (Qt paints what changed on a posted
// request; a window where nothing asked for a paint is painted whole.)
void first_picture(ToolboxApp &window)
{
    struct Paints : QObject {
        bool painted = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            painted = painted || e->type() == QEvent::Paint;
            return false;
        }
    } paints;
    QCoreApplication::instance()->installEventFilter(&paints);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::instance()->removeEventFilter(&paints);
    if (!paints.painted)
        window.repaint();
}

// What the window does in idle time after that: the card grids' rows of margin.
void idle_work()
{
    for (int i = 0; i < 100; ++i)
        QCoreApplication::processEvents();
}

void settle(ToolboxApp &window)
{
    first_picture(window);
    idle_work();
}


double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// CPU time of the whole process (every thread), from its start.
double process_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double rss_mib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Counts the labels painted, a sign of cards painted that nobody can see.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && o->inherits("QLabel"))
            ++paints;
        return false;
    }
};

// Every card the grid holds, built or not: the grid builds widgets only for the rows in view.
int featured_cards(ToolboxApp &window)
{
    return window.cards_grid_widget ? window.cards_grid_widget->count() : 0;
}

// The grid of the tool page that the window shows.
CardGrid *page_grid(ToolboxApp &window)
{
    auto *area = qobject_cast<QScrollArea *>(window.content_layout->itemAt(0)->widget());
    QLayout *content = area && area->widget() ? area->widget()->layout() : nullptr;
    return content ? dynamic_cast<CardGrid *>(content->itemAt(0)->widget()) : nullptr;
}

int card_widgets(ToolboxApp &window)
{
    return window.content_container->findChildren<ToolCard *>().size();
}

// --- a section of 100,000 cards ---

constexpr int HUGE_CARDS = 100000;
const QString HUGE_SECTION = QStringLiteral("十万卡片");

struct HugeFigures {
    Clock open;
    double extra_mib = 0;
    Clock longest_step;
    int steps = 0;
    int most_widgets = 0;
    double extra_mib_after_scrolling = 0;
    bool reached_end = false;
};

// Opens the section from the cache and scrolls it to the end, a page at a time for the first
// screens and then in long jumps, as a dragged scroll bar does. Each step is one turn of the
// event loop: the scroll, the rows it brings, and a paint.
HugeFigures open_huge_section(ToolboxApp &window)
{
    HugeFigures figures;
    window.update_content(sections::HOME);
    settle(window);
    const double before = rss_mib();
    const Clock start = Clock::now();
    window.update_content(HUGE_SECTION);
    first_picture(window);
    figures.open = Clock::now() - start;
    figures.extra_mib = rss_mib() - before;
    idle_work();

    auto *area = qobject_cast<QScrollArea *>(window.content_layout->itemAt(0)->widget());
    QScrollBar *bar = area->verticalScrollBar();
    QList<int> stops;
    for (int i = 1; i <= 20; ++i)
        stops << i * bar->pageStep();
    for (int i = 1; i <= 200; ++i)
        stops << int(qint64(bar->maximum()) * i / 200);
    for (int value : qAsConst(stops)) {
        const Clock step_start = Clock::now();
        bar->setValue(value);
        first_picture(window);
        const Clock step = Clock::now() - step_start;
        if (step.wall_ms > figures.longest_step.wall_ms)
            figures.longest_step.wall_ms = step.wall_ms;
        if (step.cpu_ms > figures.longest_step.cpu_ms)
            figures.longest_step.cpu_ms = step.cpu_ms;
        figures.most_widgets = std::max(figures.most_widgets, card_widgets(window));
        QCoreApplication::processEvents();
        ++figures.steps;
    }
    idle_work();
    CardGrid *grid = page_grid(window);
    figures.reached_end = grid && bar->value() == bar->maximum() && grid->card_at(HUGE_CARDS - 1)
        && grid->card_at(HUGE_CARDS - 1)->isVisible();
    figures.extra_mib_after_scrolling = rss_mib() - before;
    return figures;
}

// --- start-up against a host that is slow or silent ---

// How the stand-in host answers every catalogue request: after `delay_ms`, or never (-1).
struct Stalling {
    const char *name;
    int delay_ms;
    bool cards_only;  // only the cards are delayed; the rest answers at once
};

const Stalling SILENT{"silent", -1, false};
const Stalling CARDS_SILENT{"cards_silent", -1, true};
const Stalling SLOW{"slow", 3000, false};
const Stalling AT_ONCE{"at_once", 0, false};
// A start from the copies on disk: the host's port refuses connections, or the host never answers.
const Stalling OFFLINE_REFUSED{"offline_refused", -1, false};
const Stalling OFFLINE_SILENT{"offline_silent", -1, false};

// A stand-in for the service host on the bench's main thread: it answers each catalogue action
// with the reference host's own body, late or never, as told.
class StallingHost : public QObject {
public:
    StallingHost(const QHash<QByteArray, QByteArray> &bodies, const Stalling &how, quint16 port = 0)
        : m_bodies(bodies), m_how(how)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, port);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QByteArray action = QRegularExpression(QStringLiteral("action=([a-z_]+)"))
                                      .match(QString::fromLatin1(request))
                                      .captured(1)
                                      .toLatin1();
        const bool delayed = !m_how.cards_only || action == "tool_data";
        const int delay = delayed ? m_how.delay_ms : 0;
        if (delay < 0)
            return;  // held open, unanswered, until the bench ends
        const QByteArray body = m_bodies.value(action);
        QTimer::singleShot(delay, socket, [socket, body] {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_bodies;
    QHash<QTcpSocket *, QByteArray> m_requests;
    Stalling m_how;
};

double monotonic_ms()
{
    return Clock::now().wall_ms;
}

// The child: the program's own start-up against the stand-in host, measured from the moment the
// parent started the process. Prints key=value lines and ends.
int start_up_child(int argc, char *argv[])
{
    const QString mode = QString::fromLatin1(argv[2]);
    const QString api = QString::fromLatin1(argv[3]);
    const double launched = QByteArray(argv[4]).toDouble();
    const bool offline = mode.startsWith(QLatin1String("offline"));

    cache_manager();
    video_signal_emitter();
    app_setup::before_application();
    QApplication app(argc, argv);
    app_setup::after_application();
    DataService::set_api_base_url_for_testing(api);
    if (argc >= 6)
        DataService::set_copies_folder(QString::fromLocal8Bit(argv[5]));
    // The catalogue requests go out from here on: the warm-up's, then the window's.
    const double asking = monotonic_ms();
    const double asking_cpu = process_cpu_ms();
    const double asking_gui_cpu = Clock::now().cpu_ms;
    quick_preload();

    ToolboxApp window;
    struct FirstPaint : QObject {
        double at = -1;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && at < 0)
                at = monotonic_ms();
            return false;
        }
    } painted;
    window.installEventFilter(&painted);
    window.show();

    double complete = -1;
    double complete_cpu = -1;      // the whole process's, from the first request
    double complete_gui_cpu = -1;  // the GUI thread's, from the first request
    Clock click;
    bool clicked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (painted.at < 0)
            return;
        if (offline) {
            // Complete: the panel's entries, every answer the window asked for, the poster and
            // the hint that says they are the last good copies.
            if (window.nav_buttons.size() < 2 || window.waiting_for_catalogue() || window.poster_pixmap.isNull()
                || !window.offline_hint || !window.offline_hint->isVisible())
                return;
            complete = monotonic_ms();
            complete_cpu = process_cpu_ms() - asking_cpu;
            complete_gui_cpu = Clock::now().cpu_ms - asking_gui_cpu;
            app.quit();
            return;
        }
        if (mode == QLatin1String(SILENT.name)) {
            app.quit();
            return;
        }
        if (mode == QLatin1String(AT_ONCE.name)) {
            // A run with the host, to the end of the warm-up: every section's answer is kept.
            if (window.nav_buttons.size() >= 2 && !window.waiting_for_catalogue() && background_work::running().load() == 0)
                app.quit();
            return;
        }
        if (window.nav_buttons.size() < 2)
            return;
        if (mode == QLatin1String(SLOW.name) && complete < 0) {
            if (window.waiting_for_catalogue())
                return;
            complete = monotonic_ms();
        }
        if (!clicked) {
            // The first tool section, whose cards are not there yet.
            const Clock start = Clock::now();
            window.nav_buttons.at(1)->click();
            window.content_container->repaint();
            click = Clock::now() - start;
            clicked = true;
            app.quit();
        }
    });
    poll.start(1);
    QTimer::singleShot(60000, &app, [&] { app.exit(1); });
    const int code = app.exec();
    std::printf("painted_ms=%.1f\n", painted.at - launched);
    if (complete >= 0)
        std::printf("complete_ms=%.1f\ncomplete_after_asking_ms=%.1f\n", complete - launched, complete - asking);
    if (complete_cpu >= 0)
        std::printf("complete_cpu_ms=%.1f\ncomplete_gui_cpu_ms=%.1f\n", complete_cpu, complete_gui_cpu);
    if (clicked)
        std::printf("click_ms=%.2f\nclick_cpu_ms=%.2f\n", click.wall_ms, click.cpu_ms);
    std::fflush(stdout);
    // Calls still waiting on the host are abandoned, as the program abandons them at exit.
    std::_Exit(code);
}

// Runs the child once against a stand-in host and reads its figures. With `copies`, the child
// keeps its copies there, and with `port` the stand-in listens on that port (when it refuses
// connections, nothing listens there at all).
QHash<QString, double> run_start_up(const QHash<QByteArray, QByteArray> &bodies, const Stalling &how,
                                    const QString &copies = QString(), quint16 port = 0)
{
    std::unique_ptr<StallingHost> stand_in;
    if (&how != &OFFLINE_REFUSED) {
        stand_in = std::make_unique<StallingHost>(bodies, how, port);
        port = stand_in->port();
    }
    QProcess child;
    QEventLoop loop;
    QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    const double launched = monotonic_ms();
    QStringList arguments{QStringLiteral("--start-up"), QString::fromLatin1(how.name),
                          QStringLiteral("http://127.0.0.1:%1/api.php").arg(port), QString::number(launched, 'f', 3)};
    if (!copies.isEmpty())
        arguments << copies;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    loop.exec();
    QHash<QString, double> figures{{QStringLiteral("port"), port}};
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            figures.insert(QString::fromLatin1(line.left(equals)), line.mid(equals + 1).toDouble());
    }
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
    }
    return figures;
}

// Each figure's best (least) over `runs` fresh children; a figure no child gave is missing.
QHash<QString, double> best_of_runs(int runs, const QHash<QByteArray, QByteArray> &bodies, const Stalling &how,
                                    const QString &copies = QString(), quint16 port = 0)
{
    QHash<QString, double> best;
    for (int r = 0; r < runs; ++r) {
        const QHash<QString, double> run = run_start_up(bodies, how, copies, port);
        for (auto figure = run.begin(); figure != run.end(); ++figure) {
            if (!best.contains(figure.key()) || figure.value() < best.value(figure.key()))
                best.insert(figure.key(), figure.value());
        }
    }
    return best;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 5 && QByteArray(argv[1]) == "--start-up")
        return start_up_child(argc, argv);
    cache_manager();
    video_signal_emitter();
    app_setup::before_application();
    QApplication app(argc, argv);
    app_setup::after_application();

    int reps = 7;
    QString keep_dir;
    QString only;  // for profiling one part alone
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--reps"))
            reps = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--only"))
            only = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--keep"))
            keep_dir = args.at(i + 1);
    }

    QTemporaryDir temp;
    const QString catalogue_dir = keep_dir.isEmpty() ? temp.filePath(QStringLiteral("catalogue")) : keep_dir;
    if (!write_catalogue(catalogue_dir)) {
        std::fprintf(stderr, "cannot write the catalogue into %s\n", qPrintable(catalogue_dir));
        return 1;
    }
    QProcess host;
    quint16 port = 0;
    if (!start_host(host, catalogue_dir, temp.path(), port)) {
        std::fprintf(stderr, "the reference host did not start (%s)\n", TOOLBOX_HOST_EXE);
        return 1;
    }
    DataService::set_api_base_url_for_testing(QStringLiteral("http://127.0.0.1:%1/api.php").arg(port));

    // Fill the cache as the start-up warm-up does, so the timings below are the window's own.
    const Clock fetch_start = Clock::now();
    int total_cards = 0;
    for (const NavItem &item : DataService::get_nav_items()) {
        if (item.text != sections::PLAYER && item.text != sections::FEEDBACK)
            total_cards += DataService::get_remote_tool_cards(item.text).size();
    }
    const Clock fetch_time = Clock::now() - fetch_start;
    std::printf("catalogue: %d sections x %d cards + %d home cards = %d cards, served by toolbox_host on port %u\n",
                SECTIONS, CARDS_PER_SECTION, HOME_CARDS, total_cards, port);
    std::printf("first fetch of every section through the cache: %.1f ms CPU [%.1f ms wall]\n", fetch_time.cpu_ms,
                fetch_time.wall_ms);
    const double rss_before_window = peak_rss_mib();
    const auto wanted = [&only](const char *part) { return only.isEmpty() || only == QLatin1String(part); };
    QStringList figures;  // key=value lines for scripts, printed last

    // The page measured below replaces an empty one; its (empty) list is in the cache too.
    const QString empty_section = QStringLiteral("空白分类");
    cache_manager().set_tool_data(empty_section, {});
    ToolboxApp window;
    window.show();
    settle(window);

    // --- one tool page of 500 cards ---
    Series page_build, page_show, page_total, page_margin;
    int page_label_paints = 0;
    int page_widgets = 0;
    int page_widgets_with_margin = 0;
    for (int r = 0; r < reps && wanted("page"); ++r) {
        window.update_content(empty_section);  // so that only one page is built below
        settle(window);
        const Clock start = Clock::now();
        window.update_content(section_name(r % SECTIONS));
        const Clock built = Clock::now();
        PaintCounter counter;
        app.installEventFilter(&counter);
        first_picture(window);
        app.removeEventFilter(&counter);
        page_label_paints = counter.paints;
        const Clock shown = Clock::now();
        page_widgets = card_widgets(window);
        idle_work();
        page_margin.add(Clock::now() - shown);
        page_widgets_with_margin = card_widgets(window);
        page_build.add(built - start);
        page_show.add(shown - built);
        page_total.add(shown - start);
    }
    const int page_cards = wanted("page") ? page_grid(window)->count() : 0;
    if (wanted("page")) {
        // The first page of the process is the first to show the catalogue's emoji; the card
        // keeps what it learns about each one, so later pages cost less.
        const double first_page_ms = page_total.cpu.isEmpty() ? 0 : page_total.cpu.first();
        std::printf("tool page of %d cards, best of %d, CPU [wall]: build %s, layout+polish+paint %s,"
                    " first picture %s (the process's first page %.1f ms), with %d card widgets (%d labels"
                    " painted); then in idle time %s for the margin, %d card widgets in all\n",
                    page_cards, reps, qPrintable(page_build.text()), qPrintable(page_show.text()),
                    qPrintable(page_total.text()), first_page_ms, page_widgets, page_label_paints,
                    qPrintable(page_margin.text()), page_widgets_with_margin);
        figures << QStringLiteral("page_cards=%1").arg(page_cards)
                << QStringLiteral("page_build_ms=%1").arg(page_build.cpu_best(), 0, 'f', 2)
                << QStringLiteral("page_show_ms=%1").arg(page_show.cpu_best(), 0, 'f', 2)
                << QStringLiteral("page_total_ms=%1").arg(page_total.cpu_best(), 0, 'f', 2)
                << QStringLiteral("page_total_wall_ms=%1").arg(page_total.wall_best(), 0, 'f', 2)
                << QStringLiteral("page_first_ms=%1").arg(first_page_ms, 0, 'f', 2)
                << QStringLiteral("page_margin_ms=%1").arg(page_margin.cpu_best(), 0, 'f', 2)
                << QStringLiteral("page_widgets=%1").arg(page_widgets)
                << QStringLiteral("page_widgets_with_margin=%1").arg(page_widgets_with_margin)
                << QStringLiteral("page_per_card_ms=%1").arg(page_total.cpu_best() / std::max(page_cards, 1), 0, 'f', 4);
    }

    // --- searches over all cards ---
    window.update_content(sections::HOME);
    settle(window);
    struct Case {
        const char *keyword;
        int expected;
    };
    for (const Case &c : {Case{"alphatag", 10}, Case{"betatag", 100}, Case{"gammatag", 1000}}) {
        if (!wanted("search"))
            break;
        Series matching, building, showing, total, back_home;
        int found = 0;
        int label_paints = 0;
        for (int r = 0; r < reps; ++r) {
            const Clock clearing = Clock::now();
            window.display_tool_cards(DataService::get_remote_tool_cards(sections::HOME));
            first_picture(window);
            back_home.add(Clock::now() - clearing);
            idle_work();
            const Clock start = Clock::now();
            const ToolCardList matches = window.search_tool_cards(QString::fromLatin1(c.keyword));
            const Clock matched = Clock::now();
            window.display_tool_cards(matches);
            const Clock built = Clock::now();
            PaintCounter counter;
            app.installEventFilter(&counter);
            first_picture(window);
            app.removeEventFilter(&counter);
            label_paints = counter.paints;
            const Clock shown = Clock::now();
            idle_work();
            found = featured_cards(window);
            matching.add(matched - start);
            building.add(built - matched);
            showing.add(shown - built);
            total.add(shown - start);
        }
        // The first round replaces the home cards; the others replace the previous round's results.
        std::printf("back to the home cards from %d results, best of %d, CPU [wall]: %s\n", found, reps - 1,
                    qPrintable(back_home.best_after_first().text()));
        std::printf("search matching %4d of %d, best of %d, CPU [wall]: matching %s; widgets: build %s +"
                    " layout+polish+paint %s; total %s -> %.3f ms per result card; %d labels painted%s\n",
                    found, total_cards, reps, qPrintable(matching.text()), qPrintable(building.text()),
                    qPrintable(showing.text()), qPrintable(total.text()),
                    (total.cpu_best() - matching.cpu_best()) / std::max(found, 1), label_paints,
                    found == c.expected ? "" : "  (unexpected match count!)");
        const QString key = QStringLiteral("search_%1_").arg(c.expected);
        figures << key + QStringLiteral("found=%1").arg(found)
                << key + QStringLiteral("matching_ms=%1").arg(matching.cpu_best(), 0, 'f', 2)
                << key + QStringLiteral("build_ms=%1").arg(building.cpu_best(), 0, 'f', 2)
                << key + QStringLiteral("show_ms=%1").arg(showing.cpu_best(), 0, 'f', 2)
                << key + QStringLiteral("total_ms=%1").arg(total.cpu_best(), 0, 'f', 2)
                << key + QStringLiteral("per_card_ms=%1")
                             .arg((total.cpu_best() - matching.cpu_best()) / std::max(found, 1), 0, 'f', 4);
    }

    const double peak = peak_rss_mib();
    std::printf("peak memory (max RSS): %.1f MiB (%.1f MiB before the window was built)\n", peak, rss_before_window);

    // --- a section of 100,000 cards, once the catalogue is in the cache ---
    if (wanted("huge")) {
        ToolCardList huge;
        huge.reserve(HUGE_CARDS);
        for (int i = 0; i < HUGE_CARDS; ++i) {
            const QJsonObject card = make_card(i, QStringLiteral("卡片 %1").arg(i));
            huge << ToolCardData{card.value("icon_bg_color").toString(), card.value("icon_emoji").toString(),
                                 card.value("title").toString(), card.value("description").toString(),
                                 card.value("action_type").toString(), card.value("action_value").toString()};
        }
        cache_manager().set_tool_data(HUGE_SECTION, huge);
        huge.clear();  // the cache holds the only copy, as after a fetch
        HugeFigures best;
        for (int r = 0; r < std::min(reps, 3); ++r) {
            const HugeFigures run = open_huge_section(window);
            if (r == 0 || run.open.cpu_ms < best.open.cpu_ms)
                best = run;
        }
        std::printf("section of %d cards from the cache, best of %d: opened in %.1f ms CPU [%.1f ms wall] adding %.1f MiB;"
                    " scrolled to the end in %d steps, the longest %.1f ms CPU [%.1f ms wall], at most %d card widgets,"
                    " %.1f MiB above the start after it%s\n",
                    HUGE_CARDS, std::min(reps, 3), best.open.cpu_ms, best.open.wall_ms, best.extra_mib, best.steps,
                    best.longest_step.cpu_ms, best.longest_step.wall_ms, best.most_widgets, best.extra_mib_after_scrolling,
                    best.reached_end ? "" : "  (the last card was not shown!)");
        figures << QStringLiteral("huge_cards=%1").arg(HUGE_CARDS)
                << QStringLiteral("huge_open_ms=%1").arg(best.open.wall_ms, 0, 'f', 1)
                << QStringLiteral("huge_open_cpu_ms=%1").arg(best.open.cpu_ms, 0, 'f', 1)
                << QStringLiteral("huge_extra_mib=%1").arg(best.extra_mib, 0, 'f', 1)
                << QStringLiteral("huge_scroll_longest_ms=%1").arg(best.longest_step.wall_ms, 0, 'f', 1)
                << QStringLiteral("huge_scroll_longest_cpu_ms=%1").arg(best.longest_step.cpu_ms, 0, 'f', 1)
                << QStringLiteral("huge_most_widgets=%1").arg(best.most_widgets)
                << QStringLiteral("huge_extra_mib_after_scrolling=%1").arg(best.extra_mib_after_scrolling, 0, 'f', 1)
                << QStringLiteral("huge_reached_end=%1").arg(best.reached_end ? 1 : 0);
        window.update_content(sections::HOME);
        settle(window);
    }

    // The reference host's answers, which the stand-in host of the start-up figures serves.
    QHash<QByteArray, QByteArray> bodies;
    if (wanted("start-up") || wanted("offline")) {
        for (const char *action : {"nav_items", "tool_data", "notice_content", "poster_image", "contact_url"}) {
            net::HttpOptions options;
            options.connect_timeout_ms = options.read_timeout_ms = 10000;
            bodies.insert(action, net::HttpClient::get(DataService::api_base_url() + QStringLiteral("?action=")
                                                           + QLatin1String(action), options)
                                      .body);
        }
    }

    // --- start-up against a host that never answers, and one that answers after 3 s ---
    if (wanted("start-up")) {
        const int runs = std::min(reps, 3);
        const QHash<QString, double> silent = best_of_runs(runs, bodies, SILENT);
        const QHash<QString, double> cards_silent = best_of_runs(runs, bodies, CARDS_SILENT);
        const QHash<QString, double> slow = best_of_runs(runs, bodies, SLOW);
        const double silent_painted = silent.value(QStringLiteral("painted_ms"), -1);
        const double silent_click = cards_silent.value(QStringLiteral("click_ms"), -1);
        const double slow_painted = slow.value(QStringLiteral("painted_ms"), -1);
        const double slow_complete = slow.value(QStringLiteral("complete_after_asking_ms"), -1);
        const double slow_click = slow.value(QStringLiteral("click_ms"), -1);
        std::printf("start-up in a fresh process, best of %d: host that never answers: window painted after %.0f ms,"
                    " a click on a section whose cards never come changes the content in %.1f ms; host that answers"
                    " after 3 s: painted after %.0f ms, home page complete %.0f ms after the first request, a click in %.1f ms\n",
                    runs, silent_painted, silent_click, slow_painted, slow_complete, slow_click);
        figures << QStringLiteral("start_silent_painted_ms=%1").arg(silent_painted, 0, 'f', 0)
                << QStringLiteral("start_silent_click_ms=%1").arg(silent_click, 0, 'f', 1)
                << QStringLiteral("start_slow_painted_ms=%1").arg(slow_painted, 0, 'f', 0)
                << QStringLiteral("start_slow_complete_ms=%1").arg(slow_complete, 0, 'f', 0)
                << QStringLiteral("start_slow_answer_ms=%1").arg(SLOW.delay_ms)
                << QStringLiteral("start_slow_click_ms=%1").arg(slow_click, 0, 'f', 1);
    }

    // --- the start from the last good catalogue: the host refuses connections, or never answers ---
    if (wanted("offline")) {
        QTemporaryDir copies;
        // The poster is kept too; its own server is never reached in these runs.
        const QString poster_url = QStringLiteral("http://127.0.0.1:9/poster.png");
        QHash<QByteArray, QByteArray> offline_bodies = bodies;
        offline_bodies.insert("poster_image", QJsonDocument(QJsonObject{{"success", true}, {"url", poster_url}})
                                                  .toJson(QJsonDocument::Compact));
        // An earlier run with the host keeps everything it is given; the host's port is kept for
        // the runs without it, so that the copies are the host's own.
        const quint16 port = quint16(run_start_up(offline_bodies, AT_ONCE, copies.path()).value(QStringLiteral("port")));
        QImage poster(1640, 600, QImage::Format_RGB32);
        poster.fill(QColor(22, 93, 255));
        QByteArray poster_bytes;
        QBuffer buffer(&poster_bytes);
        buffer.open(QIODevice::WriteOnly);
        poster.save(&buffer, "PNG");
        DataService::set_copies_folder(copies.path());
        offline_copies::save(offline_copies::poster_key(QUrl(poster_url)), poster_bytes);
        DataService::set_copies_folder(QString());
        const int kept = QDir(copies.path()).entryList(QDir::Files).size();

        const int runs = std::min(reps, 3);
        const QHash<QString, double> refused = best_of_runs(runs, offline_bodies, OFFLINE_REFUSED, copies.path(), port);
        const QHash<QString, double> silent = best_of_runs(runs, offline_bodies, OFFLINE_SILENT, copies.path(), port);
        const double refused_painted = refused.value(QStringLiteral("painted_ms"), -1);
        const double refused_complete = refused.value(QStringLiteral("complete_ms"), -1);
        const double refused_after_asking = refused.value(QStringLiteral("complete_after_asking_ms"), -1);
        const double refused_cpu = refused.value(QStringLiteral("complete_cpu_ms"), -1);
        const double refused_gui_cpu = refused.value(QStringLiteral("complete_gui_cpu_ms"), -1);
        const double silent_complete = silent.value(QStringLiteral("complete_ms"), -1);
        std::printf("start from the last good catalogue (%d copies kept), best of %d fresh processes: host refuses"
                    " connections: painted after %.0f ms, complete (navigation, home cards, notice, poster, hint) after"
                    " %.0f ms (%.0f ms after the first request, in which the process spent %.0f ms of CPU, its GUI"
                    " thread %.0f ms); host never answers: complete after %.0f ms\n",
                    kept, runs, refused_painted, refused_complete, refused_after_asking, refused_cpu, refused_gui_cpu,
                    silent_complete);
        figures << QStringLiteral("offline_copies_kept=%1").arg(kept)
                << QStringLiteral("offline_refused_painted_ms=%1").arg(refused_painted, 0, 'f', 0)
                << QStringLiteral("offline_refused_complete_ms=%1").arg(refused_complete, 0, 'f', 0)
                << QStringLiteral("offline_refused_after_asking_ms=%1").arg(refused_after_asking, 0, 'f', 0)
                << QStringLiteral("offline_refused_cpu_ms=%1").arg(refused_cpu, 0, 'f', 0)
                << QStringLiteral("offline_refused_gui_cpu_ms=%1").arg(refused_gui_cpu, 0, 'f', 0)
                << QStringLiteral("offline_silent_complete_ms=%1").arg(silent_complete, 0, 'f', 0)
                << QStringLiteral("offline_silent_wait_ms=%1").arg(DataService::WAIT_TIMEOUT_MS);
    }

    // The same figures once more as key=value lines (CPU milliseconds, best of the repetitions,
    // unless a name says wall).
    std::printf("\nreps=%d\ntotal_cards=%d\n", reps, total_cards);
    for (const QString &line : qAsConst(figures))
        std::printf("%s\n", qPrintable(line));
    std::printf("peak_rss_mib=%.1f\nrss_before_window_mib=%.1f\n", peak, rss_before_window);

    host.terminate();
    host.waitForFinished(5000);
    return 0;
}
