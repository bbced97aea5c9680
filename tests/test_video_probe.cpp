// The media probe against the real ffprobe on generated clips served over HTTP, and against a
// stand-in ffprobe script put first on PATH for outputs, exit codes and hangs that the real
// program cannot be made to produce on demand.
#include <csignal>
#include <cerrno>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "support/stderr_log.h"
#include "support/clip_factory.h"
#include "support/fault_server.h"
#include "support/stdout_capture.h"
#include "video/video_duration_thread.h"

using testsupport::FaultServer;
using testsupport::Route;

namespace {

struct ProbeOutcome {
    int loaded = 0;
    int errors = 0;
    double duration = 0.0;
    double rate = 0.0;
    QString error;
};

// Runs one probe to its end. The slots run on the probe's thread; wait() orders their writes
// before the reads here.
ProbeOutcome run_probe(const QString &url, int timeout_ms = -1)
{
    ProbeOutcome outcome;
    // The probe object lives on this stack frame, so the lambdas below may capture outcome by
    // reference: the object and its connections end before outcome is returned.
    VideoDurationThread probe(url);
    // A timeout of zero or less leaves the probe's own limit in place; only time_out_kills_child
    // passes a shorter one.
    if (timeout_ms > 0)
        probe.set_timeout_ms(timeout_ms);
    // Counting emissions, rather than just storing the values, lets tests catch a probe that
    // reports twice or reports both success and failure.
    QObject::connect(&probe, &VideoDurationThread::duration_loaded, [&](double duration, double rate) {
        ++outcome.loaded;
        outcome.duration = duration;
        outcome.rate = rate;
    });
    QObject::connect(&probe, &VideoDurationThread::duration_error, [&](const QString &text) {
        ++outcome.errors;
        outcome.error = text;
    });
    // start() then wait() makes each call synchronous: the thread's run body and any directly
    // delivered slots have finished before the outcome is read.
    probe.start();
    probe.wait();
    return outcome;
}

// Signal 0 only tests whether the pid can be signalled. A failure other than ESRCH, such as EPERM,
// means the process still exists, so it counts as alive. Pids of zero or less are rejected first,
// because kill() with those values targets process groups.
bool process_alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH); }

