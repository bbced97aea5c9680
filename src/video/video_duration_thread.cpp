#include "video/video_duration_thread.h"

#include <cmath>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProcess>
#include <QStringList>
#include <QTextCodec>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "common/app_files.h"
#include "common/diagnostics.h"
#include "common/result.h"
#include "common/web_address.h"
#include "net/proxy.h"
#include "net/proxy_resolver.h"

using outcome::fail;
using outcome::FailureKind;
using outcome::Result;

namespace {

const QString FAILURE_PREFIX = QStringLiteral("获取视频信息失败: ");

QString wrapped(const QString &reason) { return FAILURE_PREFIX + reason; }

bool to_number(const QString &text, double *value)
{
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}

// A "num/den" text. It counts only when it parses, its denominator is positive and the quotient
// is a finite number: "1e308/1e-308" would otherwise become an infinite rate and a 0 ms frame
// interval.
struct Fraction {
    bool parsed = false;
    double num = 0.0;
    double den = 0.0;

    bool counts() const { return parsed && den > 0 && std::isfinite(num / den); }
    double value() const { return num / den; }
};

Fraction parse_fraction(const QJsonValue &value)
{
    Fraction fraction;
    if (!value.isString())
        return fraction;
    const QStringList parts = value.toString().split(QLatin1Char('/'));
    if (parts.size() != 2)
        return fraction;
    fraction.parsed = to_number(parts.at(0), &fraction.num) && to_number(parts.at(1), &fraction.den);
    return fraction;
}

}  // namespace

VideoDurationThread::VideoDurationThread(const QString &video_url, QObject *parent)
    : QThread(parent), video_url(video_url)
{
}

VideoDurationThread::~VideoDurationThread()
{
    // Owners delete a probe only after it ended; this keeps a careless owner from crashing.
    if (isRunning()) {
        cancel();
        wait();
    }
}

void VideoDurationThread::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    if (m_process) {
        // QProcess is not thread-safe; the kill runs on the probe's thread, whose event loop
        // is waiting on the child, so it happens at once. A process gone by then drops it.
        // Called by name rather than through a functor: a functor's slot object is freed by
        // whichever side lets go of it last, ordered only by a reference count inside Qt.
        QMetaObject::invokeMethod(m_process, "kill", Qt::QueuedConnection);
    }
}

void VideoDurationThread::run()
{
    diag::line(QStringLiteral("[时长线程] 正在获取视频信息: ") + video_url);

    const Result<QString> output = run_ffprobe();
    if (!output.ok()) {
        emit duration_error(output.message());
        return;
    }
    const Result<ProbeInfo> probed = parse_probe_output(output.value());
    if (!probed.ok()) {
        emit duration_error(probed.message());
        return;
    }
    const ProbeInfo &info = probed.value();
    diag::line(QStringLiteral("[时长线程] ✅ 获取时长成功: %1秒").arg(info.duration, 0, 'f', 2));
    diag::line(QStringLiteral("[时长线程] 📊 显示帧率: %1fps, 实际播放帧率: %2fps")
                   .arg(info.display_rate, 0, 'f', 2)
                   .arg(info.playback_rate, 0, 'f', 2));
    emit duration_loaded(info.duration, info.playback_rate);
}

namespace {

const QString CANCELLED_TEXT = FAILURE_PREFIX + QStringLiteral("已取消");

// The child with its arguments. ffprobe reads an address that begins with "-" as an option and
// opens any protocol FFmpeg knows (file, pipe, concat, ...) unless told otherwise, so the child is
// limited to the protocols a web address can lead to, and "--" ends the options.
// The child's environment, with the proxy decision as FFmpeg's HTTP reads it: http_proxy (for
// https too) and nothing else; the decision is made, so no_proxy must not undo it.
QProcessEnvironment probe_environment(const net::Proxy &proxy)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        environment.remove(QString::fromLatin1(name));
    if (!proxy.direct())
        environment.insert(QStringLiteral("http_proxy"), QString::fromUtf8(proxy.http_proxy_url()));
    return environment;
}

void set_up_probe(QProcess &process, const QString &video_url, const net::Proxy &proxy)
{
    process.setProcessEnvironment(probe_environment(proxy));
    process.setProgram(app_files::bundled_program(QStringLiteral("ffprobe")));
    process.setArguments({QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                          QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                          QStringLiteral("-protocol_whitelist"), QString::fromLatin1(web_address::FFMPEG_PROTOCOLS),
                          QStringLiteral("--"), video_url});
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#endif
}

}  // namespace

