/*
 * Maps each search state to the status label's text and a whole style sheet built by one helper.
 * The sheets differ only in colour and font weight, and a null label is ignored.
 */
#include "sections/search_status.h"

#include <QLabel>
#include <QString>

namespace search_status {

namespace {

QString sheet(const char *colour, bool bold)
{
    return QStringLiteral("font-size: 12px; color: %1; font-weight: %2; padding: 8px 0px;")
        .arg(QLatin1String(colour), bold ? QStringLiteral("bold") : QStringLiteral("normal"));
}

}  // namespace

void show(QLabel *label, State state, int count)
{
    if (!label)
        return;
    switch (state) {
    case State::Neutral:
        // Neutral clears the text but still sets the grey sheet with normal weight.
        label->setText(QString());
        label->setStyleSheet(sheet("#666666", false));
        break;
    case State::Searching:
        label->setText(QStringLiteral("搜索中..."));
        label->setStyleSheet(sheet("#165dff", true));
        break;
    case State::Found:
        // The count is shown as given, so a count of 0 reads 找到0个结果 rather than 无结果.
        label->setText(QStringLiteral("找到%1个结果").arg(count));
        label->setStyleSheet(sheet("#52c41a", true));
        break;
    case State::NoMatch:
        label->setText(QStringLiteral("无结果"));
        label->setStyleSheet(sheet("#ff4d4f", true));
        break;
    case State::Failed:
        label->setText(QStringLiteral("搜索失败"));
        label->setStyleSheet(sheet("#ff4d4f", true));
        break;
    }
}

}  // namespace search_status
