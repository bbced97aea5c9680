// The playback worker. A scripted engine stands in for the FFmpeg player where the worker's
// own logic needs outcomes the real player cannot be made to give on demand (no picture for
// 30 s, an open that blocks until released, exact pacing against a virtual clock); one case
// plays a real clip through the real engine.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QTemporaryDir>
#include <QtTest>

#include "support/stderr_log.h"
#include "support/clip_factory.h"
#include "support/fault_server.h"
#include "support/stdout_capture.h"
#include "media/media_engine.h"
#include "video/video_player_thread.h"

using video::FrameFetch;
using video::MediaPlayback;

namespace {

// Only handed to the worker and printed. The scripted openers ignore it, so nothing ever connects
// to this address.
const QString URL = QStringLiteral("http://127.0.0.1:9/v.mp4");

// Builds a 4 by 2 picture at 3 bytes per pixel: 4 times 3 gives 12 bytes a line, and 2 lines give
// the 24 bytes filled here.
video::VideoFrame small_frame()
{
    video::VideoFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.bytes_per_line = 12;
    frame.pixels = QByteArray(24, '\x7f');
    return frame;
}

// These are the three fetch outcomes the scripts return: a picture with state "playing", no
// picture while "opening", and no picture at "eof".
FrameFetch picture() { return FrameFetch{small_frame(), QStringLiteral("playing")}; }
FrameFetch nothing_yet() { return FrameFetch{std::nullopt, QStringLiteral("opening")}; }
FrameFetch end_of_stream() { return FrameFetch{std::nullopt, QStringLiteral("eof")}; }

// What the scripted engine saw; it outlives the engine, which the worker destroys.
struct EngineLog {
    // Guards every field below, because the worker thread writes them while the test thread reads
    // them. It is mutable so that the const read() can lock it.
    mutable std::mutex mutex;
    // Counts next_frame() calls. The value before each increment is also the call number handed to
    // the script, so the first call is 0.
    int fetches = 0;
    int closes = 0;
    QList<double> volumes;
    QList<bool> pauses;
    QList<double> seeks;
    QList<QSize> boxes;
    QList<double> picture_times;  // clock readings of the fetches that handed out a picture

    // Copies one member under the lock, so the test gets a snapshot while the worker may still
    // append, for example log->read(&EngineLog::closes).
    template <typename T>
    T read(T EngineLog::*field) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*field;
    }
};

// Answers next_frame() from a script indexed by the call number.
class ScriptedEngine : public MediaPlayback {
public:
    using Script = std::function<FrameFetch(int call)>;

    // The clock may be empty, and then no picture times are recorded. The error text defaults to
    // empty.
    ScriptedEngine(Script script, std::shared_ptr<EngineLog> log, std::function<double()> clock,
                   QString error_text = {})
        : m_script(std::move(script)), m_log(std::move(log)), m_clock(std::move(clock)), m_error_text(std::move(error_text))
    {
    }

    FrameFetch next_frame() override
    {
        // The call number is taken under the lock, but the script runs after the lock is released,
        // so a slow or blocking script never holds the log's mutex.
        int call = 0;
        {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            call = m_log->fetches++;
        }
        FrameFetch fetch = m_script(call);
        // A time is recorded only when a picture was handed out and a clock was given. In
        // pacing_at_double_speed this records 11 times for 11 pictures.
        if (fetch.frame && m_clock) {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            m_log->picture_times << m_clock();
        }
        return fetch;
    }
    // Each control appends its argument in call order and reports success, so tests can compare
    // whole lists such as pauses {true, false}.
    bool set_paused(bool paused) override { return record(&EngineLog::pauses, paused); }
    bool set_audio_volume(double volume) override { return record(&EngineLog::volumes, volume); }
    bool seek_to(double seconds) override { return record(&EngineLog::seeks, seconds); }
    bool set_frame_size_hint(int width, int height) override
    {
        return record(&EngineLog::boxes, QSize(width, height));
    }
    // Tests expect exactly one close for each engine the opener made, and none when no engine was
    // made.
    bool close() override
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        ++m_log->closes;
        return true;
    }
    // Only the "background" failure case sets this text, and it expects the text inside the
    // worker's error signal.
    QString error_text() const override { return m_error_text; }

private:
    // Takes a pointer to one of the log's lists, so all four controls share one locked append.
    template <typename T>
    bool record(QList<T> EngineLog::*list, T value)
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        (m_log.get()->*list) << value;
        return true;
    }

    Script m_script;
    std::shared_ptr<EngineLog> m_log;
    std::function<double()> m_clock;
    QString m_error_text;
};