Result<QString> VideoDurationThread::run_ffprobe()
{
    // Video addresses come from a remote catalogue, so only what the program's one address rule
    // accepts reaches the child.
    if (!web_address::allowed(video_url, web_address::Use::Fetch))
        return fail(wrapped(QStringLiteral("不支持的视频地址（只接受 http 或 https 地址）: ") + video_url));

    const auto cancelled = [this] {
        QMutexLocker lock(&m_mutex);
        return m_cancelled;
    };
    const std::optional<net::Proxy> proxy =
        net::ProxyResolver::instance().decide(video_url, m_timeout_ms, cancelled);
    if (cancelled())
        return fail(CANCELLED_TEXT, FailureKind::Cancelled);
    if (!proxy)
        return fail(QStringLiteral("ffprobe命令超时"), FailureKind::Timeout);
    // FFmpeg's HTTP speaks only to HTTP proxies.
    if (proxy->kind == net::Proxy::Kind::Socks5)
        return fail(wrapped(QStringLiteral("视频信息不能经 SOCKS5 代理 %1 获取").arg(proxy->name())));

    QProcess process;
    set_up_probe(process, video_url, *proxy);
    const ChildEnd end = run_child(process);
    const Result<QString> verdict = probe_verdict(end, process);
    // Quiet, ffprobe says nothing of why; the line names the proxy it went through.
    if (!verdict.ok() && verdict.kind() != FailureKind::Cancelled && !proxy->direct())
        diag::line(QStringLiteral("[时长线程] 经代理 %1 获取视频信息失败").arg(proxy->name()));
    return verdict;
}

VideoDurationThread::ChildEnd VideoDurationThread::run_child(QProcess &process)
{
    ChildEnd end;
    QEventLoop loop;
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    connect(&process, &QProcess::errorOccurred, &loop, [&end, &loop](QProcess::ProcessError process_error) {
        if (process_error == QProcess::FailedToStart) {
            end.failed_to_start = true;
            loop.quit();
        }
    });
    // Read as it comes, so that QProcess never buffers more than one pipe's worth beyond the caps.
    const auto take_output = [&end, &process] {
        const QByteArray bytes = process.readAllStandardOutput();
        if (end.output_too_large)
            return;
        if (end.output.size() + bytes.size() > MAX_OUTPUT_BYTES) {
            end.output_too_large = true;
            end.output.clear();
            process.kill();
            return;
        }
        end.output += bytes;
    };
    const auto take_errors = [&end, &process] {
        const QByteArray bytes = process.readAllStandardError();
        end.errors += bytes.left(int(MAX_ERROR_OUTPUT_BYTES - end.errors.size()));
    };
    connect(&process, &QProcess::readyReadStandardOutput, &loop, take_output);
    connect(&process, &QProcess::readyReadStandardError, &loop, take_errors);
    QTimer time_limit;
    time_limit.setSingleShot(true);
    // An ordinary (coarse) timer may fire up to 5 % early, which would kill ffprobe some 0.7 s
    // before its 15 s are up.
    time_limit.setTimerType(Qt::PreciseTimer);
    connect(&time_limit, &QTimer::timeout, &process, [&end, &process] {
        end.timed_out = true;
        process.kill();
    });

    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled) {
            end.cancelled = true;
            return end;
        }
        m_process = &process;
    }
    process.start(QIODevice::ReadOnly);
    time_limit.start(m_timeout_ms);
    if (!end.failed_to_start && process.state() != QProcess::NotRunning)
        loop.exec();
    time_limit.stop();

    {
        QMutexLocker lock(&m_mutex);
        m_process = nullptr;
        end.cancelled = m_cancelled;
    }
    if (process.state() != QProcess::NotRunning) {
        // Only reachable if the loop ended without the child ending; never leave it behind.
        process.kill();
        process.waitForFinished(-1);
    }
    // What arrived after the last signal.
    take_output();
    take_errors();
    return end;
}

