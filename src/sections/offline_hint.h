#pragma once

#include <QDateTime>
#include <QLabel>

// The quiet sign that the window shows the last good catalogue instead of the host's answers:
// "离线：显示 12月16日 10:32 的内容", in the loading hint's grey, in the content area's top margin at
// the right. It lies outside every layout, so routing leaves it, and lets every click through.
class OfflineHint : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OfflineHint)

public:
    explicit OfflineHint(QWidget *area);

    // The copy's time in local time, with the year only when it is not this year's.
    static QString text_for(const QDateTime &saved_at, const QDateTime &now = QDateTime::currentDateTime());

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
};
