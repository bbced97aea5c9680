/*
 * Holds what the fault matrix shares. A table of faults gives each a name and says whether a
 * consumer must wait out its own time-out, and builders make the answer bodies: garbage, bodies
 * that gzip shrinks a hundredfold, pictures and padded MP4 clips. serve() turns a fault into a
 * FaultServer route for one key, and wait_fits() and the leftover functions judge a consumer
 * afterwards. MatrixTest ties these to QtTest: prepare() sets HOME and starts Qt's network
 * threads, add_rows() makes one data row per FaultSpec, record() collects outcomes, and
 * write_table() prints and saves them at the end.
 */
#include "support/fault_matrix.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QtTest>

#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "support/image_bytes.h"
#include "support/test_env.h"

namespace testsupport {
namespace fault_matrix {

// add_rows() makes its rows in this order. The third field is true only for the three stalls,
// where an early give-up is a failure. The fourth field marks the two hostile answers that
// add_rows() skips when asked to.
const QList<FaultSpec> FAULTS = {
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

// fault_name() also falls back to this text, so the afterwards row is recorded under the same name
// it is listed with.
const char AFTERWARDS_ROW[] = "afterwards: no thread, child process or connection left";

QString fault_name(Fault fault)
{
    for (const FaultSpec &spec : FAULTS) {
        if (spec.fault == fault)
            return QString::fromLatin1(spec.name);
    }
    // Afterwards is the only value of the enum that is not in FAULTS, so it is the one that
    // reaches this line.
    return QString::fromLatin1(AFTERWARDS_ROW);
}

bool waits_for_time_out(Fault fault)
{
    for (const FaultSpec &spec : FAULTS) {
        if (spec.fault == fault)
            return spec.waits_for_time_out;
    }
    // The afterwards row, and anything not in the table, is never held to a minimum wait.
    return false;
}

// The checks run in order. For example, with Bound{10000, 5000, 9900} the limit is 15000: -1 fails
// as no outcome, 16000 fails as too long, 9000 for a stall fails as too early, and 12000 passes.
bool wait_fits(Fault fault, qint64 elapsed_ms, const Bound &bound, QString *why)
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
    // A give_up_ms of 0 never trips this check, since elapsed_ms is not negative by this point.
    if (waits_for_time_out(fault) && elapsed_ms < bound.give_up_ms) {
        *why = QStringLiteral("gave up after %1 ms, before the %2 ms time-out").arg(elapsed_ms).arg(bound.time_out_ms);
        return false;
    }
    return true;
}

QByteArray garbage()
{
    QByteArray bytes;
    // Each of the 300 rounds gives a word, a space and four undecodable bytes.
    for (int i = 0; i < 300; ++i)
        bytes += "garbage-" + QByteArray::number(i) + " \xff\xc0\x80\xfe";
    return bytes;
}

QString garbage_words()
{
    QString text;
    // These are the same words as garbage() without its raw bytes, down to the trailing space:
    // what a decoder that drops unreadable bytes leaves.
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("garbage-%1 ").arg(i);
    return text;
}

bool inflates_a_hundredfold(const QByteArray &body)
{
    // The body's gzip coding, times 100, must not exceed the body itself. For example, a
    // 1,000,000-byte body passes only if it codes to 10,000 bytes or fewer.
    return testsupport::gzip_compress(body).size() * 100 <= body.size();
}

QByteArray inflating(const QByteArray &head, const QByteArray &unit)
{
    // A first guess at the copy count. With a 10-byte head and a 5-byte unit it is 100 × 15 / 5 =
    // 300 copies.
    int copies = std::max(1, int(100 * (head.size() + unit.size()) / unit.size()));
    QByteArray body;
    // The copy count doubles until the ratio holds, so the body grows geometrically instead of one
    // copy at a time.
    do {
        body = head + unit.repeated(copies);
        copies *= 2;
    } while (!inflates_a_hundredfold(body));
    return body;
}

QByteArray inflating_clip(const QByteArray &clip)
{
    // The zeros start at 100 times the clip. A 20,000-byte clip gets 2,000,000 zeros, and the box
    // size written below is 2,000,008, since it counts its own 8-byte header.
    qint64 zeros = 100LL * clip.size();
    QByteArray body;
    do {
        QByteArray box(8, '\0');
        const quint32 size = quint32(zeros + 8);
        // Box sizes are 32-bit big-endian, so the size is written most significant byte first.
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

qint64 moov_start(const QByteArray &clip)
{
    qint64 offset = 0;
    // The walk goes over the top-level boxes only, stepping by each box's own size.
    while (offset + 8 <= clip.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(clip.constData() + offset);
        const qint64 size = (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
        if (clip.mid(int(offset + 4), 4) == "moov")
            return offset;
        // A size below 8 would not move past the box header, so the walk ends there with -1.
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
    return image_bytes(image, format);
}

QByteArray inflating_picture(const QColor &colour)
{
    // 1200×900 RGB pixels of two colours in an uncompressed format leave gzip long runs to shrink.
    return picture("BMP", QSize(1200, 900), colour);
}

QString serve(FaultServer &server, Fault fault, const QByteArray &key, const Resource &resource)
{
    // A refused connection needs no route: the address points at a port with no listener.
    if (fault == Fault::Refused)
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FaultServer::closed_port()).arg(QString::fromLatin1(key));
    // Every other fault starts from the sound answer, and the cases below change only what that
    // fault needs.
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
        // The loop answer is built from a fresh Route, so the resource's body and headers are
        // dropped.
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
        // The bomb is built once per process and reused by every row: 3 GiB of zeros in two layers
        // of gzip.
        static const QByteArray bomb = testsupport::gzip_of_zeros(qint64(3) << 30, 2);
        route.body = bomb;
        // The header names both layers, so a client that follows it inflates twice.
        route.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip, gzip")));
        break;
    }
    case Fault::EndlessBody:
        route.kind = Route::Endless;
        // An Endless route sends this 64 KiB piece again and again until the client stops reading.
        route.body = QByteArray(64 * 1024, ' ');
        break;
    default:
        break;
    }
    // A later call with the same key replaces this route.
    server.set_route(key, route);
    return server.url(QString::fromLatin1(key));
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    // QTest::qWait keeps the event loop running between polls, so queued replies and signals are
    // handled.
    while (!done()) {
        // done() is asked once more at the deadline, so a condition that came true during the last
        // 10 ms still counts.
        if (deadline.hasExpired())
            return done();
        QTest::qWait(10);
    }
    return true;
}

QString one_line(QString text, int limit)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // For example, a 100-character text with the default limit keeps 90 characters and adds an
    // ellipsis.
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

bool cut_text(const QString &text, const QString &prefix, int cut)
{
    if (!text.startsWith(prefix))
        return false;
    const QString rest = text.mid(prefix.size());
    // The length is counted in code points, not UTF-16 units. With cut 5 and the prefix "error: ",
    // a rest of 5 characters passes, while an empty rest or one of 6 fails.
    return !rest.isEmpty() && rest.toUcs4().size() <= cut;
}

Leftovers take_leftovers(const ThreadCensus &census)
{
    Leftovers left;
    // ran is set as soon as the batch is over; check_leftovers() fails when a row reaches it
    // without that.
    left.ran = true;
    // Qt's global pool (smooth scaling and image conversion use it) keeps idle threads for
    // 30 s; they are Qt's, not a leak, so they are let go before the count.
    QThreadPool::globalInstance()->waitForDone(10000);
    // The result of the wait is not needed: the descriptions taken next say what was still there
    // when it ended.
    wait_until([&] {
        return census.newcomers().isEmpty() && testsupport::child_processes().isEmpty()
            && background_work::running().load() == 0;
    }, 15000);
    left.threads = ThreadCensus::describe(census.newcomers());
    left.children = testsupport::describe(testsupport::child_processes());
    left.background_work = background_work::running().load();
    return left;
}

void check_leftovers(const Leftovers &left)
{
    // On failure, QVERIFY2 and QCOMPARE return from this function, so only the first unmet check
    // is reported for the row.
    QVERIFY2(left.ran, "the consumer's batch did not run");
    QVERIFY2(left.threads.isEmpty(), qPrintable(QStringLiteral("threads left running: ") + left.threads));
    QVERIFY2(left.children.isEmpty(), qPrintable(QStringLiteral("child processes left: ") + left.children));
    QCOMPARE(left.background_work, 0);
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    // A file that is missing and a file that is empty both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

// The three nav entries share one minimal SVG icon and differ only in their section.
const NavItemList MATRIX_NAV = {
    {QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), sections::HOME},
    {QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), sections::PLAYER},
    {QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), sections::FEEDBACK},
};

}  // namespace

