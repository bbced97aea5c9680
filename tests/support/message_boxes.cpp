#include "support/message_boxes.h"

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
        m_boxes.append({box->icon(), box->windowTitle(), box->text(), box->standardButtons(),
                        box->parentWidget()});
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }
}

}  // namespace testsupport
