// The FFmpeg engine against real clips made by `ffmpeg` and served over HTTP on 127.0.0.1.

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "common/background_work.h"
#include "media/media_engine.h"
#include "media/media_engine_clock.h"
#include "support/clip_factory.h"
#include "support/fault_server.h"
#include "support/hanging_resolver.h"

using testsupport::ClipSpec;
using testsupport::FaultServer;
using testsupport::Route;
using video::FrameFetch;
using video::MediaEngine;
using video::MediaOpenOptions;

namespace {

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

struct PlayLog {
    int frames = 0;
    QList<double> timestamps;
    bool eof = false;
    QString last_status;
    double first_frame_after = -1.0;  // seconds from the start of the wait
    video::VideoFrame first;
};

// Drives the engine the way the playback worker does: a first-frame wait polling every 50 ms,
// then a fetch each time one interval has passed since the last delivered picture, asking again
// at once while the engine has none due. Ends at "eof", at `limit` seconds, or when `done` says so.
PlayLog play(MediaEngine &engine, double interval, double limit,
             const std::function<bool(const PlayLog &)> &done = {})
{
    PlayLog log;
    const double started = now_seconds();
    double last_frame_time = started;
    bool waiting_first = true;
    while (now_seconds() - started < limit) {
        if (done && done(log))
            break;
        const double now = now_seconds();
        if (!waiting_first && now < last_frame_time + interval) {
            sleep_seconds(std::max(0.001, last_frame_time + interval - now));
            continue;
        }
        FrameFetch fetch = engine.next_frame();
        log.last_status = fetch.status;
        if (fetch.at_eof()) {
            log.eof = true;
            break;
        }
        if (fetch.at_error())
            break;
        if (fetch.frame) {
            if (waiting_first) {
                log.first_frame_after = now_seconds() - started;
                log.first = *fetch.frame;
                waiting_first = false;
            }
            ++log.frames;
            log.timestamps.append(fetch.frame->timestamp);
            last_frame_time = now;
        } else if (waiting_first) {
            sleep_seconds(0.05);
        } else {
            std::this_thread::yield();
        }
    }
    return log;
}

std::unique_ptr<MediaEngine> open_engine(const QString &url, const MediaOpenOptions &options = {})
{
    QString error;
    std::unique_ptr<MediaEngine> engine = MediaEngine::open_tuned(url, options, MediaEngine::Tuning{}, &error);
    if (!engine)
        qWarning("open refused %s: %s", qPrintable(url), qPrintable(error));
    return engine;
}

// Whether this run has a working sound device: ctest runs with SDL's dummy driver, the
// no-device run names a driver that does not exist.
enum class AudioExpectation { Device, NoDevice, Unknown };

AudioExpectation audio_expectation()
{
    const QByteArray driver = qgetenv("SDL_AUDIODRIVER");
    if (driver == "dummy" || driver == "disk")
        return AudioExpectation::Device;
    if (!driver.isEmpty())
        return AudioExpectation::NoDevice;
    return AudioExpectation::Unknown;
}

}  // namespace

class TestMediaEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void refuses_addresses_that_are_not_http_data();
    void refuses_addresses_that_are_not_http();
    void first_picture_is_rgb_of_the_clip_size();
    void size_hint_scales_pictures_down_data();
    void size_hint_scales_pictures_down();
    void plays_whole_clip_to_eof_data();
    void plays_whole_clip_to_eof();
    void pause_holds_picture_and_clock();
    void seek_lands_within_one_frame_data();
    void seek_lands_within_one_frame();
    void close_returns_promptly_when_stalled_data();
    void close_returns_promptly_when_stalled();
    void close_leaves_a_silent_name_server_behind_data();
    void close_leaves_a_silent_name_server_behind();
    void failure_ends_with_error_status_data();
    void failure_ends_with_error_status();
    void plays_without_any_audio_device();
    void sound_clock_stops_where_the_sound_handed_over_ends();