void fill_window_cache(const QString &poster_url)
{
    CacheManager &cache = cache_manager();
    // The cache is cleared first, so nothing from an earlier window's rows is left in it.
    cache.clear();
    cache.set_nav_items(MATRIX_NAV);
    cache.set_tool_data(sections::HOME, {});
    cache.set_notice(QStringLiteral("矩阵测试公告"));
    cache.set_contact_url(QString());
    cache.set_poster_url(poster_url);
}

// ------------------------------------------------------------------ MatrixTest

void MatrixTest::prepare()
{
    QVERIFY(m_home.isValid());
    // QDir::homePath() reads HOME; the comparison on the next line proves the change took effect.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QCOMPARE(QDir::homePath(), m_home.path());
    // mkdir() fails if Desktop already exists, so this also shows that the home folder starts
    // empty.
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("Desktop")));
    cache_manager().clear();

    // The network access manager starts process-wide threads of Qt's own on its first use
    // (the bearer thread and its D-Bus connection) that live as long as the process. They
    // are started here, before any census, so that only what a fault leaves counts.
    {
        QNetworkAccessManager manager;
        // A request to a closed port fails quickly without any server, yet still makes the manager
        // start its threads.
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FaultServer::closed_port()))));
        QVERIFY(wait_until([reply] { return reply->isFinished(); }, 10000));
        // The reply is deleted here, before the manager it belongs to goes out of scope.
        delete reply;
    }
}