// Captures by value, so each open makes a fresh engine that shares the same log and clock. It
// ignores the URL, the options and the error out-pointer, so it never reports an open failure.
video::MediaOpener scripted_opener(ScriptedEngine::Script script, std::shared_ptr<EngineLog> log,
                                   std::function<double()> clock = {}, QString error_text = {})
{
    return [=](const QString &, const video::MediaOpenOptions &, QString *) -> std::unique_ptr<MediaPlayback> {
        return std::make_unique<ScriptedEngine>(script, log, clock, error_text);
    };
}

// Time that moves only when the worker sleeps, so pacing and the first-frame limit are exact.
struct VirtualClock {
    // Tests only measure spans from now(), so the starting value matters only in that it is not
    // zero.
    std::mutex mutex;
    double seconds = 1000.0;

    double now()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seconds;
    }
    // The first function reads the time and the second adds the requested sleep to it, so a worker
    // sleep takes no real time. The lambdas capture this, which is why every test declares the
    // clock before the worker, so the clock is destroyed after it.
    VideoPlayerThread::Timing timing()
    {
        return {[this] { return now(); },
                [this](double span) {
                    std::lock_guard<std::mutex> lock(mutex);
                    seconds += span;
                }};
    }
};

// Every signal of one worker, in the order the worker emitted them.
struct SignalLog {
    std::mutex mutex;
    QStringList events;
    QList<double> positions;

    // DirectConnection runs each lambda on the emitting thread at the moment of emission, so the
    // order is exact even though no event loop runs. That is also why every append locks. The
    // worker is the context, so the connections end with it.
    explicit SignalLog(VideoPlayerThread &worker)
    {
        auto add = [this](const QString &event) {
            std::lock_guard<std::mutex> lock(mutex);
            events << event;
        };
        QObject::connect(&worker, &VideoPlayerThread::buffering_status, &worker,
                         [add](bool on) { add(on ? "buffering on" : "buffering off"); }, Qt::DirectConnection);
        QObject::connect(&worker, &VideoPlayerThread::playback_started, &worker, [add] { add("started"); },
                         Qt::DirectConnection);
        QObject::connect(&worker, &VideoPlayerThread::frame_ready, &worker,
                         [add](const video::VideoFrame &) { add("frame"); }, Qt::DirectConnection);
        QObject::connect(&worker, &VideoPlayerThread::playback_ended, &worker, [add] { add("ended"); },
                         Qt::DirectConnection);
        QObject::connect(&worker, &VideoPlayerThread::playback_error, &worker,
                         [add](const QString &text) { add("error: " + text); }, Qt::DirectConnection);
        // The event and its value are added under one lock, so the nth "position" event matches
        // positions[n].
        QObject::connect(&worker, &VideoPlayerThread::position_changed, &worker,
                         [this](double position) {
                             std::lock_guard<std::mutex> lock(mutex);
                             events << "position";
                             positions << position;
                         },
                         Qt::DirectConnection);
    }
    // Returns a copy, so callers can inspect it while the worker keeps appending.
    QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    QList<double> all_positions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return positions;
    }
};

// The lines of `lines` that the worker's stop writes, in order.
QStringList stop_lines(const QStringList &lines)
{
    // Keeps only the three exact lines that stop prints, in their order, so other output cannot
    // change the comparison.
    QStringList out;
    for (const QString &line : lines) {
        // A line matches only if it is exactly equal to one of the three; a substring does not
        // count.
        if (line == "[播放线程] 正在停止..." || line == "[播放线程] 播放器已关闭" || line == "[播放线程] 已停止")
            out << line;
    }
    return out;
}

}  // namespace

// Each private slot is one test case, and open_failures_data supplies the rows for open_failures.
class TestVideoWorker : public QObject {
    Q_OBJECT

private slots:
    void end_before_first_picture();
    void first_picture_limit();
    void pacing_at_double_speed();
    void waits_as_long_as_the_player_holds_the_picture();
    void seek_reports_position_plus_one_interval();
    void controls_reach_the_player();
    void open_failures_data();
    void open_failures();
    void stop_during_first_frame_wait();
    void stop_before_open_returns();
    void real_clip_plays_to_the_end();
};