// A stand-in `ffprobe` first on PATH. It records its arguments and pid, then prints the chosen
// standard output and error, sleeps, and exits with the chosen code.
class FakeProbe {
public:
    // PATH is saved before it is changed so that the destructor can restore it exactly.
    FakeProbe() : m_saved_path(qgetenv("PATH"))
    {
        // Each behaviour is driven by a file beside the script, so a test shapes one run by
        // writing files before the probe starts. A missing file means that behaviour is off. A
        // missing exit file gives exit code 0. Because `exec` keeps the shell's pid, the recorded
        // pid is the sleeping process itself. Arguments are written one per line, so an argument
        // with spaces stays whole.
        const QString script = QStringLiteral(
            "#!/bin/sh\n"
            "dir=\"$(dirname \"$0\")\"\n"
            "echo $$ > \"$dir/pid\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args\"\n"
            "[ -f \"$dir/sleep\" ] && exec sleep \"$(cat \"$dir/sleep\")\"\n"
            "[ -f \"$dir/stderr\" ] && cat \"$dir/stderr\" >&2\n"
            "[ -f \"$dir/stdout\" ] && cat \"$dir/stdout\"\n"
            "exit \"$(cat \"$dir/exit\" 2>/dev/null || echo 0)\"\n");
        // Only the owner gets read, write and execute permission, which is enough for the probe to
        // run the script.
        write(QStringLiteral("ffprobe"), script.toUtf8());
        QFile::setPermissions(m_dir.filePath(QStringLiteral("ffprobe")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Prepending the temporary directory makes this script win over any real ffprobe for as
        // long as the object lives.
        qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_saved_path);
    }
    // The destructor body runs before m_dir is destroyed, so PATH is restored before the script's
    // directory is removed.
    ~FakeProbe() { qputenv("PATH", m_saved_path); }
    Q_DISABLE_COPY_MOVE(FakeProbe)

    void set_stdout(const QByteArray &bytes) { write(QStringLiteral("stdout"), bytes); }
    void set_stderr(const QByteArray &bytes) { write(QStringLiteral("stderr"), bytes); }
    void set_exit_code(int code) { write(QStringLiteral("exit"), QByteArray::number(code)); }
    void set_sleep_seconds(int seconds) { write(QStringLiteral("sleep"), QByteArray::number(seconds)); }

    // The args file is written on every run before anything else the script does, so its presence
    // shows that the probe launched a child at all.
    bool ran() const { return QFile::exists(m_dir.filePath(QStringLiteral("args"))); }
    // SkipEmptyParts drops the trailing newline's empty piece; an empty argument would also
    // vanish, which none of these tests passes.
    QStringList arguments() const { return QString::fromUtf8(read(QStringLiteral("args"))).split('\n', Qt::SkipEmptyParts); }
    // Before the script has run there is no pid file, so this returns 0, which callers treat as
    // "not started yet".
    qint64 pid() const { return read(QStringLiteral("pid")).trimmed().toLongLong(); }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        // QVERIFY returns only from this helper on failure; the failure is still recorded against
        // the running test.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString &name) const
    {
        QFile file(m_dir.filePath(name));
        // An unreadable or absent file reads as empty bytes instead of failing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QByteArray m_saved_path;
};

// Port 9 is never contacted in the tests that use this address, because the fake program answers
// instead of a server.
const QString SOME_URL = QStringLiteral("http://127.0.0.1:9/video.mp4");

QByteArray document_with_streams(const QByteArray &streams)
{
    // The duration 12.345000 parses to the 12.345 checked in rate_rules and is printed rounded to
    // 12.35 in the success line.
    QByteArray doc = R"({"format": {"duration": "12.345000"})";
    // A null array leaves out the "streams" member entirely. An empty but non-null array would
    // instead produce invalid JSON after the colon.
    if (!streams.isNull())
        doc += R"(, "streams": )" + streams;
    return doc + "}";
}

}  // namespace

class TestVideoProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void real_clips_data();
    void real_clips();
    void real_unreachable_address_data();
    void real_unreachable_address();

    void command_line_and_diagnostics();
    void rate_rules_data();
    void rate_rules();
    void failures_data();
    void failures();
    void refused_addresses_data();
    void refused_addresses();
    void missing_program();
    void time_out_kills_child();
    void cancel_kills_running_child();
    void cancel_before_start_runs_nothing();

private:
    QTemporaryDir m_clips;
    FaultServer m_server;
};

// Builds three clips (picture and sound, picture only, sound only) and serves each from its own
// route on the local server for the real-ffprobe tests.
void TestVideoProbe::initTestCase()
{
    QVERIFY(m_server.listening());
    struct Clip {
        const char *route;
        bool video;
        bool audio;
    };
    for (const Clip &clip : {Clip{"/av.mp4", true, true}, Clip{"/video.mp4", true, false}, Clip{"/audio.mp4", false, true}}) {
        testsupport::ClipSpec spec;
        spec.video = clip.video;
        spec.audio = clip.audio;
        QString error;
        const QString path = testsupport::make_clip(m_clips.path(), spec, &error);
        // An empty path means make_clip failed; its error text becomes the failure message.
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        m_server.set_route(clip.route, Route::file(path));
    }
}

void TestVideoProbe::real_clips_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<double>("rate");
    QTest::newRow("picture and sound") << "/av.mp4" << 25.0;
    QTest::newRow("picture only") << "/video.mp4" << 25.0;
    // With no video stream the probe reports its default rate of 30.
    QTest::newRow("sound only keeps the default rate") << "/audio.mp4" << 30.0;
}

void TestVideoProbe::real_clips()
{
    QFETCH(QString, route);
    QFETCH(double, rate);
    const ProbeOutcome outcome = run_probe(m_server.url(route));
    QCOMPARE(outcome.errors, 0);
    QCOMPARE(outcome.loaded, 1);
    // The generated clips are expected to last about two seconds. A 0.1 s tolerance absorbs
    // container rounding, and the actual value is printed on failure.
    QVERIFY2(qAbs(outcome.duration - 2.0) < 0.1, qPrintable(QString::number(outcome.duration)));
    QCOMPARE(outcome.rate, rate);
}

