/*
 * Every 10 ms, scans the top-level widgets for visible message boxes, records each new one once,
 * and answers it after the configured delay. m_open holds the boxes that are recorded but not yet
 * answered, through guarded pointers. This keeps a box that stays open from being recorded twice,
 * and drops a box that was closed elsewhere or destroyed.
 */
#include "support/message_boxes.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

namespace testsupport {

MessageBoxCatcher::MessageBoxCatcher()
{
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxCatcher::poll);
    m_timer.start(10);
}

void MessageBoxCatcher::poll()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (!box || !box->isVisible())
            continue;
        const bool seen = std::any_of(m_open.cbegin(), m_open.cend(), [box](const auto &open) { return open.first == box; });
        if (seen)
            continue;
        m_boxes.append({box->icon(), box->windowTitle(), box->text(), box->standardButtons(),
                        box->parentWidget(), box->textFormat()});
        QElapsedTimer since;
        since.start();
        m_open.append({box, since});
    }
    for (auto it = m_open.begin(); it != m_open.end();) {
        QMessageBox *box = it->first.data();
        if (!box || !box->isVisible()) {
            // A box the code under test closed before its delay ran out leaves the list without
            // being answered.
            it = m_open.erase(it);
            continue;
        }
        if (it->second.elapsed() < m_answer_after_ms) {
            ++it;
            continue;
        }
        it = m_open.erase(it);
        // Ok is clicked when the box has one, so exec() returns Ok; a box without Ok is rejected
        // instead.
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }
}

}  // namespace testsupport
