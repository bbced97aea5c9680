// The fault matrix (see support/fault_matrix.h) for the player's two readers of the network: the
// media probe (ffprobe as a child process) and the media engine behind the playback worker, each
// fault's row on a thread of its own, all at the same time, against a generated clip.
#include <algorithm>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "support/clip_factory.h"
#include "support/fault_matrix.h"
#include "video/video_duration_thread.h"
#include "video/video_player_thread.h"

using namespace testsupport::fault_matrix;
using testsupport::FaultServer;

namespace {

// One probe's reports for one fault. The two counters let media_probe demand exactly one report in
// all, and the value fields keep whatever the last report carried. elapsed_ms is the time in
// milliseconds from the batch's common start to the first report, and it stays -1 if no report
// came.
struct ProbeRow {
    int loaded = 0;
    int errors = 0;
    QString error;
    double duration = 0.0;
    double rate = 0.0;
    qint64 elapsed_ms = -1;
};

// The playback worker's signals for one fault, counted rather than flagged, so that a repeated
// playback_started or a second error shows up. first_frame_ms is taken at playback_started.
// elapsed_ms is taken when the thread finishes, and it stays -1 if the thread never did within the
// wait.
struct EngineRow {
    int started = 0;
    int ended = 0;
    int frames = 0;
    QStringList errors;
    qint64 elapsed_ms = -1;
    qint64 first_frame_ms = -1;
};

}  // namespace

class FaultMatrixMediaTest : public MatrixTest {
    Q_OBJECT

public:
    FaultMatrixMediaTest() : MatrixTest("media") {}

private:
    // m_media_dir holds the generated clip file for the whole run. m_clip is that file's bytes,
    // read once in initTestCase and served by every fault's resource in both batches.
    QTemporaryDir m_media_dir;
    QByteArray m_clip;
    // Each batch is handed the function that fills one row per fault. The slots below read the
    // filled rows through row(fault) and leftovers().
    FaultBatch<ProbeRow> m_probe{[this](auto &rows) { run_probe_batch(rows); }};
    FaultBatch<EngineRow> m_engine{[this](auto &rows) { run_engine_batch(rows); }};

    // The probe is held to the probe thread's own TIMEOUT_MS. The other two numbers go to Bound as
    // they stand.
    static constexpr Bound PROBE_BOUND{VideoDurationThread::TIMEOUT_MS, 5000, VideoDurationThread::TIMEOUT_MS - 100};
    // The worker's limit is on the first picture; a silent server ends sooner, by the engine's
    // own network time-out, which is the engine's business (not checked from below).
    static constexpr Bound ENGINE_BOUND{int(VideoPlayerThread::FIRST_FRAME_LIMIT_S * 1000), 10000, 0};

    // ------------------------------------------------------------------------ the batches

    template <typename Row>
    void record_elapsed(Row *row, const QElapsedTimer &clock)
    {
        // Only the first report sets the time, so a late second report cannot move elapsed_ms.
        // media_probe catches that second report through the counters instead.
        if (row->elapsed_ms < 0)
            row->elapsed_ms = clock.elapsed();
    }

    // Builds one probe per non-hostile fault against one shared FaultServer and wires both of its
    // signals to that fault's row. It then starts all the probes together, waits for all of them,
    // and stops any that are still running.
    void run_probe_batch(QHash<Fault, ProbeRow> &rows)
    {
        FaultServer server;
        Resource resource;
        resource.good = m_clip;
        resource.inflating = inflating_clip(m_clip);
        // A cut body stops 16 bytes past the offset that moov_start finds in the clip;
        // initTestCase checks that this offset is positive.
        resource.cut_after = moov_start(m_clip) + 16;
        resource.headers = {{"Content-Type", "video/mp4"}};
        QElapsedTimer clock;
        std::vector<std::unique_ptr<VideoDurationThread>> probes;
        for (const FaultSpec &spec : FAULTS) {
            // Hostile faults get no probe and no row in this batch.
            if (spec.hostile)
                continue;
            // The fault's number in the path gives each fault its own resource on the shared
            // server; for example, fault 3 is served at "/probe/3.mp4".
            const QByteArray path = "/probe/" + QByteArray::number(int(spec.fault)) + ".mp4";
            auto probe = std::make_unique<VideoDurationThread>(serve(server, spec.fault, path, resource));
            ProbeRow *row = &rows[spec.fault];
            // The signals are emitted from each probe's own thread. With this as the context
            // object they are queued to the test's thread, so the rows are touched only there. The
            // clock is captured by reference, which is why the queued calls must run before this
            // function returns.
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
        // The clock starts only after every probe is built and wired, so all elapsed times count
        // from one common start and not from construction.
        clock.start();
        for (const auto &probe : probes)
            probe->start();
        // Waits until every probe thread has finished, for at most the probe limit plus 2 s of
        // slack.
        wait_until([&] {
            return std::all_of(probes.begin(), probes.end(), [](const auto &p) { return p->isFinished(); });
        }, PROBE_BOUND.limit() + 2000);
        for (const auto &probe : probes) {
            // A probe still running after the wait is cancelled and joined, so that its unique_ptr
            // can be destroyed while the thread is not running.
            if (!probe->isFinished()) {
                probe->cancel();
                probe->wait();
            }
        }
        QTest::qWait(50);  // the last queued reports
        probes.clear();
    }

    // Follows the same pattern as run_probe_batch, but with playback workers. No cut_after is set
    // here, so a short body ends wherever the fault server cuts it.
    void run_engine_batch(QHash<Fault, EngineRow> &rows)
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
            // first_frame_ms is overwritten by each playback_started, and media_engine requires
            // started == 1 for rows that expect a picture.
            EngineRow *row = &rows[spec.fault];
            connect(worker.get(), &VideoPlayerThread::playback_started, this, [row, &clock] {
                ++row->started;
                row->first_frame_ms = clock.elapsed();
            });
            connect(worker.get(), &VideoPlayerThread::frame_ready, this, [row] { ++row->frames; });
            connect(worker.get(), &VideoPlayerThread::playback_ended, this, [row] { ++row->ended; });
            connect(worker.get(), &VideoPlayerThread::playback_error, this,
                    [row](const QString &text) { row->errors << text; });
            // The time is taken when the thread ends rather than at the first report, because a
            // worker can report frames and then an error before it stops.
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
            // A worker still running after the wait is asked to stop before the vector destroys
            // it.
            if (!worker->isFinished())
                worker->stop();
        }
        QTest::qWait(50);
        workers.clear();
    }