void TestVideoProbe::real_unreachable_address_data()
{
    QTest::addColumn<QString>("url");
    // closed_port() supplies a port with no listener, so the connection is refused instead of
    // answered with an HTTP error.
    QTest::newRow("nothing listens") << QStringLiteral("http://127.0.0.1:%1/v.mp4").arg(FaultServer::closed_port());
    QTest::newRow("not found") << m_server.url(QStringLiteral("/missing.mp4"));
}

void TestVideoProbe::real_unreachable_address()
{
    QFETCH(QString, url);
    const ProbeOutcome outcome = run_probe(url);
    QCOMPARE(outcome.loaded, 0);
    QCOMPARE(outcome.errors, 1);
    // Under "-v quiet" ffprobe explains nothing on standard error.
    QCOMPARE(outcome.error, QStringLiteral("获取视频信息失败: ffprobe执行失败: "));
}

void TestVideoProbe::command_line_and_diagnostics()
{
    FakeProbe fake;
    // A single 25/1 video stream with no time base, so the display rate and playback rate both
    // print as 25.00.
    fake.set_stdout(document_with_streams(R"([{"codec_type": "video", "r_frame_rate": "25/1"}])"));
    // The address contains a space, a query and a "-v" lookalike. The expected argument list shows
    // it arrives as one argument after "--", so ffprobe cannot read any part of it as an option.
    const QString url = QStringLiteral("http://127.0.0.1:9/a b?x=1&y=-v");
    testsupport::StdoutCapture capture;
    const ProbeOutcome outcome = run_probe(url);
    QCOMPARE(outcome.loaded, 1);
    QCOMPARE(fake.arguments(),
             QStringList({"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                          "-protocol_whitelist", "http,https,tcp,tls,crypto", "--", url}));
    QCOMPARE(capture.lines(), QStringList({"[时长线程] 正在获取视频信息: " + url,
                                           "[时长线程] ✅ 获取时长成功: 12.35秒",
                                           "[时长线程] 📊 显示帧率: 25.00fps, 实际播放帧率: 25.00fps"}));
}

void TestVideoProbe::rate_rules_data()
{
    QTest::addColumn<QByteArray>("streams");  // null: no "streams" member
    QTest::addColumn<double>("playback_rate");
    QTest::addColumn<QString>("rates_line");

    // Each row gives the JSON streams, the playback rate expected in the signal, and the display
    // and playback rates as they must appear, formatted with two decimals, in the printed rates
    // line.
    auto row = [](const char *name, const QByteArray &streams, double rate, const char *display,
                  const char *playback) {
        QTest::newRow(name) << streams << rate
                            << QStringLiteral("[时长线程] 📊 显示帧率: %1fps, 实际播放帧率: %2fps")
                                   .arg(QLatin1String(display), QLatin1String(playback));
    };
    row("r_frame_rate, no time base", R"([{"codec_type": "video", "r_frame_rate": "25/1", "avg_frame_rate": "24/1"}])",
        25.0, "25.00", "25.00");
    // The display rate 30000/1001 ≈ 29.97 comes from r_frame_rate. The playback rate is the
    // reciprocal of the time base, 60000/1001 ≈ 59.94. avg_frame_rate 1/1 is ignored because
    // r_frame_rate is present.
    row("time base gives the playback rate",
        R"([{"codec_type": "video", "r_frame_rate": "30000/1001", "avg_frame_rate": "1/1", "codec_time_base": "1001/60000"}])",
        60000.0 / 1001.0, "29.97", "59.94");
    row("avg_frame_rate when r_frame_rate is absent",
        R"([{"codec_type": "video", "avg_frame_rate": "24/1", "codec_time_base": "1/48"}])", 48.0, "24.00", "48.00");
    // 0/0 is present but yields no rate, so the probe falls back to 30 instead of to
    // avg_frame_rate.
    row("r_frame_rate 0/0 does not fall back to avg",
        R"([{"codec_type": "video", "r_frame_rate": "0/0", "avg_frame_rate": "25/1"}])", 30.0, "30.00", "30.00");
    // Per this row's expectations, a time base with a zero denominator gives no playback rate, so
    // 30 is kept even though the display rate is 25.
    row("time base with denominator 0 keeps 30",
        R"([{"codec_type": "video", "r_frame_rate": "25/1", "codec_time_base": "1/0"}])", 30.0, "25.00", "30.00");
    // A time base of zero has no usable reciprocal, so playback copies the display rate of 25.
    row("time base of zero takes the display rate",
        R"([{"codec_type": "video", "r_frame_rate": "25/1", "codec_time_base": "0/1"}])", 25.0, "25.00", "25.00");
    row("unparsable time base takes the display rate",
        R"([{"codec_type": "video", "r_frame_rate": "25/1", "codec_time_base": "n/a"}])", 25.0, "25.00", "25.00");
    row("no video stream", R"([{"codec_type": "audio", "r_frame_rate": "0/0", "codec_time_base": "1/44100"}])",
        30.0, "30.00", "30.00");
    row("no streams member", QByteArray(), 30.0, "30.00", "30.00");
    row("stream without codec_type is skipped", R"([{"r_frame_rate": "50/1"}])", 30.0, "30.00", "30.00");
    row("audio first, video second",
        R"([{"codec_type": "audio", "codec_time_base": "1/48000"}, {"codec_type": "video", "r_frame_rate": "50/1"}])",
        50.0, "50.00", "50.00");
    // The first video stream has no rates at all, and the second one's 25/1 is never looked at, so
    // both rates stay at 30.
    row("only the first video stream counts",
        R"([{"codec_type": "video"}, {"codec_type": "video", "r_frame_rate": "25/1", "codec_time_base": "1/50"}])",
        30.0, "30.00", "30.00");
    row("two slashes do not parse", R"([{"codec_type": "video", "r_frame_rate": "25/1/1"}])", 30.0, "30.00", "30.00");
    // 1e308 divided by 1e-308 is beyond the double range, so this rate is discarded and 30 is
    // kept.
    row("an overflowing rate does not count", R"([{"codec_type": "video", "r_frame_rate": "1e308/1e-308"}])", 30.0,
        "30.00", "30.00");
    // The reciprocal of 1e-320 exceeds the double range, so the playback rate falls back to the
    // display rate.
    row("a time base whose reciprocal overflows takes the display rate",
        R"([{"codec_type": "video", "r_frame_rate": "25/1", "codec_time_base": "1e-320/1"}])", 25.0, "25.00",
        "25.00");
    row("an overflowing time base takes the display rate",
        R"([{"codec_type": "video", "r_frame_rate": "25/1", "codec_time_base": "1e308/1e-308"}])", 25.0, "25.00",
        "25.00");
    // A negative numerator is accepted and passed through unchanged, to both the signal and the
    // printed line.
    row("a negative numerator counts", R"([{"codec_type": "video", "r_frame_rate": "-25/1"}])", -25.0, "-25.00",
        "-25.00");
}

void TestVideoProbe::rate_rules()
{
    QFETCH(QByteArray, streams);
    QFETCH(double, playback_rate);
    QFETCH(QString, rates_line);
    FakeProbe fake;
    fake.set_stdout(document_with_streams(streams));
    testsupport::StdoutCapture capture;
    const ProbeOutcome outcome = run_probe(SOME_URL);
    QCOMPARE(outcome.errors, 0);
    QCOMPARE(outcome.loaded, 1);
    QCOMPARE(outcome.duration, 12.345);
    QCOMPARE(outcome.rate, playback_rate);
    // contains() is used because the rates line is only one of several lines the probe prints on
    // success.
    QVERIFY2(capture.lines().contains(rates_line), qPrintable(capture.text()));
}

void TestVideoProbe::failures_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exit_code");
    // A trailing "*" means only a prefix is fixed, for messages whose reason comes from a parser
    // or library.
    QTest::addColumn<QString>("expected");  // the whole text, or its start when it ends in "*"

    const QString invalid = QStringLiteral("获取视频信息失败: 获取到的视频时长为0或无效");
    QTest::newRow("duration 0") << QByteArray(R"({"format": {"duration": "0.000000"}})") << QByteArray() << 0 << invalid;
    QTest::newRow("negative duration") << QByteArray(R"({"format": {"duration": "-3"}})") << QByteArray() << 0 << invalid;
    QTest::newRow("no duration") << QByteArray(R"({"format": {}, "streams": []})") << QByteArray() << 0 << invalid;
    QTest::newRow("no format") << QByteArray(R"({"streams": []})") << QByteArray() << 0 << invalid;
    QTest::newRow("duration not a number") << QByteArray(R"({"format": {"duration": "N/A"}})") << QByteArray() << 0
                                           << QStringLiteral("获取视频信息失败: *");
    // The exit code decides failure even though standard output holds a valid duration. In
    // standard error, "\r\n" becomes "\n" and the trailing newline is kept.
    QTest::newRow("non-zero exit, error output kept whole")
        << QByteArray(R"({"format": {"duration": "5"}})") << QByteArray("boom\r\nsecond line\n") << 1
        << QStringLiteral("获取视频信息失败: ffprobe执行失败: boom\nsecond line\n");
    QTest::newRow("empty output") << QByteArray() << QByteArray() << 0 << QStringLiteral("ffprobe输出解析失败: *");
    QTest::newRow("not JSON") << QByteArray("Duration: 00:00:05") << QByteArray() << 0
                              << QStringLiteral("ffprobe输出解析失败: *");
    QTest::newRow("JSON of another shape") << QByteArray("[1, 2]") << QByteArray() << 0
                                           << QStringLiteral("获取视频信息失败: *");
    // Metadata is the host's to choose: past the cap the child is stopped, not read to its end.
    const QByteArray huge_tag(int(VideoDurationThread::MAX_OUTPUT_BYTES), 'm');
    QTest::newRow("output past the cap")
        << QByteArray(R"({"format": {"duration": "5", "tags": {"comment": ")" + huge_tag + "\"}}}")
        << QByteArray() << 0 << QStringLiteral("获取视频信息失败: ffprobe输出过大（超过 8 MB）");
    // Standard error is 4096 bytes over its cap; only the first MAX_ERROR_OUTPUT_BYTES characters
    // appear after the prefix, which shows the start is kept and the rest dropped.
    QTest::newRow("error output past the cap: its start kept")
        << QByteArray() << QByteArray(int(VideoDurationThread::MAX_ERROR_OUTPUT_BYTES) + 4096, 'e') << 1
        << QStringLiteral("获取视频信息失败: ffprobe执行失败: ")
            + QString(int(VideoDurationThread::MAX_ERROR_OUTPUT_BYTES), QLatin1Char('e'));
    QTest::newRow("streams of another shape") << QByteArray(R"({"format": {"duration": "5"}, "streams": 3})")
                                              << QByteArray() << 0 << QStringLiteral("获取视频信息失败: *");
}

void TestVideoProbe::failures()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exit_code);
    QFETCH(QString, expected);
    FakeProbe fake;
    fake.set_stdout(out);
    fake.set_stderr(err);
    fake.set_exit_code(exit_code);
    testsupport::StdoutCapture capture;
    const ProbeOutcome outcome = run_probe(SOME_URL);
    QCOMPARE(outcome.loaded, 0);
    QCOMPARE(outcome.errors, 1);
    if (expected.endsWith('*')) {
        expected.chop(1);
        QVERIFY2(outcome.error.startsWith(expected), qPrintable(outcome.error));
        // Requiring something after the prefix checks that the cause is actually included in the
        // message.
        QVERIFY2(outcome.error.size() > expected.size(), "the reason is missing");
    } else {
        QCOMPARE(outcome.error, expected);
    }
    // The probe prints nothing on failure beyond its first line; the widget prints the text.
    QCOMPARE(capture.lines(), QStringList{"[时长线程] 正在获取视频信息: " + SOME_URL});
}