void TestVideoWorker::end_before_first_picture()
{
    auto log = std::make_shared<EngineLog>();
    testsupport::StdoutCapture capture;
    // The script reports end of stream from the very first fetch, so no picture is ever shown. The
    // 40.0 is the frame interval, printed back as 40.00ms.
    VideoPlayerThread worker(URL, 40.0, scripted_opener([](int) { return end_of_stream(); }, log));
    SignalLog signals_seen(worker);
    worker.start();
    QVERIFY(worker.wait(10000));
    // "ended" is expected twice, once before and once after buffering is switched off, and no
    // "started" or "frame" ever appears.
    QCOMPARE(signals_seen.all(), QStringList({"buffering on", "ended", "buffering off", "ended"}));
    QCOMPARE(log->read(&EngineLog::closes), 1);
    // Only three lines are expected, so no stop lines are printed when the worker ends on its own.
    QCOMPARE(capture.lines(), QStringList({"[播放线程] 创建播放器: " + URL,
                                           "[播放线程] 目标帧间隔: 40.00ms, 播放速率: 1.0x",
                                           "[播放线程] 播放器已关闭"}));
}

void TestVideoWorker::first_picture_limit()
{
    auto log = std::make_shared<EngineLog>();
    VirtualClock clock;
    testsupport::StdoutCapture capture;
    VideoPlayerThread worker(URL, 40.0, scripted_opener([](int) { return nothing_yet(); }, log));
    // The timing must be set before start(), so every wait and limit check in the worker uses the
    // virtual clock.
    worker.set_timing(clock.timing());
    SignalLog signals_seen(worker);
    // The reading is taken before start(), so the whole first-frame wait counts.
    const double start = clock.now();
    worker.start();
    QVERIFY(worker.wait(10000));

    QCOMPARE(signals_seen.all(), QStringList({"buffering on", "buffering off", "error: 播放错误: 视频加载超时"}));
    QVERIFY(capture.lines().contains("[播放线程] ⚠️ 视频加载超时"));
    QCOMPARE(log->read(&EngineLog::closes), 1);
    // The limit is tested after each 0.05 s sleep, so the wait ends in the first poll past 30 s.
    const double waited = clock.now() - start;
    // The 1e-6 slack absorbs rounding from adding 0.05 hundreds of times to 1000.
    QVERIFY2(waited > 30.0 && waited <= 30.05 + 1e-6, qPrintable(QString::number(waited)));
}

void TestVideoWorker::pacing_at_double_speed()
{
    auto log = std::make_shared<EngineLog>();
    VirtualClock clock;
    constexpr int pictures = 11;  // the first one, then ten in the paced loop
    testsupport::StdoutCapture capture;
    // Calls 0 to 10 give pictures and call 11 gives end of stream. The engine also gets the clock,
    // so each picture's fetch time is recorded.
    VideoPlayerThread worker(
        URL, 40.0, scripted_opener([](int call) { return call < pictures ? picture() : end_of_stream(); }, log,
                                   [&clock] { return clock.now(); }));
    worker.set_timing(clock.timing());
    // The rate is set before start, and the start-up line already reports 2.0x.
    worker.set_playback_rate(2.0);
    worker.set_playback_rate(2.0);  // unchanged: says nothing
    SignalLog signals_seen(worker);
    worker.start();
    QVERIFY(worker.wait(10000));

    const QStringList lines = capture.lines();
    // Exactly one change line appears for two identical calls.
    QCOMPARE(lines.count(QStringLiteral("[播放线程] 播放速率: 1.0x -> 2.0x")), 1);
    QVERIFY(lines.contains(QStringLiteral("[播放线程] 目标帧间隔: 40.00ms, 播放速率: 2.0x")));

    const QStringList events = signals_seen.all();
    QCOMPARE(events.count("frame"), pictures);
    QCOMPARE(events.count("started"), 1);
    QCOMPARE(events.count("ended"), 1);
    // The first picture is emitted without a position, and every later picture is preceded by its
    // position, as the next check shows.
    QCOMPARE(events.mid(0, 4), QStringList({"buffering on", "buffering off", "started", "frame"}));
    QCOMPARE(events.mid(4, 2), QStringList({"position", "frame"}));  // the position goes first

    // Speed changes how often pictures are fetched, not how far each one moves the position.
    const QList<double> positions = signals_seen.all_positions();
    // One fewer position than pictures, because the first picture reports none.
    QCOMPARE(positions.size(), pictures - 1);
    for (int i = 0; i < positions.size(); ++i)
        QVERIFY2(qAbs(positions[i] - 0.04 * (i + 1)) < 1e-9, qPrintable(QString::number(positions[i])));

    const QList<double> times = log->read(&EngineLog::picture_times);
    QCOMPARE(times.size(), pictures);
    // Fetches are 40 ms / 2.0 = 0.020 s apart on the virtual clock, with less than 1 ms to spare.
    for (int i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        QVERIFY2(gap >= 0.020 - 1e-9 && gap < 0.021, qPrintable(QStringLiteral("gap %1: %2").arg(i).arg(gap)));
    }
}

