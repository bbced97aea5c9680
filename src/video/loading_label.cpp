/*
 * Shows a centred, styled label whose text a timer redraws every TICK_MS; the timer is the label's
 * child, so it ends with it.
 */
#include "video/loading_label.h"

#include <QTimer>

LoadingLabel::LoadingLabel(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLabel {"
                                 " color: #ffffff;"
                                 " font-size: 18px;"
                                 " font-weight: bold;"
                                 " background-color: rgba(0, 0, 0, 180);"
                                 " border-radius: 8px;"
                                 " padding: 15px 30px;"
                                 " }"));
    timer = new QTimer(this);
    timer->setInterval(TICK_MS);
    connect(timer, &QTimer::timeout, this, &LoadingLabel::update_animation);
    timer->start();
}

void LoadingLabel::update_animation()
{
    // Dot count cycles 1, 2, 3, 0; the label stays empty until the first tick, TICK_MS after
    // construction.
    dots = (dots + 1) % 4;
    setText(QStringLiteral("🎬 视频加载中") + QString(dots, QLatin1Char('.')));
}