private:
    QTemporaryDir m_dir;
    FaultServer m_server;
    ClipSpec m_av;
    QString m_av_path;
};

void TestMediaEngine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.listening());

    struct Made {
        const char *route;
        ClipSpec spec;
    };
    ClipSpec video_only;
    video_only.audio = false;
    ClipSpec audio_only;
    audio_only.video = false;
    const QList<Made> clips{{"/av.mp4", m_av}, {"/video.mp4", video_only}, {"/audio.mp4", audio_only}};
    for (const Made &made : clips) {
        QString error;
        const QString path = testsupport::make_clip(m_dir.path(), made.spec, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        m_server.set_route(made.route, Route::file(path));
        if (made.spec.video && made.spec.audio)
            m_av_path = path;
    }

    // Bytes that no demuxer recognises, and an MP4 cut short inside its first pictures.
    QByteArray noise(64 * 1024, '\0');
    QRandomGenerator rng(1234);
    for (char &c : noise)
        c = char(rng.bounded(256));
    m_server.set_route("/noise.mp4", Route::respond(200, noise, {{"Content-Type", "video/mp4"}}));
    m_server.set_route("/text.mp4", Route::respond(200, "<html>not a video</html>"));
    m_server.set_route("/missing.mp4", Route::respond(404, "not found"));

    QFile av(m_av_path);
    QVERIFY(av.open(QIODevice::ReadOnly));
    const QByteArray bytes = av.readAll();
    Route truncated = Route::fault(Route::Truncate, bytes);
    truncated.cut_after = bytes.size() / 3;
    m_server.set_route("/truncated.mp4", truncated);
    Route stalled_open = Route::fault(Route::NeverAnswer);
    m_server.set_route("/stall-open.mp4", stalled_open);
    Route stalled_body = Route::fault(Route::StallMidBody, bytes);
    stalled_body.cut_after = bytes.size() / 2;
    m_server.set_route("/stall-body.mp4", stalled_body);
}

void TestMediaEngine::refuses_addresses_that_are_not_http_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("bare path") << QStringLiteral("/etc/passwd");
    QTest::newRow("concat") << QStringLiteral("concat:/etc/passwd|/etc/hosts");
    QTest::newRow("subfile") << QStringLiteral("subfile,,start,0,end,0,,:/etc/passwd");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/a.mp4");
    QTest::newRow("empty") << QString();
    QTest::newRow("http without host") << QStringLiteral("http:///a.mp4");
}

void TestMediaEngine::refuses_addresses_that_are_not_http()
{
    QFETCH(QString, url);
    QString error;
    std::unique_ptr<video::MediaPlayback> engine = MediaEngine::open(url, MediaOpenOptions{}, &error);
    QVERIFY(!engine);
    QVERIFY(!error.isEmpty());
}

void TestMediaEngine::first_picture_is_rgb_of_the_clip_size()
{
    std::unique_ptr<MediaEngine> engine = open_engine(m_server.url("/av.mp4"));
    QVERIFY(engine);
    const PlayLog log = play(*engine, 0.04, 20.0, [](const PlayLog &l) { return l.frames >= 1; });
    QCOMPARE(log.frames, 1);
    const video::VideoFrame &frame = log.first;
    QCOMPARE(frame.width, m_av.width);
    QCOMPARE(frame.height, m_av.height);
    // In the screen's own form, whole rows of it.
    QCOMPARE(frame.layout, video::VideoFrame::Layout::RGB32);
    QVERIFY(frame.is_complete());
    QCOMPARE(frame.pixels.size(), frame.height * frame.bytes_per_line);
    QVERIFY(std::fabs(frame.timestamp) < 0.001);

    // The same colours as FFmpeg's own RGB conversion of the clip's first picture.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", m_av_path, "-frames:v", "1", "-f",
                                            "rawvideo", "-pix_fmt", "rgb24", "-"});
    QVERIFY(ffmpeg.waitForFinished(30000));
    const QByteArray reference = ffmpeg.readAllStandardOutput();
    QCOMPARE(reference.size(), frame.width * frame.height * 3);
    int largest_difference = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const uint32_t ours = frame.rgb_at(x, y);
            const auto *theirs = reinterpret_cast<const uchar *>(reference.constData()) + (y * frame.width + x) * 3;
            for (int channel = 0; channel < 3; ++channel)
                largest_difference = std::max(largest_difference,
                                              std::abs(int(ours >> (16 - 8 * channel) & 0xff) - int(theirs[channel])));
        }
    }
    QVERIFY2(largest_difference <= 2, qPrintable(QString::number(largest_difference)));
    QVERIFY(engine->close());
}

