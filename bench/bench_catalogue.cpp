// How a large catalogue feels: a generated catalogue of 20 sections of 500 cards each, served
// by the reference host, then timed through the real window:
//   - building one tool page of 500 cards, and laying it out and painting it;
//   - one search over all 10,000 cards that matches 10, 100 and 1,000 of them, split into the
//     matching and the building of the result cards;
//   - the cost per card, and the process's peak memory.
// Usage: bench_catalogue [--reps N] [--only page|search] [--keep DIR]. Runs offscreen unless QT_QPA_PLATFORM is set.
// Times are the GUI thread's CPU time, which other load on the machine disturbs far less than
// the wall clock; everything measured runs on that thread. Each figure is the best of N runs,
// since load from elsewhere only ever adds time. Wall times follow in brackets.
// The figures end with a block of key=value lines for scripts/bench.sh.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include "app/toolbox_app.h"
#include "app/video_signal_emitter.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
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
// layout requests, polishing and one complete paint.
void settle(ToolboxApp &window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    window.repaint();
}


double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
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

int featured_cards(ToolboxApp &window)
{
    return window.cards_grid_layout ? window.cards_grid_layout->count() : 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    cache_manager();
    video_signal_emitter();
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));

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

    ToolboxApp window;
    window.show();
    settle(window);

    // --- one tool page of 500 cards ---
    Series page_build, page_show, page_total;
    int page_label_paints = 0;
    for (int r = 0; r < reps && only != QLatin1String("search"); ++r) {
        window.update_content(QStringLiteral("空白分类"));  // an empty page, so only one page is built below
        settle(window);
        const Clock start = Clock::now();
        window.update_content(section_name(r % SECTIONS));
        const Clock built = Clock::now();
        PaintCounter counter;
        app.installEventFilter(&counter);
        settle(window);
        app.removeEventFilter(&counter);
        page_label_paints = counter.paints;
        const Clock shown = Clock::now();
        page_build.add(built - start);
        page_show.add(shown - built);
        page_total.add(shown - start);
    }
    const int page_cards = window.content_container->findChildren<ToolCard *>().size();
    if (only != QLatin1String("search"))
        std::printf("tool page of %d cards, best of %d, CPU [wall]: build %s, layout+polish+paint %s,"
                " total %s -> %.3f ms per card; %d labels painted\n",
                page_cards, reps, qPrintable(page_build.text()), qPrintable(page_show.text()),
                qPrintable(page_total.text()), page_total.cpu_best() / page_cards, page_label_paints);

    // --- searches over all cards ---
    window.update_content(sections::HOME);
    settle(window);
    struct Case {
        const char *keyword;
        int expected;
    };
    QStringList figures;  // key=value lines for scripts, printed last
    for (const Case &c : {Case{"alphatag", 10}, Case{"betatag", 100}, Case{"gammatag", 1000}}) {
        if (only == QLatin1String("page"))
            break;
        Series matching, building, showing, total, back_home;
        int found = 0;
        int label_paints = 0;
        for (int r = 0; r < reps; ++r) {
            const Clock clearing = Clock::now();
            window.display_tool_cards(DataService::get_remote_tool_cards(sections::HOME));
            settle(window);
            back_home.add(Clock::now() - clearing);
            const Clock start = Clock::now();
            const ToolCardList matches = window.search_tool_cards(QString::fromLatin1(c.keyword));
            const Clock matched = Clock::now();
            window.display_tool_cards(matches);
            const Clock built = Clock::now();
            PaintCounter counter;
            app.installEventFilter(&counter);
            settle(window);
            app.removeEventFilter(&counter);
            label_paints = counter.paints;
            const Clock shown = Clock::now();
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

    // The same figures once more as key=value lines (CPU milliseconds, best of the repetitions).
    std::printf("\nreps=%d\ntotal_cards=%d\n", reps, total_cards);
    if (only != QLatin1String("search"))
        std::printf("page_cards=%d\npage_build_ms=%.2f\npage_show_ms=%.2f\npage_total_ms=%.2f\npage_per_card_ms=%.4f\n",
                    page_cards, page_build.cpu_best(), page_show.cpu_best(), page_total.cpu_best(),
                    page_total.cpu_best() / std::max(page_cards, 1));
    for (const QString &line : qAsConst(figures))
        std::printf("%s\n", qPrintable(line));
    std::printf("peak_rss_mib=%.1f\nrss_before_window_mib=%.1f\n", peak, rss_before_window);

    host.terminate();
    host.waitForFinished(5000);
    return 0;
}
