// Every consumer of the network against every way a server can fail it, each served on
// 127.0.0.1 by the scriptable fault server: the outcome and message that the user (or the
// caller) gets, the time the wait takes against the consumer's own time-out, and what is left
// afterwards: threads, child processes, and files under their final names. The consumers that
// read a body into memory also meet hostile answers: one that unfolds to gigabytes, and one
// that never ends; both must end in the consumer's usual failure, at once.
//
// Stalls wait for the real time-outs (10 s, 15 s, 30 s): no row uses a shortened one. To keep
// the whole matrix to a few minutes, the rows of one consumer run at the same time wherever the
// consumer allows it (the viewers, the download, the probe and the engine run on threads of
// their own); the catalogue client runs its five operations at once for each fault; the feedback
// form blocks the GUI thread by design, and the poster is read per window, so those two run one
// fault after the other. Each consumer's first row runs its whole batch; every row then checks
// its own result, and a last row per consumer checks what the batch left behind.
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThreadPool>
#include <QtTest>

#include "app/toolbox_app.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "support/clip_factory.h"
#include "support/fault_server.h"
#include "support/message_boxes.h"
#include "support/process_census.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "video/video_duration_thread.h"
#include "video/video_player_thread.h"
#include "widgets/download_thread.h"
#include "widgets/image_dialog.h"
#include "widgets/text_dialog.h"
#include "widgets/tool_card.h"

using testsupport::FaultServer;
using testsupport::HeaderList;
using testsupport::MessageBoxCatcher;
using testsupport::Route;
using testsupport::StdoutCapture;
using testsupport::ThreadCensus;

namespace {

enum class Fault {
    Refused,
    NeverAnswers,
    StallBeforeHeaders,
    StallMidBody,
    ResetMidBody,
    ShortBody,
    RedirectLoop,
    NotFound,
    ServerError,
    Garbage,
    InflatingGzip,
    // Hostile answers, met by the consumers that read a body into memory (the download, the
    // probe and the engine stream theirs).
    GzipBomb,
    EndlessBody,
    // Not a fault: the row that checks what a consumer's whole batch left behind.
    Afterwards,
};

uint qHash(Fault fault, uint seed = 0)
{
    return ::qHash(int(fault), seed);
}

struct FaultSpec {
    Fault fault;
    const char *name;
    bool waits_for_time_out;  // the consumer can only give up when its time-out runs out
    bool hostile = false;     // met only by the consumers that read a body into memory
};

const FaultSpec FAULTS[] = {
    {Fault::Refused, "connection refused", false},
    {Fault::NeverAnswers, "accepts, never answers", true},
    {Fault::StallBeforeHeaders, "stall before the headers", true},
    {Fault::StallMidBody, "stall mid-body", true},
    {Fault::ResetMidBody, "reset mid-body", false},
    {Fault::ShortBody, "body shorter than its content-length", false},
    {Fault::RedirectLoop, "redirect loop", false},
    {Fault::NotFound, "404", false},
    {Fault::ServerError, "500", false},
    {Fault::Garbage, "garbage body", false},
    {Fault::InflatingGzip, "gzip body inflating 100x", false},
    {Fault::GzipBomb, "gzip, gzip: 3 GB once decoded", false, true},
    {Fault::EndlessBody, "a body without end", false, true},
};

const char AFTERWARDS_ROW[] = "afterwards: no thread, child process or connection left";

QString fault_name(Fault fault)
{
    for (const FaultSpec &spec : FAULTS) {
        if (spec.fault == fault)
            return QString::fromLatin1(spec.name);
    }
    return QString::fromLatin1(AFTERWARDS_ROW);
}

bool waits_for_time_out(Fault fault)
{
    for (const FaultSpec &spec : FAULTS) {
        if (spec.fault == fault)
            return spec.waits_for_time_out;
    }
    return false;
}

// How long a consumer may take: its own time-out plus a margin for a loaded two-core machine;
// and, for a stall, how long it must hold out before it gives up (0: not checked): the time-out
// less 100 ms of measuring noise, so a timer that fires early (a coarse QTimer may, by 5 %) shows.
struct Bound {
    int time_out_ms;
    int margin_ms;
    int give_up_ms;
    int limit() const { return time_out_ms + margin_ms; }
};

// What a sound server would send for a resource, and how each fault bends it.
struct Resource {
    QByteArray good;       // the whole answer body; the mid-body faults cut it
    QByteArray inflating;  // sent with "Content-Encoding: gzip"; inflates to >= 100x its coding
    qint64 cut_after = -1;  // body bytes before a mid-body stall, reset or cut; -1: half
    HeaderList headers;
};

// Neither JSON, nor UTF-8, nor GBK, nor a picture, nor media: words between bytes that no
// decoder takes (0xFF and 0xFE never occur in UTF-8 and lead no GBK pair; 0xC0 0x80 is an
// overlong form). A decoder that drops what it cannot read keeps exactly the words.
QByteArray garbage()
{
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes += "garbage-" + QByteArray::number(i) + " \xff\xc0\x80\xfe";
    return bytes;
}

QString garbage_words()
{
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("garbage-%1 ").arg(i);
    return text;
}

bool inflates_a_hundredfold(const QByteArray &body)
{
    return testsupport::gzip_compress(body).size() * 100 <= body.size();
}

// `head` followed by as many copies of `unit` as it takes to inflate a hundredfold.
QByteArray inflating(const QByteArray &head, const QByteArray &unit)
{
    int copies = std::max(1, int(100 * (head.size() + unit.size()) / unit.size()));
    QByteArray body;
    do {
        body = head + unit.repeated(copies);
        copies *= 2;
    } while (!inflates_a_hundredfold(body));
    return body;
}

// An MP4 file with a "free" box of zeros at its end, which players skip: the same clip, made to
// inflate a hundredfold under gzip.
QByteArray inflating_clip(const QByteArray &clip)
{
    qint64 zeros = 100LL * clip.size();
    QByteArray body;
    do {
        QByteArray box(8, '\0');
        const quint32 size = quint32(zeros + 8);
        box[0] = char(size >> 24);
        box[1] = char(size >> 16);
        box[2] = char(size >> 8);
        box[3] = char(size);
        box.replace(4, 4, "free");
        body = clip + box + QByteArray(int(zeros), '\0');
        zeros *= 2;
    } while (!inflates_a_hundredfold(body));
    return body;
}

// Where the "moov" box of a fast-start MP4 begins: the index that a reader needs before anything
// else. Cutting just after its first bytes makes the reader meet the fault before it knows even
// the duration (ffprobe reports what a partial index already says, so a later cut can pass).
qint64 moov_start(const QByteArray &clip)
{
    qint64 offset = 0;
    while (offset + 8 <= clip.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(clip.constData() + offset);
        const qint64 size = (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
        if (clip.mid(int(offset + 4), 4) == "moov")
            return offset;
        if (size < 8)
            break;
        offset += size;
    }
    return -1;
}

QByteArray picture(const char *format, const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    // A second colour, so a picture that arrives is told from a blank one.
    for (int y = 0; y < size.height() / 2; ++y) {
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 255, 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A picture in an uncompressed format, which gzip shrinks more than a hundredfold.
QByteArray inflating_picture(const QColor &colour)
{
    return picture("BMP", QSize(1200, 900), colour);
}

// Points `key` (a path, or a path with its query) at the fault and returns the address to ask.
QString serve(FaultServer &server, Fault fault, const QByteArray &key, const Resource &resource)
{
    if (fault == Fault::Refused)
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FaultServer::closed_port()).arg(QString::fromLatin1(key));
    Route route = Route::respond(200, resource.good, resource.headers);
    switch (fault) {
    case Fault::NeverAnswers:
        route.kind = Route::NeverAnswer;
        break;
    case Fault::StallBeforeHeaders:
        route.kind = Route::StallBeforeHeaders;
        route.stall_ms = -1;  // until the server stops
        break;
    case Fault::StallMidBody:
        route.kind = Route::StallMidBody;
        route.stall_ms = -1;
        route.cut_after = resource.cut_after;
        break;
    case Fault::ResetMidBody:
        route.kind = Route::ResetMidBody;
        route.cut_after = resource.cut_after;
        break;
    case Fault::ShortBody:
        route.kind = Route::Truncate;
        route.cut_after = resource.cut_after;
        break;
    case Fault::RedirectLoop:
        route = Route();
        route.kind = Route::RedirectLoop;
        break;
    case Fault::NotFound:
        route = Route::respond(404, "<html><body>Not Found</body></html>", {{"Content-Type", "text/html"}});
        break;
    case Fault::ServerError:
        route = Route::respond(500, "<html><body>Internal Server Error</body></html>", {{"Content-Type", "text/html"}});
        break;
    case Fault::Garbage:
        route.body = garbage();
        break;
    case Fault::InflatingGzip:
        route.body = resource.inflating;
        route.gzip = true;
        break;
    case Fault::GzipBomb: {
        static const QByteArray bomb = testsupport::gzip_of_zeros(qint64(3) << 30, 2);
        route.body = bomb;
        route.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip, gzip")));
        break;
    }
    case Fault::EndlessBody:
        route.kind = Route::Endless;
        route.body = QByteArray(64 * 1024, ' ');
        break;
    default:
        break;
    }
    server.set_route(key, route);
    return server.url(QString::fromLatin1(key));
}

// Runs the event loop until `done` holds or the time is up; true when it holds.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QTest::qWait(10);
    }
    return true;
}

QString one_line(QString text, int limit = 90)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.size() > limit ? text.left(limit) + QStringLiteral("…") : text;
}