void TestMediaEngine::size_hint_scales_pictures_down_data()
{
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("natural size") << QSize(0, 0) << QSize(320, 240);
    QTest::newRow("box larger than the picture") << QSize(1000, 1000) << QSize(320, 240);
    QTest::newRow("bound by the height") << QSize(400, 120) << QSize(160, 120);
    QTest::newRow("bound by the width") << QSize(160, 1000) << QSize(160, 120);
    // An odd number of rows takes swscale's other path; the picture must still fill every row.
    QTest::newRow("odd number of rows") << QSize(161, 121) << QSize(161, 121);
}

void TestMediaEngine::size_hint_scales_pictures_down()
{
    QFETCH(QSize, box);
    QFETCH(QSize, expected);
    std::unique_ptr<MediaEngine> engine = open_engine(m_server.url("/video.mp4"));
    QVERIFY(engine);
    QVERIFY(engine->set_frame_size_hint(box.width(), box.height()));
    const PlayLog log = play(*engine, 0.04, 20.0, [](const PlayLog &l) { return l.frames >= 1; });
    QCOMPARE(log.frames, 1);
    const video::VideoFrame &frame = log.first;
    QCOMPARE(QSize(frame.width, frame.height), expected);
    // What a painter fitting the picture into the same box computes: nothing left to scale
    // down. (Pictures are never scaled up; a painter that enlarges does so itself.)
    if (expected != QSize(320, 240))
        QCOMPARE(QSize(frame.width, frame.height).scaled(box, Qt::KeepAspectRatio), expected);
    QVERIFY(frame.is_complete());
    QCOMPARE(frame.pixels.size(), frame.height * frame.bytes_per_line);
    QCOMPARE(frame.pixels.constData()[frame.pixels.size()], '\0');

    // testsrc2's picture is bright everywhere but in its black bar: the last row is filled, not
    // left as a black or garbage strip by the scaler.
    int lit = 0;
    for (int x = 0; x < frame.width; ++x) {
        const uint32_t rgb = frame.rgb_at(x, frame.height - 1);
        lit += int((rgb >> 16 & 0xff) + (rgb >> 8 & 0xff) + (rgb & 0xff)) > 60 ? 1 : 0;
    }
    QVERIFY2(lit > frame.width / 2, qPrintable(QString::number(lit)));
    QVERIFY(engine->close());
}

void TestMediaEngine::plays_whole_clip_to_eof_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expected_frames");
    QTest::addColumn<bool>("has_audio");
    QTest::newRow("sound and picture") << QStringLiteral("/av.mp4") << 50 << true;
    QTest::newRow("picture only") << QStringLiteral("/video.mp4") << 50 << false;
    QTest::newRow("sound only") << QStringLiteral("/audio.mp4") << 0 << true;
}