void MatrixTest::write_table() const
{
    // The table of outcomes, for the record.
    QString table = QStringLiteral("| consumer | fault | outcome | wait (ms) | bound (ms) |\n|---|---|---|---|---|\n");
    // A '|' in an outcome is escaped, so that it does not split the Markdown row.
    for (const TableRow &row : m_table) {
        table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 |\n")
                     .arg(row.consumer, row.fault, QString(row.outcome).replace(QLatin1Char('|'), QStringLiteral("\\|")))
                     .arg(row.elapsed_ms)
                     .arg(row.bound_ms);
    }
    // Each part writes its own file, so executables that run side by side do not overwrite one
    // another. If the file cannot be opened, only the log gets the table.
    QFile file(testsupport::binary_dir() + QStringLiteral("/tests/fault_matrix_%1_outcomes.md").arg(m_part));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(table.toUtf8());
    for (const QString &line : table.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        qInfo().noquote() << line;
}

void MatrixTest::add_rows(const std::function<void(QTestData &, Fault)> &columns, bool hostile) const
{
    for (const FaultSpec &spec : FAULTS) {
        // With hostile false, the rows for GzipBomb and EndlessBody are left out. Each row is
        // named after its spec and carries the fault as its first column.
        if (hostile || !spec.hostile)
            columns(QTest::newRow(spec.name) << spec.fault, spec.fault);
    }
}

void MatrixTest::add_afterwards_row(const std::function<void(QTestData &)> &fill) const
{
    fill(QTest::newRow(AFTERWARDS_ROW) << Fault::Afterwards);
}

void MatrixTest::record(const char *consumer, Fault fault, const QString &outcome, qint64 elapsed_ms, const Bound &bound)
{
    // The table keeps bound.limit(), the time-out plus the margin, as the bound that was applied.
    m_table.append({QString::fromLatin1(consumer), fault_name(fault), outcome, elapsed_ms, bound.limit()});
}

}  // namespace fault_matrix
}  // namespace testsupport
