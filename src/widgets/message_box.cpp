#include "widgets/message_box.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include "widgets/outside_text.h"

bool show_message_box(QWidget *anchor, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    const QPointer<QWidget> alive(anchor);
    // The window may go too; the guard then reads as empty instead of deleting the box twice.
    // Every box's text may quote a host (its message, a header, an address): never markup.
    const QPointer<QMessageBox> box = outside_text::plain_box(
        new QMessageBox(icon, title, text, QMessageBox::Ok, anchor ? anchor->window() : nullptr));
    box->exec();
    delete box.data();
    return !alive.isNull();
}