void TestMediaEngine::plays_whole_clip_to_eof()
{
    QFETCH(QString, path);
    QFETCH(int, expected_frames);
    QFETCH(bool, has_audio);

    std::unique_ptr<MediaEngine> engine = open_engine(m_server.url(path));
    QVERIFY(engine);
    const double started = now_seconds();
    const PlayLog log = play(*engine, 0.04, 30.0);
    const double elapsed = now_seconds() - started;
    QVERIFY2(log.eof, qPrintable(log.last_status));
    QVERIFY2(engine->error_text().isEmpty(), qPrintable(engine->error_text()));

    // Every picture is either shown or skipped as late. Skips depend on how busy the machine
    // is; a clock fault skips most of them, which is what the bound is for.
    const MediaEngine::Stats stats = engine->stats();
    QCOMPARE(stats.frames_shown, log.frames);
    QCOMPARE(log.frames + stats.frames_dropped, expected_frames);
    QVERIFY2(stats.frames_dropped <= expected_frames / 2, qPrintable(QString::number(stats.frames_dropped)));
    for (int i = 1; i < log.timestamps.size(); ++i)
        QVERIFY(log.timestamps[i] > log.timestamps[i - 1]);

    // Played in real time, not decoded as fast as possible (a generous lower bound for 2 s).
    QVERIFY2(elapsed > 1.5, qPrintable(QString::number(elapsed)));
    if (audio_expectation() != AudioExpectation::Unknown)
        QCOMPARE(stats.audio_output, has_audio && audio_expectation() == AudioExpectation::Device);

    // The end is final: asking again keeps saying so.
    for (int i = 0; i < 3; ++i) {
        const FrameFetch again = engine->next_frame();
        QVERIFY(!again.frame);
        QVERIFY(again.at_eof());
    }
    QVERIFY(engine->close());
}

void TestMediaEngine::pause_holds_picture_and_clock()
{
    std::unique_ptr<MediaEngine> engine = open_engine(m_server.url("/av.mp4"));
    QVERIFY(engine);
    PlayLog before = play(*engine, 0.04, 20.0, [](const PlayLog &l) { return l.frames >= 10; });
    QCOMPARE(before.frames, 10);

    QVERIFY(engine->set_paused(true));
    QCOMPARE(engine->next_frame().status, QStringLiteral("paused"));
    // Nothing comes while paused, however often it is asked over a few frame intervals.
    QElapsedTimer paused_for;
    paused_for.start();
    while (paused_for.elapsed() < 400) {
        const FrameFetch fetch = engine->next_frame();
        QVERIFY(!fetch.frame);
        QVERIFY(!fetch.at_eof());
        sleep_seconds(0.01);
    }

    QVERIFY(engine->set_paused(false));
    const PlayLog after = play(*engine, 0.04, 20.0, [](const PlayLog &l) { return l.frames >= 5; });
    QCOMPARE(after.frames, 5);
    // Picture resumes where it stopped: the pause neither skipped pictures as late nor jumped.
    const double gap = after.timestamps.first() - before.timestamps.last();
    QVERIFY2(gap > 0.0 && gap < 0.3, qPrintable(QString::number(gap)));
    const PlayLog rest = play(*engine, 0.04, 20.0);
    QVERIFY(rest.eof);
    QCOMPARE(before.frames + after.frames + rest.frames + engine->stats().frames_dropped, 50);
    QVERIFY(engine->close());
}

void TestMediaEngine::seek_lands_within_one_frame_data()
{
    QTest::addColumn<double>("play_first");  // seconds of timestamps to play before seeking
    QTest::addColumn<double>("target");
    QTest::newRow("forward past a key frame") << 0.2 << 1.50;
    QTest::newRow("forward between pictures") << 0.2 << 1.23;
    QTest::newRow("backward") << 1.2 << 0.30;
    QTest::newRow("to the start") << 0.8 << 0.0;
}