Result<QString> VideoDurationThread::probe_verdict(const ChildEnd &end, const QProcess &process)
{
    if (end.cancelled)
        return fail(CANCELLED_TEXT, FailureKind::Cancelled);
    if (end.output_too_large)
        return fail(wrapped(QStringLiteral("ffprobe输出过大（超过 %1 MB）").arg(MAX_OUTPUT_BYTES / (1024 * 1024))));
    if (end.timed_out)
        return fail(QStringLiteral("ffprobe命令超时"), FailureKind::Timeout);
    if (end.failed_to_start)
        return fail(wrapped(process.errorString()));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(wrapped(QStringLiteral("ffprobe执行失败: ") + decode_output(end.errors)));
    return decode_output(end.output);
}

QString VideoDurationThread::decode_output(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    text.remove(QChar(0));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

namespace {

// The container's duration in seconds; 0 when it names none.
Result<double> read_duration(const QJsonObject &root)
{
    if (!root.contains(QLatin1String("format")))
        return 0.0;
    const QJsonValue format = root.value(QLatin1String("format"));
    if (!format.isObject())
        return fail(wrapped(QStringLiteral("ffprobe输出中的 format 不是对象")));
    const QJsonObject format_object = format.toObject();
    if (!format_object.contains(QLatin1String("duration")))
        return 0.0;
    const QJsonValue duration = format_object.value(QLatin1String("duration"));
    double seconds = 0.0;
    bool converted = false;
    if (duration.isDouble()) {
        seconds = duration.toDouble();
        converted = std::isfinite(seconds);
    } else if (duration.isString()) {
        converted = to_number(duration.toString(), &seconds);
    }
    if (!converted) {
        const QString shown = duration.isString()
            ? duration.toString()
            : QString::fromUtf8(QJsonDocument(QJsonArray{duration}).toJson(QJsonDocument::Compact));
        return fail(wrapped(QStringLiteral("无法把时长转换为数字: ") + shown));
    }
    return seconds;
}

// The display and playback rates of the first video stream, into `info`; its defaults stay
// where the stream gives no usable rate.
void read_rates(const QJsonObject &stream, VideoDurationThread::ProbeInfo &info)
{
    // r_frame_rate, when present, decides alone, even when it does not count.
    const QLatin1String display_member = stream.contains(QLatin1String("r_frame_rate"))
        ? QLatin1String("r_frame_rate")
        : QLatin1String("avg_frame_rate");
    if (stream.contains(display_member)) {
        const Fraction display = parse_fraction(stream.value(display_member));
        if (display.counts())
            info.display_rate = display.value();
    }

    if (!stream.contains(QLatin1String("codec_time_base"))) {
        info.playback_rate = info.display_rate;
        return;
    }
    const Fraction time_base = parse_fraction(stream.value(QLatin1String("codec_time_base")));
    if (!time_base.parsed) {
        info.playback_rate = info.display_rate;
    } else if (time_base.den > 0) {
        // A tick so short that its reciprocal overflows ("1e-320/1"), or one that overflows
        // itself, gives no rate: an infinite rate would make a 0 ms frame interval, and a zero
        // rate none at all.
        const double tick = time_base.value();
        const double rate = 1.0 / tick;
        const bool usable = tick > 0 && std::isfinite(tick) && std::isfinite(rate);
        info.playback_rate = usable ? rate : info.display_rate;
    }
    // A denominator of 0 or less keeps the default, not the display rate.
}

}  // namespace

Result<VideoDurationThread::ProbeInfo> VideoDurationThread::parse_probe_output(const QString &output)
{
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("ffprobe输出解析失败: ") + parse_error.errorString());
    if (!document.isObject())
        return fail(wrapped(QStringLiteral("ffprobe输出不是JSON对象")));
    const QJsonObject root = document.object();

    ProbeInfo info;
    const Result<double> duration = read_duration(root);
    if (!duration.ok())
        return duration.failure();
    info.duration = duration.value();

    if (root.contains(QLatin1String("streams"))) {
        const QJsonValue streams = root.value(QLatin1String("streams"));
        if (!streams.isArray())
            return fail(wrapped(QStringLiteral("ffprobe输出中的 streams 不是数组")));
        for (const QJsonValue &entry : streams.toArray()) {
            const QJsonObject stream = entry.toObject();
            if (stream.value(QLatin1String("codec_type")) == QJsonValue(QStringLiteral("video"))) {
                read_rates(stream, info);
                break;
            }
        }
    }

    if (!(info.duration > 0))
        return fail(wrapped(QStringLiteral("获取到的视频时长为0或无效")));
    return info;
}
