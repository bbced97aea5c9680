#pragma once

// What the parts of the fault matrix share: the faults a server can commit, how each bends a
// sound answer, the bounds a consumer's wait is held to, what a batch leaves behind, and the
// batch itself. The consumers, their batches and their expectations stay in the test files
// (test_fault_matrix_*.cpp).
//
// Stalls wait for the real time-outs (10 s, 15 s, 30 s): no row uses a shortened one. So that the
// matrix takes a few minutes, the rows of one consumer run together wherever the consumer allows
// it, and the parts run side by side as executables of their own. Each consumer's first row runs
// its whole batch (FaultBatch); every row then checks its own result, and a last row per consumer
// checks what the batch left behind.
#include <functional>
#include <utility>

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/fault_server.h"
#include "support/process_census.h"
#include "support/stdout_capture.h"

class QTestData;

namespace testsupport {
namespace fault_matrix {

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

inline uint qHash(Fault fault, uint seed = 0)
{
    return ::qHash(int(fault), seed);
}

struct FaultSpec {
    Fault fault;
    const char *name;
    bool waits_for_time_out;  // the consumer can only give up when its time-out runs out
    bool hostile = false;     // met only by the consumers that read a body into memory
};

extern const QList<FaultSpec> FAULTS;
extern const char AFTERWARDS_ROW[];

QString fault_name(Fault fault);
bool waits_for_time_out(Fault fault);

// How long a consumer may take: its own time-out plus a margin for a loaded two-core machine;
// and, for a stall, how long it must hold out before it gives up (0: not checked): the time-out
// less 100 ms of measuring noise, so a timer that fires early (a coarse QTimer may, by 5 %) shows.
struct Bound {
    int time_out_ms;
    int margin_ms;
    int give_up_ms;
    constexpr int limit() const { return time_out_ms + margin_ms; }
};

// The wait of a row: within the consumer's time-out plus the margin, and for a stall no
// shorter than the time-out itself (a consumer must not give up early either).
bool wait_fits(Fault fault, qint64 elapsed_ms, const Bound &bound, QString *why);

// What a sound server would send for a resource, and how each fault bends it.
struct Resource {
    QByteArray good;        // the whole answer body; the mid-body faults cut it
    QByteArray inflating;   // sent with "Content-Encoding: gzip"; inflates to >= 100x its coding
    qint64 cut_after = -1;  // body bytes before a mid-body stall, reset or cut; -1: half
    HeaderList headers;
};

// Neither JSON, nor UTF-8, nor GBK, nor a picture, nor media: words between bytes that no
// decoder takes (0xFF and 0xFE never occur in UTF-8 and lead no GBK pair; 0xC0 0x80 is an
// overlong form). A decoder that drops what it cannot read keeps exactly the words.
QByteArray garbage();
QString garbage_words();

bool inflates_a_hundredfold(const QByteArray &body);
// `head` followed by as many copies of `unit` as it takes to inflate a hundredfold.
QByteArray inflating(const QByteArray &head, const QByteArray &unit);
// An MP4 file with a "free" box of zeros at its end, which players skip: the same clip, made to
// inflate a hundredfold under gzip.
QByteArray inflating_clip(const QByteArray &clip);
// Where the "moov" box of a fast-start MP4 begins: the index that a reader needs before anything
// else. Cutting just after its first bytes makes the reader meet the fault before it knows even
// the duration (ffprobe reports what a partial index already says, so a later cut can pass).
qint64 moov_start(const QByteArray &clip);
// A picture of one colour with a white quarter, so that a picture that arrives is told from a
// blank one.
QByteArray picture(const char *format, const QSize &size, const QColor &colour);
// A picture in an uncompressed format, which gzip shrinks more than a hundredfold.
QByteArray inflating_picture(const QColor &colour);

// Points `key` (a path, or a path with its query) at the fault and returns the address to ask.
QString serve(FaultServer &server, Fault fault, const QByteArray &key, const Resource &resource);

// Runs the event loop until `done` holds or the time is up; true when it holds.
bool wait_until(const std::function<bool()> &done, int timeout_ms);

QString one_line(QString text, int limit = 90);
// The program's own lines among those captured (QtTest reports Qt's warnings there too).
QStringList program_lines(const StdoutCapture &capture);
QStringList lines_starting(const QStringList &lines, const QString &prefix);
// A failure text of the shape "{prefix}{the error's own text, at most `cut` characters}".
bool cut_text(const QString &text, const QString &prefix, int cut);
QByteArray file_bytes(const QString &path);

// What a batch left behind once everything in it had ended.
struct Leftovers {
    QString threads;
    QString children;
    int background_work = 0;
    bool ran = false;
};

// Waits (generously: a thread's exit is not instant) until no thread newer than the census and
// no child process is left, and says what was still there when the wait ran out.
Leftovers take_leftovers(const ThreadCensus &census);
// The afterwards row's check; a failure is reported by QtTest in the calling row.
void check_leftovers(const Leftovers &left);

// One consumer's batch: every fault's row, worked out together by `run` when the first row asks
// (under a thread census taken just before it), and what the batch left behind once it ended.
template <typename Row>
class FaultBatch {
public:
    using Rows = QHash<Fault, Row>;

    explicit FaultBatch(std::function<void(Rows &)> run) : m_run(std::move(run)) {}

    // The fault's row, after the batch has run; null for the afterwards row, which checks
    // leftovers() instead.
    const Row *row(Fault fault)
    {
        if (!m_left.ran) {
            const ThreadCensus census;
            m_run(m_rows);
            m_left = take_leftovers(census);
        }
        return fault == Fault::Afterwards ? nullptr : &m_rows[fault];
    }

    const Leftovers &leftovers() const { return m_left; }

private:
    std::function<void(Rows &)> m_run;
    Rows m_rows;
    Leftovers m_left;
};

// The cache a window is built from, so that building it asks nothing of the network but the
// poster (whose address is given).
void fill_window_cache(const QString &poster_url);

// The part of the matrix in one executable: its rows, the table of outcomes it prints and keeps
// as <build>/tests/fault_matrix_<part>_outcomes.md, and a home folder of its own with a Desktop.
class MatrixTest : public QObject {
public:
    explicit MatrixTest(const char *part) : m_part(QString::fromLatin1(part)) {}

protected:
    // For initTestCase: the home folder, and Qt's own process-wide network threads started
    // before any census.
    void prepare();
    // For cleanupTestCase.
    void write_table() const;

    // A row per fault (`hostile`: with the hostile answers); `columns` adds the expectations.
    void add_rows(const std::function<void(QTestData &, Fault)> &columns, bool hostile = true) const;
    void add_afterwards_row(const std::function<void(QTestData &)> &fill) const;
    void record(const char *consumer, Fault fault, const QString &outcome, qint64 elapsed_ms, const Bound &bound);

    QString desktop() const { return m_home.path() + QStringLiteral("/Desktop"); }

private:
    // One line of the printed outcome table.
    struct TableRow {
        QString consumer;
        QString fault;
        QString outcome;
        qint64 elapsed_ms = -1;
        int bound_ms = 0;
    };

    QString m_part;
    QTemporaryDir m_home;
    QList<TableRow> m_table;
};

}  // namespace fault_matrix
}  // namespace testsupport

Q_DECLARE_METATYPE(testsupport::fault_matrix::Fault)
