/*
 * Shows a grey, click-through label in the band above the content area's first row, saying when
 * the offline content was saved. The label watches its parent area, and each resize of the area
 * places it again across the width between the side margins.
 */
#include "sections/offline_hint.h"

#include <QEvent>
#include <QLocale>

#include "sections/loading_hint.h"

namespace {

// Inside the content area's 30 px margins: the band above the page's first row.
constexpr int SIDE_MARGIN = 30;
constexpr int TOP = 4;
constexpr int HEIGHT = 24;

}  // namespace

OfflineHint::OfflineHint(QWidget *area) : QLabel(area)
{
    setObjectName(QStringLiteral("offline_hint"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleSheet(QUIET_HINT_STYLE);
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    area->installEventFilter(this);
    place();
}

QString OfflineHint::text_for(const QDateTime &saved_at, const QDateTime &now)
{
    const QDateTime local = saved_at.toLocalTime();
    // Both times are compared as local years: content saved in 2023 and read in 2024 gets the form
    // with the year.
    const QString format = local.date().year() == now.toLocalTime().date().year()
        ? QStringLiteral("M月d日 HH:mm")
        : QStringLiteral("yyyy年M月d日 HH:mm");
    return QStringLiteral("离线：显示 %1 的内容").arg(QLocale::c().toString(local, format));
}

bool OfflineHint::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

void OfflineHint::place()
{
    // An area narrower than 60 px gives a width of 0, not a negative one. raise puts the label
    // back above any children added to the area since.
    setGeometry(SIDE_MARGIN, TOP, qMax(0, parentWidget()->width() - 2 * SIDE_MARGIN), HEIGHT);
    raise();
}