QStringList program_lines(const StdoutCapture &capture)
{
    QStringList lines;
    for (const QString &line : capture.lines()) {
        // QtTest reports Qt's own warnings on standard output too.
        if (!line.startsWith(QLatin1String("QWARN")) && !line.startsWith(QLatin1String("QDEBUG"))
            && !line.startsWith(QLatin1String("QINFO")))
            lines << line;
    }
    return lines;
}

QStringList lines_starting(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

// A failure text of the shape "{prefix}{the error's own text, at most `cut` characters}".
bool cut_text(const QString &text, const QString &prefix, int cut)
{
    if (!text.startsWith(prefix))
        return false;
    const QString rest = text.mid(prefix.size());
    return !rest.isEmpty() && rest.toUcs4().size() <= cut;
}

// What a batch left behind once everything in it had ended.
struct Leftovers {
    QString threads;
    QString children;
    int background_work = 0;
    bool ran = false;
};

// Waits (generously: a thread's exit is not instant) until no thread newer than the census and
// no child process is left, and says what was still there when the wait ran out.
Leftovers take_leftovers(const ThreadCensus &census)
{
    Leftovers left;
    left.ran = true;
    // Qt's global pool (smooth scaling and image conversion use it) keeps idle threads for
    // 30 s; they are Qt's, not a leak, so they are let go before the count.
    QThreadPool::globalInstance()->waitForDone(10000);
    wait_until([&] {
        return census.newcomers().isEmpty() && testsupport::child_processes().isEmpty()
            && background_work::running().load() == 0;
    }, 15000);
    left.threads = ThreadCensus::describe(census.newcomers());
    left.children = testsupport::describe(testsupport::child_processes());
    left.background_work = background_work::running().load();
    return left;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One line of the printed outcome table.
struct TableRow {
    QString consumer;
    QString fault;
    QString outcome;
    qint64 elapsed_ms = -1;
    int bound_ms = 0;
};

// ------------------------------------------------------------------ the consumers' observations

struct CatalogueCall {
    QString result;      // the returned value, printed
    bool fallback = false;
    bool cached = false;  // the cache holds an entry for the operation afterwards
    QStringList lines;   // the operation's diagnostic lines
    qint64 elapsed_ms = -1;
};

struct CatalogueRow {
    QList<CatalogueCall> calls;  // one per operation, in the order of CATALOGUE_OPERATIONS
    QString setup_error;
};

struct PosterRow {
    QString state;  // "shown", "failed" or "loading"
    QString banner_text;
    bool banner_has_picture = false;
    int requests = 0;
    int requests_after_rebuild = 0;
    QStringList lines;
    qint64 elapsed_ms = -1;
};

struct ViewerRow {
    QString shown;   // the text view, or the image dialog's status line
    QString label;   // the image dialog's picture area text
    bool picture = false;
    qint64 elapsed_ms = -1;
};

struct DownloadRow {
    QList<testsupport::CaughtBox> boxes;  // of both downloads
    QByteArray kept_after;  // the name that held an earlier file
    bool fresh_exists = false;  // the name that held nothing
    QByteArray fresh_after;
    QByteArray beside_kept;  // the next free name beside the earlier file: "... (1).bin"
    qint64 elapsed_ms = -1;  // the longer of the two
    QByteArray served;       // what a successful download must hold
};

struct FeedbackRow {
    QList<testsupport::CaughtBox> boxes;
    QStringList lines;
    QString contact_after;
    QString content_after;
    qint64 elapsed_ms = -1;
};

struct ProbeRow {
    int loaded = 0;
    int errors = 0;
    QString error;
    double duration = 0.0;
    double rate = 0.0;
    qint64 elapsed_ms = -1;
};

struct EngineRow {
    int started = 0;
    int ended = 0;
    int frames = 0;
    QStringList errors;
    qint64 elapsed_ms = -1;
    qint64 first_frame_ms = -1;
};

const NavItemList MATRIX_NAV = {
    {QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), sections::HOME},
    {QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), sections::PLAYER},
    {QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), sections::FEEDBACK},
};

// The cache a window is built from, so that building it asks nothing of the network but the
// poster (whose address is given).
void fill_window_cache(const QString &poster_url)
{
    CacheManager &cache = cache_manager();
    cache.clear();
    cache.set_nav_items(MATRIX_NAV);
    cache.set_tool_data(sections::HOME, {});
    cache.set_notice(QStringLiteral("矩阵测试公告"));
    cache.set_contact_url(QString());
    cache.set_poster_url(poster_url);
}

struct CatalogueOperation {
    const char *action;
    const char *line_prefix;
    QByteArray good_body;
    QString good_result;
    QString fallback_result;
    std::function<QString()> call;
    std::function<bool()> cached;
};

QString nav_summary(const NavItemList &items)
{
    QStringList texts;
    for (const NavItem &item : items)
        texts << item.text;
    return QStringLiteral("[%1]").arg(texts.join(QLatin1Char('|')));
}

QString cards_summary(const ToolCardList &cards)
{
    QStringList titles;
    for (const ToolCardData &card : cards)
        titles << card.title;
    return QStringLiteral("[%1]").arg(titles.join(QLatin1Char('|')));
}