void TestVideoWorker::waits_as_long_as_the_player_holds_the_picture()
{
    // The second picture is held back 15 ms past its pacing (the player waits for the sound),
    // and the player says so: the worker waits those 15 ms instead of asking in a busy loop.
    auto log = std::make_shared<EngineLog>();
    VirtualClock clock;
    VideoPlayerThread worker(URL, 40.0,
                             scripted_opener(
                                 [](int call) {
                                     // Call 1 gives no picture but stays "playing", with due_in
                                     // 0.015, the player's own wait.
                                     if (call == 1) {
                                         FrameFetch held{std::nullopt, QStringLiteral("playing")};
                                         held.due_in = 0.015;
                                         return held;
                                     }
                                     // Calls 0, 2 and 3 give pictures and call 4 ends the stream,
                                     // which yields 3 picture times and 5 fetches.
                                     return call < 4 ? picture() : end_of_stream();
                                 },
                                 log, [&clock] { return clock.now(); }));
    worker.set_timing(clock.timing());
    worker.start();
    QVERIFY(worker.wait(10000));
    const QList<double> times = log->read(&EngineLog::picture_times);
    QCOMPARE(times.size(), 3);
    // The held picture comes 0.040 + 0.015 = 0.055 s after the first, so the worker waited the
    // full due_in in a single sleep.
    QVERIFY2(qAbs(times[1] - times[0] - 0.055) < 1e-9, qPrintable(QString::number(times[1] - times[0])));
    // The next picture is back to the plain 40 ms interval.
    QVERIFY2(qAbs(times[2] - times[1] - 0.040) < 1e-9, qPrintable(QString::number(times[2] - times[1])));
    QCOMPARE(log->read(&EngineLog::fetches), 5);
}

void TestVideoWorker::seek_reports_position_plus_one_interval()
{
    auto log = std::make_shared<EngineLog>();
    testsupport::StdoutCapture capture;
    // This script never ends, so the test must call stop() itself.
    VideoPlayerThread worker(URL, 40.0, scripted_opener([](int) { return picture(); }, log));
    SignalLog signals_seen(worker);
    worker.start();
    // Two positions show that the paced loop is running before the seek.
    QTRY_VERIFY_WITH_TIMEOUT(signals_seen.all_positions().size() >= 2, 10000);

    worker.seek(60.0);
    // This is checked at once with no wait, so seek() has already reached the engine when it
    // returns.
    QCOMPARE(log->read(&EngineLog::seeks), QList<double>{60.0});
    QVERIFY(capture.lines().contains(QStringLiteral("[播放线程] 跳转到: 60.00秒")));

    // Positions from before the seek are all well below 60, so this keeps only the ones reported
    // after it.
    auto after_seek = [&] {
        QList<double> out;
        const QList<double> positions = signals_seen.all_positions();
        for (double position : positions) {
            if (position >= 60.0)
                out << position;
        }
        return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(after_seek().size() >= 2, 10000);
    worker.stop();
    const QList<double> positions = after_seek();
    // After the seek to 60 s, positions resume at 60 + 0.04 = 60.04 and then 60.08.
    QVERIFY2(qAbs(positions[0] - 60.04) < 1e-9, qPrintable(QString::number(positions[0], 'f', 6)));
    QVERIFY2(qAbs(positions[1] - 60.08) < 1e-9, qPrintable(QString::number(positions[1], 'f', 6)));
}

void TestVideoWorker::controls_reach_the_player()
{
    auto log = std::make_shared<EngineLog>();
    VideoPlayerThread worker(URL, 40.0, scripted_opener([](int) { return picture(); }, log));
    SignalLog signals_seen(worker);
    worker.toggle_pause();  // no player yet: nothing changes
    QVERIFY(!worker.paused());
    worker.set_volume(70);  // before the start: the player opens at it
    worker.set_frame_size_hint(640, 360);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(signals_seen.all().contains("started"), 10000);
    // A volume of 70 reaches the engine as 0.7, and 35 later as 0.35.
    QCOMPARE(log->read(&EngineLog::volumes), QList<double>{0.7});
    QCOMPARE(log->read(&EngineLog::boxes), QList<QSize>{QSize(640, 360)});
    worker.set_frame_size_hint(320, 180);
    // This is compared with no wait, so a hint given after start reaches the engine before
    // set_frame_size_hint returns.
    QCOMPARE(log->read(&EngineLog::boxes), QList<QSize>({QSize(640, 360), QSize(320, 180)}));

    worker.set_volume(35);
    worker.toggle_pause();
    QVERIFY(worker.paused());
    worker.toggle_pause();
    QVERIFY(!worker.paused());
    worker.stop();
    QCOMPARE(log->read(&EngineLog::volumes), QList<double>({0.7, 0.35}));
    // Two toggles give exactly one pause and one resume.
    QCOMPARE(log->read(&EngineLog::pauses), QList<bool>({true, false}));

    // After the clean-up there is no player: only the stored value changes.
    worker.set_volume(10);
    worker.toggle_pause();
    // Both lists stay at their two entries after stop.
    QCOMPARE(log->read(&EngineLog::volumes).size(), 2);
    QCOMPARE(log->read(&EngineLog::pauses).size(), 2);
}

void TestVideoWorker::open_failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");
    // Each row gives a failure mode, named by the row, and the whole error text expected for it.
    QTest::newRow("open fails with a text") << "text" << "播放错误: 连接被拒绝";
    QTest::newRow("open gives no player") << "none" << "播放错误: 无法创建播放器";
    QTest::newRow("open throws") << "throw" << "播放错误: 打开时崩溃";
    QTest::newRow("player fails in the background") << "background" << "播放错误: 无法打开输入: 404";
}

