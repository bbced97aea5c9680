#pragma once

#include <QObject>
#include <QString>

// The process-wide channel over which a card asks for a video to be played.
class VideoSignalEmitter : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoSignalEmitter)

public:
    using QObject::QObject;

signals:
    void play_video_signal(const QString &video_url);
};

// The one emitter of the process; created on the main thread before the warm-up starts.
VideoSignalEmitter &video_signal_emitter();