QList<CatalogueOperation> catalogue_operations()
{
    CacheManager &cache = cache_manager();
    const QString card_title = QStringLiteral("矩阵卡片");
    return {
        {"nav_items", "获取远程导航项失败: ",
         QByteArray("{\"success\":true,\"data\":[[\"<svg/>\",\"会员登录区域\"],[\"<svg/>\",\"播放页\"]]}"),
         QStringLiteral("[会员登录区域|播放页]"), QStringLiteral("[]"),
         [] { return nav_summary(DataService::get_nav_items()); },
         [&cache] { return cache.get_nav_items().has_value(); }},
        {"tool_data", "获取远程工具卡片数据失败: ",
         QByteArray("{\"success\":true,\"data\":{\"会员登录区域\":[{\"icon_bg_color\":\"#165dff\",\"icon_emoji\":\"🚀\","
                    "\"title\":\"矩阵卡片\",\"description\":\"说明\",\"action_type\":\"text\","
                    "\"action_value\":\"http://127.0.0.1/t.txt\"}]}}"),
         QStringLiteral("[%1]").arg(card_title), QStringLiteral("[]"),
         [] { return cards_summary(DataService::get_remote_tool_cards(sections::HOME)); },
         [&cache] { return cache.get_tool_data(sections::HOME).has_value(); }},
        {"notice_content", "获取远程公告内容失败: ",
         QByteArray("{\"success\":true,\"content\":\"矩阵公告\"}"), QStringLiteral("矩阵公告"),
         DataService::NOTICE_FALLBACK, [] { return DataService::get_remote_notice(); },
         [&cache] { return cache.get_notice().has_value(); }},
        {"poster_image", "获取远程海报图片URL失败: ",
         QByteArray("{\"success\":true,\"url\":\"http://127.0.0.1/poster.png\"}"),
         QStringLiteral("http://127.0.0.1/poster.png"), QString(),
         [] { return DataService::get_poster_image_url(); },
         [&cache] { return cache.get_poster_url().has_value(); }},
        {"contact_url", "获取远程联系客服链接失败: ",
         QByteArray("{\"success\":true,\"url\":\"http://127.0.0.1/contact\"}"),
         QStringLiteral("http://127.0.0.1/contact"), QString(),
         [] { return DataService::get_contact_url(); },
         [&cache] { return cache.get_contact_url().has_value(); }},
    };
}

}  // namespace

Q_DECLARE_METATYPE(Fault)

class FaultMatrixTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QTemporaryDir m_media_dir;
    QByteArray m_clip;
    QList<TableRow> m_table;

    // One batch per consumer, run by its first row.
    bool m_catalogue_ran = false;
    QHash<Fault, CatalogueRow> m_catalogue;
    Leftovers m_catalogue_left;

    bool m_poster_ran = false;
    QHash<Fault, PosterRow> m_poster;
    Leftovers m_poster_left;

    bool m_text_ran = false;
    QHash<Fault, ViewerRow> m_text;
    Leftovers m_text_left;
    QByteArray m_text_inflating;

    bool m_image_ran = false;
    QHash<Fault, ViewerRow> m_image;
    Leftovers m_image_left;

    bool m_download_ran = false;
    QHash<Fault, DownloadRow> m_download;
    Leftovers m_download_left;
    QStringList m_download_folder_after;

    bool m_feedback_ran = false;
    QHash<Fault, FeedbackRow> m_feedback;
    Leftovers m_feedback_left;

    bool m_probe_ran = false;
    QHash<Fault, ProbeRow> m_probe;
    Leftovers m_probe_left;

    bool m_engine_ran = false;
    QHash<Fault, EngineRow> m_engine;
    Leftovers m_engine_left;

    static constexpr Bound CATALOGUE_BOUND{10000, 5000, 9900};
    static constexpr Bound POSTER_BOUND{0, 10000, 0};  // no time-out of its own: see poster()
    static constexpr Bound VIEWER_BOUND{15000, 5000, 14900};
    static constexpr Bound DOWNLOAD_BOUND{30000, 10000, 29900};
    static constexpr Bound FEEDBACK_BOUND{10000, 5000, 9900};
    static constexpr Bound PROBE_BOUND{VideoDurationThread::TIMEOUT_MS, 5000, VideoDurationThread::TIMEOUT_MS - 100};
    // The worker's limit is on the first picture; a silent server ends sooner, by the engine's
    // own network time-out, which is the engine's business (not checked from below).
    static constexpr Bound ENGINE_BOUND{int(VideoPlayerThread::FIRST_FRAME_LIMIT_S * 1000), 10000, 0};

    QString desktop() const { return m_home.path() + QStringLiteral("/Desktop"); }

    // `hostile`: with the rows of the hostile answers.
    void add_rows(const std::function<void(QTestData &, Fault)> &columns, bool hostile = true)
    {
        for (const FaultSpec &spec : FAULTS) {
            if (hostile || !spec.hostile)
                columns(QTest::newRow(spec.name) << spec.fault, spec.fault);
        }
    }

    void add_afterwards_row(const std::function<void(QTestData &)> &fill)
    {
        fill(QTest::newRow(AFTERWARDS_ROW) << Fault::Afterwards);
    }

    void record(const char *consumer, Fault fault, const QString &outcome, qint64 elapsed_ms, const Bound &bound)
    {
        m_table.append({QString::fromLatin1(consumer), fault_name(fault), outcome, elapsed_ms, bound.limit()});
    }

    // The wait of a row: within the consumer's time-out plus the margin, and for a stall no
    // shorter than the time-out itself (a consumer must not give up early either).
    static bool wait_fits(Fault fault, qint64 elapsed_ms, const Bound &bound, QString *why)
    {
        if (elapsed_ms < 0) {
            *why = QStringLiteral("no outcome within %1 ms").arg(bound.limit());
            return false;
        }
        if (elapsed_ms > bound.limit()) {
            *why = QStringLiteral("took %1 ms, more than the %2 ms time-out plus %3 ms")
                       .arg(elapsed_ms).arg(bound.time_out_ms).arg(bound.margin_ms);
            return false;
        }
        if (waits_for_time_out(fault) && elapsed_ms < bound.give_up_ms) {
            *why = QStringLiteral("gave up after %1 ms, before the %2 ms time-out").arg(elapsed_ms).arg(bound.time_out_ms);
            return false;
        }
        return true;
    }

    static void check_leftovers(const Leftovers &left)
    {
        QVERIFY2(left.ran, "the consumer's batch did not run");
        QVERIFY2(left.threads.isEmpty(), qPrintable(QStringLiteral("threads left running: ") + left.threads));
        QVERIFY2(left.children.isEmpty(), qPrintable(QStringLiteral("child processes left: ") + left.children));
        QCOMPARE(left.background_work, 0);
    }

    // ------------------------------------------------------------------------ the batches

    void run_catalogue_batch()
    {
        m_catalogue_ran = true;
        const ThreadCensus census;
        {
            FaultServer server;
            const QList<CatalogueOperation> operations = catalogue_operations();
            for (const FaultSpec &spec : FAULTS) {
                CatalogueRow &row = m_catalogue[spec.fault];
                cache_manager().clear();
                QString base = server.url(QStringLiteral("/api.php"));
                for (const CatalogueOperation &operation : operations) {
                    const QByteArray key = "/api.php?action=" + QByteArray(operation.action);
                    Resource resource;
                    resource.good = operation.good_body;
                    resource.inflating = inflating(operation.good_body, QByteArray(" \n"));
                    resource.headers = {{"Content-Type", "application/json"}};
                    const QString url = serve(server, spec.fault, key, resource);
                    if (spec.fault == Fault::Refused)
                        base = url.left(url.indexOf(QLatin1Char('?')));
                }
                DataService::set_api_base_url_for_testing(base);

                StdoutCapture capture;
                QList<CatalogueCall> calls;
                for (int i = 0; i < operations.size(); ++i)
                    calls.append(CatalogueCall());
                // The five operations at once, each on a thread of its own, as the GUI thread and
                // the warm-up call them.
                std::vector<std::thread> threads;
                for (int i = 0; i < operations.size(); ++i) {
                    threads.emplace_back([&operations, &calls, i] {
                        QElapsedTimer clock;
                        clock.start();
                        calls[i].result = operations.at(i).call();
                        calls[i].elapsed_ms = clock.elapsed();
                    });
                }
                for (std::thread &thread : threads)
                    thread.join();
                const QStringList lines = program_lines(capture);
                for (int i = 0; i < operations.size(); ++i) {
                    calls[i].fallback = calls[i].result == operations.at(i).fallback_result;
                    calls[i].cached = operations.at(i).cached();
                    calls[i].lines = lines_starting(lines, QString::fromUtf8(operations.at(i).line_prefix));
                }
                row.calls = calls;
            }
            DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
            cache_manager().clear();
        }
        m_catalogue_left = take_leftovers(census);
    }

    void run_poster_batch()
    {
        m_poster_ran = true;
        const ThreadCensus census;
        {
            FaultServer server;
            DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
            Resource resource;
            resource.good = picture("PNG", QSize(820, 300), QColor(22, 93, 255));
            resource.inflating = inflating_picture(QColor(22, 93, 255));
            resource.headers = {{"Content-Type", "image/png"}};
            for (const FaultSpec &spec : FAULTS) {
                PosterRow &row = m_poster[spec.fault];
                const QByteArray path = "/poster/" + QByteArray::number(int(spec.fault)) + ".png";
                const QString url = serve(server, spec.fault, path, resource);
                fill_window_cache(url);

                StdoutCapture capture;
                QElapsedTimer clock;
                clock.start();
                auto window = std::make_unique<ToolboxApp>();  // the home build sends the request
                if (spec.waits_for_time_out) {
                    // No time-out of its own: the request stays outstanding. What matters is
                    // that nothing waits on it: the window was built and the event loop runs,
                    // and a later home build sends no second request.
                    wait_until([&] { return server.request_count(path) >= 1; }, 10000);
                    QTest::qWait(50);
                    row.requests = server.request_count(path);
                    window->update_content(sections::HOME);
                    QTest::qWait(50);
                    row.requests_after_rebuild = server.request_count(path);
                    row.state = window->poster_loading ? QStringLiteral("loading") : QStringLiteral("not loading");
                    row.elapsed_ms = clock.elapsed();
                } else {
                    wait_until([&] { return !window->poster_loading; }, POSTER_BOUND.limit());
                    if (!window->poster_loading)
                        row.elapsed_ms = clock.elapsed();
                    row.requests = server.request_count(path);
                    row.state = window->poster_pixmap.isNull() ? QStringLiteral("failed") : QStringLiteral("shown");
                }
                if (window->poster_label) {
                    row.banner_text = window->poster_label->text();
                    row.banner_has_picture = !window->poster_label->pixmap(Qt::ReturnByValue).isNull();
                }
                // Closing the window with the request still outstanding must be quiet too.
                window.reset();
                QTest::qWait(20);
                row.lines = program_lines(capture);
            }
            cache_manager().clear();
        }
        m_poster_left = take_leftovers(census);
    }

    template <typename Dialog, typename Row>
    void run_viewer_batch(QHash<Fault, Row> &rows, Leftovers &left, const Resource &resource, const char *dir,
                          const std::function<void(Dialog &, Row &)> &read)
    {
        const ThreadCensus census;
        {
            FaultServer server;
            struct Running {
                Fault fault;
                std::unique_ptr<Dialog> dialog;
                QElapsedTimer clock;
                qint64 elapsed_ms = -1;
            };
            std::vector<std::unique_ptr<Running>> running;
            for (const FaultSpec &spec : FAULTS) {
                const QByteArray path = "/" + QByteArray(dir) + "/" + QByteArray::number(int(spec.fault));
                auto entry = std::make_unique<Running>();
                entry->fault = spec.fault;
                entry->clock.start();
                entry->dialog = std::make_unique<Dialog>(serve(server, spec.fault, path, resource),
                                                         QString::fromLatin1(spec.name));
                Running *raw = entry.get();
                const auto done = [raw] {
                    if (raw->elapsed_ms < 0)
                        raw->elapsed_ms = raw->clock.elapsed();
                };
                // The dialog's own slots run first (connected at construction), so the view has
                // changed by the time these record the moment.
                connect_outcome(raw->dialog.get(), done);
                raw->dialog->show();
                running.push_back(std::move(entry));
            }
            wait_until([&] {
                return std::all_of(running.begin(), running.end(), [](const auto &r) { return r->elapsed_ms >= 0; });
            }, VIEWER_BOUND.limit() + 2000);
            for (const auto &entry : running) {
                Row &row = rows[entry->fault];
                row.elapsed_ms = entry->elapsed_ms;
                read(*entry->dialog, row);
            }
            running.clear();  // the dialogs go; a loader still running releases itself
            wait_until([] { return background_work::running().load() == 0; }, VIEWER_BOUND.limit());
        }
        left = take_leftovers(census);
    }

    static void connect_outcome(TextDialog *dialog, const std::function<void()> &done)
    {
        connect(dialog->loader, &TextLoader::text_loaded, dialog, done);
        connect(dialog->loader, &TextLoader::load_failed, dialog, done);
    }
    static void connect_outcome(ImageDialog *dialog, const std::function<void()> &done)
    {
        connect(dialog->loader, &ImageLoader::image_loaded, dialog, done);
        connect(dialog->loader, &ImageLoader::load_failed, dialog, done);
    }

    void run_download_batch()
    {
        m_download_ran = true;
        const ThreadCensus census;
        {
            FaultServer server;
            MessageBoxCatcher boxes;
            QByteArray body;
            for (int i = 0; i < 6000; ++i)
                body += "line " + QByteArray::number(i) + " of the file being downloaded\n";
            Resource resource;
            resource.good = body;
            resource.inflating = inflating("download: ", QByteArray("0123456789abcdef"));
            resource.headers = {{"Content-Type", "application/octet-stream"}};

            // Two downloads per fault: one whose name already holds an earlier file, which a
            // failure must leave untouched, and one to a fresh name, under which a failure must
            // leave nothing.
            struct Running {
                Fault fault;
                bool fresh = false;
                std::unique_ptr<ToolCard> card;
                QElapsedTimer clock;
                qint64 elapsed_ms = -1;
                QString name;
            };
            std::vector<std::unique_ptr<Running>> running;
            for (const FaultSpec &spec : FAULTS) {
                if (spec.hostile)
                    continue;
                m_download[spec.fault].served = spec.fault == Fault::Garbage ? garbage() : resource.inflating;
                for (const bool fresh : {false, true}) {
                    const QString name = download_name(spec.fault, fresh);
                    if (!fresh) {
                        QFile existing(desktop() + QLatin1Char('/') + name);
                        existing.open(QIODevice::WriteOnly);
                        existing.write(earlier_download(name));
                    }
                    auto entry = std::make_unique<Running>();
                    entry->fault = spec.fault;
                    entry->fresh = fresh;
                    entry->name = name;
                    entry->card = std::make_unique<ToolCard>(
                        QStringLiteral("#ff7d00"), QStringLiteral("📦"), QString::fromLatin1(spec.name),
                        QStringLiteral("下载"), QStringLiteral("download"),
                        serve(server, spec.fault, "/files/" + name.toUtf8(), resource));
                    entry->clock.start();
                    entry->card->handle_download();
                    running.push_back(std::move(entry));
                }
            }
            const auto boxes_of = [&boxes](const ToolCard *card) {
                QList<testsupport::CaughtBox> found;
                for (const testsupport::CaughtBox &box : boxes.boxes()) {
                    if (box.parent == card)
                        found << box;
                }
                return found;
            };
            wait_until([&] {
                bool all = true;
                for (const auto &entry : running) {
                    if (entry->elapsed_ms < 0 && !entry->card->download_thread && !boxes_of(entry->card.get()).isEmpty())
                        entry->elapsed_ms = entry->clock.elapsed();
                    all = all && entry->elapsed_ms >= 0;
                }
                return all;
            }, DOWNLOAD_BOUND.limit() + 2000);
            for (const auto &entry : running) {
                DownloadRow &row = m_download[entry->fault];
                row.elapsed_ms = std::max(row.elapsed_ms, entry->elapsed_ms < 0 ? qint64(DOWNLOAD_BOUND.limit() * 10) : entry->elapsed_ms);
                const QList<testsupport::CaughtBox> shown = boxes_of(entry->card.get());
                row.boxes += shown;
                const QString path = desktop() + QLatin1Char('/') + entry->name;
                if (entry->fresh) {
                    row.fresh_exists = QFileInfo::exists(path);
                    row.fresh_after = read_file(path);
                } else {
                    row.kept_after = read_file(path);
                    row.beside_kept = read_file(desktop() + QLatin1Char('/') + next_free_name(entry->name));
                }
            }
            running.clear();
            wait_until([] { return background_work::running().load() == 0; }, DOWNLOAD_BOUND.limit());
            m_download_folder_after = QDir(desktop()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        }
        m_download_left = take_leftovers(census);
    }

    static QString download_name(Fault fault, bool fresh)
    {
        return QStringLiteral("fault-%1-%2.bin").arg(int(fault)).arg(fresh ? QStringLiteral("fresh") : QStringLiteral("kept"));
    }

    static QString next_free_name(const QString &name)
    {
        return QString(name).replace(QStringLiteral(".bin"), QStringLiteral(" (1).bin"));
    }

    static QByteArray earlier_download(const QString &name)
    {
        return "an earlier download of " + name.toUtf8() + " that must survive a failed one";
    }

    void run_feedback_batch()
    {
        m_feedback_ran = true;
        const ThreadCensus census;
        {
            FaultServer server;
            DataService::set_api_base_url_for_testing(server.url(QStringLiteral("/api.php")));
            fill_window_cache(QString());
            auto window = std::make_unique<ToolboxApp>();
            window->update_content(sections::FEEDBACK);
            QPushButton *submit = nullptr;
            for (auto *button : window->content_container->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("提交建议"))
                    submit = button;
            }
            Resource resource;
            resource.good = QByteArray("{\"success\":true,\"message\":\"感谢您的建议！\",\"id\":7}");
            resource.inflating = inflating(resource.good, QByteArray(" \n"));
            resource.headers = {{"Content-Type", "application/json"}};
            for (const FaultSpec &spec : FAULTS) {
                FeedbackRow &row = m_feedback[spec.fault];
                if (!submit || !window->contact_input || !window->content_input)
                    break;
                const QByteArray path = "/feedback/" + QByteArray::number(int(spec.fault)) + ".php";
                ToolboxApp::set_feedback_api_url_for_testing(serve(server, spec.fault, path, resource));
                window->contact_input->setText(QStringLiteral("matrix-contact"));
                window->content_input->setPlainText(QStringLiteral("故障矩阵的反馈内容，超过十个字。"));
                StdoutCapture capture;
                MessageBoxCatcher boxes;
                QElapsedTimer clock;
                clock.start();
                submit->click();  // returns after the request and its box
                row.elapsed_ms = clock.elapsed();
                row.boxes = boxes.boxes();
                row.lines = program_lines(capture);
                row.contact_after = window->contact_input->text();
                row.content_after = window->content_input->toPlainText();
            }
            window.reset();
            cache_manager().clear();
        }
        m_feedback_left = take_leftovers(census);
    }

    template <typename Row>
    void record_elapsed(Row *row, const QElapsedTimer &clock)
    {
        if (row->elapsed_ms < 0)
            row->elapsed_ms = clock.elapsed();
    }

    void run_probe_batch()
    {
        m_probe_ran = true;
        const ThreadCensus census;
        {
            FaultServer server;
            Resource resource;
            resource.good = m_clip;
            resource.inflating = inflating_clip(m_clip);
            resource.cut_after = moov_start(m_clip) + 16;
            resource.headers = {{"Content-Type", "video/mp4"}};
            QElapsedTimer clock;
            std::vector<std::unique_ptr<VideoDurationThread>> probes;
            for (const FaultSpec &spec : FAULTS) {
                if (spec.hostile)
                    continue;
                const QByteArray path = "/probe/" + QByteArray::number(int(spec.fault)) + ".mp4";
                auto probe = std::make_unique<VideoDurationThread>(serve(server, spec.fault, path, resource));
                ProbeRow *row = &m_probe[spec.fault];
                connect(probe.get(), &VideoDurationThread::duration_loaded, this, [this, row, &clock](double d, double r) {
                    ++row->loaded;
                    row->duration = d;
                    row->rate = r;
                    record_elapsed(row, clock);
                });
                connect(probe.get(), &VideoDurationThread::duration_error, this, [this, row, &clock](const QString &text) {
                    ++row->errors;
                    row->error = text;
                    record_elapsed(row, clock);
                });
                probes.push_back(std::move(probe));
            }
            clock.start();
            for (const auto &probe : probes)
                probe->start();
            wait_until([&] {
                return std::all_of(probes.begin(), probes.end(), [](const auto &p) { return p->isFinished(); });
            }, PROBE_BOUND.limit() + 2000);
            for (const auto &probe : probes) {
                if (!probe->isFinished()) {
                    probe->cancel();
                    probe->wait();
                }
            }
            QTest::qWait(50);  // the last queued reports
            probes.clear();
        }
        m_probe_left = take_leftovers(census);
    }

    void run_engine_batch()
    {
        m_engine_ran = true;
        const ThreadCensus census;
        {
            FaultServer server;
            Resource resource;
            resource.good = m_clip;
            resource.inflating = inflating_clip(m_clip);
            resource.headers = {{"Content-Type", "video/mp4"}};  // mid-body faults strike mid-stream
            QElapsedTimer clock;
            std::vector<std::unique_ptr<VideoPlayerThread>> workers;
            for (const FaultSpec &spec : FAULTS) {
                if (spec.hostile)
                    continue;
                const QByteArray path = "/engine/" + QByteArray::number(int(spec.fault)) + ".mp4";
                // The real engine (the default opener), paced at the clip's 25 pictures a second.
                auto worker = std::make_unique<VideoPlayerThread>(serve(server, spec.fault, path, resource), 40.0);
                EngineRow *row = &m_engine[spec.fault];
                connect(worker.get(), &VideoPlayerThread::playback_started, this, [row, &clock] {
                    ++row->started;
                    row->first_frame_ms = clock.elapsed();
                });
                connect(worker.get(), &VideoPlayerThread::frame_ready, this, [row] { ++row->frames; });
                connect(worker.get(), &VideoPlayerThread::playback_ended, this, [row] { ++row->ended; });
                connect(worker.get(), &VideoPlayerThread::playback_error, this,
                        [row](const QString &text) { row->errors << text; });
                connect(worker.get(), &QThread::finished, this, [this, row, &clock] { record_elapsed(row, clock); });
                workers.push_back(std::move(worker));
            }
            clock.start();
            for (const auto &worker : workers)
                worker->start();
            wait_until([&] {
                return std::all_of(workers.begin(), workers.end(), [](const auto &w) { return w->isFinished(); });
            }, ENGINE_BOUND.limit() + 2000);
            for (const auto &worker : workers) {
                if (!worker->isFinished())
                    worker->stop();
            }
            QTest::qWait(50);
            workers.clear();
        }
        m_engine_left = take_leftovers(census);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QCOMPARE(QDir::homePath(), m_home.path());
        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("Desktop")));
        cache_manager().clear();

        // The network access manager starts process-wide threads of Qt's own on its first use
        // (the bearer thread and its D-Bus connection) that live as long as the process. They
        // are started here, before any census, so that only what a fault leaves counts.
        {
            QNetworkAccessManager manager;
            QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FaultServer::closed_port()))));
            QVERIFY(wait_until([reply] { return reply->isFinished(); }, 10000));
            delete reply;
        }

        testsupport::ClipSpec spec;
        spec.seconds = 2.0;
        QString error;
        const QString clip = testsupport::make_clip(m_media_dir.path(), spec, &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        m_clip = read_file(clip);
        QVERIFY(moov_start(m_clip) > 0);
        QVERIFY(inflates_a_hundredfold(inflating_clip(m_clip)));
        QVERIFY(inflates_a_hundredfold(inflating_picture(Qt::red)));
    }

    void cleanupTestCase()
    {
        // The table of outcomes, for the record.
        QString table = QStringLiteral("| consumer | fault | outcome | wait (ms) | bound (ms) |\n|---|---|---|---|---|\n");
        for (const TableRow &row : m_table) {
            table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 |\n")
                         .arg(row.consumer, row.fault, QString(row.outcome).replace(QLatin1Char('|'), QStringLiteral("\\|")))
                         .arg(row.elapsed_ms)
                         .arg(row.bound_ms);
        }
        QFile file(testsupport::binary_dir() + QStringLiteral("/tests/fault_matrix_outcomes.md"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(table.toUtf8());
        for (const QString &line : table.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            qInfo().noquote() << line;
    }

    // ---------------------------------------------------------------- the catalogue client

    void catalogue_client_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("fallback");  // every operation returns its fixed fallback value
        QTest::addColumn<bool>("line");      // and writes its diagnostic line
        add_rows([](QTestData &row, Fault fault) {
            const bool status_only = fault == Fault::NotFound || fault == Fault::ServerError;
            const bool sound = fault == Fault::InflatingGzip;  // a sound answer, only compressed
            row << !sound << !(status_only || sound);
        });
        add_afterwards_row([](QTestData &row) { row << false << false; });
    }

    void catalogue_client()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, fallback);
        QFETCH(bool, line);
        if (!m_catalogue_ran)
            run_catalogue_batch();
        if (fault == Fault::Afterwards) {
            check_leftovers(m_catalogue_left);
            return;
        }
        const CatalogueRow &row = m_catalogue.value(fault);
        const QList<CatalogueOperation> operations = catalogue_operations();
        QCOMPARE(row.calls.size(), operations.size());
        qint64 longest = 0;
        for (int i = 0; i < operations.size(); ++i) {
            const CatalogueCall &call = row.calls.at(i);
            const QString op = QString::fromLatin1(operations.at(i).action);
            longest = std::max(longest, call.elapsed_ms);
            QString why;
            QVERIFY2(wait_fits(fault, call.elapsed_ms, CATALOGUE_BOUND, &why), qPrintable(op + QStringLiteral(": ") + why));
            QVERIFY2(call.fallback == fallback, qPrintable(op + QStringLiteral(" returned ") + call.result));
            if (!fallback)
                QCOMPARE(call.result, operations.at(i).good_result);
            // A failure leaves the cache as it was (empty); a sound answer is kept.
            QVERIFY2(call.cached == !fallback, qPrintable(op));
            QVERIFY2(call.lines.size() == (line ? 1 : 0), qPrintable(op + QStringLiteral(": ") + call.lines.join(QLatin1Char('/'))));
            if (fault == Fault::GzipBomb || fault == Fault::EndlessBody)
                QVERIFY2(call.lines.first().endsWith(QStringLiteral("回答超过 32 MB 的上限")), qPrintable(call.lines.first()));
        }
        const CatalogueCall &nav = row.calls.first();
        record("catalogue client", fault,
               (fallback ? QStringLiteral("fallback") : QStringLiteral("value ") + nav.result)
                   + (nav.lines.isEmpty() ? QStringLiteral(", no line") : QStringLiteral(", line \"%1\"").arg(one_line(nav.lines.first())))
                   + QStringLiteral(" (all 5 operations alike)"),
               longest, CATALOGUE_BOUND);
    }

    // ---------------------------------------------------------------- the poster

    void poster_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("state");  // shown, failed, or loading (a stall: no time-out)
        QTest::addColumn<QString>("line");   // the diagnostic line's beginning; empty for none
        add_rows([](QTestData &row, Fault fault) {
            const QString failed = QStringLiteral("加载海报图片失败: ");
            switch (fault) {
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
            case Fault::StallMidBody:
                row << QStringLiteral("loading") << QString();
                break;
            case Fault::Garbage:
                row << QStringLiteral("failed") << QStringLiteral("海报图片格式不支持");
                break;
            case Fault::InflatingGzip:
                row << QStringLiteral("shown") << QString();
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                row << QStringLiteral("failed") << failed + QStringLiteral("海报图片超过 32 MB 的上限");
                break;
            default:
                row << QStringLiteral("failed") << failed;
                break;
            }
        });
        add_afterwards_row([](QTestData &row) { row << QString() << QString(); });
    }

    void poster()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, state);
        QFETCH(QString, line);
        if (!m_poster_ran)
            run_poster_batch();
        if (fault == Fault::Afterwards) {
            check_leftovers(m_poster_left);
            return;
        }
        const PosterRow &row = m_poster.value(fault);
        QCOMPARE(row.state, state);
        if (state == QLatin1String("loading")) {
            // The request has no time-out of its own: it stays outstanding, the banner stays
            // empty without a word, and a later home build does not ask again.
            QCOMPARE(row.requests, 1);
            QCOMPARE(row.requests_after_rebuild, 1);
            QVERIFY(row.lines.isEmpty());
            QVERIFY(row.banner_text.isEmpty());
            QVERIFY(!row.banner_has_picture);
            record("poster", fault, QStringLiteral("stays loading (no time-out of its own), banner empty, no line, no second request"),
                   row.elapsed_ms, POSTER_BOUND);
            return;
        }
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, POSTER_BOUND, &why), qPrintable(why));
        if (line.isEmpty()) {
            QVERIFY2(row.lines.isEmpty(), qPrintable(row.lines.join(QLatin1Char('/'))));
        } else {
            QCOMPARE(row.lines.size(), 1);
            QVERIFY2(row.lines.first().startsWith(line), qPrintable(row.lines.first()));
        }
        QVERIFY(row.banner_text.isEmpty());
        QCOMPARE(row.banner_has_picture, state == QLatin1String("shown"));
        record("poster", fault,
               state + (row.lines.isEmpty() ? QStringLiteral(", no line") : QStringLiteral(", line \"%1\"").arg(one_line(row.lines.first()))),
               row.elapsed_ms, POSTER_BOUND);
    }

    // ---------------------------------------------------------------- the text viewer

    void text_viewer_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("cut");  // "shown" is the beginning; the client's text follows, cut at 50
        add_rows([](QTestData &row, Fault fault) {
            const QString failed = QStringLiteral("❌ 文本加载失败: ");
            switch (fault) {
            case Fault::Refused:
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
                row << failed + QStringLiteral("网络连接失败") << false;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
                row << failed + QStringLiteral("请求超时，请检查网络连接") << false;
                break;
            case Fault::ShortBody:
            case Fault::RedirectLoop:
                row << failed + QStringLiteral("错误: ") << true;
                break;
            case Fault::NotFound:
                row << failed + QStringLiteral("HTTP错误: 404") << false;
                break;
            case Fault::ServerError:
                row << failed + QStringLiteral("HTTP错误: 500") << false;
                break;
            case Fault::Garbage:
                row << garbage_words() << false;  // what no decoder reads is dropped
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                row << failed + QStringLiteral("错误: 回答超过 16 MB 的上限") << false;
                break;
            default:
                row << QString() << false;  // the inflated text, whole
                break;
            }
        });
        add_afterwards_row([](QTestData &row) { row << QString() << false; });
    }

    void text_viewer()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, shown);
        QFETCH(bool, cut);
        if (!m_text_ran) {
            m_text_ran = true;
            Resource resource;
            resource.good = QStringLiteral("远程文本：编码测试，中文内容。\n").repeated(400).toUtf8();
            resource.inflating = inflating(QByteArray(), QStringLiteral("压缩传输的长文本，一行又一行。\n").toUtf8());
            resource.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
            m_text_inflating = resource.inflating;
            run_viewer_batch<TextDialog, ViewerRow>(m_text, m_text_left, resource, "text",
                                                   [](TextDialog &dialog, ViewerRow &row) {
                                                       row.shown = dialog.text_edit->toPlainText();
                                                   });
        }
        if (fault == Fault::Afterwards) {
            check_leftovers(m_text_left);
            return;
        }
        if (fault == Fault::InflatingGzip)
            shown = QString::fromUtf8(m_text_inflating);
        const ViewerRow &row = m_text.value(fault);
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, VIEWER_BOUND, &why), qPrintable(why));
        if (cut)
            QVERIFY2(cut_text(row.shown, shown, 50), qPrintable(row.shown));
        else
            QVERIFY2(row.shown == shown, qPrintable(one_line(row.shown, 200)));
        record("text viewer", fault, QStringLiteral("\"%1\"").arg(one_line(row.shown, 70)), row.elapsed_ms, VIEWER_BOUND);
    }

    // ---------------------------------------------------------------- the image viewer

    void image_viewer_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("cut");  // "status" is the beginning; the client's text follows, cut at 50
        add_rows([](QTestData &row, Fault fault) {
            switch (fault) {
            case Fault::Refused:
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
                row << QStringLiteral("网络连接失败") << false;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
                row << QStringLiteral("请求超时，请检查网络连接") << false;
                break;
            case Fault::ShortBody:
            case Fault::RedirectLoop:
                row << QStringLiteral("错误: ") << true;
                break;
            case Fault::NotFound:
                row << QStringLiteral("HTTP错误: 404") << false;
                break;
            case Fault::ServerError:
                row << QStringLiteral("HTTP错误: 500") << false;
                break;
            case Fault::Garbage:
                row << QStringLiteral("图片加载失败") << false;
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                row << QStringLiteral("错误: 回答超过 32 MB 的上限") << false;
                break;
            default:
                row << QStringLiteral("图片加载成功") << false;
                break;
            }
        });
        add_afterwards_row([](QTestData &row) { row << QString() << false; });
    }

    void image_viewer()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, status);
        QFETCH(bool, cut);
        if (!m_image_ran) {
            m_image_ran = true;
            Resource resource;
            resource.good = picture("PNG", QSize(640, 480), QColor(0, 180, 42));
            resource.inflating = inflating_picture(QColor(0, 180, 42));
            resource.headers = {{"Content-Type", "image/png"}};
            run_viewer_batch<ImageDialog, ViewerRow>(m_image, m_image_left, resource, "image",
                                                    [](ImageDialog &dialog, ViewerRow &row) {
                                                        row.shown = dialog.status_label->text();
                                                        row.label = dialog.image_label->text();
                                                        row.picture = !dialog.image_label->pixmap(Qt::ReturnByValue).isNull();
                                                    });
        }
        if (fault == Fault::Afterwards) {
            check_leftovers(m_image_left);
            return;
        }
        const ViewerRow &row = m_image.value(fault);
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, VIEWER_BOUND, &why), qPrintable(why));
        if (cut)
            QVERIFY2(cut_text(row.shown, status, 50), qPrintable(row.shown));
        else
            QCOMPARE(row.shown, status);
        const bool success = fault == Fault::InflatingGzip;
        QCOMPARE(row.picture, success);
        QCOMPARE(row.label, success ? QString() : QStringLiteral("❌ 图片加载失败"));
        record("image viewer", fault,
               QStringLiteral("status \"%1\"%2").arg(one_line(row.shown, 60), success ? QStringLiteral(", picture shown") : QStringLiteral(", \"❌ 图片加载失败\"")),
               row.elapsed_ms, VIEWER_BOUND);
    }

    // ---------------------------------------------------------------- the download

    void download_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");  // "text" is the beginning; the client's text follows, cut at 30
        add_rows([](QTestData &row, Fault fault) {
            const int critical = QMessageBox::Critical;
            const QString failed = QStringLiteral("下载失败");
            switch (fault) {
            case Fault::Refused:
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
                row << critical << failed << QStringLiteral("网络连接失败") << false;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
                row << critical << failed << QStringLiteral("下载超时") << false;
                break;
            case Fault::ShortBody:
            case Fault::RedirectLoop:
                row << critical << failed << QStringLiteral("下载错误: ") << true;
                break;
            case Fault::NotFound:
                row << critical << failed << QStringLiteral("下载错误: 404") << true;
                break;
            case Fault::ServerError:
                row << critical << failed << QStringLiteral("下载错误: 500") << true;
                break;
            default:  // the body is the file, whatever it holds; the box names the file
                row << int(QMessageBox::Information) << QStringLiteral("下载成功")
                    << QStringLiteral("✅ 文件已成功下载到桌面！\n已保存为：") << false;
                break;
            }
        }, false);
        add_afterwards_row([](QTestData &row) { row << 0 << QString() << QString() << false; });
    }

    void download()
    {
        QFETCH(Fault, fault);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        if (!m_download_ran)
            run_download_batch();
        if (fault == Fault::Afterwards) {
            check_leftovers(m_download_left);
            // Whatever a failure leaves is a partial ".part" file with its note, never a file
            // that pretends to be finished; a success beside an earlier file takes the next name.
            for (const QString &name : m_download_folder_after) {
                QVERIFY2(QRegularExpression(QStringLiteral("^fault-\\d+-(kept|fresh)( \\(1\\))?\\.bin(\\.part(\\.json)?)?$"))
                             .match(name).hasMatch(),
                         qPrintable(name));
            }
            return;
        }
        const DownloadRow &row = m_download.value(fault);
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, DOWNLOAD_BOUND, &why), qPrintable(why));
        QCOMPARE(row.boxes.size(), 2);
        const bool success = icon == QMessageBox::Information;
        QStringList texts;
        for (const testsupport::CaughtBox &box : row.boxes) {
            QCOMPARE(int(box.icon), icon);
            QCOMPARE(box.title, title);
            texts << box.text;
            if (cut)
                QVERIFY2(cut_text(box.text, text, 30) || box.text == text, qPrintable(box.text));
            else if (!success)
                QCOMPARE(box.text, text);
        }
        // An earlier file is never replaced.
        QCOMPARE(row.kept_after, earlier_download(download_name(fault, false)));
        if (success) {
            // A success puts the whole file under the name, or beside an earlier file under
            // the next free name, and the box says which.
            texts.sort();
            QCOMPARE(texts, (QStringList{text + download_name(fault, true),
                                         text + next_free_name(download_name(fault, false))}));
            QVERIFY2(row.beside_kept == row.served, qPrintable(QStringLiteral("%1 bytes under the name, %2 served")
                                                                   .arg(row.beside_kept.size()).arg(row.served.size())));
            QVERIFY(row.fresh_exists);
            QVERIFY(row.fresh_after == row.served);
        } else {
            QVERIFY2(!row.fresh_exists, "a failed download left a file under its final name");
            QVERIFY2(row.beside_kept.isNull(), "a failed download left a file under the next free name");
        }
        record("download", fault,
               QStringLiteral("%1 \"%2\"; %3").arg(row.boxes.first().title, one_line(row.boxes.first().text, 50),
                                                  success ? QStringLiteral("the whole file under its name, or the next free one")
                                                          : QStringLiteral("earlier file untouched, no new file under the name")),
               row.elapsed_ms, DOWNLOAD_BOUND);
    }

    // ---------------------------------------------------------------- the feedback form

    void feedback_form_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");           // "text" is the beginning; the client's text follows, cut at 50
        QTest::addColumn<bool>("failure_line");  // "反馈提交失败！" follows the box
        add_rows([](QTestData &row, Fault fault) {
            const int critical = QMessageBox::Critical;
            const QString failed = QStringLiteral("提交失败");
            switch (fault) {
            case Fault::Refused:
            case Fault::ResetMidBody:  // the connection breaks
            case Fault::ShortBody:     // the connection closes before the answer is whole
                row << critical << failed << QStringLiteral("❌ 无法连接服务器") << false << true;
                break;
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
            case Fault::StallMidBody:  // 10 s without data
                row << critical << failed << QStringLiteral("❌ 连接超时") << false << true;
                break;
            case Fault::RedirectLoop:
                row << critical << failed << QStringLiteral("❌ 未知错误: ") << true << true;
                break;
            case Fault::GzipBomb:
            case Fault::EndlessBody:
                row << critical << failed << QStringLiteral("❌ 未知错误: 回答超过 1 MB 的上限") << false << true;
                break;
            case Fault::NotFound:
                row << critical << failed << QStringLiteral("❌ 服务器错误: 404") << false << false;
                break;
            case Fault::ServerError:
                row << critical << failed << QStringLiteral("❌ 服务器错误: 500") << false << false;
                break;
            case Fault::Garbage:
                row << critical << failed << QStringLiteral("❌ 服务器返回格式错误") << false << true;
                break;
            default:
                row << int(QMessageBox::Information) << QStringLiteral("提交成功")
                    << QStringLiteral("✅ 感谢您的建议！") << false << false;
                break;
            }
        });
        add_afterwards_row([](QTestData &row) { row << 0 << QString() << QString() << false << false; });
    }

    void feedback_form()
    {
        QFETCH(Fault, fault);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        QFETCH(bool, failure_line);
        if (!m_feedback_ran)
            run_feedback_batch();
        if (fault == Fault::Afterwards) {
            check_leftovers(m_feedback_left);
            return;
        }
        const FeedbackRow &row = m_feedback.value(fault);
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, FEEDBACK_BOUND, &why), qPrintable(why));
        QCOMPARE(row.boxes.size(), 1);
        const testsupport::CaughtBox &box = row.boxes.first();
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.title, title);
        if (cut)
            QVERIFY2(cut_text(box.text, text, 50), qPrintable(box.text));
        else
            QCOMPARE(box.text, text);
        QCOMPARE(row.lines.contains(QStringLiteral("反馈提交失败！")), failure_line);
        const bool success = icon == QMessageBox::Information;
        QCOMPARE(row.contact_after.isEmpty(), success);
        QCOMPARE(row.content_after.isEmpty(), success);
        record("feedback form", fault,
               QStringLiteral("%1 \"%2\"%3").arg(box.title, one_line(box.text, 60),
                                                 failure_line ? QStringLiteral(", line \"反馈提交失败！\"") : QString()),
               row.elapsed_ms, FEEDBACK_BOUND);
    }

    // ---------------------------------------------------------------- the media probe

    void media_probe_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("errors");  // duration_error's text, one of these; none: success
        add_rows([](QTestData &row, Fault fault) {
            // ffprobe gives up by itself, and under "-v quiet" says nothing on stderr.
            const QString failed = QStringLiteral("获取视频信息失败: ffprobe执行失败: ");
            switch (fault) {
            case Fault::NeverAnswers:
            case Fault::StallBeforeHeaders:
            case Fault::StallMidBody:
                row << QStringList{QStringLiteral("ffprobe命令超时")};
                break;
            case Fault::ResetMidBody:
            case Fault::ShortBody:
                // ffprobe asks again a few times, then either fails or prints what the few bytes
                // said, which has no duration: both are a failure report.
                row << QStringList{failed, QStringLiteral("获取视频信息失败: 获取到的视频时长为0或无效")};
                break;
            case Fault::InflatingGzip:
                row << QStringList();
                break;
            default:
                row << QStringList{failed};
                break;
            }
        }, false);
        add_afterwards_row([](QTestData &row) { row << QStringList(); });
    }

    void media_probe()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, errors);
        if (!m_probe_ran)
            run_probe_batch();
        if (fault == Fault::Afterwards) {
            check_leftovers(m_probe_left);
            return;
        }
        const ProbeRow &row = m_probe.value(fault);
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, PROBE_BOUND, &why), qPrintable(why));
        QCOMPARE(row.loaded + row.errors, 1);  // exactly one report
        if (errors.isEmpty()) {
            QCOMPARE(row.loaded, 1);
            QVERIFY2(qAbs(row.duration - 2.0) < 0.1, qPrintable(QString::number(row.duration)));
        } else {
            QVERIFY2(errors.contains(row.error), qPrintable(row.error));
        }
        record("media probe", fault,
               row.loaded ? QStringLiteral("duration_loaded(%1 s, %2 fps)").arg(row.duration, 0, 'f', 2).arg(row.rate, 0, 'f', 2)
                          : QStringLiteral("duration_error \"%1\"").arg(row.error),
               row.elapsed_ms, PROBE_BOUND);
    }

    // ---------------------------------------------------------------- the media engine

    void media_engine_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");  // the beginning of playback_error's text; empty: none
        QTest::addColumn<bool>("started");   // the first picture arrived
        QTest::addColumn<bool>("ended");     // playback_ended came
        add_rows([](QTestData &row, Fault fault) {
            const QString open_failed = QStringLiteral("播放错误: 无法打开视频: ");
            switch (fault) {
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
            case Fault::ShortBody:
                row << QStringLiteral("播放错误: 视频读取中断: ") << true << false;
                break;
            case Fault::InflatingGzip:
                row << QString() << true << true;
                break;
            default:
                row << open_failed << false << false;
                break;
            }
        }, false);
        add_afterwards_row([](QTestData &row) { row << QString() << false << false; });
    }

    void media_engine()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        QFETCH(bool, started);
        QFETCH(bool, ended);
        if (!m_engine_ran)
            run_engine_batch();
        if (fault == Fault::Afterwards) {
            check_leftovers(m_engine_left);
            return;
        }
        const EngineRow &row = m_engine.value(fault);
        const QString seen = QStringLiteral("started %1, %2 frames, ended %3, errors [%4]")
                                 .arg(row.started).arg(row.frames).arg(row.ended).arg(row.errors.join(QLatin1Char('/')));
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, ENGINE_BOUND, &why), qPrintable(why + QStringLiteral("; ") + seen));
        QVERIFY2((row.started == 1) == started, qPrintable(seen));
        QVERIFY2((row.ended > 0) == ended, qPrintable(seen));
        if (error.isEmpty()) {
            QVERIFY2(row.errors.isEmpty(), qPrintable(seen));
        } else {
            QVERIFY2(row.errors.size() == 1 && row.errors.first().startsWith(error), qPrintable(seen));
        }
        record("media engine", fault,
               (row.errors.isEmpty() ? QString() : QStringLiteral("playback_error \"%1\"").arg(one_line(row.errors.first(), 70)))
                   + (row.started ? QStringLiteral("%1after %2 frames").arg(row.errors.isEmpty() ? QString() : QStringLiteral(" ")).arg(row.frames) : QString())
                   + (row.ended ? QStringLiteral(", playback_ended") : QString()),
               row.elapsed_ms, ENGINE_BOUND);
    }
};

QTEST_MAIN(FaultMatrixTest)
#include "test_fault_matrix.moc"
