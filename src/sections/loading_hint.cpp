/*
 * Lays a mouse-transparent label over the widget it covers, sized to that widget's rect and kept
 * so by filtering its resize events; a timer ticking every TICK_MS redraws the dotted text until
 * dismiss hides the widget's direct child hints and schedules their deletion.
 */
#include "sections/loading_hint.h"

#include <QEvent>
#include <QTimer>

namespace {

const QString LOADING_TEXT = QStringLiteral("加载中");

}  // namespace

LoadingHint::LoadingHint(QWidget *covered) : QLabel(covered)
{
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QUIET_HINT_STYLE);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(covered->rect());
    covered->installEventFilter(this);
    update_animation();
    m_timer = new QTimer(this);
    m_timer->setInterval(TICK_MS);
    connect(m_timer, &QTimer::timeout, this, &LoadingHint::update_animation);
    m_timer->start();
    show();
}

void LoadingHint::dismiss(QWidget *covered)
{
    if (!covered)
        return;
    for (LoadingHint *hint : covered->findChildren<LoadingHint *>(QString(), Qt::FindDirectChildrenOnly)) {
        hint->hide();
        hint->deleteLater();
    }
}

void LoadingHint::update_animation()
{
    // Cycles through 1, 2, 3, 0 dots, so the call made before the timer starts already shows one
    // dot.
    m_dots = (m_dots + 1) % 4;
    setText(LOADING_TEXT + QString(m_dots, QLatin1Char('.')));
}

bool LoadingHint::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QLabel::eventFilter(watched, event);
}