void TestMediaEngine::seek_lands_within_one_frame()
{
    QFETCH(double, play_first);
    QFETCH(double, target);
    const double interval = 1.0 / m_av.fps;

    std::unique_ptr<MediaEngine> engine = open_engine(m_server.url("/av.mp4"));
    QVERIFY(engine);
    const PlayLog before = play(*engine, interval, 20.0, [play_first](const PlayLog &l) {
        return !l.timestamps.isEmpty() && l.timestamps.last() >= play_first;
    });
    QVERIFY(!before.timestamps.isEmpty());

    QVERIFY(engine->seek_to(target));
    const PlayLog after = play(*engine, interval, 20.0, [](const PlayLog &l) { return l.frames >= 3; });
    QCOMPARE(after.frames, 3);
    // No picture from before the seek comes through; the first one holds the target.
    const double first = after.timestamps.first();
    QVERIFY2(first <= target + 1e-6 && first > target - interval - 1e-6 ,
             qPrintable(QStringLiteral("first %1 target %2").arg(first).arg(target)));
    QVERIFY(after.timestamps[1] > first && after.timestamps[2] > after.timestamps[1]);

    // And the rest still plays to the end from there.
    const PlayLog rest = play(*engine, interval, 20.0);
    QVERIFY(rest.eof);
    QVERIFY(engine->close());
}

void TestMediaEngine::close_returns_promptly_when_stalled_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("wait_for_pictures");
    QTest::newRow("server never answers") << QStringLiteral("/stall-open.mp4") << false;
    QTest::newRow("stream stalls half-way") << QStringLiteral("/stall-body.mp4") << true;
}