void TestVideoProbe::refused_addresses_data()
{
    QTest::addColumn<QString>("url");
    // None of these addresses may reach the program: an option, local paths, the file and concat
    // protocols, ftp, and an http address without a host.
    QTest::newRow("an option") << QStringLiteral("-version");
    QTest::newRow("a local file") << QStringLiteral("/etc/passwd");
    QTest::newRow("file scheme") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("concat protocol") << QStringLiteral("concat:http://a/x|/etc/passwd");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/v.mp4");
    QTest::newRow("web scheme without host") << QStringLiteral("http://");
}

void TestVideoProbe::refused_addresses()
{
    QFETCH(QString, url);
    FakeProbe fake;
    fake.set_stdout(R"({"format": {"duration": "5"}})");
    const ProbeOutcome outcome = run_probe(url);
    QCOMPARE(outcome.loaded, 0);
    QCOMPARE(outcome.errors, 1);
    QVERIFY2(outcome.error.startsWith(QStringLiteral("获取视频信息失败: ")), qPrintable(outcome.error));
    // The check is that nothing was launched, not just that an error was reported, so refusal must
    // happen before any process starts.
    QVERIFY(!fake.ran());
}

void TestVideoProbe::missing_program()
{
    QTemporaryDir empty;
    const QByteArray saved = qgetenv("PATH");
    // Pointing PATH at an empty directory means no ffprobe can be found, so process start fails.
    qputenv("PATH", empty.path().toLocal8Bit());
    const ProbeOutcome outcome = run_probe(SOME_URL);
    // PATH is restored before any check, because a failing QCOMPARE returns at once and would
    // otherwise leave PATH broken for later tests.
    qputenv("PATH", saved);
    QCOMPARE(outcome.loaded, 0);
    QCOMPARE(outcome.errors, 1);
    QVERIFY2(outcome.error.startsWith(QStringLiteral("获取视频信息失败: ")), qPrintable(outcome.error));
    QVERIFY(outcome.error.size() > QStringLiteral("获取视频信息失败: ").size());
}