void TestVideoWorker::open_failures()
{
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    auto log = std::make_shared<EngineLog>();
    // The opener captures mode and log by reference. "text" writes an error and then falls through
    // to return no engine. "none" returns no engine without any text.
    video::MediaOpener opener = [&](const QString &, const video::MediaOpenOptions &,
                                    QString *error) -> std::unique_ptr<MediaPlayback> {
        if (mode == "text")
            *error = QStringLiteral("连接被拒绝");
        if (mode == "throw")
            throw std::runtime_error("打开时崩溃");
        if (mode == "background") {
            // The "background" engine is made, reports "opening" twice, then the state "error",
            // with its error text set.
            return std::make_unique<ScriptedEngine>(
                [](int call) { return call < 2 ? nothing_yet() : FrameFetch{std::nullopt, QStringLiteral("error")}; },
                log, std::function<double()>(), QStringLiteral("无法打开输入: 404"));
        }
        return nullptr;
    };
    VideoPlayerThread worker(URL, 40.0, opener);
    SignalLog signals_seen(worker);
    worker.start();
    QVERIFY(worker.wait(10000));
    const QStringList events = signals_seen.all();
    QCOMPARE(events.first(), QStringLiteral("buffering on"));
    QCOMPARE(events.last(), "error: " + expected);
    // Exactly one error signal is expected, and it is the last event.
    QCOMPARE(events.filter("error").size(), 1);
    QVERIFY(!events.contains("started"));
    // Only the "background" mode produced an engine, so only it is closed.
    QCOMPARE(log->read(&EngineLog::closes), mode == "background" ? 1 : 0);
}

void TestVideoWorker::stop_during_first_frame_wait()
{
    auto log = std::make_shared<EngineLog>();
    testsupport::StdoutCapture capture;
    VideoPlayerThread worker(URL, 40.0, scripted_opener([](int) { return nothing_yet(); }, log));
    SignalLog signals_seen(worker);
    worker.start();
    // Two fetches show the worker is inside its first-frame polling before stop is asked.
    QTRY_VERIFY_WITH_TIMEOUT(log->read(&EngineLog::fetches) >= 2, 10000);

    worker.stop();
    // Checked with no wait, so stop() returns only after the thread has finished.
    QVERIFY(worker.isFinished());
    QCOMPARE(stop_lines(capture.lines()),
             QStringList({"[播放线程] 正在停止...", "[播放线程] 播放器已关闭", "[播放线程] 已停止"}));
    // A stop gives neither "buffering off" nor an error signal.
    QCOMPARE(signals_seen.all(), QStringList{"buffering on"});
    QCOMPARE(log->read(&EngineLog::closes), 1);
}

