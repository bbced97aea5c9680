/*
 * Builds an ffmpeg command line from a ClipSpec, runs it and checks that the clip was written.
 * Video and audio each add their own lavfi input and encoder options, and flash_and_beep swaps the
 * steady tone for a beep and marks frames white. The result is the clip's path, or an empty string
 * with the merged ffmpeg output placed in *error.
 */
#include "support/clip_factory.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace testsupport {

QString make_clip(const QString &dir, const ClipSpec &spec, QString *error)
{
    // Seconds are written with three decimals, and that one string serves as the name part, the
    // source durations and the -t limit; for example 2.0 gives "2.000".
    const QString seconds = QString::number(spec.seconds, 'f', 3);
    QString name = spec.file_name;
    if (name.isEmpty()) {
        // The default spec gives "clip_2.000s_320x240_25fps_v_a.mp4"; an empty suffix argument
        // leaves nothing in its place.
        name = QStringLiteral("clip_%1s_%2x%3_%4fps%5%6%7.mp4")
                   .arg(seconds)
                   .arg(spec.width)
                   .arg(spec.height)
                   .arg(spec.fps)
                   .arg(spec.video ? QStringLiteral("_v") : QString())
                   .arg(spec.audio ? QStringLiteral("_a") : QString())
                   .arg(spec.flash_and_beep ? QStringLiteral("_sync") : QString());
    }
    const QString path = QDir(dir).filePath(name);

    // -nostdin keeps ffmpeg from reading the terminal, and -y overwrites a clip of the same name
    // already in dir.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    if (spec.video) {
        // Video is added first, so when both are present it is input 0 and sound is input 1.
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                    .arg(spec.width)
                    .arg(spec.height)
                    .arg(spec.fps)
                    .arg(seconds);
    }
    if (spec.audio) {
        // The beep is a 1000 Hz sine at amplitude 0.8 while mod(t,1) is below 0.05, which is the
        // first 50 ms of each second; the filter's commas are escaped with a backslash.
        const QString source =
            spec.flash_and_beep
                ? QStringLiteral("aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=%1")
                : QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1");
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << source.arg(seconds);
    }
    if (spec.video) {
        // A frame is filled white when its number is a multiple of fps; at 25 fps those are frames
        // 0, 25, 50 and so on.
        if (spec.flash_and_beep) {
            // The first picture of every second is all white.
            args << QStringLiteral("-vf")
                 << QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\\,%1)\\,0)'")
                        .arg(spec.fps);
        }
        // -g fps places a keyframe every fps frames, which is once per second of clip.
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << spec.preset
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-g")
             << QString::number(spec.fps);
    }
    if (spec.audio)
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("128k");
    // +faststart moves the MP4 index to the front of the file once encoding ends.
    args << QStringLiteral("-t") << seconds << QStringLiteral("-movflags") << QStringLiteral("+faststart") << path;

    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // ffmpeg gets up to 300000 ms, five minutes, to finish.
    const bool finished = ffmpeg.waitForFinished(300000);
    if (!finished || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0
        || !QFileInfo(path).isFile()) {
        // Channels are merged, so readAll() returns stdout and stderr together for the message.
        if (error) {
            *error = QStringLiteral("ffmpeg failed (%1): %2")
                         .arg(ffmpeg.exitCode())
                         .arg(QString::fromLocal8Bit(ffmpeg.readAll()).trimmed());
        }
        return QString();
    }
    return path;
}

}  // namespace testsupport