void TestMediaEngine::close_returns_promptly_when_stalled()
{
    QFETCH(QString, path);
    QFETCH(bool, wait_for_pictures);
    std::unique_ptr<MediaEngine> engine = open_engine(m_server.url(path));
    QVERIFY(engine);
    if (wait_for_pictures) {
        // Half the file has come; the reader is waiting for the rest.
        const PlayLog log = play(*engine, 0.04, 20.0, [](const PlayLog &l) { return l.frames >= 5; });
        QCOMPARE(log.frames, 5);
    } else {
        QTRY_VERIFY(m_server.request_count(path.toUtf8()) >= 1);
        QCOMPARE(engine->next_frame().status, QStringLiteral("opening"));
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(engine->close());
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

    // After the close nothing is handed out, and the engine goes away at once as well.
    QVERIFY(!engine->next_frame().frame);
    timer.restart();
    engine.reset();
    QVERIFY(timer.elapsed() < 1000);
}

void TestMediaEngine::close_leaves_a_silent_name_server_behind_data()
{
    namespace resolver = testsupport::hanging_resolver;
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("seek_first");
    QTest::addColumn<int>("close_limit_ms");
    // Opening: nothing plays yet, so the close does not wait at all.
    QTest::newRow("name server silent from the start") << resolver::HANGING_HOST << false << 300;
    // A seek over HTTP opens a new connection, which meets the resolver again; the close waits
    // its bound (half a second) for the reader and then leaves it.
    QTest::newRow("name server falls silent before a seek") << resolver::SILENT_LATER_HOST << true << 1000;
}

void TestMediaEngine::close_leaves_a_silent_name_server_behind()
{
    namespace resolver = testsupport::hanging_resolver;
    QFETCH(QString, host);
    QFETCH(bool, seek_first);
    QFETCH(int, close_limit_ms);
    // Readers that earlier cases let go have ended by now.
    QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 5000);
    resolver::rearm();

    QUrl url(m_server.url("/av.mp4"));
    url.setHost(host);
    std::unique_ptr<MediaEngine> engine = open_engine(url.toString());
    QVERIFY(engine);
    if (seek_first) {
        const PlayLog log = play(*engine, 0.04, 20.0, [](const PlayLog &l) { return l.frames >= 3; });
        QCOMPARE(log.frames, 3);
        // The server closes every connection after one answer; going back needs a new one.
        resolver::fall_silent();
        QVERIFY(engine->seek_to(0.0));
    }
    QTRY_COMPARE_WITH_TIMEOUT(resolver::held(), 1, 10000);

    // An engine that waited for the resolver would wait for ever; the name server "answers"
    // after 5 s, so that such a fault fails the time limit below instead of hanging the test.
    std::atomic<bool> closed{false};
    std::thread answer_late([&closed] {
        for (int i = 0; i < 500 && !closed; ++i)
            sleep_seconds(0.01);
        if (!closed)
            testsupport::hanging_resolver::release();
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(engine->close());
    engine.reset();
    const qint64 close_ms = timer.elapsed();
    closed = true;
    answer_late.join();
    QVERIFY2(close_ms < close_limit_ms, qPrintable(QString::number(close_ms)));

    // The reader is still inside the resolver, and owns what it uses; once the resolver returns
    // it ends by itself and frees all of it.
    QCOMPARE(resolver::held(), 1);
    QCOMPARE(background_work::running().load(), 1);
    resolver::release();
    QTRY_COMPARE_WITH_TIMEOUT(background_work::running().load(), 0, 5000);
    QCOMPARE(resolver::held(), 0);
}

void TestMediaEngine::failure_ends_with_error_status_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("open_fails");
    QTest::newRow("random bytes") << m_server.url("/noise.mp4") << true;
    QTest::newRow("an html page") << m_server.url("/text.mp4") << true;
    QTest::newRow("not found") << m_server.url("/missing.mp4") << true;
    QTest::newRow("nothing listens")
        << QStringLiteral("http://127.0.0.1:%1/a.mp4").arg(FaultServer::closed_port()) << true;
    // What arrived plays; then the break is reported rather than passed off as the end.
    QTest::newRow("connection closed a third of the way") << m_server.url("/truncated.mp4") << false;
}

void TestMediaEngine::failure_ends_with_error_status()
{
    QFETCH(QString, url);
    QFETCH(bool, open_fails);
    std::unique_ptr<MediaEngine> engine = open_engine(url);
    QVERIFY(engine);  // the open itself returns at once; the failure comes from the background
    QTRY_COMPARE_WITH_TIMEOUT(engine->next_frame().status, QStringLiteral("error"), 15000);
    QVERIFY(!engine->error_text().isEmpty());
    const FrameFetch again = engine->next_frame();
    QVERIFY(!again.frame);
    QVERIFY(again.at_error());
    QCOMPARE(engine->stats().frames_shown > 0, !open_fails);
    // A player whose open failed refuses further work cleanly and still closes.
    if (open_fails)
        QVERIFY(!engine->seek_to(1.0));
    QVERIFY(engine->close());
}

void TestMediaEngine::plays_without_any_audio_device()
{
    if (audio_expectation() == AudioExpectation::NoDevice)
        QSKIP("this is the run without an audio device");
    // SDL starts its audio once per process, so the run without a device is a process of its own.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("no-such-driver"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("plays_whole_clip_to_eof"), QStringLiteral("pause_holds_picture_and_clock"),
                 QStringLiteral("seek_lands_within_one_frame")});
    QVERIFY(child.waitForFinished(180000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

void TestMediaEngine::sound_clock_stops_where_the_sound_handed_over_ends()
{
    // The device plays out what it was given and then falls silent until the next callback:
    // the clock runs on from the last callback only as far as that sound goes.
    video::MediaClock clock;
    const double now = video::media_now();
    clock.set_at(5.0, 0, now - 0.030, 5.040);
    QVERIFY(std::fabs(clock.get() - 5.030) < 0.005);
    clock.set_at(6.0, 0, now - 0.100, 6.040);
    QCOMPARE(clock.get(), 6.040);
    clock.set_paused(true);
    QCOMPARE(clock.get(), 6.040);
    clock.set_paused(false);
    // Other clocks have no end.
    clock.set_at(7.0, 0, now - 0.100);
    QVERIFY(clock.get() >= 7.100);
}

QTEST_GUILESS_MAIN(TestMediaEngine)
#include "test_media_engine.moc"