void TestVideoWorker::stop_before_open_returns()
{
    auto log = std::make_shared<EngineLog>();
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool opener_entered = false;
    bool released = false;
    video::MediaOpener blocking_opener = [&](const QString &, const video::MediaOpenOptions &,
                                             QString *) -> std::unique_ptr<MediaPlayback> {
        // The opener announces that it has entered, then blocks until the test releases it.
        std::unique_lock<std::mutex> lock(gate_mutex);
        opener_entered = true;
        gate.notify_all();
        gate.wait(lock, [&] { return released; });
        // This engine would hand out pictures, but the expected fetch count is 0.
        return std::make_unique<ScriptedEngine>([](int) { return picture(); }, log, std::function<double()>());
    };

    testsupport::StdoutCapture capture;
    VideoPlayerThread worker(URL, 40.0, blocking_opener);
    SignalLog signals_seen(worker);
    worker.start();
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        // This waits until the worker is inside the open, bounded at 10 s.
        QVERIFY(gate.wait_for(lock, std::chrono::seconds(10), [&] { return opener_entered; }));
    }
    // The open returns only once the stop request is on record.
    std::thread releaser([&] {
        // This spins until the worker records the stop. Only then is the open released.
        while (!worker.stop_requested())
            std::this_thread::yield();
        std::lock_guard<std::mutex> lock(gate_mutex);
        released = true;
        gate.notify_all();
    });
    // stop() blocks until the worker ends, which needs the open released. That is why the release
    // comes from a separate thread and not from this one.
    worker.stop();
    releaser.join();

    QVERIFY(worker.isFinished());
    // The engine that arrived after the stop is still closed once, and never asked for a picture.
    QCOMPARE(log->read(&EngineLog::closes), 1);
    QCOMPARE(log->read(&EngineLog::fetches), 0);
    QCOMPARE(signals_seen.all(), QStringList{"buffering on"});
    QCOMPARE(stop_lines(capture.lines()),
             QStringList({"[播放线程] 正在停止...", "[播放线程] 播放器已关闭", "[播放线程] 已停止"}));
}

void TestVideoWorker::real_clip_plays_to_the_end()
{
    QTemporaryDir dir;
    testsupport::ClipSpec spec;
    // The clip lasts one second. The test only sets the duration and leaves the size to the spec's
    // defaults.
    spec.seconds = 1.0;
    QString error;
    // An empty path means the clip could not be made, and the reason is written into error.
    const QString path = testsupport::make_clip(dir.path(), spec, &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    testsupport::FaultServer server;
    // The clip is served over HTTP, so the real engine opens it the way it opens a remote URL.
    server.set_route("/clip.mp4", testsupport::Route::file(path));

    video::MediaEngine::init_once();
    // No opener is passed, so the worker opens the address with its real engine.
    VideoPlayerThread worker(server.url(QStringLiteral("/clip.mp4")), 40.0);
    SignalLog signals_seen(worker);
    QVector<video::VideoFrame> frames;
    // This connection uses the default type with the test object as context, so frames emitted
    // from the worker's thread arrive queued. QTRY_COMPARE below processes events until they have
    // all come.
    connect(&worker, &VideoPlayerThread::frame_ready, this, [&](const video::VideoFrame &frame) { frames << frame; });
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(signals_seen.all().contains("ended"), 30000);
    QVERIFY(worker.wait(10000));

    const QStringList events = signals_seen.all();
    QCOMPARE(events.filter("error").size(), 0);
    QCOMPARE(events.count("started"), 1);
    // How many of the 25 pictures come rather than being skipped as late depends on how busy the
    // machine is (the engine's own tests count them); the worker must hand on what comes.
    QVERIFY(events.count("frame") >= 1);
    QTRY_COMPARE(frames.size(), events.count("frame"));
    // The expected 320 by 240 is the size of the clip that make_clip produced.
    QCOMPARE(frames.first().width, 320);
    QCOMPARE(frames.first().height, 240);
    QVERIFY(frames.first().is_complete());
}

int main(int argc, char **argv)
{
    // The application object lets the QTRY macros and queued signals process events.
    QCoreApplication app(argc, argv);
    TestVideoWorker test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, testsupport::log_to_stderr(app.arguments()));
}
#include "test_video_worker.moc"