private slots:
    // Generates a 2-second clip, then checks the two things the batches rely on: a moov offset to
    // cut after, and an inflating variant that grows at least a hundredfold.
    void initTestCase()
    {
        prepare();
        testsupport::ClipSpec spec;
        spec.seconds = 2.0;
        QString error;
        const QString clip = testsupport::make_clip(m_media_dir.path(), spec, &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        m_clip = file_bytes(clip);
        // cut_after in run_probe_batch is derived from this offset, so it must exist.
        QVERIFY(moov_start(m_clip) > 0);
        QVERIFY(inflates_a_hundredfold(inflating_clip(m_clip)));
    }

    void cleanupTestCase() { write_table(); }

    // ---------------------------------------------------------------- the media probe

    void media_probe_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("errors");  // duration_error's text, one of these; none: success
        add_rows([](QTestData &row, Fault fault) {
            // ffprobe gives up by itself, and under "-v quiet" says nothing on stderr.
            const QString failed = QStringLiteral("获取视频信息失败: ffprobe执行失败: ");
            // Maps each fault to the duration_error texts that are allowed for it. An empty list
            // means the probe must succeed.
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
                // The clip arrives whole, only compressed, so success is expected.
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
        // When the batch holds no row for this fault, the slot checks the batch's leftovers
        // instead.
        const ProbeRow *found = m_probe.row(fault);
        if (!found)
            return check_leftovers(m_probe.leftovers());
        const ProbeRow &row = *found;
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, PROBE_BOUND, &why), qPrintable(why));
        QCOMPARE(row.loaded + row.errors, 1);  // exactly one report
        if (errors.isEmpty()) {
            QCOMPARE(row.loaded, 1);
            // The generated clip is 2.0 s long, so a duration of 1.96 passes and 1.8 fails.
            QVERIFY2(qAbs(row.duration - 2.0) < 0.1, qPrintable(QString::number(row.duration)));
        } else {
            // The error text must equal one of the listed texts exactly, not merely begin with it.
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
            // Maps each fault to three expectations: the start of the playback_error text, whether
            // the first picture arrives, and whether playback ends.
            switch (fault) {
            case Fault::StallMidBody:
            case Fault::ResetMidBody:
            case Fault::ShortBody:
                // The start of the clip has already come through, so the first picture arrives.
                // The read then breaks, so playback never ends.
                row << QStringLiteral("播放错误: 视频读取中断: ") << true << false;
                break;
            case Fault::InflatingGzip:
                row << QString() << true << true;
                break;
            default:
                // The remaining faults fail at the open step, which means no picture arrives and
                // playback never ends.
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
        const EngineRow *found = m_engine.row(fault);
        if (!found)
            return check_leftovers(m_engine.leftovers());
        const EngineRow &row = *found;
        // Builds a summary for failure messages, for example "started 1, 12 frames, ended 0,
        // errors [...]".
        const QString seen = QStringLiteral("started %1, %2 frames, ended %3, errors [%4]")
                                 .arg(row.started).arg(row.frames).arg(row.ended).arg(row.errors.join(QLatin1Char('/')));
        QString why;
        QVERIFY2(wait_fits(fault, row.elapsed_ms, ENGINE_BOUND, &why), qPrintable(why + QStringLiteral("; ") + seen));
        // started must be exactly 1 when a picture is expected, so two playback_started signals
        // fail the check as well.
        QVERIFY2((row.started == 1) == started, qPrintable(seen));
        QVERIFY2((row.ended > 0) == ended, qPrintable(seen));
        if (error.isEmpty()) {
            QVERIFY2(row.errors.isEmpty(), qPrintable(seen));
        } else {
            // There must be exactly one error, and it must begin with the expected prefix; the
            // rest of the text comes from the engine.
            QVERIFY2(row.errors.size() == 1 && row.errors.first().startsWith(error), qPrintable(seen));
        }
        // The table row holds the error text on one line, cut at 70 characters, followed by the
        // frame count if playback started and a note if it ended.
        record("media engine", fault,
               (row.errors.isEmpty() ? QString() : QStringLiteral("playback_error \"%1\"").arg(one_line(row.errors.first(), 70)))
                   + (row.started ? QStringLiteral("%1after %2 frames").arg(row.errors.isEmpty() ? QString() : QStringLiteral(" ")).arg(row.frames) : QString())
                   + (row.ended ? QStringLiteral(", playback_ended") : QString()),
               row.elapsed_ms, ENGINE_BOUND);
    }
};

QTEST_MAIN(FaultMatrixMediaTest)
#include "test_fault_matrix_media.moc"