void TestVideoProbe::time_out_kills_child()
{
    FakeProbe fake;
    fake.set_sleep_seconds(60);
    // A 300 ms limit against a 60 s sleep forces the timeout path quickly.
    const ProbeOutcome outcome = run_probe(SOME_URL, 300);
    QCOMPARE(outcome.loaded, 0);
    QCOMPARE(outcome.errors, 1);
    QCOMPARE(outcome.error, QStringLiteral("ffprobe命令超时"));
    // A recorded pid proves the child had actually started before the timeout fired.
    QVERIFY(fake.pid() > 0);
    QVERIFY(!process_alive(fake.pid()));
}

void TestVideoProbe::cancel_kills_running_child()
{
    FakeProbe fake;
    fake.set_sleep_seconds(60);
    VideoDurationThread probe(SOME_URL);
    QSignalSpy loaded(&probe, &VideoDurationThread::duration_loaded);
    QSignalSpy failed(&probe, &VideoDurationThread::duration_error);
    probe.start();
    // Waiting until the child is alive ensures cancel() hits a running process instead of racing
    // its launch.
    QTRY_VERIFY_WITH_TIMEOUT(fake.pid() > 0 && process_alive(fake.pid()), 10000);

    probe.cancel();  // from this (the GUI) thread
    // Far below the 15 s limit: the child is killed, not waited out.
    QVERIFY(probe.wait(5000));
    QVERIFY(!process_alive(fake.pid()));
    // QTRY_COMPARE allows the error signal time to be delivered if it arrives after wait()
    // returns.
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(loaded.count(), 0);
    // Processing events once more checks that no second error shows up late from a queued
    // delivery.
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
}

void TestVideoProbe::cancel_before_start_runs_nothing()
{
    FakeProbe fake;
    fake.set_stdout(R"({"format": {"duration": "5"}})");
    VideoDurationThread probe(SOME_URL);
    QSignalSpy loaded(&probe, &VideoDurationThread::duration_loaded);
    QSignalSpy failed(&probe, &VideoDurationThread::duration_error);
    // Cancelling before start must still produce exactly one error from the thread, while never
    // starting the child.
    probe.cancel();
    probe.start();
    QVERIFY(probe.wait(5000));
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(loaded.count(), 0);
    QVERIFY(!fake.ran());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestVideoProbe test;
    // The test arguments are passed through log_to_stderr before QTest sees them.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, testsupport::log_to_stderr(app.arguments()));
}
#include "test_video_probe.moc"
