#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace testsupport {

struct CaughtBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QWidget *parent = nullptr;
    Qt::TextFormat format = Qt::AutoText;  // how the box reads its text
};

// Answers every message box that shows while it lives, recording what it said. It polls from a
// timer, which also fires inside the box's own modal loop, so the code under test that opened
// the box goes on and the test never blocks.
class MessageBoxCatcher : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageBoxCatcher)

public:
    MessageBoxCatcher();

    const QList<CaughtBox> &boxes() const { return m_boxes; }
    void clear() { m_boxes.clear(); }
    // Leaves each box open for this long before answering it (recorded at once); 0 by default.
    void answer_after(int ms) { m_answer_after_ms = ms; }

private:
    void poll();

    QTimer m_timer;
    QList<CaughtBox> m_boxes;
    int m_answer_after_ms = 0;
    QList<QPair<QPointer<QMessageBox>, QElapsedTimer>> m_open;  // recorded, not yet answered
};

}  // namespace testsupport
