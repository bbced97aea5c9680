#pragma once

#include <QLabel>

class QTimer;

// The animated "loading" text shown over the video area while a video is probed or buffers.
// Its timer runs for the label's whole life, so any text set from outside gives way to the
// animation within one tick.
class LoadingLabel : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoadingLabel)

public:
    static constexpr int TICK_MS = 500;

    explicit LoadingLabel(QWidget *parent = nullptr);

    void update_animation();

    int dots = 0;
    QTimer *timer = nullptr;
};
